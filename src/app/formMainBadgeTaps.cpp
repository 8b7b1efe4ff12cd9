// Badge taps: the badge-tap thread, the badge check on that thread, and the
// notices to the user-notification program. The look-up by number and the
// apply on the window's thread are with the Maintenance tab's Edit.

#include "DebuggerOutput.h"
#include "formMain.h"
#include "unitClientConfiguration.h"
#include "unitProxCardData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcBadgeTaps, "tallivex.badgetaps", QtInfoMsg)

const QString UnitName = QStringLiteral("formMain");
const QString CardReadMethod = QStringLiteral("CardRead");
const QString LookupErrorPrefix = QStringLiteral("Error received looking up prox card: ");

// How often the closing wait says that it still waits.
constexpr qint64 StillWaitingEveryMs = 10000;

QString TextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The 16 upper-case hexadecimal digits the window shows for a card ID.
QString BadgeNumberOf(uint64_t CardID)
{
    return QStringLiteral("%1").arg(CardID, 16, 16, QLatin1Char('0')).toUpper();
}

// The log lines of one tap: the logging component's, when there is one; a
// failing log call never stops the tap.
class TCardReadLog
{
public:
    TCardReadLog(std::shared_ptr<ILogging> Logging, QString ProductName)
        : m_logging(std::move(Logging)), m_product(std::move(ProductName))
    {}

    void Message(const QString &Text) const
    {
        if (!m_logging)
            return;
        try {
            m_logging->LogMessage(UnitName, CardReadMethod, Text);
        } catch (...) {
        }
    }

    void Critical(const QString &Text) const
    {
        if (!m_logging)
            return;
        try {
            m_logging->CriticalError(m_product, UnitName, CardReadMethod, Text);
        } catch (...) {
        }
    }

private:
    std::shared_ptr<ILogging> m_logging;
    QString m_product;
};

struct TStatusAction
{
    const char *Sending; // the log lines around the notice; null: look the badge up
    const char *Sent;
    QString Title;
    QString (*Message)();
};

QString DisabledMessage()
{
    return QStringLiteral("The badge that you tapped cannot be used with Tessaroline.");
}

// What a status asks of the window beyond looking the badge up: the notices.
std::optional<TStatusAction> NoticeFor(int32_t Status)
{
    const QString blank = QStringLiteral(" ");
    switch (Status) {
    case ProxStatus::Disabled:
        return TStatusAction{"Disabled Badge - sending notice", "Disabled Badge - done sending notice",
                             QStringLiteral("Badge Disabled:"), &DisabledMessage};
    case ProxStatus::InvalidRange:
        return TStatusAction{"Invalid ID - sending notice", "Invalid ID - done sending notice", blank,
                             &GetInvalidRangeMessage};
    case ProxStatus::InvalidFacility:
        return TStatusAction{"Invalid Facility - sending notice", "Invalid Facility - done sending notice",
                             blank, &GetInvalidFacilityMessage};
    case ProxStatus::InvalidBitCount:
        return TStatusAction{"Invalid Bitcount - sending notice", "Invalid Bitcount - done sending notice",
                             blank, &GetInvalidBitCountMessage};
    case ProxStatus::InvalidParity:
        return TStatusAction{"Invalid Parity - sending notice", "Invalid Parity - done sending notice", blank,
                             &GetInvalidParityMessage};
    default:
        return std::nullopt;
    }
}

// The log text of the statuses that are looked up; empty for the others.
QString LookupLineFor(int32_t Status)
{
    switch (Status) {
    case ProxStatus::Unregistered:
        return QStringLiteral("Unregistered badge tapped");
    case ProxStatus::Unauthenticated:
        return QStringLiteral("Have UNAUTHENTICATED Badge");
    case ProxStatus::Authenticated:
        return QStringLiteral("Have AUTHENTICATED Badge");
    default:
        return QString();
    }
}

int32_t ReadStatus(const std::shared_ptr<IProxStatus> &Status)
{
    if (!Status)
        throw Exception(QStringLiteral("The badge-check component returned no status."));
    return Status->Status();
}

} // namespace

// --- The badge-tap thread -----------------------------------------------------------

void TfrmMain::StartBadgeTapThread()
{
    if (!m_deps.BadgeTaps)
        return;
    auto doNothing = [](TObject *) {};
    // The thread hands scans to CardRead on its own thread; what CardRead
    // raises it drops, so say here why a tap came to nothing. Closing the
    // window cuts short a look-up under way (m_badgeTapAbort).
    m_badgeTapAbort = std::make_shared<AbortSignal>();
    auto cardScan = [this, abort = m_badgeTapAbort](int32_t BitCount, uint64_t CardID) {
        const AbortSignal::TScope abortable(abort);
        try {
            CardRead(BitCount, CardID);
        } catch (const EOperationAborted &) {
            throw; // the window is closing
        } catch (...) {
            qCWarning(lcBadgeTaps, "A badge tap (card %s, %d bits) came to nothing: %s",
                      qUtf8Printable(BadgeNumberOf(CardID)), BitCount,
                      qUtf8Printable(TextOf(std::current_exception())));
            throw;
        }
    };
    try {
        // Its end is seen through the handle (StopBadgeTapThread), so OnDone
        // has nothing left to do.
        f_BadgeTapThread = TKioskMessageThread::Create([](TSelfOwningThread *) {}, cardScan, doNothing,
                                                       doNothing, false, true, m_deps.BadgeScan);
    } catch (const std::exception &error) {
        qCWarning(lcBadgeTaps, "No badge taps in this window: %s", qUtf8Printable(ErrorText(error)));
    }
}

void TfrmMain::StopBadgeTapThread()
{
    // A copy: the wait lets messages run, and a close handled meanwhile
    // comes here again.
    const TMessageThreadHandle thread = f_BadgeTapThread;
    if (!thread)
        return;
    thread.Terminate();
    if (m_badgeTapAbort)
        m_badgeTapAbort->Raise();
    // It ends within about a second, plus a message-server call under way.
    // The window keeps painting meanwhile, but never lets itself go while
    // the thread may still call into it.
    QElapsedTimer waited;
    waited.start();
    qint64 nextReport = StillWaitingEveryMs;
    while (!thread.WaitDone(20)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (waited.elapsed() >= nextReport) {
            qCWarning(lcBadgeTaps, "Still waiting for the badge-tap thread to end (%lld s)",
                      waited.elapsed() / 1000);
            nextReport += StillWaitingEveryMs;
        }
    }
    f_BadgeTapThread = TMessageThreadHandle();
}

bool TfrmMain::BadgeTapThreadRunning() const
{
    return f_BadgeTapThread && !f_BadgeTapThread.Done();
}

QString TfrmMain::BadgeTapInstance() const
{
    return f_BadgeTapThread ? f_BadgeTapThread.InstanceID() : QString();
}

// --- A tap ------------------------------------------------------------------------------

void TfrmMain::CardRead(int32_t BitCount, uint64_t CardID)
{
    const TCardReadLog log(f_Logging, ProductName());

    const std::shared_ptr<IProxData> proxData = CreateCardDataFactory(GetCardDataFactoryProgID())->CreateProxData();
    if (!proxData)
        throw Exception(QStringLiteral("The badge-check component gave no prox-data object."));
    log.Message(QStringLiteral("Get Prox Data"));

    std::shared_ptr<IProxStatus> status;
    int32_t result = 0;
    try {
        result = proxData->LookupProxCard(BitCount, CardID, status);
    } catch (...) {
        const QString line = LookupErrorPrefix + TextOf(std::current_exception());
        log.Message(line);
        log.Critical(line);
        SendServerNotice(QString(), GetServerDownMessage());
        return;
    }
    if (result != 0) {
        OutputDebugString(QStringLiteral("*** Tallivex Error returned: ") + QString::number(result));
        auto errorLine = [&]() -> QString {
            try {
                return LookupErrorPrefix + proxData->GetErrorText(result);
            } catch (...) {
                return LookupErrorPrefix + QStringLiteral("(code %1; its text cannot be read: %2)")
                                               .arg(result)
                                               .arg(TextOf(std::current_exception()));
            }
        };
        log.Message(errorLine());
        const QString line = errorLine();
        log.Message(line);
        log.Critical(line);
        SendServerNotice(QString(), GetServerDownMessage());
        return;
    }

    int32_t value = 0;
    try {
        value = ReadStatus(status);
    } catch (...) {
        const QString line = QStringLiteral("Prox Status Error: ") + TextOf(std::current_exception());
        log.Message(line);
        log.Message(line);
        log.Critical(line);
        return;
    }
    log.Message(QStringLiteral("Check Prox Status...Value: ") + QString::number(value));

    log.Message(QStringLiteral("Check Prox Status...start"));
    bool lookUp = false;
    {
        const auto end = qScopeGuard([&] { log.Message(QStringLiteral("Check Prox Status...end")); });
        value = ReadStatus(status);
        if (const std::optional<TStatusAction> notice = NoticeFor(value)) {
            log.Message(QString::fromLatin1(notice->Sending));
            SendUserNotice(-1, notice->Title, notice->Message());
            log.Message(QString::fromLatin1(notice->Sent));
        } else {
            const QString line = LookupLineFor(value);
            if (!line.isEmpty())
                log.Message(line);
            lookUp = true;
        }
    }
    if (lookUp)
        LookupBadgeByID(0, BadgeNumberOf(CardID));
}

// --- Notices ------------------------------------------------------------------------------

QStringList TfrmMain::NoticeTargets(const QString &Channel, const TNoticeServices &Services) const
{
    const pid_t process = FindProcessOnDesktop(UserNotificationProgram, QString(), Services.ProcessSnapshot);
    return FilterInstancesByProcess(QString::number(process), GetRegisteredInstances(nullptr, Channel, Services));
}

void TfrmMain::SendServerNotice(const QString &Title, const QString &Message)
{
    const TNoticeServices services = m_deps.Notices.Resolved();
    const std::shared_ptr<ILogging> logging = f_Logging;
    const QStringList instances = NoticeTargets(AppNotificationsChannel, services);
    for (const QString &instance : instances) {
        OutputDebugString(QStringLiteral("** Send app notice: instance=%1 msg=%2").arg(instance, Message));
        SendServerDownMessage(services.GetActiveMessageServer(), instance, Message, Title, logging, 0, services);
    }
    if (instances.isEmpty() && logging) {
        try {
            logging->Warning(ProductName(), UnitName, QStringLiteral("SendServerNotice"),
                             QStringLiteral("No instances of user notification to send server down message to"));
        } catch (...) {
        }
    }
}

void TfrmMain::SendUserNotice(int32_t Code, const QString &Title, const QString &Message)
{
    const TNoticeServices services = m_deps.Notices.Resolved();
    const std::shared_ptr<ILogging> logging = f_Logging;
    for (const QString &instance : NoticeTargets(UserNotificationsChannel, services))
        SendUserNoticeMessage(nullptr, instance, Code, Title, Message, logging, 0, services);
}

QString TfrmMain::ProductName() const
{
    return QFileInfo(m_deps.ProgramFilePath).fileName();
}
