#pragma once

#include "unitAPIInterfaces.h"

#include <QString>
#include <cstdint>
#include <memory>

// Creates the window's two data-source connections. The program uses the TCP
// objects; tests put objects of their own in their place.
class IDataSourceFactory
{
public:
    virtual ~IDataSourceFactory() = default;

    // The read connection (badge look-ups).
    virtual std::shared_ptr<IRFUsers> CreateUserObject() = 0;
    // The write connection; it may also offer IServerAdmin and ISchedAdmin.
    // ThrowCOMErrors sets the error mode of the guarded operations. An empty
    // server, port -1 and empty method names mean the configured values.
    virtual std::shared_ptr<IRFAdmin> CreateAdminObject(bool ThrowCOMErrors, const QString &Server,
                                                        int32_t Port, const QString &Encrypt,
                                                        const QString &Compress) = 0;
};

// The TCP objects of the badge server API.
std::shared_ptr<IDataSourceFactory> CreateTCPDataSourceFactory();
