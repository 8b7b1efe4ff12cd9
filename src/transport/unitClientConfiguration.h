#pragma once

#include "ILogging.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

// The workstation's settings in the configuration store. One stateless
// accessor per setting: each opens the store, reads one value and closes it
// again, so a change takes effect at the next read. Safe to call from any
// thread. A missing key or value gives the default; other store errors
// (a number stored as text, an unreadable hive) pass to the caller, except
// in the readers documented as catching them.

namespace ClientConfigurationKeys {
inline const QString Indy = QStringLiteral("\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY");
inline const QString Client = QStringLiteral("\\SOFTWARE\\Brindlecor\\TallivexClient");
inline const QString Tessaroline = QStringLiteral("\\Software\\Brindlecor\\Tessaroline");
inline const QString Zum = QStringLiteral("Software\\Brindlecor\\Tessaroline\\ZUM");
inline const QString ZumSettings = QStringLiteral("\\Software\\Brindlecor\\Tessaroline\\ZUM\\Settings");
} // namespace ClientConfigurationKeys

namespace ClientConfigurationDefaults {
inline const QString InvalidRangeMessage = QStringLiteral(
    "This badge cannot be used to login because it falls outside of the valid ID number range.");
inline const QString InvalidFacilityMessage =
    QStringLiteral("This badge cannot be used to login because its facility code is invalid.");
inline const QString InvalidBitCountMessage = QStringLiteral(
    "This badge cannot be used to login because it is not the right type of badge for use with "
    "this badge reader.");
inline const QString InvalidParityMessage =
    QStringLiteral("This badge cannot be used to login because it may have been damaged or tampered with.");
inline const QString ServerDownMessage =
    QStringLiteral("The server is unavailable.  Please try again later.");
constexpr int32_t ServerPort = 30000;
constexpr int32_t ConnectionTimeout = 2;
constexpr int32_t StartupConnectionWaitTimeout = 120;
constexpr int32_t MinimumStartupConnectionWaitTimeout = 30;
constexpr int32_t ReplyTimeout = 60;
constexpr int32_t ApplicationMode = 4;
} // namespace ClientConfigurationDefaults

// Transport settings (\SOFTWARE\Brindlecor\TallivexClient\INDY).
QString GetPreferredServerID();
QString GetEnabledServerIDs();
// The server IDs of an EnabledServerIDs text, split as comma text.
QStringList SplitServerIDs(const QString &enabledServerIDs);
// The host of a server ID: the value named by the ID. Empty when missing.
QString GetServerAddress(const QString &ID);
int32_t GetServerPort();
// "NONE" when the key is missing, empty when only the value is. Store errors
// are caught; a value of the wrong type or an unreadable hive gives empty
// text, which the pipeline rejects, rather than quietly turning the method
// off.
QString GetCompressionClass();
QString GetEncryptionClass();
// The protected transport key as byte text; empty when missing or on any
// store error.
QByteArray GetStoredTransportKey();

// General client settings (\SOFTWARE\Brindlecor\TallivexClient).
int32_t GetConnectionTimeout();
// At least 30.
int32_t GetStartupConnectionWaitTimeout();
// Seconds to wait for the server's reply line; 0 waits without limit. A
// negative number gives the default.
int32_t GetReplyTimeout();
bool IsRemoteKioskModeEnabled();
// Read from HKEY_CURRENT_USER when remote kiosk mode is on.
bool IsReaderConnected();
bool IsStandardBadgeScanningEnabled();
// Writes under HKEY_CURRENT_USER (creating the key) when remote kiosk mode is
// on, else under HKEY_LOCAL_MACHINE when the key exists and may be written;
// otherwise nothing is written and no error is reported.
void SetStandardBadgeScanningEnabled(bool Value);
bool IsMultiNotify();
bool IsConnectOnSubscribe();
bool IsPreferIPv4();
// Upper case, byte text.
QByteArray GetCommunicationsClass();
QString GetInvalidRangeMessage();
QString GetInvalidFacilityMessage();
QString GetInvalidBitCountMessage();
QString GetInvalidParityMessage();
QString GetServerDownMessage();

// Product-wide settings.
// True only when ApplicationMode exists and is 1; store errors give false.
bool IsKioskApplicationMode();
// 0..6; missing or out of range gives 4.
int32_t GetApplicationMode();
bool IsSingleUserOnly();
// The "factory" value of any type, as text.
QString GetCardDataFactoryProgID();

// The transport configuration check of the start-up.
class TServerConfiguration
{
public:
    virtual ~TServerConfiguration() = default;

    virtual QByteArray AdministrationServers() = 0;
    virtual QByteArray LookupServers() = 0;
    virtual bool isValidConfig() = 0;
};

class TIndyServiceConfigure : public TServerConfiguration
{
public:
    // LogConfiguration: the logging configuration file (may be empty).
    explicit TIndyServiceConfigure(const QString &LogConfiguration);

    // EnabledServerIDs as byte text.
    QByteArray AdministrationServers() override;
    QByteArray LookupServers() override;
    // True when the server list names at least one server.
    bool isValidConfig() override;

private:
    std::shared_ptr<ILogging> f_Logging;
};
