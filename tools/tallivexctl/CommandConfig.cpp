/*
 * Implements the two views of the configuration store. show builds a row for each setting
 * (accessor, store root, key, value name and kind), calls the accessor for the effective value,
 * then asks the store directly whether that value was stored or defaulted, and prints the rows
 * grouped by key as text or JSON. check registers codecs and components as at start-up and passes
 * CheckConfiguration a callback that tries one badge lookup, then prints the hives and the
 * problems with their counts. Errors raised along the way are collected, reported after the
 * listing, and turn the exit code into CtlFailed.
 */
#include "AnsiCodePage.h"
#include "CtlCommand.h"
#include "Exceptions.h"
#include "PlatformComponents.h"
#include "RegistryHiveFile.h"
#include "RegistryStore.h"
#include "unitBadgeRules.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitConfigurationCheck.h"
#include "unitProxCardData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <functional>
#include <vector>

namespace {

const QString CommandName = QStringLiteral("config");

// Decides how a value is type-checked and printed. Number and Boolean expect a DWORD in the store,
// while Text, ByteText and Secret expect a string. Secret prints only its length, and AnyText
// skips the stored-type check.
enum class Kind
{
    Text,
    ByteText,
    Secret,
    Number,
    Boolean,
    AnyText
};

// One setting as the program reads it: the accessor gives the effective
// value; root, key and name say where the store was asked.
struct Setting
{
    // Text for the Accessor column and the prefix of this row's error messages; server address
    // rows put the server ID in it.
    QString accessor;
    RegistryRoot root;
    QString key;
    QString name;
    Kind kind;
    // Calls the configuration accessor, which may throw Exception; showConfiguration catches that
    // per row.
    std::function<QVariant()> read;
};

// One row of the show listing: the setting, the value its accessor returned, and what probe found
// in the store.
struct Shown
{
    Setting setting;
    QVariant value;
    QString source; // "store" or "default"
    // Detail printed after the source: a missing key or value, a wrong stored type, or the stored
    // number when it differs from the effective one.
    QString note;
    // When set, the row's value prints as "(error)" in text and as null in JSON.
    QString error;
};

// Drops one leading backslash so the join does not double it; for example, key "\Software\A"
// becomes the root name, one backslash, then "Software\A".
QString keyName(RegistryRoot root, const QString &key)
{
    QString path = key;
    if (path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    return RegistryRootName(root) + QLatin1Char('\\') + path;
}

// Boolean settings are stored as DWORDs too, so both kinds check for a numeric stored type.
bool expectsNumber(Kind kind)
{
    return kind == Kind::Number || kind == Kind::Boolean;
}

// Where the value came from, asked of the store directly.
void probe(Shown &shown)
{
    const Setting &s = shown.setting;
    // Opens its own read-only store on the setting's root, apart from the accessor, so the source
    // column reflects what is actually stored.
    TRegistryStore store(s.root);
    if (!store.OpenKeyReadOnly(s.key)) {
        shown.source = QStringLiteral("default");
        shown.note = QStringLiteral("key missing");
        return;
    }
    const std::optional<TRegValue> stored = store.ReadValue(s.name);
    if (!stored) {
        shown.source = QStringLiteral("default");
        shown.note = QStringLiteral("value missing");
        return;
    }
    shown.source = QStringLiteral("store");
    if (s.kind == Kind::AnyText)
        return;
    // The first test catches a numeric kind stored as non-DWORD and a text kind stored as DWORD.
    // The second test catches text kinds stored as any other non-string type.
    if (expectsNumber(s.kind) != stored->IsDWord() || (!expectsNumber(s.kind) && !stored->IsString())) {
        shown.note = QStringLiteral("wrong type %1").arg(RegType::Name(stored->Type));
        return;
    }
    // This applies only to Number rows whose accessor succeeded. The stored DWORD is read as
    // signed before comparing; for example, stored 0 with effective 30 gives the note "stored 0".
    if (s.kind == Kind::Number && shown.value.isValid() &&
        shown.value.toInt() != static_cast<int32_t>(stored->DWordNumber()))
        shown.note = QStringLiteral("stored %1").arg(static_cast<int32_t>(stored->DWordNumber()));
}

QString quoted(const QString &text)
{
    // Backslashes are escaped before quotes so the backslash added for each quote is not doubled
    // again; for example, a"b becomes "a\"b".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    // CR and LF become visible escapes so each setting stays on one output line.
    escaped.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The transport key is a secret; the listing only says whether it is set.
QString secretText(const QByteArray &key)
{
    return key.isEmpty() ? QString() : QStringLiteral("(set, %1 bytes)").arg(key.size());
}

QString valueText(const Shown &shown)
{
    // A failed read shows no value at all, even if one was partly set.
    if (!shown.error.isEmpty())
        return QStringLiteral("(error)");
    switch (shown.setting.kind) {
    case Kind::Number:
        return QString::number(shown.value.toInt());
    case Kind::Boolean:
        return shown.value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Stored bytes are converted through the ANSI code page before quoting, so they print as text.
    case Kind::ByteText:
        return quoted(AnsiCodePage::ToUnicode(shown.value.toByteArray()));
    case Kind::Secret: {
        const QString text = secretText(shown.value.toByteArray());
        // An empty secret has no size text, so it prints as two quotes instead of a blank cell.
        return text.isEmpty() ? QStringLiteral("\"\"") : text;
    }
    case Kind::Text:
    case Kind::AnyText:
        break;
    }
    return quoted(shown.value.toString());
}

// Same cases as valueText but with native JSON types. An empty secret becomes an empty string
// because secretText returns one.
QJsonValue jsonValue(const Shown &shown)
{
    if (!shown.error.isEmpty())
        return QJsonValue::Null;
    switch (shown.setting.kind) {
    case Kind::Number:
        return shown.value.toInt();
    case Kind::Boolean:
        return shown.value.toBool();
    case Kind::ByteText:
        return AnsiCodePage::ToUnicode(shown.value.toByteArray());
    case Kind::Secret:
        return secretText(shown.value.toByteArray());
    case Kind::Text:
    case Kind::AnyText:
        break;
    }
    return shown.value.toString();
}

// Rows are returned in print order. A failure while listing server IDs is added to errors and the
// remaining rows are still built.
std::vector<Setting> settingsToShow(QStringList &errors)
{
    namespace Keys = ClientConfigurationKeys;
    const RegistryRoot machine = RegistryRoot::LocalMachine;
    // Wraps each accessor's function pointer in a closure that returns QVariant, so every row
    // shares one read signature.
    auto text = [](QString (*f)()) { return [f] { return QVariant(f()); }; };
    auto bytes = [](QByteArray (*f)()) { return [f] { return QVariant(f()); }; };
    auto number = [](int32_t (*f)()) { return [f] { return QVariant(f()); }; };
    auto boolean = [](bool (*f)()) { return [f] { return QVariant(f()); }; };

    // The reader and badge-scanning rows are probed under CurrentUser when remote kiosk mode is
    // enabled, and under LocalMachine otherwise.
    RegistryRoot userRoot = machine;
    try {
        // If this throws, userRoot stays LocalMachine for those rows.
        if (IsRemoteKioskModeEnabled())
            userRoot = RegistryRoot::CurrentUser;
    } catch (const Exception &) {
        // Reported with the row of IsRemoteKioskModeEnabled itself.
    }

    // An empty value name is the key's default value, which the text listing prints as @.
    std::vector<Setting> settings = {
        {"GetPreferredServerID", machine, Keys::Indy, "", Kind::Text, text(GetPreferredServerID)},
        {"GetEnabledServerIDs", machine, Keys::Indy, "EnabledServerIDs", Kind::Text,
         text(GetEnabledServerIDs)},
        {"GetServerPort", machine, Keys::Indy, "Port", Kind::Number, number(GetServerPort)},
        {"GetCompressionClass", machine, Keys::Indy, "CompressionClass", Kind::Text,
         text(GetCompressionClass)},
        {"GetEncryptionClass", machine, Keys::Indy, "EncryptionClass", Kind::Text, text(GetEncryptionClass)},
        {"GetStoredTransportKey", machine, Keys::Indy, "Key", Kind::Secret, bytes(GetStoredTransportKey)},
    };
    // The address of every server the list names.
    try {
        // IDs are compared case-insensitively, so "A" and "a" yield one address row; empty entries
        // are skipped.
        QStringList seen;
        for (const QString &id : SplitServerIDs(GetEnabledServerIDs())) {
            if (id.isEmpty() || seen.contains(id, Qt::CaseInsensitive))
                continue;
            seen.append(id);
            // Each server's address is a value under the Indy key named by its ID. id is captured
            // by value because the closure is called after the loop ends.
            settings.push_back({QStringLiteral("GetServerAddress(%1)").arg(id), machine, Keys::Indy, id,
                                Kind::Text, [id] { return QVariant(GetServerAddress(id)); }});
        }
    } catch (const Exception &error) {
        errors.append(QStringLiteral("server addresses: %1").arg(error.Message()));
    }
    // These rows are appended after the address rows so that all Indy rows stay consecutive, which
    // the key grouping in the text listing depends on.
    const std::vector<Setting> rest = {
        {"GetConnectionTimeout", machine, Keys::Client, "ConnectionTimeout", Kind::Number,
         number(GetConnectionTimeout)},
        {"GetStartupConnectionWaitTimeout", machine, Keys::Client, "ServcieStartupConnectionWaitTimeout",
         Kind::Number, number(GetStartupConnectionWaitTimeout)},
        {"GetReplyTimeout", machine, Keys::Client, "ReplyTimeout", Kind::Number, number(GetReplyTimeout)},
        {"IsRemoteKioskModeEnabled", machine, Keys::Client, "RemoteKioskModeEnabled", Kind::Boolean,
         boolean(IsRemoteKioskModeEnabled)},
        {"IsReaderConnected", userRoot, Keys::Client, "ReaderConnected", Kind::Boolean,
         boolean(IsReaderConnected)},
        {"IsStandardBadgeScanningEnabled", userRoot, Keys::Client, "StandardBadgeScanningEnabled",
         Kind::Boolean, boolean(IsStandardBadgeScanningEnabled)},
        {"IsMultiNotify", machine, Keys::Client, "MultiNotify", Kind::Boolean, boolean(IsMultiNotify)},
        {"IsConnectOnSubscribe", machine, Keys::Client, "ConnectOnSubscribe", Kind::Boolean,
         boolean(IsConnectOnSubscribe)},
        {"IsPreferIPv4", machine, Keys::Client, "PreferIPv4", Kind::Boolean, boolean(IsPreferIPv4)},
        {"GetCommunicationsClass", machine, Keys::Client, "CommunicationsClass", Kind::ByteText,
         bytes(GetCommunicationsClass)},
        {"GetInvalidRangeMessage", machine, Keys::Client, "InvalidRangeMessage", Kind::Text,
         text(GetInvalidRangeMessage)},
        {"GetInvalidFacilityMessage", machine, Keys::Client, "InvalidFacilityMessage", Kind::Text,
         text(GetInvalidFacilityMessage)},
        {"GetInvalidBitCountMessage", machine, Keys::Client, "InvalidBitCountMessage", Kind::Text,
         text(GetInvalidBitCountMessage)},
        {"GetInvalidParityMessage", machine, Keys::Client, "InvalidParityMessage", Kind::Text,
         text(GetInvalidParityMessage)},
        {"GetServerDownMessage", machine, Keys::Client, "ServerDownMessage", Kind::Text,
         text(GetServerDownMessage)},
        {"GetApplicationMode", machine, Keys::Tessaroline, "ApplicationMode", Kind::Number,
         number(GetApplicationMode)},
        {"IsKioskApplicationMode", machine, Keys::Tessaroline, "ApplicationMode", Kind::Boolean,
         boolean(IsKioskApplicationMode)},
        {"IsSingleUserOnly", machine, Keys::ZumSettings, "SingleUserOnly", Kind::Boolean,
         boolean(IsSingleUserOnly)},
        {"GetCardDataFactoryProgID", machine, Keys::Zum, "factory", Kind::AnyText,
         text(GetCardDataFactoryProgID)},
    };
    // Value names are used exactly as written, including ApplicationMode twice: probe checks the
    // same stored DWORD for both rows, but only the Number row can get a "stored" note.
    settings.insert(settings.end(), rest.begin(), rest.end());
    return settings;
}

// Reads the whole hive file only to classify it; the bytes are discarded.
QString hiveState(RegistryRoot root, QStringList &errors)
{
    QByteArray bytes;
    try {
        switch (RegistryHiveFile::Read(RegistryHiveFile::PathOf(root), bytes)) {
        case RegistryHiveFile::ReadStatus::Ok:
            return QStringLiteral("present");
        case RegistryHiveFile::ReadStatus::Missing:
            return QStringLiteral("missing");
        case RegistryHiveFile::ReadStatus::AccessDenied:
            return QStringLiteral("not readable (read as missing)");
        }
    } catch (const Exception &error) {
        errors.append(error.Message());
    }
    // Reached after an exception, which is also added to errors, or for a status that none of the
    // cases above returned.
    return QStringLiteral("error");
}

// Prints the full listing even when errors occurred, and returns CtlFailed if any were collected.
int showConfiguration(bool json)
{
    QStringList errors;
    const RegistryRoot roots[] = {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser};
    QJsonArray hives;
    QStringList hiveLines;
    for (const RegistryRoot root : roots) {
        const QString path = RegistryHiveFile::PathOf(root);
        const QString state = hiveState(root, errors);
        hives.append(QJsonObject{{"root", RegistryRootName(root)}, {"path", path}, {"state", state}});
        hiveLines.append(
            QStringLiteral("  %1  %2  (%3)").arg(RegistryRootName(root).leftJustified(18), path, state));
    }

    std::vector<Shown> shownSettings;
    for (const Setting &setting : settingsToShow(errors)) {
        // Each row is read and probed separately, so one failing accessor does not hide the other
        // settings.
        Shown shown{setting, {}, {}, {}, {}};
        try {
            shown.value = setting.read();
        } catch (const Exception &error) {
            shown.error = error.Message();
            errors.append(QStringLiteral("%1: %2").arg(setting.accessor, error.Message()));
        }
        try {
            // The probe runs even after a failed read, so the row still says what the store holds.
            probe(shown);
        } catch (const Exception &error) {
            // A row whose read already failed is not reported twice; its source becomes "error"
            // either way.
            if (shown.error.isEmpty())
                errors.append(QStringLiteral("%1: %2").arg(setting.accessor, error.Message()));
            shown.source = QStringLiteral("error");
        }
        shownSettings.push_back(shown);
    }

    if (json) {
        QJsonArray settings;
        for (const Shown &shown : shownSettings) {
            QJsonObject object{{"accessor", shown.setting.accessor},
                               {"key", keyName(shown.setting.root, shown.setting.key)},
                               {"name", shown.setting.name},
                               {"value", jsonValue(shown)},
                               {"source", shown.source}};
            if (!shown.note.isEmpty())
                object.insert("note", shown.note);
            if (!shown.error.isEmpty())
                object.insert("error", shown.error);
            settings.append(object);
        }
        Ctl::WriteStdout(QJsonDocument(QJsonObject{{"hives", hives}, {"settings", settings}}).toJson());
    } else {
        QTextStream out(stdout);
        out << "Configuration store\n" << hiveLines.join(QLatin1Char('\n')) << "\n";
        QString lastKey;
        for (const Shown &shown : shownSettings) {
            const QString key = keyName(shown.setting.root, shown.setting.key);
            // A header is printed each time the key differs from the previous row, ignoring case.
            // Rows are not sorted, so a key that comes back later gets a second header.
            if (key.compare(lastKey, Qt::CaseInsensitive) != 0) {
                out << "\n[" << key << "]\n"
                    << "  " << QStringLiteral("Value").leftJustified(36) << ' '
                    << QStringLiteral("Accessor").leftJustified(32) << ' '
                    << QStringLiteral("Source").leftJustified(34) << " Effective value\n";
                lastKey = key;
            }
            const QString name = shown.setting.name.isEmpty() ? QStringLiteral("@") : shown.setting.name;
            QString source = shown.source;
            if (!shown.note.isEmpty())
                source += QStringLiteral(" (%1)").arg(shown.note);
            out << "  " << name.leftJustified(36) << ' ' << shown.setting.accessor.leftJustified(32) << ' '
                << source.leftJustified(34) << ' ' << valueText(shown) << "\n";
        }
    }

    // Collected errors are reported only after the listing, so they do not interleave with its
    // rows.
    for (const QString &error : errors)
        Ctl::Fail(CommandName, error);
    return errors.isEmpty() ? CtlOk : CtlFailed;
}

QString severityName(TConfigurationProblem::TSeverity severity)
{
    return severity == TConfigurationProblem::TSeverity::Error ? QStringLiteral("error")
                                                               : QStringLiteral("warning");
}

// Continuation lines of a field line up under its first line.
QString indented(const QString &text)
{
    QString result = text;
    // Eleven spaces after each line break match the width of the "  problem: ", "  found:   " and
    // "  set:     " labels.
    return result.replace(QLatin1Char('\n'), QLatin1String("\n           "));
}

QString countText(int count, const char *one)
{
    // For example, (1, "error") gives "1 error", (3, "warning") gives "3 warnings", and zero is
    // plural.
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(one), count == 1 ? "" : "s");
}

// "[KEY] "Name"" as the hive file has them, or "FILE, line N".
QString placeText(const TConfigurationProblem &problem)
{
    // A place that does not start with HKEY_ is printed as it is, followed by ", " and the name if
    // there is one. For example, Where "HKEY_X\K" with Name "Port" gives [HKEY_X\K] "Port".
    if (!problem.Where.startsWith(QLatin1String("HKEY_")))
        return problem.Name.isEmpty() ? problem.Where : problem.Where + QStringLiteral(", ") + problem.Name;
    const QString name =
        problem.Name == QStringLiteral("@") ? problem.Name : QLatin1Char('"') + problem.Name + u'"';
    return QLatin1Char('[') + problem.Where + QStringLiteral("] ") + name;
}

int checkConfiguration(bool json)
{
    // The registries and components as the programs fill them at start-up.
    RegisterAllCodecs();
    // Registration order follows the start-up order, so the check sees the same components a
    // running program would.
    RegisterPlatformComponents();
    RegisterBadgeScanComponents();
    // The badge-check component checks one badge, as at a tap; the verdict
    // does not matter, only that there is one.
    const TConfigurationCheckResult result = CheckConfiguration([](const QString &progId) {
        // Creates the factory named by the stored ProgID and runs one lookup with the fixed
        // arguments 26 and 0. A non-zero code is thrown as an Exception carrying the component's
        // own error text.
        const std::shared_ptr<IProxData> proxData = CreateCardDataFactory(progId)->CreateProxData();
        std::shared_ptr<IProxStatus> status;
        const int32_t code = proxData->LookupProxCard(26, 0, status);
        if (code != 0)
            throw Exception(proxData->GetErrorText(code));
    });

    if (json) {
        QJsonArray hives;
        for (const TConfigurationHive &hive : result.Hives)
            hives.append(QJsonObject{
                {"root", RegistryRootName(hive.Root)}, {"path", hive.Path}, {"state", hive.State}});
        QJsonArray problems;
        for (const TConfigurationProblem &problem : result.Problems)
            problems.append(QJsonObject{{"severity", severityName(problem.Severity)},
                                        {"where", problem.Where},
                                        {"name", problem.Name},
                                        {"found", problem.Found},
                                        {"problem", problem.Problem},
                                        {"set", problem.Set}});
        Ctl::WriteStdout(QJsonDocument(QJsonObject{{"hives", hives}, {"problems", problems}}).toJson());
    } else {
        QTextStream out(stdout);
        out << "Configuration store\n";
        for (const TConfigurationHive &hive : result.Hives)
            out << "  " << RegistryRootName(hive.Root).leftJustified(18) << "  " << hive.Path << "  ("
                << hive.State << ")\n";
        for (const TConfigurationProblem &problem : result.Problems) {
            out << "\n" << severityName(problem.Severity) << ": " << placeText(problem) << "\n";
            if (!problem.Found.isEmpty())
                out << "  found:   " << indented(problem.Found) << "\n";
            out << "  problem: " << indented(problem.Problem) << "\n";
            if (!problem.Set.isEmpty())
                out << "  set:     " << indented(problem.Set) << "\n";
        }
        out << "\n";
        if (result.Problems.isEmpty())
            out << "No problems: the programs can work with this store.\n";
        else
            out << countText(result.ErrorCount(), "error") << ", "
                << countText(result.WarningCount(), "warning")
                << (result.ErrorCount() > 0 ? QStringLiteral(": the programs would fail with this store.\n")
                                            : QStringLiteral(": the programs can work with this store.\n"));
    }
    // Warnings alone keep CtlOk; only errors fail, which matches the verdict in the summary line.
    return result.ErrorCount() > 0 ? CtlFailed : CtlOk;
}

} // namespace

// tallivexctl config show|check [--json]: every setting the program reads,
// its effective value and whether it came from the store or from the default;
// or every problem of the store, with the value to set and where.
int RunConfigCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The configuration store: show lists every setting the programs read, with its effective value and "
        "where it came from; check names every problem of the store (a value missing or of the wrong type, "
        "an enabled server without an address, an unknown compression or encryption method, a Key that does "
        "not decrypt, a badge-check component that cannot be created, a line the programs pass over) with "
        "what is stored and what to set where. check exits with 1 when a program would fail with the "
        "store."));
    parser.addPositionalArgument(QStringLiteral("show|check"),
                                 QStringLiteral("show lists the settings, check names the problems."));
    // --json applies to both show and check.
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the listing as JSON."));
    parser.addOption(json);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, CommandName, arguments, exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    // Exactly one positional word is accepted, so "show check" or no word at all falls through to
    // the usage failure.
    if (positional == QStringList{QStringLiteral("show")})
        return showConfiguration(parser.isSet(json));
    if (positional == QStringList{QStringLiteral("check")})
        return checkConfiguration(parser.isSet(json));
    return Ctl::Fail(CommandName, QStringLiteral("expects the subcommand \"show\" or \"check\" (see --help)"),
                     CtlUsage);
}
