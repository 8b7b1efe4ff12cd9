/*
 * Sends one command to a server over TCP and returns the server's decoded reply. Each SendCommand
 * call opens a fresh connection: ConnectToServer rotates through the enabled servers within a time
 * budget, and TCPConnected reads the welcome line, whose parse sets the protocol version, hash
 * method and connection data. That version then chooses the line encoding, the key, and how
 * BuildPayload, ReadReply and DecodeReply treat the data, with TIndyEncryptor keyed by the stored
 * key plus the connection hash. Connection, encoding and key live in members that
 * ReleaseConnection drops when SendCommand leaves, and an "OK" reply queues a server-up notice
 * through the installed messenger.
 */
#include "unitTIndyClient.h"

#include "AbortSignal.h"
#include "AnsiCodePage.h"
#include "CommaText.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitConfigurationCheck.h"
#include "unitHashClasses.h"
#include "unitDesktopNames.h"
#include "unitIndyEncryptor.h"
#include "unitNotifyUserTargets.h"
#include "unitProtectedText.h"
#include "unitServerNotification.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcDebugger, "tallivex.debugger", QtInfoMsg)

const QString Unit = QStringLiteral("unitTIndyClient");
const QString MethodCreate = QStringLiteral("Create");
const QString MethodRun = QStringLiteral("Run");
const QString MethodInitializeConnection = QStringLiteral("InitializeConnection");
const QString MethodConnectToServer = QStringLiteral("ConnectToServer");
const QString MethodTCPConnected = QStringLiteral("TCPConnected");
const QString MethodGetConnectionHash = QStringLiteral("GetConnectionHash");

// Params value that marks a command sent before any user is known; only such a command keeps
// retrying the connection while the start-up wait lasts.
const QString NoUserParams = QStringLiteral("###no-user###");
// A reply holding this marker is a server error, and the text after its first occurrence becomes
// the exception message.
const QString ErrorMarker = QStringLiteral("ERROR:");
const QString OkReply = QStringLiteral("OK");

// Welcome line limit in characters, set for each connection by InitializeConnection; SendCommand
// switches to f_ReplyMaxLineLength once the welcome has been read.
constexpr qsizetype WelcomeMaxLineLength = 16384;
constexpr int32_t CodePageErrorCode = -20127;
// Pause between connection attempts of a pre-user command during the start-up wait.
constexpr int64_t StartupRetryWaitMs = 3000;
// Pause after the rotation yields an empty address, before one more address is taken.
constexpr int64_t MissingAddressWaitMs = 1000;
// A refused connect fails at once here; without a pause the rotation would
// hammer the servers (and the log) for the whole budget.
constexpr int64_t MinimumRoundMs = 1000;
// A welcome quoted in an error keeps the message readable.
constexpr qsizetype QuotedWelcomeLength = 200;

// Exceptions of this code base carry their own message text; any other exception is described by
// what(), read as UTF-8.
QString messageOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

// "1 second", "2 seconds", "0.5 seconds"; from a second on, whole seconds.
QString durationText(int64_t ms)
{
    if (ms < 1000)
        return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" seconds");
    const int64_t seconds = (ms + 500) / 1000;
    return QString::number(seconds) + (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

// Split at Separator; empty parts are dropped except the last, which stays.
QStringList splitKeepingLast(const QString &text, QChar separator)
{
    // Example: "a,,b," splits into "a", "", "b", "". The inner empty part is dropped and the
    // trailing empty one stays, giving "a", "b", "".
    const QStringList parts = text.split(separator);
    QStringList kept;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (!parts.at(i).isEmpty())
            kept << parts.at(i);
    }
    kept << parts.last();
    return kept;
}

// The readable text of a failed connect by its Winsock number; empty for a
// number without one of its own.
QString socketErrorText(int32_t number)
{
    // Only these six numbers have a text of their own. Callers fall back to the exception's
    // message when the result is empty.
    switch (number) {
    case WinsockError::AddressInUse:
        return QStringLiteral(
            "All local ports are in use [from 1024-5000], so wait and try again momentairly. (Error: 10048)");
    case WinsockError::AddressNotAvailable:
        return QStringLiteral(
            "Incorrect server specified Windows Socket error: The requested address is not valid "
            "in its context, on API \"connect\" (Error: 10049)");
    case WinsockError::TimedOut:
        return QStringLiteral(
            "Server address may be invalid (unable to resolve address), or the service is not "
            "running on the target machine. (Error: 10060)");
    case WinsockError::ConnectionRefused:
        return QStringLiteral(
            "Server has reached capacity, and rejected the connect attempt (or, the server is not "
            "listening on that port) Windows socket error: No connection could be made because "
            "the target machine actively refused it, on API \"connect\". (Error: 10061)");
    case WinsockError::HostUnreachable:
        return QStringLiteral("Host address unreachable. (Error: 10065)");
    case WinsockError::HostNotFound:
        return QStringLiteral(
            "Unable to resolve address for host.  Host not found on the network. (Error: 11001)");
    default:
        return QString();
    }
}

[[noreturn]] void raiseInvalidWelcome(const QString &line)
{
    // A welcome over 200 characters is cut to its first 200 plus "...", so a runaway or binary
    // line does not flood the message.
    QString shown = line;
    if (shown.size() > QuotedWelcomeLength)
        shown = shown.left(QuotedWelcomeLength) + QStringLiteral("...");
    throw Exception(QStringLiteral("Invalid welcome from the server: \"") + shown + QLatin1Char('"'));
}

[[noreturn]] void raiseUndecodableReply(const QString &reason)
{
    throw Exception(QStringLiteral("The reply from the server could not be decoded (") + reason +
                    QStringLiteral("). The transport key or the compression and encryption methods may not "
                                   "match the server's."));
}

// Checks the reply text after "OK" and "ERROR:": true when it was "OK".
bool isOk(const QString &reply)
{
    return reply == OkReply;
}

// addendum: a sentence for the end of the server's text, or nothing.
void raiseServerError(const QString &reply, const QString &addendum)
{
    // Only the text after the first "ERROR:" is kept, so "ERROR: no rights" raises " no rights"
    // plus the addendum. A reply without the marker returns here without raising, and the caller
    // goes on with it.
    const qsizetype at = reply.indexOf(ErrorMarker);
    if (at >= 0)
        throw Exception(reply.mid(at + ErrorMarker.size()) + addendum);
}

// Whether any code unit is a surrogate, four at a time: a user list
// reply is millions of them and nearly never has one.
bool containsSurrogate(const char16_t *units, qsizetype size)
{
    // Four UTF-16 units share one 64-bit word, one per 16-bit lane. Masking with F800 and xoring
    // with D800 zeroes exactly the surrogate lanes; the classic has-zero test then sets a lane's
    // top bit only for a zero lane. Example: D83D masks to D800 and xors to 0, so 0 minus 1
    // borrows to FFFF, and FFFF & ~0 & 8000 is set. For 0041, D800 minus 1 is D7FF, and D7FF &
    // 27FF & 8000 is 0.
    constexpr uint64_t Lanes = 0x0001000100010001ULL;
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        uint64_t four;
        std::memcpy(&four, units + i, sizeof(four));
        // A lane is zero exactly where the unit is D800..DFFF.
        const uint64_t marked = (four & (0xF800 * Lanes)) ^ (0xD800 * Lanes);
        if ((marked - Lanes) & ~marked & (0x8000 * Lanes))
            return true;
    }
    // Checks the last zero to three units that do not fill a whole word.
    for (; i < size; ++i) {
        if (QChar::isSurrogate(units[i]))
            return true;
    }
    return false;
}

// Strict UTF-16LE: an odd byte count or a lone surrogate is not text. Copied
// whole and checked in one pass: a user list reply holds millions of
// characters.
QString textFromUtf16LE(const QByteArray &bytes)
{
    // Each character takes two bytes, so an odd count cannot be UTF-16.
    if (bytes.size() % 2 != 0)
        raiseUndecodableReply(QStringLiteral("its decoded data is not UTF-16 text"));
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    // On a little-endian host the bytes already have the in-memory layout of char16_t. Otherwise
    // each unit is assembled as low byte plus high byte shifted left by 8.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(out, bytes.constData(), size_t(bytes.size()));
    } else {
        const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
        for (qsizetype i = 0; i < text.size(); ++i)
            out[i] = char16_t(in[2 * i] | (in[2 * i + 1] << 8));
    }
    const qsizetype size = text.size();
    // Most replies hold no surrogate at all, so the pairing scan below is skipped.
    if (!containsSurrogate(out, size))
        return text;
    for (qsizetype i = 0; i < size; ++i) {
        if (!QChar::isSurrogate(out[i]))
            continue;
        // A high surrogate directly followed by a low one is a valid pair, and both units are
        // stepped over. A low surrogate on its own, or a high one at the end or before a non-low
        // unit, fails the decode.
        if (QChar::isHighSurrogate(out[i]) && i + 1 < size && QChar::isLowSurrogate(out[i + 1]))
            ++i;
        else
            raiseUndecodableReply(QStringLiteral("its decoded data is not UTF-16 text"));
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------------------

QByteArray TLineEncoding::Encode(const QString &Text) const
{
    // Utf8 and Windows1252 delegate to their converters; Ascii falls through to the loop below.
    switch (f_Kind) {
    case Utf8:
        return Text.toUtf8();
    case Windows1252:
        return AnsiCodePage::FromUnicode(Text);
    case Ascii:
        break;
    }
    QByteArray bytes(Text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const char16_t c = Text.at(i).unicode();
        bytes[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return bytes;
}

// Invalid may be null. Only the Utf8 and Ascii kinds can ever set it; the Windows1252 decode never
// reports an error.
QString TLineEncoding::Decode(const QByteArray &Bytes, bool *Invalid) const
{
    bool invalid = false;
    QString text;
    switch (f_Kind) {
    case Utf8: {
        // A stateless decoder treats the whole line as complete, so an incomplete sequence at its
        // end counts as an error instead of being held back.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(Bytes);
        invalid = decoder.hasError();
        break;
    }
    case Windows1252:
        text = AnsiCodePage::ToUnicode(Bytes);
        break;
    case Ascii:
        text.resize(Bytes.size());
        for (qsizetype i = 0; i < Bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(Bytes.at(i));
            if (b > 0x7F)
                invalid = true;
            // A byte above 0x7F becomes U+FFFD and marks the line invalid, but decoding goes on to
            // the end of the line.
            text[i] = b > 0x7F ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(b));
        }
        break;
    }
    if (Invalid)
        *Invalid = invalid;
    return text;
}

// ---------------------------------------------------------------------------

TWelcome TWelcome::Parse(const QString &Line)
{
    TWelcome welcome;
    // Fields and protocol version 100 are returned unchanged for a welcome that does not have
    // three or four comma fields.
    welcome.Fields = splitKeepingLast(Line, QLatin1Char(','));
    welcome.Version = 100;
    const qsizetype count = welcome.Fields.size();
    if (count != 3 && count != 4)
        return welcome;
    // The client reads a fourth field whenever there is a third.
    if (count == 3)
        raiseInvalidWelcome(Line);

    // The second field must start with two numeric dot parts: "2.2" and "2.2.7" both parse, but
    // "2." or "v2.2" raises.
    const QStringList version = splitKeepingLast(welcome.Fields.at(1), QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    const int major = version.size() >= 2 ? version.at(0).toInt(&majorOk) : 0;
    const int minor = version.size() >= 2 ? version.at(1).toInt(&minorOk) : 0;
    if (!majorOk || !minorOk)
        raiseInvalidWelcome(Line);

    // A well-formed welcome holds at least protocol 101 and records the version text, hash method
    // and connection data from fields 1 to 3. Under major 2, minor 0 gives 200, minor 2 gives 202
    // and minors from 3 up give 203; every major from 3 up gives 300.
    welcome.Version = 101;
    welcome.ServerVersion = welcome.Fields.at(1);
    welcome.HashMethod = welcome.Fields.at(2);
    welcome.ConnectionData = welcome.Fields.at(3);
    welcome.HasServerVersion = true;
    if (major == 2) {
        switch (minor) {
        case 0:
            welcome.Version = 200;
            break;
        case 1:
            welcome.Version = 101;
            break;
        case 2:
            welcome.Version = 202;
            break;
        default:
            welcome.Version = 203;
            break;
        }
    } else if (major >= 3) {
        welcome.Version = 300;
    }
    return welcome;
}

// ---------------------------------------------------------------------------

TIndyClient::TIndyClient(const QString &Product, const std::shared_ptr<TLogging> &Logging,
                         const QString &Server, int32_t Port, const QString &Encrypt, const QString &Compress)
    : f_Logging(Logging), f_Product(Product), f_Port(Port), f_Encrypt(Encrypt), f_Compress(Compress),
      f_Server(Server)
{
    // Resolves the default class names once; an explicit f_Encrypt or f_Compress still takes
    // precedence through EncryptionName and CompressionName.
    f_CompressClass = GetCompressionClass();
    f_EncryptionClass = GetEncryptionClass();
    Log(MethodCreate, QStringLiteral("Compression: ") + f_CompressClass + QStringLiteral(" Encryption: ") +
                          f_EncryptionClass);
}

TIndyClient::~TIndyClient() = default;

// Returns the protocol number chosen from the welcome, such as 202 or 300, not the version text.
uint32_t TIndyClient::GetServerVersion() const
{
    return f_Version;
}

void TIndyClient::SetTimingForTesting(std::function<int64_t()> NowMs, std::function<void(int64_t)> SleepMs)
{
    // Either function may be empty, and an empty one falls back to the steady clock or
    // AbortSignal::Sleep.
    f_NowMs = std::move(NowMs);
    f_SleepMs = std::move(SleepMs);
}

int64_t TIndyClient::NowMs() const
{
    if (f_NowMs)
        return f_NowMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TIndyClient::SleepMs(int64_t Ms) const
{
    // A zero or negative wait returns at once, so a pacing deadline that has already passed costs
    // nothing.
    if (Ms <= 0)
        return;
    if (f_SleepMs)
        f_SleepMs(Ms);
    else
        AbortSignal::Sleep(Ms);
}

// Logging is optional, and a failing log call never stops the work.
void TIndyClient::Log(const QString &Method, const QString &Text) const
{
    // The other three logging helpers follow this same pattern.
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMessage(Unit, Method, Text);
    } catch (...) {
    }
}

void TIndyClient::Warn(const QString &Method, const QString &Text) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->Warning(f_Product, Unit, Method, Text);
    } catch (...) {
    }
}

void TIndyClient::LogEntry(const QString &Method) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMethodEntry(Unit, Method);
    } catch (...) {
    }
}

void TIndyClient::LogExit(const QString &Method) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMethodExit(Unit, Method);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Server notices

QStringList TIndyClient::NotificationTargets()
{
    // Without an installed messenger there is no one to notify, and the result is empty.
    const std::shared_ptr<INotificationMessenger> messenger = GetNotificationMessenger();
    if (!messenger)
        return QStringList();
    const QStringList instances = messenger->GetRegisteredInstances(AppNotificationsChannel);
    if (!IsRemoteKioskModeEnabled())
        return instances;

    // In remote kiosk mode the notification program runs once per desktop;
    // each desktop's notices go to its own instances only.
    auto instancesOnDesktop = [&](const QString &desktop) {
        // FindProcessOnDesktop returns 0 when no process is found, and that number is still passed
        // on to the filter as text.
        const pid_t process = messenger->FindProcessOnDesktop(UserNotificationProgram, desktop);
        return FilterInstancesByProcess(QString::number(process), instances);
    };
    // The empty desktop name means the calling thread's desktop.
    QStringList targets = instancesOnDesktop(QString());
    const QString kioskLockDesktop = QStringLiteral("brxkmlock");
    // The named desktop is added only when it can be opened.
    if (CanOpenDesktop(kioskLockDesktop))
        targets += instancesOnDesktop(kioskLockDesktop);
    return targets;
}

void TIndyClient::SendServerNotification(const QString &Code, const QString &Text)
{
    const std::shared_ptr<INotificationMessenger> messenger = GetNotificationMessenger();
    if (!messenger)
        return;
    // An empty text is sent as the parameter "0".
    const QString params = Text.isEmpty() ? QStringLiteral("0") : Text;
    // Every target instance gets its own notice with the same code and parameters.
    for (const QString &target : NotificationTargets())
        messenger->SendAppNoticeMessage(target, Code, params, f_Logging, 0);
}

void TIndyClient::NoticeServerUp()
{
    // The server has done the work by now: a notice that cannot be queued must
    // not turn that into a failure, or a Save would be retried and a deletion
    // reported as failed although the server carried them out.
    try {
        SendServerNotification(QStringLiteral("SRVUP"), QString());
    } catch (const std::exception &error) {
        qCDebug(lcDebugger, "server-up notice not sent: %s", error.what());
    }
}

// ---------------------------------------------------------------------------
// Connection and server selection

int32_t TIndyClient::ErrorCodeFromMessage(const QString &Message)
{
    // Parenthesised numbers are tried first. "connect failed (10061)" gives 10061; for "a (x) b
    // (10065)" the first group fails and the text after its ")" is tried again. When a message has
    // both parentheses, the "# " form below is never looked at.
    if (Message.contains(QLatin1Char('(')) && Message.contains(QLatin1Char(')'))) {
        const QString before = Message.left(Message.indexOf(QLatin1Char(')')));
        // Without a "(" before the ")", the whole text before it is tried.
        const QString inner = before.mid(before.indexOf(QLatin1Char('(')) + 1);
        bool ok = false;
        const int32_t code = inner.toInt(&ok);
        if (ok)
            return code;
        const QString rest = Message.mid(Message.indexOf(QLatin1Char(')')) + 1);
        return rest.contains(QLatin1Char('(')) ? ErrorCodeFromMessage(rest) : 0;
    }
    // Example: "Socket Error # 11001\r\nHost not found" reads up to the line break and gives
    // 11001. Text that is not a number gives 0.
    const qsizetype hash = Message.indexOf(QStringLiteral("# "));
    if (hash >= 0) {
        QString number = Message.mid(hash + 2);
        const qsizetype lineEnd = number.indexOf(QStringLiteral("\r\n"));
        if (lineEnd >= 0)
            number.truncate(lineEnd);
        bool ok = false;
        const int32_t code = number.toInt(&ok);
        return ok ? code : 0;
    }
    return 0;
}

void TIndyClient::ApplyIPVersionPreference()
{
    // When IPv4 is preferred but neither family is available, f_Family keeps whatever value it
    // had.
    if (IsPreferIPv4()) {
        if (IsIPv4Available())
            f_Family = TcpAddressFamily::IPv4;
        else if (IsIPv6Available())
            f_Family = TcpAddressFamily::IPv6;
    } else {
        f_Family = IsIPv6Available() ? TcpAddressFamily::IPv6 : TcpAddressFamily::IPv4;
    }
}

QString TIndyClient::NextServerAddress()
{
    // An empty queue starts a new round. It is refilled with all server IDs, and the fallback host
    // (matched without regard to case) is moved to the front. f_RoundStarted tells ConnectToServer
    // to pace the round.
    if (f_RotationQueue.isEmpty()) {
        f_RotationQueue = f_ServerIDs;
        const auto preferred = std::find_if(f_RotationQueue.cbegin(), f_RotationQueue.cend(),
                                            [this](const QString &id) {
                                                return id.compare(f_FallbackHost, Qt::CaseInsensitive) == 0;
                                            }) -
                               f_RotationQueue.cbegin();
        // An ID not found yields the queue size and stays where it is; one already first needs no
        // move.
        if (preferred > 0 && preferred < f_RotationQueue.size())
            f_RotationQueue.move(preferred, 0);
        f_RoundStarted = true;
    }
    // f_ServerIDs must not be empty, or takeFirst would run on an empty queue; ConnectToServer
    // throws before calling here in that case. The address looked up may itself be empty.
    return GetServerAddress(f_RotationQueue.takeFirst());
}

void TIndyClient::InitializeConnection()
{
    f_Connection = std::make_unique<TcpConnection>();
    f_MaxLineLength = WelcomeMaxLineLength;
    // A negative configured time-out counts as zero.
    f_ConnectTimeoutMs = std::max<int64_t>(0, GetConnectionTimeout()) * 1000;
    f_ReplyTimeoutSeconds = GetReplyTimeout();
    Log(MethodInitializeConnection, QStringLiteral("Connecting to Server...BEGIN"));
    ConnectToServer();
    Log(MethodInitializeConnection, QStringLiteral("Connecting to Server...END"));
}

void TIndyClient::ConnectToServer()
{
    LogEntry(MethodConnectToServer);
    // Logs the method exit on every path out, including the exceptions thrown below.
    struct ExitLog
    {
        const TIndyClient *client;
        ~ExitLog() { client->LogExit(MethodConnectToServer); }
    } exitLog{this};

    // A negative f_Port means "use the configured port". The value is narrowed to 16 bits as it
    // stands.
    const int32_t configuredPort = f_Port >= 0 ? f_Port : GetServerPort();
    const auto port = static_cast<uint16_t>(configuredPort);
    // An explicit server replaces both the preferred ID and the enabled list.
    f_FallbackHost = !f_Server.isEmpty() ? f_Server : GetPreferredServerID();
    f_ServerIDs = SplitServerIDs(!f_Server.isEmpty() ? f_Server : GetEnabledServerIDs());
    if (f_ServerIDs.isEmpty())
        throw Exception(QStringLiteral("No enabled servers to connect to"));

    QStringList unreachable;
    f_RotationQueue.clear();
    f_RoundStarted = false;
    // Warns once, as the method leaves by any path, with every host that reported the
    // host-unreachable error.
    struct UnreachableWarning
    {
        const TIndyClient *client;
        const QStringList &hosts;
        ~UnreachableWarning()
        {
            if (!hosts.isEmpty())
                client->Warn(MethodConnectToServer,
                             QStringLiteral("Unable to connect to the following servers: ") +
                                 CommaText::Write(hosts));
        }
    } unreachableWarning{this, unreachable};

    Log(MethodConnectToServer, QStringLiteral("Getting Server to connect to...BEGIN"));
    QString host = NextServerAddress();
    // An empty address for the first ID falls back to the fallback host text itself.
    if (host.isEmpty())
        host = f_FallbackHost;
    Log(MethodConnectToServer, QStringLiteral("Getting Server to connect to...END - Have:") + host);

    const int64_t start = NowMs();
    // One connect time-out per server plus one spare. Example: 2 servers and a 10 s time-out give
    // 30 s. A zero time-out gives a zero budget, so the first failed attempt ends the loop with
    // the time-out error.
    const int64_t budgetSeconds =
        (static_cast<int64_t>(f_ServerIDs.size()) + 1) * (f_ConnectTimeoutMs / 1000);
    int64_t roundStart = -1;
    bool connected = false;
    QString lastHost;
    QString errorText;

    while (!connected && !host.isEmpty()) {
        Log(MethodConnectToServer, QStringLiteral("Connecting to host: ") + host);
        // At the start of each new round after the first, the loop waits until at least
        // MinimumRoundMs have passed since the previous round began.
        if (f_RoundStarted) {
            if (roundStart >= 0)
                SleepMs(roundStart + MinimumRoundMs - NowMs());
            roundStart = NowMs();
            f_RoundStarted = false;
        }
        ApplyIPVersionPreference();
        // A host with ':' is taken as an IPv6 literal and switches the family whenever IPv6 is
        // available.
        if (host.contains(QLatin1Char(':')) && f_Family != TcpAddressFamily::IPv6 && IsIPv6Available())
            f_Family = TcpAddressFamily::IPv6;

        lastHost = host;
        try {
            Log(MethodConnectToServer, QStringLiteral("Attempting Server Connection...BEGIN"));
            f_Connection->Connect(host, port, f_Family, f_ConnectTimeoutMs);
            // The welcome belongs to the attempt: it may use what is left of
            // the budget, and never more than the reply time-out.
            int64_t welcomeMs = int64_t(std::max(0, f_ReplyTimeoutSeconds)) * 1000;
            // Example: a 30 s reply time-out with a 20 s budget of which 15 s are spent gives 5000
            // ms. A zero reply time-out takes whatever is left, and the floor of 1 ms keeps a
            // spent budget from turning into "no limit".
            if (budgetSeconds > 0) {
                const int64_t left = std::max<int64_t>(1, budgetSeconds * 1000 - (NowMs() - start));
                welcomeMs = welcomeMs == 0 ? left : std::min(welcomeMs, left);
            }
            try {
                TCPConnected(welcomeMs);
            } catch (...) {
                // A connection whose welcome failed is closed before the next host is tried on the
                // same TcpConnection.
                f_Connection->Close();
                throw;
            }
            connected = true;
            Log(MethodConnectToServer, QStringLiteral("Attempting Server Connection...END"));
        } catch (const EOperationAborted &) {
            throw; // nobody waits for this connection any more
        } catch (const ESocketError &error) {
            // A host-unreachable error adds the host to the warning list, each host only once.
            const int32_t number = error.WinsockErrorNumber();
            if (number == WinsockError::HostUnreachable && !unreachable.contains(host))
                unreachable << host;
            errorText = socketErrorText(number);
            if (errorText.isEmpty())
                errorText = error.Message();
        } catch (const std::exception &error) {
            const QString message = messageOf(error);
            const int32_t number = ErrorCodeFromMessage(message);
            // For errors other than socket errors, a parsed host-unreachable or host-not-found
            // number keeps the exception's own message, which names the host problem more exactly
            // than the fixed texts.
            errorText = number == WinsockError::HostUnreachable || number == WinsockError::HostNotFound
                            ? QString()
                            : socketErrorText(number);
            if (errorText.isEmpty())
                errorText = message;
        }
        if (connected)
            break;

        Log(MethodConnectToServer, QStringLiteral("Failed Connecting to host: ") + host +
                                       QStringLiteral(" Error received: ") + errorText);
        // After a failure the next address is taken at once. An empty one costs a 1 s pause and
        // one more try; if that is empty too, the loop ends.
        host = NextServerAddress();
        if (host.isEmpty()) {
            SleepMs(MissingAddressWaitMs);
            host = NextServerAddress();
        }
        // The budget is checked after the next host is chosen, so the time-out message names the
        // host that would have come next.
        if ((NowMs() - start) / 1000 >= budgetSeconds)
            throw Exception(QStringLiteral("Timed out attempting to connect to the Server:  ") + host +
                            QStringLiteral(" on Port: ") + QString::number(port) +
                            QStringLiteral("\r\nLast error: ") + errorText);
    }

    // The rotation ran out of addresses: never go on without a connection.
    if (!connected) {
        // An empty lastHost means no attempt was ever made.
        if (lastHost.isEmpty())
            throw Exception(QStringLiteral("No server address configured"));
        throw Exception(QStringLiteral("Unable to connect to the Server:  ") + lastHost +
                        QStringLiteral(" on Port: ") + QString::number(port) +
                        QStringLiteral("\r\nLast error: ") + errorText);
    }
}

void TIndyClient::TCPConnected(int64_t WelcomeTimeoutMs)
{
    Log(MethodTCPConnected, QStringLiteral("***CONNECTED"));
    // Cleared first, so a welcome without these fields leaves them empty and GetConnectionHash
    // yields no hash.
    f_ConnectionData.clear();
    f_HashMethod.clear();
    Log(MethodTCPConnected, QStringLiteral("Get Welcome...BEGIN"));
    QByteArray raw;
    try {
        // Read with the welcome limit set in InitializeConnection. Time-outs and closed
        // connections become readable messages that ConnectToServer reports as the last error.
        raw = f_Connection->ReadLine(f_MaxLineLength, WelcomeTimeoutMs);
    } catch (const ETcpReadTimeout &) {
        throw Exception(QStringLiteral("No welcome from the server within ") +
                        durationText(WelcomeTimeoutMs) + QLatin1Char('.'));
    } catch (const ETcpConnectionClosed &closed) {
        throw Exception(closed.MidLine()
                            ? QStringLiteral("The server closed the connection in the middle of its welcome.")
                            : QStringLiteral("The server closed the connection without sending a welcome."));
    }
    Log(MethodTCPConnected, QStringLiteral("Get Welcome...END"));

    const TLineEncoding ascii(TLineEncoding::Ascii);
    // f_Encoding is reset after each command, so the welcome is normally decoded as ASCII.
    const QString line = (f_Encoding ? *f_Encoding : ascii).Decode(raw);
    // Set before parsing, so a welcome that raises leaves protocol 100 behind rather than an
    // earlier connection's version.
    f_Version = 100;
    const TWelcome welcome = TWelcome::Parse(line);
    f_Version = welcome.Version;
    if (welcome.HasServerVersion) {
        f_ServerVersion = welcome.ServerVersion;
        f_HashMethod = welcome.HashMethod;
        f_ConnectionData = welcome.ConnectionData;
    }
    Log(MethodTCPConnected, QStringLiteral("INDY client connect receive welcome"));
    Log(MethodTCPConnected, line);
}

void TIndyClient::TCPDisconnected() {}

// ---------------------------------------------------------------------------
// Command exchange

QString TIndyClient::EncryptionName() const
{
    return f_Encrypt.isEmpty() ? f_EncryptionClass : f_Encrypt;
}

QString TIndyClient::CompressionName() const
{
    return f_Compress.isEmpty() ? f_CompressClass : f_Compress;
}

QByteArray TIndyClient::StoredKeyBytes() const
{
    // The stored key as Windows-1252 bytes, to be joined with the connection hash on the byte
    // path.
    return AnsiCodePage::FromUnicode(f_KEY);
}

QByteArray TIndyClient::GetConnectionHash()
{
    LogEntry(MethodGetConnectionHash);
    QByteArray hash;
    // Without connection data from the welcome the hash is empty, and the key is the stored key
    // alone.
    if (!f_ConnectionData.isEmpty()) {
        Log(MethodGetConnectionHash, QStringLiteral("Conneciton Hasher: ") + f_HashMethod);
        const THashClass hashClass = FindHash(f_HashMethod);
        const std::unique_ptr<TBaseHash> hasher = hashClass();
        // The hash method named in the welcome hashes the connection data as Windows-1252 bytes,
        // and the resulting text is turned into bytes the same way.
        hash = AnsiCodePage::FromUnicode(hasher->HashString(AnsiCodePage::FromUnicode(f_ConnectionData)));
    }
    LogExit(MethodGetConnectionHash);
    return hash;
}

QByteArray TIndyClient::EncodeAnsi(const QByteArray &Data)
{
    TIndyEncryptor pipeline(CompressionName(), EncryptionName());
    // The key is the stored key bytes followed by the connection hash bytes; DecodeAnsi builds the
    // same key.
    return pipeline.Encrypt(Data, StoredKeyBytes() + GetConnectionHash());
}

QByteArray TIndyClient::DecodeAnsi(const QByteArray &Data)
{
    TIndyEncryptor pipeline(CompressionName(), EncryptionName());
    return pipeline.DeCrypt(Data, StoredKeyBytes() + GetConnectionHash());
}

QByteArray TIndyClient::EncodeUnicode(const QString &Data)
{
    TIndyEncryptor pipeline(CompressionName(), EncryptionName());
    // Text variant: the key is built from f_KEY and the hash decoded as Windows-1252. Protocol 300
    // and above clears f_KEY, so there only the hash remains.
    return AnsiCodePage::FromUnicode(
        pipeline.Encrypt(Data, f_KEY + AnsiCodePage::ToUnicode(GetConnectionHash())));
}

QString TIndyClient::DecodeUnicode(const QString &Data)
{
    // The byte stages with the same key conversion, so that data that is not
    // UTF-16 text is an error rather than garbage.
    TIndyEncryptor pipeline(CompressionName(), EncryptionName());
    // Each character of Data stands for one byte, so the Windows-1252 conversion restores the
    // cipher bytes. The decrypted bytes must then be strict UTF-16LE.
    return textFromUtf16LE(
        pipeline.DeCrypt(AnsiCodePage::FromUnicode(Data), StoredKeyBytes() + GetConnectionHash()));
}

QByteArray TIndyClient::BuildPayload(const QString &Cmd, const QString &Params)
{
    // Protocol 300 and above sends no payload at all for empty params.
    if (f_Version >= 300) {
        Log(MethodRun, QStringLiteral("Server version is 3.0 ansistring"));
        Log(MethodRun, QStringLiteral("Compressing Unicode: ") + Params);
        return Params.isEmpty() ? QByteArray() : EncodeUnicode(Params);
    }
    const QByteArray bytes = AnsiCodePage::FromUnicode(Params);
    // From protocol 201 on, the Windows-1252 bytes are encoded even when empty.
    if (f_Version >= 201) {
        Log(MethodRun, QStringLiteral("Server version is 2.1 ansistring"));
        return EncodeAnsi(bytes);
    }
    Log(MethodRun, QStringLiteral("Server version is PRE 2.1 ansistring"));
    if (bytes.isEmpty())
        return QByteArray();
    QByteArray protectedText;
    // Older servers take the params as two parts around the first blank, and each part is
    // protected on its own: "alice secret" becomes ProtectText("alice"), a blank, then
    // ProtectText("secret"). A GET without a blank goes unprotected.
    const qsizetype blank = bytes.indexOf(' ');
    if (blank >= 0)
        protectedText = ProtectText(bytes.left(blank)) + ' ' + ProtectText(bytes.mid(blank + 1));
    else if (Cmd != QStringLiteral("GET"))
        protectedText = ProtectText(bytes);
    else
        protectedText = bytes;
    return EncodeAnsi(protectedText);
}

QString TIndyClient::ReadReply(bool &Malformed)
{
    // A negative reply time-out counts as zero.
    const int64_t timeoutMs = int64_t(std::max(0, f_ReplyTimeoutSeconds)) * 1000;
    QByteArray raw;
    try {
        // The byte limit allows the longest encoding of f_MaxLineLength characters; the decoded
        // line is then checked against the character limit itself. f_Encoding must already be set,
        // as SendCommand does before calling.
        raw = f_Connection->ReadLine(f_MaxLineLength * f_Encoding->MaxBytesPerChar(), timeoutMs);
    } catch (const ETcpReadTimeout &) {
        throw Exception(QStringLiteral("No reply from the server within ") + durationText(timeoutMs) +
                        QLatin1Char('.'));
    } catch (const ETcpConnectionClosed &closed) {
        throw Exception(closed.MidLine()
                            ? QStringLiteral("The server closed the connection in the middle of its reply.")
                            : QStringLiteral("The server closed the connection without replying."));
    }
    QString reply = f_Encoding->Decode(raw, &Malformed);
    if (reply.size() > f_MaxLineLength)
        throw ETcpLineTooLong();
    return reply;
}

QString TIndyClient::DecodeReply(const QString &Reply, bool Malformed)
{
    QString decoded;
    if (f_Version >= 300) {
        if (Malformed)
            raiseUndecodableReply(QStringLiteral("it is not valid UTF-8 text"));
        // Each character must map to exactly one Windows-1252 byte and back, since each one stands
        // for a cipher byte. A character without a byte would otherwise be silently replaced and
        // corrupt the data.
        const QByteArray bytes = AnsiCodePage::FromUnicode(Reply);
        if (AnsiCodePage::ToUnicode(bytes) != Reply)
            raiseUndecodableReply(QStringLiteral("it holds characters outside Windows-1252"));
        decoded = DecodeUnicode(Reply);
    } else {
        decoded = AnsiCodePage::ToUnicode(DecodeAnsi(AnsiCodePage::FromUnicode(Reply)));
    }
    // Reached for every protocol: a zero character in decoded text is taken as a failed decode.
    if (decoded.contains(QChar(0)))
        raiseUndecodableReply(QStringLiteral("its decoded text holds a zero character"));
    return decoded;
}

void TIndyClient::Disconnect()
{
    Log(MethodRun, QStringLiteral("Disconnect...BEGIN"));
    // Safe to call when no connection was ever made.
    if (f_Connection)
        f_Connection->Close();
    TCPDisconnected();
    Log(MethodRun, QStringLiteral("Disconnect...END"));
}

void TIndyClient::ReleaseConnection()
{
    // The encoding is dropped only when SendCommand created it; otherwise f_Encoding is left
    // alone.
    if (f_DestroyEncoder) {
        f_Encoding.reset();
        f_DestroyEncoder = false;
    }
    // Destroying the connection here ends each command's connection: the next SendCommand starts
    // with a new one.
    f_Connection.reset();
}

QString TIndyClient::SendCommand(const QString &Cmd, const QString &Params)
{
    QString result;
    Log(MethodRun, QStringLiteral("---===ENTER unitTIndyClient.Run===---"));
    struct Release
    {
        TIndyClient *client;
        ~Release()
        {
            client->ReleaseConnection();
            client->Log(MethodRun, QStringLiteral("---===EXIT unitTIndyClient.Run===---"));
        }
    } release{this};

    const QString communicationsType = GetCommunicationsType(EncryptionName(), CompressionName());
    Log(MethodRun, QStringLiteral("Communications Type: ") + communicationsType);
    // Configured methods without a communications type: the request fails
    // here or at the server, and its error says where to look.
    const QString configurationHint =
        communicationsType.isEmpty() && (f_Encrypt.isEmpty() || f_Compress.isEmpty())
            ? QStringLiteral("\r\n") + ConfigurationCheckHint()
            : QString();
    // An empty command returns an empty result without connecting, while the Release guard still
    // runs.
    if (Cmd.isEmpty())
        return result;

    const int64_t start = NowMs();
    for (;;) {
        try {
            Log(MethodRun, QStringLiteral("Initializing server connection...BEGIN"));
            InitializeConnection();
            Log(MethodRun, QStringLiteral("Initializing server connection...END"));
            break;
        } catch (const EOperationAborted &) {
            f_Connection.reset();
            throw;
        } catch (const std::exception &error) {
            const QString message = messageOf(error);
            Log(MethodRun, QStringLiteral("Connection Attempt Failed: ") + message);
            Warn(MethodRun, QStringLiteral("Connection Attempt Failed: ") + message);
            qCDebug(lcDebugger).noquote() << message;
            f_Connection.reset();
            // Only a pre-user command retries, and only while the elapsed whole seconds stay under
            // the start-up wait; each retry pauses 3 s. Any other failure propagates at once.
            if (Params == NoUserParams && (NowMs() - start) / 1000 < GetStartupConnectionWaitTimeout()) {
                SleepMs(StartupRetryWaitMs);
                // The next attempt sees what was configured meanwhile.
                f_ConfigurationSnapshot.Refresh();
                continue;
            }
            throw;
        }
    }

    try {
        if (f_Version >= 300) {
            // Protocol 300 keys with the connection hash alone and speaks UTF-8 lines.
            f_KEY.clear();
            if (!AnsiCodePage::IsCodePageAvailable(AnsiCodePage::Utf8CodePageId)) {
                Warn(MethodRun,
                     QStringLiteral("Code Page 65001 is not available, making communications incompatible "
                                    "with the server."));
                throw EOleException(QStringLiteral("Code Page 65001 isnot available, making communications "
                                                   "incompatible with the server."),
                                    CodePageErrorCode, QStringLiteral("unitTIndyClient.Run"));
            }
            f_Encoding = std::make_unique<TLineEncoding>(TLineEncoding::Utf8);
        } else {
            // Older protocols use the stored key. When it decrypts to nothing, the passphrase text
            // itself serves as the key.
            f_KEY = DecryptStoredKey(GetStoredTransportKey(), StoredKeyPassphrase);
            if (f_KEY.isEmpty())
                f_KEY = QString::fromLatin1(StoredKeyPassphrase);
            if (!AnsiCodePage::IsCodePageAvailable(AnsiCodePage::AnsiCodePageId)) {
                const QString text = QStringLiteral("Code Pages 20127 or 1252 are not available, making "
                                                    "communications incompatible with the server.");
                Warn(MethodRun, text);
                throw EOleException(text, CodePageErrorCode, QStringLiteral("unitTIndyClient.Run"));
            }
            f_Encoding = std::make_unique<TLineEncoding>(TLineEncoding::Windows1252);
        }
        // From here on, ReleaseConnection owns f_Encoding, and replies may be as long as
        // f_ReplyMaxLineLength.
        f_DestroyEncoder = true;
        f_MaxLineLength = f_ReplyMaxLineLength;

        Log(MethodRun, QStringLiteral("Generating Message...BEGIN"));
        QByteArray payload;
        try {
            // Payload errors get the configuration hint when there is one.
            payload = BuildPayload(Cmd, Params);
        } catch (const Exception &error) {
            if (configurationHint.isEmpty())
                throw;
            throw Exception(error.Message() + configurationHint);
        }
        QString commandWord = Cmd;
        // Protocol 201 and above expects " false" after the command word.
        if (f_Version >= 201)
            commandWord += QStringLiteral(" false");
        Log(MethodRun, QStringLiteral("Generating Message...END"));

        // Each payload byte travels as its Windows-1252 character.
        const QString line = QStringLiteral("cmd ") + communicationsType + QLatin1Char(' ') + commandWord +
                             QLatin1Char(' ') + AnsiCodePage::ToUnicode(payload);
        Log(MethodRun, QStringLiteral("Sending...BEGIN"));
        try {
            // The write uses the reply time-out. A socket time-out becomes a readable message, and
            // any other socket error passes through unchanged.
            f_Connection->Write(f_Encoding->Encode(line) + "\r\n",
                                int64_t(std::max(0, f_ReplyTimeoutSeconds)) * 1000);
        } catch (const ESocketError &error) {
            if (error.WinsockErrorNumber() != WinsockError::TimedOut)
                throw;
            throw Exception(QStringLiteral("The server did not take the request within ") +
                            durationText(int64_t(f_ReplyTimeoutSeconds) * 1000) + QLatin1Char('.'));
        }
        Log(MethodRun, QStringLiteral("Sending...END"));

        Log(MethodRun, QStringLiteral("Waiting for Result...BEGIN"));
        bool malformed = false;
        QString reply = ReadReply(malformed);
        Log(MethodRun, QStringLiteral("Waiting for Result...END"));

        // A bare "OK" is success with no data: it clears the reply and sends the server-up notice.
        // Raw text with "ERROR:" raises; anything else is encoded data.
        if (isOk(reply)) {
            reply.clear();
            NoticeServerUp();
        } else {
            raiseServerError(reply, configurationHint);
        }

        // Only a non-empty reply is decoded, so an already cleared "OK" skips DecodeReply.
        if (!reply.isEmpty()) {
            Log(MethodRun, QStringLiteral("Processing Message...BEGIN"));
            reply = DecodeReply(reply, malformed);
            Log(MethodRun, QStringLiteral("Processing Message...END"));
        }

        // The decoded text is checked again: "OK" gives an empty result, and "ERROR:" raises with
        // the hint. Any other text is the result, and in that case no server-up notice is sent.
        if (isOk(reply)) {
            reply.clear();
            NoticeServerUp();
        } else {
            raiseServerError(reply, configurationHint);
        }
        result = reply;
    } catch (...) {
        // Every failure after connecting closes the connection before rethrowing, and the Release
        // guard then destroys the connection and encoding.
        Disconnect();
        throw;
    }
    Disconnect();
    return result;
}
