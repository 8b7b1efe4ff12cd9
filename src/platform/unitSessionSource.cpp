/*
 * Asks systemd-logind over D-Bus for the caller's own session and turns its properties into a
 * terminal-services style record. QueryCurrentSession reads the bus choice from the environment on
 * every call and picks a connection. Ask then sends one Properties.GetAll call to the "auto"
 * session path with a two-second limit. A D-Bus error becomes a WTSQueryError number, and a single
 * a{sv} reply becomes a TWTSInfoEx through RecordOf and its converters. The only state kept
 * between calls is the named connection for an address bus, which a mutex guards.
 */
#include "unitSessionSource.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QVariantMap>

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString CallerSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// logind answers in milliseconds; a hung one must not hold up the window's
// timer or the end of the session monitor for long.
constexpr int QueryTimeoutMs = 2000;

// The address is filled in only for the Address kind; the other kinds leave it empty.
struct TBusChoice
{
    enum Kind
    {
        System,
        Session,
        None,
        Address
    } kind = System;
    QString address;
};

// The variable is read again on every call, so changing it between queries takes effect at once.
// An unset variable and "system" both give System, and any other unknown text is kept unchanged as
// an address: "unix:path=/tmp/b" gives Address with that text.
TBusChoice ChosenBus()
{
    const QString choice = qEnvironmentVariable("TALLIVEX_LOGIND_BUS");
    if (choice.isEmpty() || choice == QLatin1String("system"))
        return {TBusChoice::System, {}};
    if (choice == QLatin1String("session"))
        return {TBusChoice::Session, {}};
    if (choice == QLatin1String("none"))
        return {TBusChoice::None, {}};
    return {TBusChoice::Address, choice};
}

// A connection to an address is kept by name; one that failed is dropped, so
// that the next query tries again (the bus may come up later).
QDBusConnection AddressBus(const QString &address)
{
    // Serialises connecting and dropping, so two threads asking for the same name cannot
    // interleave a connect with the removal of a failed connection.
    static QMutex lock;
    QMutexLocker hold(&lock);
    // The name depends only on the address, so later queries for the same address reuse the
    // registered connection, for example "tallivex-logind unix:path=/tmp/b".
    const QString name = QStringLiteral("tallivex-logind ") + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected())
        QDBusConnection::disconnectFromBus(name);
    return bus;
}

// Succeeded stays false and Info stays empty, so callers can rely on Info being present only after
// a success.
TWTSSessionQuery Failed(uint32_t error, const QString &text)
{
    TWTSSessionQuery query;
    query.Error = error;
    query.ErrorText = text;
    return query;
}

// There are three groups: no bus or no service means ServerUnavailable, no answer in time means
// Timeout, and every other error type means NotFound.
uint32_t ErrorNumberOf(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::ServiceUnknown:
        return WTSQueryError::ServerUnavailable;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return WTSQueryError::Timeout;
    default:
        // logind's own errors (no session for the caller, the session gone)
        // and an object or interface that is not there.
        return WTSQueryError::NotFound;
    }
}

QString TextOf(const QVariant &value)
{
    // Only a real string counts. A missing property is an invalid QVariant, and a number is not
    // turned into text; both give an empty string.
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}

// The seat of a session: a (so) structure whose first member is the seat's ID.
QString SeatOf(const QVariant &value)
{
    // A D-Bus structure arrives as a QDBusArgument. Any other type, including a missing property,
    // gives an empty seat.
    if (value.metaType().id() != qMetaTypeId<QDBusArgument>())
        return QString();
    const auto argument = value.value<QDBusArgument>();
    // The signature is checked first, so the extraction below only reads a string followed by an
    // object path.
    if (argument.currentSignature() != QLatin1String("(so)"))
        return QString();
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    // The object path is read only to step past the second member of the structure.
    argument >> id >> path;
    argument.endStructure();
    return id;
}

int32_t SessionIdOf(const QVariant &value)
{
    bool ok = false;
    const int32_t id = TextOf(value).toInt(&ok);
    // logind IDs are strings. "3" gives 3, while "c2" (not a number) and "-5" (negative) both give
    // -1.
    return ok && id >= 0 ? id : -1;
}

TWTSInfoEx RecordOf(const QVariantMap &properties)
{
    TWTSInfoEx info;
    // A key missing from the map yields an invalid QVariant, so each field falls back: -1, Down,
    // UNKNOWN, or an empty string.
    info.SessionId = SessionIdOf(properties.value(QStringLiteral("Id")));
    info.SessionState = ConnectStateFromLogindState(properties.value(QStringLiteral("State")));
    info.SessionFlags = SessionFlagsFromLockedHint(properties.value(QStringLiteral("LockedHint")));
    info.WinStationName = SeatOf(properties.value(QStringLiteral("Seat")));
    // A session without a seat is named by its TTY instead. When both are empty, the name stays
    // empty.
    if (info.WinStationName.isEmpty())
        info.WinStationName = TextOf(properties.value(QStringLiteral("TTY")));
    info.UserName = TextOf(properties.value(QStringLiteral("Name")));
    return info;
}

TWTSSessionQuery Ask(const QDBusConnection &bus)
{
    // No call is attempted on a dead connection; the connection's last error explains why it is
    // down.
    if (!bus.isConnected())
        return Failed(WTSQueryError::ServerUnavailable,
                      QStringLiteral("not connected to the bus: ") + bus.lastError().message());
    QDBusMessage call = QDBusMessage::createMethodCall(LogindService, CallerSessionPath, PropertiesInterface,
                                                       QStringLiteral("GetAll"));
    // GetAll takes the interface name as its only argument and returns every property of that
    // interface.
    call << SessionInterface;
    // The call blocks for at most QueryTimeoutMs. A reply that does not arrive in time comes back
    // as an error message, which ErrorNumberOf turns into Timeout.
    const QDBusMessage reply = bus.call(call, QDBus::Block, QueryTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        return Failed(ErrorNumberOf(error), error.name() + QStringLiteral(": ") + error.message());
    }
    // Anything but one a{sv} cannot be read as the session's properties.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{sv}") ||
        reply.arguments().size() != 1)
        return Failed(WTSQueryError::InvalidData,
                      QStringLiteral("unexpected answer of signature \"%1\"").arg(reply.signature()));
    QVariantMap properties;
    // The a{sv} argument arrives wrapped in a QDBusArgument and is demarshalled into the map here.
    reply.arguments().constFirst().value<QDBusArgument>() >> properties;

    TWTSSessionQuery query;
    query.Succeeded = true;
    query.Info = RecordOf(properties);
    return query;
}

} // namespace

TWTSSessionQuery QueryCurrentSession()
{
    // An exception derived from std::exception becomes an InvalidData failure carrying its text,
    // instead of leaving the function.
    try {
        const TBusChoice choice = ChosenBus();
        // System leaves the switch and falls to the system-bus call below, which is also where an
        // unset variable ends up.
        switch (choice.kind) {
        case TBusChoice::None:
            return Failed(WTSQueryError::ServerUnavailable,
                          QStringLiteral("no session source (TALLIVEX_LOGIND_BUS=none)"));
        case TBusChoice::Session:
            return Ask(QDBusConnection::sessionBus());
        case TBusChoice::Address:
            return Ask(AddressBus(choice.address));
        case TBusChoice::System:
            break;
        }
        return Ask(QDBusConnection::systemBus());
    } catch (const std::exception &error) {
        return Failed(WTSQueryError::InvalidData, QString::fromLocal8Bit(error.what()));
    }
}

int32_t QueryCurrentConnectState()
{
    const TWTSSessionQuery query = QueryCurrentSession();
    // Info is set only on success, so any failure gives Down (8).
    return query.Info ? query.Info->SessionState : WTSConnectState::Down;
}

uint32_t SessionFlagsFromLockedHint(const QVariant &LockedHint)
{
    // The type is tested first. A missing property is an invalid QVariant rather than a bool, so
    // it gives UNKNOWN and not LOCK, whose value is 0.
    if (LockedHint.metaType().id() != QMetaType::Bool)
        return WTS_SESSIONSTATE_UNKNOWN;
    return LockedHint.toBool() ? WTS_SESSIONSTATE_LOCK : WTS_SESSIONSTATE_UNLOCK;
}

int32_t ConnectStateFromLogindState(const QVariant &State)
{
    const QString state = TextOf(State);
    // "online" maps to Disconnected (4), which IsConnectStateConnected treats as not connected.
    // Any other state, such as an empty string, gives Down (8).
    if (state == QLatin1String("active"))
        return WTSConnectState::Active;
    if (state == QLatin1String("online"))
        return WTSConnectState::Disconnected;
    return WTSConnectState::Down;
}

QString SessionSourceDescription()
{
    // The environment is read again here, so the text describes the current choice, not the bus
    // used by an earlier query.
    const TBusChoice choice = ChosenBus();
    switch (choice.kind) {
    case TBusChoice::System:
        return QStringLiteral("system bus");
    case TBusChoice::Session:
        return QStringLiteral("session bus");
    case TBusChoice::None:
        return QStringLiteral("none");
    case TBusChoice::Address:
        break;
    }
    // An address is reported exactly as written in the variable.
    return choice.address;
}
