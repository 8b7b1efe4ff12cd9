#include "Exceptions.h"
#include "unitDataSourceFactory.h"

// The TCP objects arrive with the command client; until both units are part
// of the build, creating a connection fails, which start-up reports as an
// unusable data source.
#if __has_include("unitAPIUserTCP.h") && __has_include("unitAPIManagementTCP.h")
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#define TALLIVEX_HAVE_TCP_OBJECTS 1
#endif

namespace {

class TTCPDataSourceFactory final : public IDataSourceFactory
{
public:
    std::shared_ptr<IRFUsers> CreateUserObject() override
    {
#ifdef TALLIVEX_HAVE_TCP_OBJECTS
        return std::make_shared<TTCPUserObject>();
#else
        throw Exception(QStringLiteral("The TCP badge data source is not part of this build."));
#endif
    }

    std::shared_ptr<IRFAdmin> CreateAdminObject(bool ThrowCOMErrors, const QString &Server, int32_t Port,
                                                const QString &Encrypt, const QString &Compress) override
    {
#ifdef TALLIVEX_HAVE_TCP_OBJECTS
        return std::make_shared<TTCPAdminObject>(ThrowCOMErrors, Server, Port, Encrypt, Compress);
#else
        Q_UNUSED(ThrowCOMErrors);
        Q_UNUSED(Server);
        Q_UNUSED(Port);
        Q_UNUSED(Encrypt);
        Q_UNUSED(Compress);
        throw Exception(QStringLiteral("The TCP badge data source is not part of this build."));
#endif
    }
};

} // namespace

std::shared_ptr<IDataSourceFactory> CreateTCPDataSourceFactory()
{
    return std::make_shared<TTCPDataSourceFactory>();
}
