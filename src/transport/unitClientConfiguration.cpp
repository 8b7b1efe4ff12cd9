/*
 * Reads each workstation setting from the registry-style store on demand, through four small
 * readers. Each reader opens one key read-only and gives a default when the key or the value is
 * absent. The public accessors differ only in root, key, value name and default. A few of them
 * clamp the result: the start-up wait is at least 30, a negative reply timeout gives the default,
 * and the application mode stays within 0..6. Two settings move to the current user's root when
 * remote kiosk mode is on, and TIndyServiceConfigure turns the enabled server list into the byte
 * text and validity check that the start-up asks for.
 */
#include "unitClientConfiguration.h"

#include "AnsiCodePage.h"
#include "CommaText.h"
#include "LoggingComponents.h"
#include "RegistryStore.h"

namespace Keys = ClientConfigurationKeys;
namespace Defaults = ClientConfigurationDefaults;

namespace {

constexpr RegistryRoot Machine = RegistryRoot::LocalMachine;

// A number or Boolean: the default when the key or the value is missing; a
// value of another type than REG_DWORD raises.
int32_t readNumber(RegistryRoot root, const QString &key, const QString &name, int32_t fallback)
{
    TRegistryStore store(root);
    if (!store.OpenKeyReadOnly(key) || !store.ValueExists(name))
        return fallback;
    return store.ReadInteger(name);
}

// Works like readNumber but reads through ReadBool: a missing key or value gives the default.
bool readBoolean(RegistryRoot root, const QString &key, const QString &name, bool fallback)
{
    TRegistryStore store(root);
    if (!store.OpenKeyReadOnly(key) || !store.ValueExists(name))
        return fallback;
    return store.ReadBool(name);
}

// A string: the default when the key or the value is missing.
QString readText(RegistryRoot root, const QString &key, const QString &name, const QString &fallback)
{
    TRegistryStore store(root);
    if (!store.OpenKeyReadOnly(key) || !store.ValueExists(name))
        return fallback;
    return store.ReadString(name);
}

// A string read without asking whether it exists: a missing value is empty,
// a missing key gives keyMissing.
QString readTextDirect(const QString &key, const QString &name, const QString &keyMissing)
{
    TRegistryStore store(Machine);
    if (!store.OpenKeyReadOnly(key))
        return keyMissing;
    return store.ReadString(name);
}

// The catching readers: whatever goes wrong once the store has been asked,
// the answer is empty text, never the "key missing" default.
QString readTextCatching(const QString &key, const QString &name, const QString &keyMissing)
{
    try {
        return readTextDirect(key, name, keyMissing);
    } catch (...) {
        return QString();
    }
}

// The root of the two settings that follow the user in remote kiosk mode.
RegistryRoot userSettingRoot()
{
    // The mode is read again on each call, so turning it on or off moves both settings at their
    // next read.
    return IsRemoteKioskModeEnabled() ? RegistryRoot::CurrentUser : Machine;
}

} // namespace

QString GetPreferredServerID()
{
    // Reads the unnamed value of the transport key; the result is empty text when the key is
    // missing.
    return readTextDirect(Keys::Indy, QString(), QString());
}

QString GetEnabledServerIDs()
{
    return readText(Machine, Keys::Indy, QStringLiteral("EnabledServerIDs"), QString());
}

QStringList SplitServerIDs(const QString &enabledServerIDs)
{
    return CommaText::Read(enabledServerIDs);
}

QString GetServerAddress(const QString &ID)
{
    // The server ID is itself the value name under the transport key.
    return readText(Machine, Keys::Indy, ID, QString());
}

int32_t GetServerPort()
{
    return readNumber(Machine, Keys::Indy, QStringLiteral("Port"), Defaults::ServerPort);
}

QString GetCompressionClass()
{
    // "NONE" reaches callers only when the transport key is absent; a key that exists but lacks
    // the value reads as empty through readTextDirect.
    return readTextCatching(Keys::Indy, QStringLiteral("CompressionClass"), QStringLiteral("NONE"));
}

QString GetEncryptionClass()
{
    return readTextCatching(Keys::Indy, QStringLiteral("EncryptionClass"), QStringLiteral("NONE"));
}

QByteArray GetStoredTransportKey()
{
    // The text is converted to bytes through the ANSI code page; any store error gives empty
    // bytes.
    return AnsiCodePage::FromUnicode(readTextCatching(Keys::Indy, QStringLiteral("Key"), QString()));
}

int32_t GetConnectionTimeout()
{
    return readNumber(Machine, Keys::Client, QStringLiteral("ConnectionTimeout"),
                      Defaults::ConnectionTimeout);
}

int32_t GetStartupConnectionWaitTimeout()
{
    const int32_t seconds =
        readNumber(Machine, Keys::Client, QStringLiteral("ServcieStartupConnectionWaitTimeout"),
                   Defaults::StartupConnectionWaitTimeout);
    // For example, a stored 10 becomes 30 and a stored 120 stays 120; a missing value gives the
    // default of 120.
    return seconds < Defaults::MinimumStartupConnectionWaitTimeout
               ? Defaults::MinimumStartupConnectionWaitTimeout
               : seconds;
}

int32_t GetReplyTimeout()
{
    const int32_t seconds =
        readNumber(Machine, Keys::Client, QStringLiteral("ReplyTimeout"), Defaults::ReplyTimeout);
    // For example, -5 gives 60, while 0 passes through unchanged.
    return seconds < 0 ? Defaults::ReplyTimeout : seconds;
}

bool IsRemoteKioskModeEnabled()
{
    return readBoolean(Machine, Keys::Client, QStringLiteral("RemoteKioskModeEnabled"), false);
}

bool IsReaderConnected()
{
    return readBoolean(userSettingRoot(), Keys::Client, QStringLiteral("ReaderConnected"), false);
}

bool IsStandardBadgeScanningEnabled()
{
    return readBoolean(userSettingRoot(), Keys::Client, QStringLiteral("StandardBadgeScanningEnabled"),
                       false);
}

void SetStandardBadgeScanningEnabled(bool Value)
{
    // The root follows remote kiosk mode in the same way the reader of this setting does, so a
    // write lands where IsStandardBadgeScanningEnabled will look for it.
    const RegistryRoot root = userSettingRoot();
    TRegistryStore store(root);
    // The machine-wide key is the installer's to create; the user's is ours.
    if (store.OpenKey(Keys::Client, root == RegistryRoot::CurrentUser))
        store.WriteBool(QStringLiteral("StandardBadgeScanningEnabled"), Value);
}

bool IsMultiNotify()
{
    return readBoolean(Machine, Keys::Client, QStringLiteral("MultiNotify"), false);
}

bool IsConnectOnSubscribe()
{
    // ConnectOnSubscribe and PreferIPv4 default to true, unlike the other Booleans here.
    return readBoolean(Machine, Keys::Client, QStringLiteral("ConnectOnSubscribe"), true);
}

bool IsPreferIPv4()
{
    return readBoolean(Machine, Keys::Client, QStringLiteral("PreferIPv4"), true);
}

QByteArray GetCommunicationsClass()
{
    const QString name = readText(Machine, QStringLiteral("Software\\Brindlecor\\TallivexClient"),
                                  QStringLiteral("CommunicationsClass"), QString());
    // Upper-casing lets a stored "tcpserver" match a comparison with "TCPSERVER".
    return AnsiCodePage::FromUnicode(name.toUpper());
}

QString GetInvalidRangeMessage()
{
    return readText(Machine, Keys::Client, QStringLiteral("InvalidRangeMessage"),
                    Defaults::InvalidRangeMessage);
}

QString GetInvalidFacilityMessage()
{
    return readText(Machine, Keys::Client, QStringLiteral("InvalidFacilityMessage"),
                    Defaults::InvalidFacilityMessage);
}

QString GetInvalidBitCountMessage()
{
    return readText(Machine, Keys::Client, QStringLiteral("InvalidBitCountMessage"),
                    Defaults::InvalidBitCountMessage);
}

QString GetInvalidParityMessage()
{
    return readText(Machine, Keys::Client, QStringLiteral("InvalidParityMessage"),
                    Defaults::InvalidParityMessage);
}

QString GetServerDownMessage()
{
    return readText(Machine, Keys::Client, QStringLiteral("ServerDownMessage"), Defaults::ServerDownMessage);
}

bool IsKioskApplicationMode()
{
    try {
        // The -1 default keeps a missing value from counting as kiosk mode; any other number but
        // 1, and any exception, gives false.
        return readNumber(Machine, Keys::Tessaroline, QStringLiteral("ApplicationMode"), -1) == 1;
    } catch (...) {
        return false;
    }
}

int32_t GetApplicationMode()
{
    const int32_t mode =
        readNumber(Machine, Keys::Tessaroline, QStringLiteral("ApplicationMode"), Defaults::ApplicationMode);
    // For example, 7 or -1 gives 4, while 0 and 6 are kept.
    return mode >= 0 && mode <= 6 ? mode : Defaults::ApplicationMode;
}

bool IsSingleUserOnly()
{
    return readBoolean(Machine, Keys::ZumSettings, QStringLiteral("SingleUserOnly"), false);
}

QString GetCardDataFactoryProgID()
{
    TRegistryStore store(Machine);
    // Uses the same existence check as readText, but ReadAsText accepts a value of any type.
    if (!store.OpenKeyReadOnly(Keys::Zum) || !store.ValueExists(QStringLiteral("factory")))
        return QString();
    return store.ReadAsText(QStringLiteral("factory"));
}

TIndyServiceConfigure::TIndyServiceConfigure(const QString &LogConfiguration)
{
    // Logging is optional: a component that cannot be created means none.
    try {
        // Any exception from creating the component leaves f_Logging empty, so construction does
        // not fail because of logging.
        f_Logging = CreateConfiguredLogging(LogConfiguration);
    } catch (...) {
        f_Logging.reset();
    }
}

QByteArray TIndyServiceConfigure::AdministrationServers()
{
    // The enabled server IDs, converted to bytes through the ANSI code page.
    return AnsiCodePage::FromUnicode(GetEnabledServerIDs());
}

QByteArray TIndyServiceConfigure::LookupServers()
{
    // Lookups use the same server list as administration.
    return AdministrationServers();
}

bool TIndyServiceConfigure::isValidConfig()
{
    // Blanks or bare commas name no server; such a list would only fail later
    // with "No enabled servers to connect to" on every request.
    const QStringList ids = SplitServerIDs(AnsiCodePage::ToUnicode(AdministrationServers()));
    for (const QString &id : ids) {
        if (!id.isEmpty())
            return true;
    }
    return false;
}
