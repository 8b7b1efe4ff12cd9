/*
 * Reports the state of the current login session as seen by the badge-scanning hand-over, together
 * with the settings that steer it. The session is queried once, and the lock state and connect
 * state are derived from that one query. The command also reads the input and thread desktop names
 * and the Windows product name. Three configuration settings are read through ReadSetting, which
 * turns a thrown error into text instead of ending the command. All of these values are then
 * written either as one JSON object or as labelled text lines. Only after the output is written is
 * the exit status decided.
 */
#include "CtlCommand.h"
#include "Exceptions.h"
#include "WTSAPI_EXT.h"
#include "unitClientConfiguration.h"
#include "unitDesktopNames.h"
#include "unitSessionSource.h"
#include "unitWindowsVersion.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

// tallivexctl session [--json]: what the badge-scanning hand-over sees: the
// session's lock and connect state, the desktops, and the settings that decide
// and carry the hand-over.

namespace {

const QString CommandName = QStringLiteral("session");

// A setting as read through its accessor, or why it could not be read.
struct TSettingRead
{
    // Holds the accessor's result; it is left as an invalid QVariant when the read failed.
    QVariant value;
    // An empty error means the read succeeded. SettingText, SettingJson and the final exit check
    // all test this field rather than the value.
    QString error;
};

// Runs one setting accessor and catches both the project's Exception and std::exception. This way
// one unreadable setting still lets the other settings and the session state be reported.
// Exceptions of any other type are not caught here.
TSettingRead ReadSetting(const std::function<QVariant()> &accessor)
{
    try {
        return {accessor(), {}};
    } catch (const Exception &error) {
        return {{}, error.Message()};
    } catch (const std::exception &error) {
        return {{}, QString::fromLocal8Bit(error.what())};
    }
}

QString ConnectStateName(int32_t state)
{
    // The array is indexed by the numeric connect state. Values outside 0 to 9 fall back to "state
    // N", so 12 prints "state 12" and -1 prints "state -1".
    static const char *const names[] = {"active", "connected", "connect query", "shadow", "disconnected",
                                        "idle",   "listen",    "reset",         "down",   "init"};
    return state >= 0 && state < int32_t(std::size(names)) ? QString::fromLatin1(names[state])
                                                           : QStringLiteral("state %1").arg(state);
}

QString LockStateName(TConnectionState state)
{
    // csUnknown breaks out of the switch, and any unlisted value also reaches the final "unknown".
    switch (state) {
    case csLocked:
        return QStringLiteral("locked");
    case csUnlocked:
        return QStringLiteral("unlocked");
    case csUnknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString BooleanText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// "value", or "(cannot be read: why; what the hand-over does instead)".
QString SettingText(const TSettingRead &read, const QString &valueText, const QString &instead)
{
    // The error takes precedence over the value. The caller builds valueText even when it ends up
    // unused.
    if (read.error.isEmpty())
        return valueText;
    return QStringLiteral("(cannot be read: %1; %2)").arg(read.error, instead);
}

QJsonValue SettingJson(const TSettingRead &read)
{
    // A failed read becomes JSON null, so the key is present in the answer whether or not the
    // setting could be read.
    return read.error.isEmpty() ? QJsonValue::fromVariant(read.value) : QJsonValue(QJsonValue::Null);
}

} // namespace

int RunSessionCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows what the badge-scanning hand-over sees: the login session's lock and connect state, "
        "the input and thread desktops, the application mode and StandardBadgeScanningEnabled."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the answer as JSON."));
    parser.addOption(json);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, CommandName, arguments, exitCode))
        return exitCode;
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(CommandName, QStringLiteral("takes no arguments (see --help)"), CtlUsage);

    // Every value is gathered before the output format is chosen, so the JSON and text forms
    // report the same snapshot.
    const TWTSSessionQuery query = QueryCurrentSession();
    // When the query returned no info, a default-constructed TWTSInfoEx is used, so the fields of
    // info can be read without further checks.
    const TWTSInfoEx info = query.Info.value_or(TWTSInfoEx{});
    const TConnectionState lockState = ConnectionStateFromSessionFlags(info.SessionFlags);
    // Without session info, the connect state is reported as Down rather than taken from the
    // default record.
    const int32_t connectState = query.Info ? info.SessionState : WTSConnectState::Down;
    const QString inputDesktop = GetInputDesktopName();
    const QString threadDesktop = GetThreadDesktopName();
    const QString productName = GetWindowsProductName();
    const QString versionName = WindowsVersionNameOf(productName);
    const TSettingRead mode = ReadSetting([] { return QVariant(GetApplicationMode()); });
    const TSettingRead singleUser = ReadSetting([] { return QVariant(IsSingleUserOnly()); });
    const TSettingRead standard = ReadSetting([] { return QVariant(IsStandardBadgeScanningEnabled()); });

    if (parser.isSet(json)) {
        // "available" comes from query.Succeeded, which is tested separately from whether Info is
        // set. The session details, or the error code and text, are nested under the session
        // object.
        QJsonObject session{{QStringLiteral("available"), query.Succeeded}};
        if (query.Info) {
            session.insert(QStringLiteral("id"), info.SessionId);
            session.insert(QStringLiteral("user"), info.UserName);
            session.insert(QStringLiteral("station"), info.WinStationName);
        } else {
            session.insert(QStringLiteral("error"), static_cast<int>(query.Error));
            session.insert(QStringLiteral("errorText"), query.ErrorText);
        }
        const QJsonObject answer{
            {QStringLiteral("source"), SessionSourceDescription()},
            {QStringLiteral("session"), session},
            {QStringLiteral("lockState"), LockStateName(lockState)},
            {QStringLiteral("sessionFlags"), static_cast<qint64>(info.SessionFlags)},
            {QStringLiteral("connectState"), connectState},
            {QStringLiteral("connectStateName"), ConnectStateName(connectState)},
            {QStringLiteral("connected"), IsConnectStateConnected(connectState)},
            {QStringLiteral("inputDesktop"), inputDesktop},
            {QStringLiteral("threadDesktop"), threadDesktop},
            {QStringLiteral("onInputDesktop"), inputDesktop == threadDesktop},
            {QStringLiteral("productName"), productName},
            {QStringLiteral("windowsVersion"), versionName},
            {QStringLiteral("applicationMode"), SettingJson(mode)},
            {QStringLiteral("singleUserOnly"), SettingJson(singleUser)},
            {QStringLiteral("standardBadgeScanningEnabled"), SettingJson(standard)},
        };
        Ctl::WriteStdout(QJsonDocument(answer).toJson());
    } else {
        // Labels are padded to 30 characters so the values line up. The longest label,
        // StandardBadgeScanningEnabled, has 28 characters.
        auto line = [](const char *label, const QString &value) {
            Ctl::PrintLine(QString::fromLatin1(label).leftJustified(30) + value);
        };
        line("Session source", SessionSourceDescription());
        if (query.Info) {
            // A negative session ID is printed as "?".
            QString session = info.SessionId >= 0 ? QString::number(info.SessionId) : QStringLiteral("?");
            if (!info.UserName.isEmpty())
                session += QStringLiteral(", user ") + info.UserName;
            if (!info.WinStationName.isEmpty())
                session += QStringLiteral(", on ") + info.WinStationName;
            line("Session", session);
        } else {
            line("Session", QStringLiteral("not available (%1: %2)").arg(query.Error).arg(query.ErrorText));
        }
        line("Lock state", QStringLiteral("%1 (session flags %2)")
                               .arg(LockStateName(lockState))
                               .arg(static_cast<int32_t>(info.SessionFlags)));
        line("Connect state",
             QStringLiteral("%1 (%2, %3)")
                 .arg(connectState)
                 .arg(ConnectStateName(connectState), IsConnectStateConnected(connectState)
                                                          ? QStringLiteral("connected")
                                                          : QStringLiteral("not connected")));
        line("Input desktop", inputDesktop);
        line("Thread desktop", threadDesktop);
        line("Windows release", productName.isEmpty()
                                    ? versionName + QStringLiteral(" (no product name)")
                                    : QStringLiteral("%1 (%2)").arg(versionName, productName));
        // For an unreadable setting, the text names what the hand-over does instead; for the
        // application mode that is ClientConfigurationDefaults::ApplicationMode.
        line("Application mode",
             SettingText(
                 mode, QString::number(mode.value.toInt()),
                 QStringLiteral("the hand-over uses %1").arg(ClientConfigurationDefaults::ApplicationMode)));
        line("SingleUserOnly", SettingText(singleUser, BooleanText(singleUser.value.toBool()),
                                           QStringLiteral("the hand-over uses false")));
        line("StandardBadgeScanningEnabled", SettingText(standard, BooleanText(standard.value.toBool()),
                                                         QStringLiteral("the hand-over writes over it")));
    }

    // The state is reported whatever it is; a setting that cannot be read is
    // a fault of the store, and says so in the exit status.
    for (const TSettingRead *read : {&mode, &singleUser, &standard}) {
        // Everything has already been printed at this point, so output appears even when the exit
        // status is a failure. The first unreadable setting, in the order mode, SingleUserOnly,
        // StandardBadgeScanningEnabled, supplies the message.
        if (!read->error.isEmpty())
            return Ctl::Fail(CommandName, read->error);
    }
    return CtlOk;
}
