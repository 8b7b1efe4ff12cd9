#pragma once

#include <QString>
#include <cstdint>

// The message server's names on the session bus, shared by the client and by
// tallivex-messaged. The interfaces' method names and arguments are those of
// IMessageServer and IMessageServer2 (texts "s", numbers "i").
namespace MessageServerDBus {

// The well-known name is the ProgID (MessageServerProgID).
inline const QString ObjectPath = QStringLiteral("/RURAZAdudaveza/clsMessaging");
inline const QString Interface = QStringLiteral("com.brindlecor.Tallivex.IMessageServer");
inline const QString Interface2 = QStringLiteral("com.brindlecor.Tallivex.IMessageServer2");

// Errors the server replies with.
inline const QString ErrorLimitExceeded = QStringLiteral("com.brindlecor.Tallivex.Error.LimitExceeded");
inline const QString ErrorInvalidArgument = QStringLiteral("com.brindlecor.Tallivex.Error.InvalidArgument");
inline const QString ErrorUnknownInstance = QStringLiteral("com.brindlecor.Tallivex.Error.UnknownInstance");

// How long a client waits for one reply.
constexpr int CallTimeoutMs = 5000;

// The OLE code a failed D-Bus call raises: RPC_E_TIMEOUT for a call that got
// no reply in time, RPC_E_DISCONNECTED for a peer that is not there (any
// more), E_FAIL for an error the peer replied with.
int32_t OleCodeOfDBusError(const QString &ErrorName);

// The introspection data of both interfaces, as the server publishes it.
QString IntrospectionXml();

} // namespace MessageServerDBus
