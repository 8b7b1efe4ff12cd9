/*
 * Inspects the configuration store and lists each setting that the programs would fail to read, or
 * would read to no effect. Each problem carries a severity, the key, the value name, what is
 * stored, the consequence and a value to set instead, with values written as .reg lines.
 * TChecker::Run first examines both hive files, and goes on to the transport, client and product
 * settings only when the machine hive can be read. Each setting is read through the same accessor
 * the programs use, wrapped in readable(). When that accessor throws, readable() probes the store
 * directly to describe what is really there and to suggest a value of the right type. Problems
 * accumulate in one TConfigurationCheckResult, which Run moves out at the end.
 */
#include "unitConfigurationCheck.h"

#include "ComClassRegistry.h"
#include "CommaText.h"
#include "RegistryHiveFile.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitProtectedText.h"

#include <QVariant>
#include <functional>
#include <optional>

namespace Keys = ClientConfigurationKeys;
namespace Defaults = ClientConfigurationDefaults;
using Severity = TConfigurationProblem::TSeverity;

namespace {

constexpr RegistryRoot Machine = RegistryRoot::LocalMachine;

// Prefixes the normalized key path with the root's name, so each problem names the full key; a key
// that cannot be normalized is used as given.
QString keyName(RegistryRoot root, const QString &key)
{
    QString path;
    if (!RegKeyPath::Normalise(key, path))
        path = key;
    return RegistryRootName(root) + QLatin1Char('\\') + path;
}

// Formats a value as the hive file would write it, joining its lines with line breaks. When no
// hive line can hold the name, only the quoted name and the type name are shown.
QString valueLine(const QString &name, const TRegValue &value)
{
    try {
        return TRegHiveDocument::FormatValue(name, value).join(QLatin1Char('\n'));
    } catch (const ERegistryException &) {
        // A name no hive line can hold (a line break in it, say).
        return QStringLiteral("\"%1\" (%2)").arg(name, RegType::Name(value.Type));
    }
}

QString textLine(const QString &name, const QString &text)
{
    return valueLine(name, TRegValue::FromString(text));
}

// The number is passed on as its 32-bit pattern, so -1 becomes the DWORD with all bits set.
QString numberLine(const QString &name, int32_t number)
{
    return valueLine(name, TRegValue::FromDWord(static_cast<uint32_t>(number)));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// What the store holds for one value, asked of the store directly.
struct TStored
{
    // When KeyExists is false, Value stays empty; when it is true, an empty Value means ReadValue
    // found no value of that name.
    bool KeyExists = false;
    std::optional<TRegValue> Value;
};

// Reads the raw value whatever its type, which is how a finding is described after an accessor has
// thrown on that value's type.
TStored probe(RegistryRoot root, const QString &key, const QString &name)
{
    TStored stored;
    TRegistryStore store(root);
    stored.KeyExists = store.OpenKeyReadOnly(key);
    if (stored.KeyExists)
        stored.Value = store.ReadValue(name);
    return stored;
}

// Gives one of three texts: no key, a key without the value, or the value as a .reg line.
QString foundText(const TStored &stored, const QString &name)
{
    if (!stored.KeyExists)
        return QStringLiteral("nothing: the key does not exist");
    if (!stored.Value)
        return QStringLiteral("nothing: the key has no such value");
    return valueLine(name, *stored.Value);
}

// Whether a decrypted key is text someone typed: a key that was stored
// without its protection, or protected under another passphrase, decrypts
// to bytes with control characters among them.
bool looksLikeKeyText(const QString &key)
{
    // Rejects C0 controls below 0x20, DEL and the C1 range 0x80..0x9F; an empty key passes.
    for (const QChar c : key) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return false;
    }
    return true;
}

class TChecker
{
public:
    // When the probe is empty, the badge-check component is created through
    // CreateComObjectByProgID instead.
    explicit TChecker(TBadgeCheckProbe BadgeCheckProbe) : m_badgeCheckProbe(std::move(BadgeCheckProbe)) {}

    TConfigurationCheckResult Run()
    {
        // Only Exception is caught here. It ends the remaining checks, but the problems found so
        // far are kept, and one more error is added with an empty key and name.
        try {
            // Both hives are examined, even when the machine hive fails, so the user hive's state
            // is reported too. Whether the user hive can be read matters only for the two per-user
            // settings.
            const bool machineReadable = checkHive(Machine);
            const bool userReadable = checkHive(RegistryRoot::CurrentUser);
            if (machineReadable) {
                checkTransport();
                checkClient(userReadable);
                checkProduct();
            }
        } catch (const Exception &error) {
            // A hive that changed into something unreadable while it was checked.
            m_result.Problems.append({Severity::Error, QString(), QString(), QString(),
                                      QStringLiteral("the check could not finish: %1").arg(error.Message()),
                                      QStringLiteral("run the check again")});
        }
        // Moving m_result out leaves the checker spent, so Run is meant to be called once per
        // checker.
        return std::move(m_result);
    }

private:
    // The type the programs read a value as; it picks the wording of the problem and the type of
    // the suggested value.
    enum class TKind
    {
        Text,
        Number
    };

    void add(Severity severity, RegistryRoot root, const QString &key, const QString &name,
             const QString &found, const QString &problem, const QString &set)
    {
        // An empty value name stands for the key's unnamed value and is shown as "@", as in .reg
        // files.
        m_result.Problems.append(
            {severity, keyName(root, key), name.isEmpty() ? QStringLiteral("@") : name, found, problem, set});
    }

    // The hive file itself: whether it can be read at all, and the lines
    // reading passes over. False when no value of it can be read.
    bool checkHive(RegistryRoot root)
    {
        TConfigurationHive hive{root, RegistryHiveFile::PathOf(root), QString()};
        // A bad machine hive is an error, while a bad user hive is only a warning.
        const Severity severity = root == Machine ? Severity::Error : Severity::Warning;
        QByteArray bytes;
        RegistryHiveFile::ReadStatus status = RegistryHiveFile::ReadStatus::Missing;
        try {
            // When reading throws, the hive is marked unusable and the method returns false, so
            // Run skips the setting checks if this is the machine hive.
            status = RegistryHiveFile::Read(hive.Path, bytes);
        } catch (const Exception &error) {
            hive.State = QStringLiteral("unusable");
            m_result.Hives.append(hive);
            m_result.Problems.append(
                {severity, hive.Path, QString(), QStringLiteral("a file the store cannot use"),
                 QStringLiteral("every setting read from it fails: %1").arg(error.Message()),
                 QStringLiteral("a regular text file in the .reg syntax, or no file at all")});
            return false;
        }
        // Missing and unreadable hives still return true, because the programs then fall back to
        // defaults; the setting checks therefore still run.
        switch (status) {
        case RegistryHiveFile::ReadStatus::Missing:
            hive.State = QStringLiteral("missing");
            break;
        case RegistryHiveFile::ReadStatus::AccessDenied:
            hive.State = QStringLiteral("not readable");
            m_result.Problems.append(
                {severity, hive.Path, QString(), QStringLiteral("a file this user may not read"),
                 QStringLiteral("the programs this user runs read it as empty: every setting in it has its "
                                "default"),
                 QStringLiteral("read access for this user (chmod a+r %1)").arg(hive.Path)});
            break;
        case RegistryHiveFile::ReadStatus::Ok:
            hive.State = QStringLiteral("present");
            // Each line the parser passes over becomes its own warning, named by its line number,
            // with the line's text as the finding.
            for (const TRegHiveDocument::TIgnoredLine &line :
                 TRegHiveDocument::Parse(root, bytes).IgnoredLines())
                m_result.Problems.append(
                    {Severity::Warning, hive.Path, QStringLiteral("line %1").arg(line.Number), line.Text,
                     QStringLiteral("%1, so the programs pass over it").arg(line.Reason),
                     QStringLiteral("a [key] section or a value line in the .reg syntax, "
                                    "or a comment starting with \";\"")});
            break;
        }
        m_result.Hives.append(hive);
        return true;
    }

    // Reads a setting through its accessor as the programs do; a value the
    // accessor cannot read is a problem, named with what is stored and the
    // value of the right type to put in its place.
    bool readable(RegistryRoot root, const QString &key, const QString &name, TKind kind,
                  const QVariant &fallback, const std::function<void()> &read)
    {
        // The accessor runs exactly as it does in the programs. Any Exception it raises means they
        // fail on this value, and only then is the store probed to explain why.
        try {
            read();
            return true;
        } catch (const Exception &error) {
            const TStored stored = probe(root, key, name);
            const QString wanted = kind == TKind::Text ? QStringLiteral("text (REG_SZ)")
                                                       : QStringLiteral("a number (REG_DWORD)");
            // "another type" covers a probe that finds no value, for example when the key can no
            // longer be opened.
            const QString storedType =
                stored.Value ? RegType::Name(stored.Value->Type) : QStringLiteral("another type");
            add(Severity::Error, root, key, name, foundText(stored, name),
                QStringLiteral("stored as %1 where the programs read %2: %3")
                    .arg(storedType, wanted, error.Message()),
                retyped(name, kind, stored, fallback));
            return false;
        }
    }

    // The stored value in the type the programs read, where it converts;
    // else the default.
    static QString retyped(const QString &name, TKind kind, const TStored &stored, const QVariant &fallback)
    {
        // For a number, stored text that parses as a whole number after trimming is kept, so " 45
        // " suggests 45; any other value suggests the default.
        if (kind == TKind::Number) {
            bool ok = false;
            const int32_t number = stored.Value && stored.Value->IsString()
                                       ? stored.Value->StringText().trimmed().toInt(&ok)
                                       : 0;
            return numberLine(name, ok ? number : fallback.toInt());
        }
        // For text, a stored DWORD becomes its signed decimal, so all bits set suggests "-1";
        // otherwise the default is suggested.
        if (stored.Value && stored.Value->IsDWord())
            return textLine(name, QString::number(static_cast<int32_t>(stored.Value->DWordNumber())));
        return textLine(name, fallback.toString());
    }

    void checkTransport()
    {
        const QString &indy = Keys::Indy;
        QString preferred;
        // The preferred server ID serves checkServers only as a fallback host name, and only when
        // it could be read.
        const bool preferredRead = readable(Machine, indy, QString(), TKind::Text, QString(),
                                            [&] { preferred = GetPreferredServerID(); });
        QString enabled;
        // "MAIN" is only the value suggested when EnabledServerIDs cannot be read; the server list
        // itself is checked only when the read succeeds.
        if (readable(Machine, indy, QStringLiteral("EnabledServerIDs"), TKind::Text, QStringLiteral("MAIN"),
                     [&] { enabled = GetEnabledServerIDs(); }))
            checkServers(enabled, preferredRead ? preferred : QString());

        int32_t port = Defaults::ServerPort;
        // The range is checked only on a port that was read. A stored 0 or 70000 is an error, and
        // the default 30000 is suggested.
        if (readable(Machine, indy, QStringLiteral("Port"), TKind::Number, Defaults::ServerPort,
                     [&] { port = GetServerPort(); }) &&
            (port < 1 || port > 65535))
            add(Severity::Error, Machine, indy, QStringLiteral("Port"),
                foundText(probe(Machine, indy, QStringLiteral("Port")), QStringLiteral("Port")),
                QStringLiteral("%1 is no TCP port (1 to 65535): no badge server can be reached").arg(port),
                numberLine(QStringLiteral("Port"), Defaults::ServerPort) +
                    QStringLiteral(" (30000), or the port the badge servers listen on"));

        QStringList compressions;
        // The names of all registered methods go into the suggestion text; the configured name
        // itself is checked by IsCompressionRegistered.
        ListCompressions(compressions);
        checkMethod(QStringLiteral("CompressionClass"), QStringLiteral("compression"), GetCompressionClass(),
                    IsCompressionRegistered(GetCompressionClass()), compressions,
                    QStringLiteral("Invalid Compressor requested"));
        QStringList encryptions;
        ListEncryptions(encryptions);
        checkMethod(QStringLiteral("EncryptionClass"), QStringLiteral("encryption"), GetEncryptionClass(),
                    IsEncryptionRegistered(GetEncryptionClass()), encryptions,
                    QStringLiteral("Invalid Encryption requested"));
        checkStoredKey();
    }

    void checkServers(const QString &enabled, const QString &fallbackHost)
    {
        const QString &indy = Keys::Indy;
        const QString listName = QStringLiteral("EnabledServerIDs");
        const QStringList items = SplitServerIDs(enabled);
        QStringList ids;
        // IDs are deduplicated without regard to letter case, and empty ones are dropped: items
        // MAIN, main, empty and B leave MAIN and B.
        for (const QString &id : items) {
            if (!id.isEmpty() && !ids.contains(id, Qt::CaseInsensitive))
                ids.append(id);
        }
        // With no ID left there is nothing further about the servers to check, so one error covers
        // the whole list.
        if (ids.isEmpty()) {
            add(Severity::Error, Machine, indy, listName, foundText(probe(Machine, indy, listName), listName),
                QStringLiteral("no badge server is enabled: the window ends at start-up (\"Badge data source "
                               "connection configuration is invalid.\") and every request fails"),
                textLine(listName, QStringLiteral("MAIN")) + QLatin1Char('\n') +
                    textLine(QStringLiteral("MAIN"), QStringLiteral("HOST")) +
                    QStringLiteral(
                        "\n(the ID of each badge server; a value named by each ID holds its host name "
                        "or IP address)"));
            return;
        }
        // An empty item is only a warning because real IDs remain; the suggestion is the cleaned
        // list written back as comma text.
        if (items.contains(QString()))
            add(Severity::Warning, Machine, indy, listName, textLine(listName, enabled),
                QStringLiteral(
                    "the list holds an empty server ID (two commas in a row, or one at the end): the "
                    "client then connects to the host the unnamed value @ names"),
                textLine(listName, CommaText::Write(ids)));

        QStringList withoutAddress;
        // An ID whose address cannot be read is reported by readable and is not counted as lacking
        // an address.
        for (const QString &id : ids) {
            QString address;
            if (readable(Machine, indy, id, TKind::Text, QStringLiteral("HOST"),
                         [&] { address = GetServerAddress(id); }) &&
                address.trimmed().isEmpty())
                withoutAddress.append(id);
        }
        // Without an address the client tries the preferred server ID as a host
        // name, or moves on to the next server; with neither, it has no host.
        const bool noHostAtAll = withoutAddress.size() == ids.size() && fallbackHost.trimmed().isEmpty();
        // Each such ID is an error only when every listed ID lacks an address and the preferred ID
        // is blank. With IDs A and B both blank and no preferred ID, both are errors; any
        // non-blank preferred ID turns them into warnings.
        for (const QString &id : withoutAddress)
            add(noHostAtAll ? Severity::Error : Severity::Warning, Machine, indy, id,
                foundText(probe(Machine, indy, id), id),
                noHostAtAll
                    ? QStringLiteral("EnabledServerIDs names %1, which has no address; no enabled server "
                                     "has one, so the client has no host to connect to")
                          .arg(quoted(id))
                    : QStringLiteral("EnabledServerIDs names %1, which has no address: the client tries "
                                     "the preferred server ID as a host name instead, or waits a second "
                                     "and takes the next server")
                          .arg(quoted(id)),
                textLine(id, QStringLiteral("HOST")) +
                    QStringLiteral(" (the host name or IP address of %1)").arg(quoted(id)));
    }

    // Nothing is reported when the method is registered. Otherwise the reason is chosen in this
    // order: a stored value that is not text, then an empty configured name, then an unknown name.
    // The configured name comes from a catching reader, so a store error arrives here as empty
    // text.
    void checkMethod(const QString &name, const QString &kind, const QString &configured, bool registered,
                     const QStringList &methods, const QString &clientError)
    {
        if (registered)
            return;
        const TStored stored = probe(Machine, Keys::Indy, name);
        QString why;
        if (stored.Value && !stored.Value->IsString())
            why = QStringLiteral(
                      "stored as %1, which the programs read as empty text, the name of no %2 method")
                      .arg(RegType::Name(stored.Value->Type), kind);
        else if (configured.isEmpty())
            why = QStringLiteral(
                      "the %1 method reads as empty (the key exists, so there is no default), the name "
                      "of no method")
                      .arg(kind);
        else
            why = QStringLiteral("%1 is the name of no %2 method").arg(quoted(configured), kind);
        add(Severity::Error, Machine, Keys::Indy, name, foundText(stored, name),
            why + QStringLiteral(
                      ": the configured pair has no communications type, so requests fail (\"%1\", or "
                      "the server's \"Unknown communications type\")")
                      .arg(clientError),
            textLine(name, QStringLiteral("NAME")) +
                QStringLiteral(" (NAME: the method the badge server uses, one of %1)")
                    .arg(methods.join(u", ")));
    }

    void checkStoredKey()
    {
        const QString name = QStringLiteral("Key");
        const QString set =
            QStringLiteral("the protected form of the transport key: run "
                           "'tallivexctl store-key --write' as root, the plain key on its input");
        const TStored stored = probe(Machine, Keys::Indy, name);
        // When there is no key or no Key value, there is nothing to check.
        if (!stored.Value)
            return;
        const QString found = QStringLiteral("\"Key\" (set, %1)").arg(RegType::Name(stored.Value->Type));
        // A Key of another type is an error in itself, and no text can be decrypted from it, so
        // the check stops here.
        if (!stored.Value->IsString()) {
            add(Severity::Error, Machine, Keys::Indy, name, found,
                QStringLiteral(
                    "stored as %1, which the programs read as empty: servers below protocol version 300 "
                    "are then sent requests under the built-in key, not this one")
                    .arg(RegType::Name(stored.Value->Type)),
                set);
            return;
        }
        const QByteArray protectedKey = GetStoredTransportKey();
        // An empty Key, or one the catching reader could not read, is not checked further.
        if (protectedKey.isEmpty())
            return;
        QString problem;
        try {
            // Decryption under the wrong passphrase can still succeed and return meaningless
            // bytes, so the decrypted text is also screened for control characters.
            if (!looksLikeKeyText(DecryptStoredKey(protectedKey, StoredKeyPassphrase)))
                problem =
                    QStringLiteral("it does not decrypt to a key: the decrypted text holds control "
                                   "characters, so the value is not a protected key (a plain key stored "
                                   "as it is, or one protected under another passphrase)");
        } catch (const Exception &error) {
            problem = QStringLiteral("it cannot be decrypted: %1").arg(error.Message());
        }
        if (!problem.isEmpty())
            add(Severity::Error, Machine, Keys::Indy, name, found,
                problem + QStringLiteral("; requests to servers below protocol version 300 fail"), set);
    }

    void checkClient(bool userReadable)
    {
        const QString &client = Keys::Client;
        QByteArray communicationsClass;
        const QString className = QStringLiteral("CommunicationsClass");
        // The accessor upper-cases the name, so TCPSERVER in any letter case passes; an empty name
        // and any other name are errors, with different wording.
        if (readable(Machine, client, className, TKind::Text, QStringLiteral("TCPSERVER"),
                     [&] { communicationsClass = GetCommunicationsClass(); }) &&
            communicationsClass != QByteArrayLiteral("TCPSERVER"))
            add(Severity::Error, Machine, client, className,
                foundText(probe(Machine, client, className), className),
                communicationsClass.isEmpty()
                    ? QStringLiteral(
                          "no kind of badge data source is named: the window makes no connection and "
                          "every request it makes fails")
                    : QStringLiteral(
                          "%1 is no kind of badge data source: only TCPSERVER connects to a badge "
                          "server, so the window makes no connection and every request it makes fails")
                          .arg(quoted(QString::fromLatin1(communicationsClass))),
                textLine(className, QStringLiteral("TCPSERVER")));

        int32_t connectionTimeout = Defaults::ConnectionTimeout;
        // Only a timeout that was read is range-checked; 0 or a negative number gives a warning
        // suggesting the default of 2.
        if (readable(Machine, client, QStringLiteral("ConnectionTimeout"), TKind::Number,
                     Defaults::ConnectionTimeout, [&] { connectionTimeout = GetConnectionTimeout(); }) &&
            connectionTimeout < 1)
            add(Severity::Warning, Machine, client, QStringLiteral("ConnectionTimeout"),
                numberLine(QStringLiteral("ConnectionTimeout"), connectionTimeout),
                QStringLiteral(
                    "a connect attempt gets %1 seconds: a server that does not accept at once counts as "
                    "down, and the first failure ends the connecting")
                    .arg(connectionTimeout),
                numberLine(QStringLiteral("ConnectionTimeout"), Defaults::ConnectionTimeout) +
                    QStringLiteral(" (2 seconds)"));

        // These helpers report only read failures and discard the values read; only the boolean
        // helper tells whether its read succeeded.
        const auto number = [&](const QString &name, int32_t fallback, int32_t (*accessor)()) {
            readable(Machine, client, name, TKind::Number, fallback, [accessor] { accessor(); });
        };
        const auto boolean = [&](RegistryRoot root, const QString &name, bool fallback, bool (*accessor)()) {
            // Booleans are stored as DWORDs, so a failed read suggests 1 or 0.
            return readable(root, client, name, TKind::Number, fallback ? 1 : 0, [accessor] { accessor(); });
        };
        const auto text = [&](const QString &name, const QString &fallback, QString (*accessor)()) {
            readable(Machine, client, name, TKind::Text, fallback, [accessor] { accessor(); });
        };
        number(QStringLiteral("ServcieStartupConnectionWaitTimeout"), Defaults::StartupConnectionWaitTimeout,
               GetStartupConnectionWaitTimeout);
        number(QStringLiteral("ReplyTimeout"), Defaults::ReplyTimeout, GetReplyTimeout);
        const bool kioskRead =
            boolean(Machine, QStringLiteral("RemoteKioskModeEnabled"), false, IsRemoteKioskModeEnabled);
        boolean(Machine, QStringLiteral("MultiNotify"), false, IsMultiNotify);
        boolean(Machine, QStringLiteral("ConnectOnSubscribe"), true, IsConnectOnSubscribe);
        boolean(Machine, QStringLiteral("PreferIPv4"), true, IsPreferIPv4);
        // These two follow the user in remote kiosk mode; when the mode itself
        // cannot be read, their readers fail on it, which is named above.
        if (kioskRead) {
            // The root is chosen as the configuration readers choose it, so each value is checked
            // where the programs read it. When the user hive cannot be read, values under the
            // current user are skipped, since checkHive has already reported that hive.
            const RegistryRoot userRoot = IsRemoteKioskModeEnabled() ? RegistryRoot::CurrentUser : Machine;
            if (userRoot == Machine || userReadable) {
                boolean(userRoot, QStringLiteral("ReaderConnected"), false, IsReaderConnected);
                boolean(userRoot, QStringLiteral("StandardBadgeScanningEnabled"), false,
                        IsStandardBadgeScanningEnabled);
            }
        }
        // Each message must read as text; on failure, the built-in message is suggested.
        text(QStringLiteral("InvalidRangeMessage"), Defaults::InvalidRangeMessage, GetInvalidRangeMessage);
        text(QStringLiteral("InvalidFacilityMessage"), Defaults::InvalidFacilityMessage,
             GetInvalidFacilityMessage);
        text(QStringLiteral("InvalidBitCountMessage"), Defaults::InvalidBitCountMessage,
             GetInvalidBitCountMessage);
        text(QStringLiteral("InvalidParityMessage"), Defaults::InvalidParityMessage, GetInvalidParityMessage);
        text(QStringLiteral("ServerDownMessage"), Defaults::ServerDownMessage, GetServerDownMessage);
    }

    void checkProduct()
    {
        const QString modeName = QStringLiteral("ApplicationMode");
        // A successful read means the value is either absent or a DWORD, so its number can be
        // taken from the probe. The range is checked on the stored number rather than the clamped
        // result: a stored 7 warns that the programs read it as 4.
        if (readable(Machine, Keys::Tessaroline, modeName, TKind::Number, Defaults::ApplicationMode,
                     [] { GetApplicationMode(); })) {
            const TStored stored = probe(Machine, Keys::Tessaroline, modeName);
            const int32_t mode = stored.Value ? static_cast<int32_t>(stored.Value->DWordNumber()) : 0;
            if (stored.Value && (mode < 0 || mode > 6))
                add(Severity::Warning, Machine, Keys::Tessaroline, modeName, foundText(stored, modeName),
                    QStringLiteral("%1 is no application mode (0 to 6): the programs read it as 4").arg(mode),
                    numberLine(modeName, Defaults::ApplicationMode) +
                        QStringLiteral(" (4), or the mode meant, 0 to 6; 1 is kiosk mode"));
        }
        // SingleUserOnly is checked only for being readable, and 0 is suggested when it is not.
        readable(Machine, Keys::ZumSettings, QStringLiteral("SingleUserOnly"), TKind::Number, 0,
                 [] { IsSingleUserOnly(); });

        const QString factoryName = QStringLiteral("factory");
        const QString progId = GetCardDataFactoryProgID();
        // No factory value means no badge-check component, so nothing is created or checked.
        if (progId.isEmpty())
            return;
        try {
            // The supplied probe is called in place of creating the component through its ProgID.
            if (m_badgeCheckProbe)
                m_badgeCheckProbe(progId);
            else
                CreateComObjectByProgID(progId);
        } catch (const std::exception &error) {
            // Any std::exception is reported. The text comes from Message when the error is an
            // Exception, and otherwise from what() in the local 8-bit encoding.
            const Exception *own = dynamic_cast<const Exception *>(&error);
            add(Severity::Error, Machine, Keys::Zum, factoryName,
                foundText(probe(Machine, Keys::Zum, factoryName), factoryName),
                QStringLiteral(
                    "the badge-check component cannot be created or cannot check a badge (%1), so no "
                    "badge tapped in the window is checked")
                    .arg(own ? own->Message() : QString::fromLocal8Bit(error.what())),
                textLine(factoryName, QStringLiteral("PROGID")) +
                    QStringLiteral(
                        " (the ProgID of an installed badge-check component; a site's own one is a "
                        "library named under [HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROGID], value "
                        "\"Library\")"));
        }
    }

    // Empty when the caller supplied no probe.
    TBadgeCheckProbe m_badgeCheckProbe;
    TConfigurationCheckResult m_result;
};

} // namespace

int TConfigurationCheckResult::ErrorCount() const
{
    // Counts only the problems whose severity is Error.
    int count = 0;
    for (const TConfigurationProblem &problem : Problems)
        count += problem.Severity == Severity::Error ? 1 : 0;
    return count;
}

int TConfigurationCheckResult::WarningCount() const
{
    // Every problem not counted as an error counts as a warning.
    return static_cast<int>(Problems.size()) - ErrorCount();
}

TConfigurationCheckResult CheckConfiguration(const TBadgeCheckProbe &BadgeCheckProbe)
{
    // Uses a fresh checker for each call, since Run moves the checker's result out.
    return TChecker(BadgeCheckProbe).Run();
}

QString ConfigurationCheckHint()
{
    // Fixed text that points the user to the configuration check command.
    return QStringLiteral(
        "Run \"tallivexctl config check\" to see which configuration value to set, and where.");
}
