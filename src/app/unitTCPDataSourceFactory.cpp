/*
 * Supplies the data source factory for the TCP back end: each call returns a new user object, or a
 * new admin object built from the server, port, encryption and compression settings passed in, and
 * the factory itself is reached only through CreateTCPDataSourceFactory.
 */
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#include "unitDataSourceFactory.h"

namespace {

class TTCPDataSourceFactory final : public IDataSourceFactory
{
public:
    std::shared_ptr<IRFUsers> CreateUserObject() override { return std::make_shared<TTCPUserObject>(); }

    std::shared_ptr<IRFAdmin> CreateAdminObject(bool ThrowCOMErrors, const QString &Server, int32_t Port,
                                                const QString &Encrypt, const QString &Compress) override
    {
        return std::make_shared<TTCPAdminObject>(ThrowCOMErrors, Server, Port, Encrypt, Compress);
    }
};

} // namespace

std::shared_ptr<IDataSourceFactory> CreateTCPDataSourceFactory()
{
    return std::make_shared<TTCPDataSourceFactory>();
}
