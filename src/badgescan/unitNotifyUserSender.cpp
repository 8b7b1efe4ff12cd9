/*
 * Builds notices and queues them for the user-notification program. It formats a payload of quoted
 * title and text, numbers each notice from a counter shared by the whole process, and queues it on
 * the user or application notification channel. Each sender first resolves a server: it prefers
 * the one passed in while that one still answers Probe, falls back to the running one through
 * TNoticeServices, and sends nothing when there is none. ReadNoticePayload parses the payload
 * format back into code, title and text. TNotifyUserMessenger binds these functions to one set of
 * services and is handed to SetNotificationMessenger.
 */
#include "unitNotifyUserSender.h"

#include <QRegularExpression>
#include <atomic>

namespace {

const QString UnitName = QStringLiteral("unitNotifyUserSender");
const QString DefaultServerDownTitle = QStringLiteral("Error");

// Unsigned, so that going past the largest number wraps instead of
// overflowing; read as a signed 32-bit number.
std::atomic<uint32_t> g_NoticeCounter{0};

int32_t IncreaseNoticeCounter()
{
    // fetch_add returns the value before the add, so adding 1 gives the new value. Starting from
    // 0, the first call returns 1.
    return int32_t(g_NoticeCounter.fetch_add(1) + 1u);
}

// Base + counter, wrapping as the counter does.
int32_t MessageNumber(int32_t Base, int32_t Counter)
{
    // Done in unsigned arithmetic so that overflow wraps. For example, Base 2147483647 with
    // Counter 1 gives -2147483648.
    return int32_t(uint32_t(Base) + uint32_t(Counter));
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The server to queue on: the given one while it answers its probe, else
// the running one; null when there is none.
std::shared_ptr<IMessageServer> ResolveServer(const std::shared_ptr<IMessageServer> &Given,
                                              const TNoticeServices &Services)
{
    if (Given) {
        try {
            // The result of Probe is ignored; only whether it raises matters.
            Given->Probe();
            return Given;
        } catch (...) {
            // Gone: look for the running one.
        }
    }
    try {
        // Resolved fills in the default lookup when the caller supplied none.
        const TNoticeServices services = Services.Resolved();
        return services.GetActiveMessageServer();
    } catch (...) {
        // No server: nothing is sent, and that is no error.
        return nullptr;
    }
}

void LogSent(const std::shared_ptr<ILogging> &Logger, const QString &Method, const QString &Text,
             const QString &Instance)
{
    if (Logger)
        Logger->LogMessage(UnitName, Method,
                           QStringLiteral("Sent notification message (%1) to instance: %2").arg(Text, Instance));
}

} // namespace

TNoticeServices TNoticeServices::Resolved() const
{
    // Works on a copy, so the caller's services keep their empty members. Each empty function is
    // replaced by the library default.
    TNoticeServices services = *this;
    if (!services.GetActiveMessageServer)
        services.GetActiveMessageServer = [] { return ::GetActiveMessageServer(); };
    if (!services.ProcessSnapshot)
        services.ProcessSnapshot = [] { return TakeProcessSnapshot(); };
    return services;
}

int32_t NoticeCounter()
{
    return int32_t(g_NoticeCounter.load());
}

void SetNoticeCounterForTesting(int32_t Value)
{
    g_NoticeCounter.store(uint32_t(Value));
}

QString UserNoticePayload(int32_t Code, const QString &Title, const QString &Text)
{
    // Examples: with no title, the result is "Hi" and any code is dropped. With Code -1 and title
    // T, the result is "T","Hi". With Code 7, it is 7,"T","Hi".
    if (Title.isEmpty())
        return Quoted(Text);
    const QString titleAndText = Quoted(Title) + QLatin1Char(',') + Quoted(Text);
    if (Code < 0)
        return titleAndText;
    return QString::number(Code) + QLatin1Char(',') + titleAndText;
}

QString ServerDownPayload(const QString &Title, const QString &Text)
{
    // An empty title becomes Error, so this payload always has two quoted parts.
    return Quoted(Title.isEmpty() ? DefaultServerDownTitle : Title) + QLatin1Char(',') + Quoted(Text);
}

void SendUserNoticeMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance, int32_t Code,
                           const QString &Title, const QString &Text, const std::shared_ptr<ILogging> &Logger,
                           int32_t MessageNumberBase, const TNoticeServices &Services)
{
    const std::shared_ptr<IMessageServer> server = ResolveServer(Server, Services);
    if (!server)
        return;
    QString payload;
    int32_t counter = NoticeCounter();
    // Only a notice with text advances the counter. An empty notice is still queued, with an empty
    // payload and the current counter.
    if (!Text.isEmpty()) {
        counter = IncreaseNoticeCounter();
        payload = UserNoticePayload(Code, Title, Text);
    }
    server->QueueMessage(UserNotificationsChannel, Instance, NotifyKind, payload,
                         MessageNumber(MessageNumberBase, counter), MessageLifetimeSeconds);
    LogSent(Logger, QStringLiteral("SendUserNoticeMessage"), Text, Instance);
}

void SendServerDownMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance,
                           const QString &Text, const QString &Title, const std::shared_ptr<ILogging> &Logger,
                           int32_t MessageNumberBase, const TNoticeServices &Services)
{
    if (Text.isEmpty())
        return;
    const std::shared_ptr<IMessageServer> server = ResolveServer(Server, Services);
    if (!server)
        return;
    // Uses the counter without advancing it, so the number is the base plus the last value the
    // counter reached.
    server->QueueMessage(AppNotificationsChannel, Instance, ServerDownKind, ServerDownPayload(Title, Text),
                         MessageNumber(MessageNumberBase, NoticeCounter()), MessageLifetimeSeconds);
    LogSent(Logger, QStringLiteral("SendServerDownMessage"), Text, Instance);
}

void SendAppNoticeMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance,
                          const QString &Kind, const QString &Params, const std::shared_ptr<TLogging> &Logger,
                          int32_t MessageNumber, const TNoticeServices &Services)
{
    // With no kind there is nothing to send, and the server is not even resolved.
    if (Kind.isEmpty())
        return;
    const std::shared_ptr<IMessageServer> server = ResolveServer(Server, Services);
    if (!server)
        return;
    server->QueueMessage(AppNotificationsChannel, Instance, Kind, Params, MessageNumber, MessageLifetimeSeconds);
    if (Logger)
        Logger->LogMessage(UnitName, QStringLiteral("SendAppNoticeMessage"),
                           QStringLiteral("Sent notification message (%1 - %2) to instance: %3")
                               .arg(Kind, Params, Instance));
}

QStringList GetRegisteredInstances(const std::shared_ptr<IMessageServer> &Server, const QString &Channel,
                                   const TNoticeServices &Services)
{
    const std::shared_ptr<IMessageServer> server = ResolveServer(Server, Services);
    if (!server)
        return QStringList();
    // Unlike RegisteredInstances, this splits on any line ending but does not trim spaces.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\n|\\r"));
    return server->ListInstances(Channel).split(lineBreak, Qt::SkipEmptyParts);
}

TNoticePayload ReadNoticePayload(const QString &Payload)
{
    TNoticePayload notice;
    QString rest = Payload;
    // Matches at most ten digits with an optional minus, then a comma and an opening quote. toInt
    // rejects values outside int32, such as 9999999999; the payload is then read as if it had no
    // code.
    static const QRegularExpression leadingCode(QStringLiteral("^(-?[0-9]{1,10}),\""));
    const QRegularExpressionMatch code = leadingCode.match(rest);
    if (code.hasMatch()) {
        bool ok = false;
        const int32_t value = code.captured(1).toInt(&ok);
        if (ok) {
            notice.HasCode = true;
            notice.Code = value;
            // Skips the digits and the comma but keeps the quote, so 7,"T","Hi" leaves "T","Hi".
            rest = rest.mid(code.capturedLength(1) + 1);
        }
    }
    // Anything not wrapped in quotes is returned whole as text, after any code has been removed.
    if (rest.size() < 2 || !rest.startsWith(QLatin1Char('"')) || !rest.endsWith(QLatin1Char('"'))) {
        notice.Text = rest;
        return notice;
    }
    const QString inner = rest.mid(1, rest.size() - 2);
    const QString between = QStringLiteral("\",\"");
    // The first "," splits the title from the text. With "T","Hi", the title is T and the text is
    // Hi; any later "," stays in the text.
    const qsizetype split = inner.indexOf(between);
    if (split < 0) {
        notice.Text = inner;
    } else {
        notice.Title = inner.left(split);
        notice.Text = inner.mid(split + between.size());
    }
    return notice;
}

QStringList TNotifyUserMessenger::GetRegisteredInstances(const QString &Channel)
{
    // Passes no server, so each call resolves the running one through this messenger's services.
    return ::GetRegisteredInstances(nullptr, Channel, m_services);
}

pid_t TNotifyUserMessenger::FindProcessOnDesktop(const QString &Program, const QString &Desktop)
{
    return ::FindProcessOnDesktop(Program, Desktop, m_services.ProcessSnapshot);
}

void TNotifyUserMessenger::SendAppNoticeMessage(const QString &Instance, const QString &Kind,
                                                const QString &Params, const std::shared_ptr<TLogging> &Logger,
                                                int32_t MessageNumber)
{
    ::SendAppNoticeMessage(nullptr, Instance, Kind, Params, Logger, MessageNumber, m_services);
}

void InstallServerNotificationSender(TNoticeServices Services)
{
    SetNotificationMessenger(std::make_shared<TNotifyUserMessenger>(std::move(Services)));
}
