/*
 * Looks up one badge per call through a runner given only its unit name, so the configured
 * connection settings apply; ProtocolVersion only reads the runner's last stored version.
 */
#include "unitAPIUserTCP.h"

#include "unitAPICommands.h"

namespace {

const QString Unit = QStringLiteral("unitAPIUserTCP");

} // namespace

TTCPUserObject::TTCPUserObject() : f_Runner(Unit) {}

TTCPUserObject::~TTCPUserObject() = default;

QString TTCPUserObject::GetQVUserInfoFromID(const QString &badgeID)
{
    return APIObject::AsOleResult([&] {
        return f_Runner
            .Run(QStringLiteral("GetQVUserInfoFromID"), APICommands::Get, APIText::GetParams(badgeID))
            .Reply;
    });
}

int32_t TTCPUserObject::ProtocolVersion()
{
    return static_cast<int32_t>(f_Runner.ServerVersion());
}
