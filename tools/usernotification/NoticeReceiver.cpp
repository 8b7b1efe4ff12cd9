#include "NoticeReceiver.h"

#include "unitNotifyUserSender.h"
#include "unitTMessageThread.h"

#include <QMetaObject>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int RenewalIntervalMs = 10000;
// At most this many messages per channel in one go, so that a flood cannot
// hold the program; the rest come at the next signal or renewal.
constexpr int MessagesPerDrain = 100;

const QStringList Channels{UserNotificationsChannel, AppNotificationsChannel};

} // namespace

TNoticeReceiver::TNoticeReceiver(TDesktopNotifier &Notifier, bool Verbose)
    : m_notifier(Notifier), m_verbose(Verbose),
      m_instance(QStringLiteral("%1::%2.%3").arg(RunningProgramFileName()).arg(getpid()).arg(gettid()))
{
    m_renewal.setInterval(RenewalIntervalMs);
    connect(&m_renewal, &QTimer::timeout, this, [this] {
        Register();
        Drain();
    });
}

TNoticeReceiver::~TNoticeReceiver()
{
    m_renewal.stop();
    m_watcher.reset();
    if (!m_server)
        return;
    for (const QString &channel : Channels) {
        try {
            m_server->UnregisterInstance(channel, m_instance);
        } catch (const std::exception &) {
            // The server has gone; so has the registration.
        }
    }
}

void TNoticeReceiver::Start()
{
    // The watcher's thread only posts; fetching and showing happen here.
    m_watcher = std::make_unique<TPipeServer>(m_instance, true, [this](TObject *) {
        QMetaObject::invokeMethod(this, &TNoticeReceiver::Drain, Qt::QueuedConnection);
    });
    Register();
    Drain();
    m_renewal.start();
}

void TNoticeReceiver::Register()
{
    try {
        if (!m_server)
            m_server = StartMessageServer();
        for (const QString &channel : Channels)
            m_server->RegisterInstance(channel, m_instance, m_instance);
        if (!m_lastProblem.isEmpty())
            Note(QStringLiteral("registered %1 with the message server").arg(m_instance));
        m_lastProblem.clear();
    } catch (const std::exception &error) {
        m_server.reset();
        const auto *own = dynamic_cast<const Exception *>(&error);
        const QString problem = own ? own->Message() : QString::fromLocal8Bit(error.what());
        // Said once per new problem: the renewal keeps trying quietly.
        if (problem != m_lastProblem) {
            m_lastProblem = problem;
            std::fprintf(stderr, "usernotification: no message server (%s); trying again every %d s\n",
                         qUtf8Printable(problem), RenewalIntervalMs / 1000);
        }
    }
}

void TNoticeReceiver::Drain()
{
    if (!m_server)
        return;
    try {
        for (const QString &channel : Channels) {
            for (int i = 0; i < MessagesPerDrain; ++i) {
                const TFetchedMessage message = m_server->FetchMessage(channel, m_instance);
                if (message.Kind.isEmpty())
                    break;
                Handle(message);
            }
        }
    } catch (const std::exception &) {
        // The server went away: register again at the next renewal.
        m_server.reset();
    }
}

void TNoticeReceiver::Handle(const TFetchedMessage &Message)
{
    const QString kind = Message.Kind.toUpper();
    Note(QStringLiteral("%1 %2 (message %3)").arg(kind, Message.Params).arg(Message.MessageNumber));
    if (kind == NotifyKind) {
        const TNoticePayload notice = ReadNoticePayload(Message.Params);
        if (notice.Title.trimmed().isEmpty() && notice.Text.trimmed().isEmpty())
            return; // nothing to tell
        m_notifier.Show(kind, notice.Title, notice.Text, false);
    } else if (kind == ServerDownKind) {
        const TNoticePayload notice = ReadNoticePayload(Message.Params);
        // One server-down notice at a time: a new one takes the old one's place.
        m_serverDownNotice = m_notifier.Show(kind, notice.Title, notice.Text, true, m_serverDownNotice);
        m_serverDownShown = true;
    } else if (kind == ServerUpKind) {
        if (!m_serverDownShown)
            return;
        m_notifier.Withdraw(kind, m_serverDownNotice);
        m_serverDownShown = false;
        m_serverDownNotice = 0;
    }
}

void TNoticeReceiver::Note(const QString &Line) const
{
    if (m_verbose)
        std::fprintf(stderr, "usernotification: %s\n", qUtf8Printable(Line));
}
