/*
 * Holds the D-Bus details of the message server that the client relies on: a mapping from D-Bus
 * error names to the OLE codes that the client raises, and the introspection text for both server
 * interfaces. The introspection text and the client's calls must agree on method names, argument
 * order and types.
 */
#include "unitMessageServerDBus.h"

#include "unitMessageServer.h"

namespace MessageServerDBus {

int32_t OleCodeOfDBusError(const QString &ErrorName)
{
    // These names mean a call went unanswered. Qt reports a blocking call that outlasts its
    // timeout as NoReply, so a server that stalls past CallTimeoutMs yields RPC_E_TIMEOUT.
    if (ErrorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return HResult::RPC_E_TIMEOUT_;
    // These names mean a peer that is absent or gone, such as a server that exited between the
    // owner check and the call. All of them map to RPC_E_DISCONNECTED.
    if (ErrorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
        ErrorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return HResult::RPC_E_DISCONNECTED_;
    // Every other name becomes E_FAIL, including the server's own LimitExceeded, InvalidArgument
    // and UnknownInstance errors. The raised text still carries the error name and message.
    return HResult::E_FAIL_;
}

QString IntrospectionXml()
{
    // Gives only the interface elements, without an enclosing node, with %1 and %2 filled from
    // Interface and Interface2. The order of the in-arguments must match the list that Call sends.
    // The count of out-arguments matches what the client checks: one each for QueueMessage,
    // PendingCount, ListInstances and Probe, five for FetchMessage, and none for
    // UnregisterInstance and RegisterInstance. Type s is a string and type i is a 32-bit signed
    // integer, matching the int32_t parameters.
    return QStringLiteral("  <interface name=\"%1\">\n"
                          "    <method name=\"UnregisterInstance\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instance\" type=\"s\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "    <method name=\"QueueMessage\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instance\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"kind\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"params\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"messageNumber\" type=\"i\" direction=\"in\"/>\n"
                          "      <arg name=\"lifetime\" type=\"i\" direction=\"in\"/>\n"
                          "      <arg name=\"result\" type=\"i\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"FetchMessage\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instance\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"kind\" type=\"s\" direction=\"out\"/>\n"
                          "      <arg name=\"params\" type=\"s\" direction=\"out\"/>\n"
                          "      <arg name=\"messageNumber\" type=\"i\" direction=\"out\"/>\n"
                          "      <arg name=\"secondsLeft\" type=\"i\" direction=\"out\"/>\n"
                          "      <arg name=\"remaining\" type=\"i\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"PendingCount\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instance\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"count\" type=\"i\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"ListInstances\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instances\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "    <method name=\"Probe\">\n"
                          "      <arg name=\"text\" type=\"s\" direction=\"out\"/>\n"
                          "    </method>\n"
                          "  </interface>\n"
                          "  <interface name=\"%2\">\n"
                          "    <method name=\"RegisterInstance\">\n"
                          "      <arg name=\"channel\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"instance\" type=\"s\" direction=\"in\"/>\n"
                          "      <arg name=\"eventName\" type=\"s\" direction=\"in\"/>\n"
                          "    </method>\n"
                          "  </interface>\n")
        .arg(Interface, Interface2);
}

} // namespace MessageServerDBus
