#pragma once

#include "unitAPIInterfaces.h"
#include "unitTCPCommandRunner.h"

#include <QString>
#include <cstdint>

// The window's read connection: looks badges up on the badge server. Every
// call opens and closes its own connection, so the window's thread and the
// badge-tap thread may call one object at the same time; the protocol version
// of the last exchange is all they share (the last writer wins).
class TTCPUserObject : public IRFUsers
{
public:
    // Uses the configured servers, port and methods, and the shared logger
    // when one is installed.
    TTCPUserObject();
    ~TTCPUserObject() override;
    TTCPUserObject(const TTCPUserObject &) = delete;
    TTCPUserObject &operator=(const TTCPUserObject &) = delete;

    // GET: the record text as the server sent it (protected text from servers
    // of protocol version 100 and 101). Every failure is raised.
    QString GetQVUserInfoFromID(const QString &badgeID) override;
    // 0 until the first exchange.
    int32_t ProtocolVersion() override;

private:
    TTCPCommandRunner f_Runner;
};
