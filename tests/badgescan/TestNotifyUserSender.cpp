// The user-session notification sender against the real tallivex-messaged on
// a private bus: what each notice puts on the queue (channel, kind, payload,
// number, lifetime), what it logs, and what happens without a server.

#include "BadgeScanFixture.h"
#include "unitNotifyUserSender.h"
#include "unitTIndyClient.h"

#include <QTest>
#include <limits>

namespace {

// Registered on both notification channels in init and used as the default target of every notice
// and every Drain below.
const QString Instance = QStringLiteral("usernotification::4711.4712");

// Records LogMessage as "Method: text"; can be told to fail.
class TRecordingLogging final : public ILogging
{
public:
    // Every LogMessage call appends one entry, so tests compare the whole list to check both the
    // wording and that nothing else was logged.
    QStringList Lines;
    // When true, LogMessage throws before recording anything; failuresRaise uses this to show that
    // a log failure reaches the caller after the notice is already queued.
    bool Failing = false;

    // The first argument is dropped; method name and text are joined by ": ", giving e.g.
    // "SendUserNoticeMessage: Sent notification message (Saved) to instance:
    // usernotification::4711.4712".
    void LogMessage(const QString &, const QString &methodName, const QString &logMessage) override
    {
        if (Failing)
            throw EOleException(QStringLiteral("The log is full"), HResult::E_FAIL_);
        Lines << methodName + QStringLiteral(": ") + logMessage;
    }
    // The remaining ILogging members record nothing, so only LogMessage output ever shows up in
    // Lines.
    void AuditFailure(const QString &, const QString &, const QString &, const QString &) override {}
    void AuditSuccess(const QString &, const QString &, const QString &, const QString &) override {}
    void LogRecoverableError(const QString &, const QString &, const QString &, const QString &) override {}
    void LogException(const QString &, const QString &, const QString &, const TExcepInfo &) override {}
    void LogCriticalError(const QString &, const QString &, const QString &, const QString &) override {}
    void LogMethodEntry(const QString &, const QString &) override {}
    void LogMethodExit(const QString &, const QString &) override {}
    void LogStandardCriticalError(const QString &, const QString &, const QString &, int32_t) override {}
    void Warning(const QString &, const QString &, const QString &, const QString &) override {}
    void CriticalError(const QString &, const QString &, const QString &, const QString &) override {}
    void CiriticalException(const QString &, const QString &, const QString &, const QString &,
                            const TExcepInfo &) override
    {}
    void Event(const QString &, const QString &, const QString &, const QString &) override {}
    void LogStandardRecoverableError(const QString &, const QString &, const QString &, int32_t) override {}
    void StandardCriticalError(const QString &, const QString &, const QString &, const QString &,
                               int32_t) override
    {}
    void WarningException(const QString &, const QString &, const QString &, const QString &,
                          const TExcepInfo &) override
    {}
};

// A server reference that no longer answers.
class TGoneMessageServer final : public IMessageServer2
{
public:
    // Every override routes here, so any call, Probe included, fails the way a dropped connection
    // does; [[noreturn]] lets the value-returning overrides end without a return statement.
    [[noreturn]] static void Gone()
    {
        throw EOleException(QStringLiteral("gone"), HResult::RPC_E_DISCONNECTED_);
    }
    void UnregisterInstance(const QString &, const QString &) override { Gone(); }
    int32_t QueueMessage(const QString &, const QString &, const QString &, const QString &, int32_t,
                         int32_t) override
    {
        Gone();
    }
    TFetchedMessage FetchMessage(const QString &, const QString &) override { Gone(); }
    int32_t PendingCount(const QString &, const QString &) override { Gone(); }
    QString ListInstances(const QString &) override { Gone(); }
    // A failing Probe is what makes the sender give up on this reference and fall back to the
    // running server in aGivenServerIsProbedFirst and withoutServerNothingHappens.
    QString Probe() override { Gone(); }
    void RegisterInstance(const QString &, const QString &, const QString &) override { Gone(); }
};

// Everything queued for the instance on the channel, oldest first.
QList<TFetchedMessage> Drain(const QString &channel, const QString &instance = Instance)
{
    QList<TFetchedMessage> messages;
    // Always reads from the active server, never from a reference handed to the sender, so it
    // shows what really reached the daemon's queue.
    const auto server = GetActiveMessageServer();
    for (;;) {
        TFetchedMessage message = server->FetchMessage(channel, instance);
        // An empty Kind marks an empty queue; the loop only ends because each fetch removes the
        // message it returns, so a later Drain of the same channel sees only newer messages.
        if (message.Kind.isEmpty())
            return messages;
        messages.append(message);
    }
}

} // namespace

// Each test gets a freshly started daemon with Instance registered and the notice counter at 0;
// cleanup stops the daemon again.
class TestNotifyUserSender : public QObject
{
    Q_OBJECT

    TMessagedProcess m_messaged;
    // Replaced in every init so log lines never carry over from one test to the next.
    std::shared_ptr<TRecordingLogging> m_log;

private Q_SLOTS:
    void init()
    {
        // The daemon's error text becomes the failure message if it cannot be started.
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        const auto server = GetActiveMessageServer();
        // Queueing to an instance the daemon does not know fails, as failuresRaise shows, so
        // Instance is registered on both channels before any notice is sent.
        server->RegisterInstance(UserNotificationsChannel, Instance, QString());
        server->RegisterInstance(AppNotificationsChannel, Instance, QString());
        m_log = std::make_shared<TRecordingLogging>();
        // Gives each test a known base: with the counter at 0, a user notice sent with offset 1000
        // is numbered 1001.
        SetNoticeCounterForTesting(0);
    }
    void cleanup() { QVERIFY(m_messaged.Stop()); }

    // Payload rules checked here: a non-negative code, the quoted title and the quoted text are
    // joined by commas; a negative code is left out; an empty title drops the code too; inner
    // quotes are not escaped.
    void userNotice_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("payload");
        QTest::newRow("with a code") << 3 << "Badge" << "Saved" << "3,\"Badge\",\"Saved\"";
        QTest::newRow("code 0 counts as a code") << 0 << "Badge" << "Saved" << "0,\"Badge\",\"Saved\"";
        // -1 marks no code, so the payload starts at the title.
        QTest::newRow("without a code") << -1 << "Badge" << "Saved" << "\"Badge\",\"Saved\"";
        // The code 3 is dropped along with the empty title, leaving the quoted text alone.
        QTest::newRow("without a title") << 3 << "" << "Saved" << "\"Saved\"";
        // A single space is not treated as empty, so it is quoted and kept.
        QTest::newRow("a blank title is a title")
            << -1 << " " << "Out of range." << "\" \",\"Out of range.\"";
        // Quotes and commas inside the fields pass through unescaped, so the payload cannot be
        // split on commas; ReadNoticePayload below still recovers the fields.
        QTest::newRow("quotes go in as they are")
            << -1 << "Say \"hi\"" << "a,\"b\"" << "\"Say \"hi\"\",\"a,\"b\"\"";
    }
    void userNotice()
    {
        QFETCH(int, code);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, payload);
        // A null server makes the sender use the running daemon; 1000 is an offset added to the
        // notice counter.
        SendUserNoticeMessage(nullptr, Instance, code, title, text, m_log, 1000);
        const QList<TFetchedMessage> queued = Drain(UserNotificationsChannel);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].Kind, QStringLiteral("NOTIFY"));
        QCOMPARE(queued[0].Params, payload);
        // The counter goes from 0 to 1 and the offset 1000 is added, giving 1001.
        QCOMPARE(queued[0].MessageNumber, 1001);
        // Read back at once, a message queued with a 60-second lifetime reports between 1 and 60
        // seconds left.
        QVERIFY2(queued[0].SecondsLeft > 0 && queued[0].SecondsLeft <= 60, "the lifetime is not 60 seconds");
        // Exactly one step of the shared counter per user notice with text.
        QCOMPARE(NoticeCounter(), 1);
        // Only the text is quoted in the log line, not the title or the code.
        QCOMPARE(m_log->Lines, QStringList{QStringLiteral("SendUserNoticeMessage: Sent notification message (") +
                                           text + QStringLiteral(") to instance: ") + Instance});
        // User notices go only to the user channel.
        QVERIFY(Drain(AppNotificationsChannel).isEmpty());
    }

    // Successive notices carry successive numbers; an empty text is queued
    // empty without taking a number of its own; the counter wraps.
    void noticeNumbers()
    {
        // One below the maximum, so the first notice takes INT32_MAX itself and the third has to
        // wrap.
        SetNoticeCounterForTesting(std::numeric_limits<int32_t>::max() - 1);
        // A null logger is allowed: nothing is logged for this notice and nothing is raised, which
        // is why Lines ends up with one entry.
        SendUserNoticeMessage(nullptr, Instance, -1, QStringLiteral("T"), QStringLiteral("one"), nullptr, 0);
        // An empty text is queued with empty Params, title included, without advancing the
        // counter, so it repeats INT32_MAX; it is still logged, with empty parentheses.
        SendUserNoticeMessage(nullptr, Instance, -1, QStringLiteral("T"), QString(), m_log, 0);
        // The counter wraps from INT32_MAX to INT32_MIN, and the offset 10 gives INT32_MIN + 10.
        SendUserNoticeMessage(nullptr, Instance, -1, QStringLiteral("T"), QStringLiteral("two"), nullptr, 10);
        const QList<TFetchedMessage> queued = Drain(UserNotificationsChannel);
        QCOMPARE(queued.size(), 3);
        QCOMPARE(queued[0].MessageNumber, std::numeric_limits<int32_t>::max());
        QCOMPARE(queued[1].Params, QString());
        QCOMPARE(queued[1].MessageNumber, std::numeric_limits<int32_t>::max());
        QCOMPARE(queued[2].MessageNumber, std::numeric_limits<int32_t>::min() + 10);
        QCOMPARE(NoticeCounter(), std::numeric_limits<int32_t>::min());
        QCOMPARE(m_log->Lines, QStringList{QStringLiteral("SendUserNoticeMessage: Sent notification message () "
                                                          "to instance: ") +
                                           Instance});
    }

    void serverDownNotice_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // An empty payload column stands for "nothing queued and nothing logged".
        QTest::addColumn<QString>("payload"); // empty: nothing sent
        // An empty title falls back to "Error"; server-down payloads never carry a code.
        QTest::newRow("default title") << "" << "The server is unavailable." << "\"Error\",\"The server is unavailable.\"";
        QTest::newRow("own title") << "Down" << "Later." << "\"Down\",\"Later.\"";
        QTest::newRow("no text, no notice") << "Down" << "" << "";
    }
    void serverDownNotice()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, payload);
        // With the counter at 7 and offset 100 the notice is numbered 107 while the counter stays
        // 7, so server-down notices do not advance the shared counter.
        SetNoticeCounterForTesting(7);
        SendServerDownMessage(nullptr, Instance, text, title, m_log, 100);
        // Server-down notices go to the app channel, not the user channel.
        const QList<TFetchedMessage> queued = Drain(AppNotificationsChannel);
        QCOMPARE(NoticeCounter(), 7);
        if (payload.isEmpty()) {
            QVERIFY(queued.isEmpty());
            QVERIFY(m_log->Lines.isEmpty());
            return;
        }
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].Kind, QStringLiteral("SVRDWN"));
        QCOMPARE(queued[0].Params, payload);
        QCOMPARE(queued[0].MessageNumber, 107);
        QCOMPARE(m_log->Lines, QStringList{QStringLiteral("SendServerDownMessage: Sent notification message (") +
                                           text + QStringLiteral(") to instance: ") + Instance});
    }

    void appNotice()
    {
        // The fixture's recording log is used here and read through Lines().
        auto logger = std::make_shared<TRecordingLog>();
        // Kind and params go onto the queue as given; with the counter at 0 and not advanced, the
        // number is just the offset 5.
        SendAppNoticeMessage(nullptr, Instance, QStringLiteral("SRVUP"), QStringLiteral("0"), logger, 5);
        // An empty kind queues nothing and logs nothing, so one message and one log line are
        // expected in all.
        SendAppNoticeMessage(nullptr, Instance, QString(), QStringLiteral("0"), logger, 6);
        const QList<TFetchedMessage> queued = Drain(AppNotificationsChannel);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued[0].Kind, QStringLiteral("SRVUP"));
        QCOMPARE(queued[0].Params, QStringLiteral("0"));
        QCOMPARE(queued[0].MessageNumber, 5);
        // App notices log kind and params joined by " - ".
        QCOMPARE(logger->Lines(), QStringList{QStringLiteral("SendAppNoticeMessage: Sent notification message "
                                                             "(SRVUP - 0) to instance: ") +
                                              Instance});
    }

    // A reference that no longer answers its probe is replaced by the
    // running server; one that answers is used as it is.
    void aGivenServerIsProbedFirst()
    {
        // The gone reference fails its probe, so this notice is queued through the running daemon
        // and no exception escapes.
        SendUserNoticeMessage(std::make_shared<TGoneMessageServer>(), Instance, -1, QStringLiteral("T"),
                              QStringLiteral("via the running one"), nullptr, 0);
        // A reference that answers its probe; both notices reaching the daemon's queue shows that
        // its QueueMessage lands there.
        auto counting = std::make_shared<TCountingMessageServer>();
        SendUserNoticeMessage(counting, Instance, -1, QStringLiteral("T"), QStringLiteral("via the given one"),
                              nullptr, 0);
        // Probed exactly once, then used for the single QueueMessage.
        QCOMPARE(counting->Calls(QStringLiteral("Probe")), 1);
        QCOMPARE(counting->Calls(QStringLiteral("QueueMessage")), 1);
        QCOMPARE(Drain(UserNotificationsChannel).size(), 2);
        // GetRegisteredInstances falls back from a gone reference in the same way.
        QCOMPARE(GetRegisteredInstances(std::make_shared<TGoneMessageServer>(), UserNotificationsChannel),
                 QStringList{Instance});
    }

    void registeredInstancesAreSplitAtLineBreaks()
    {
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(AppNotificationsChannel, QStringLiteral("usernotification::1.2"), QString());
        // Expected in the order registered: Instance from init first, then the one added here.
        QCOMPARE(GetRegisteredInstances(nullptr, AppNotificationsChannel),
                 (QStringList{Instance, QStringLiteral("usernotification::1.2")}));
        // A channel with nobody on it gives an empty list, not a list holding one empty name.
        QCOMPARE(GetRegisteredInstances(nullptr, QStringLiteral("NOBODY_HERE")), QStringList());
    }

    // A failing queueing or log call raises to the caller; the notice is
    // queued before the log line is written.
    void failuresRaise()
    {
        // LogMessage now throws, and it is called after queueing.
        m_log->Failing = true;
        QVERIFY_THROWS_EXCEPTION(EOleException, SendUserNoticeMessage(nullptr, Instance, -1, QStringLiteral("T"),
                                                                      QStringLiteral("x"), m_log, 0));
        // The log failure came after QueueMessage, so the notice is on the queue even though the
        // call raised.
        QCOMPARE(Drain(UserNotificationsChannel).size(), 1);
        // Queueing for an instance the server does not know fails there.
        QVERIFY_THROWS_EXCEPTION(EOleException,
                                 SendServerDownMessage(nullptr, QStringLiteral("nobody::1.1"),
                                                       QStringLiteral("down"), QString(), nullptr, 0));
    }

    // Without a message server nothing is sent, listed or raised.
    void withoutServerNothingHappens()
    {
        // The daemon is stopped before any send; every call below must return quietly, the
        // gone-reference path included.
        QVERIFY(m_messaged.Stop());
        SetNoticeCounterForTesting(0);
        SendUserNoticeMessage(nullptr, Instance, -1, QStringLiteral("T"), QStringLiteral("x"), m_log, 0);
        SendServerDownMessage(nullptr, Instance, QStringLiteral("down"), QString(), m_log, 0);
        SendAppNoticeMessage(nullptr, Instance, QStringLiteral("SRVUP"), QStringLiteral("0"), nullptr, 0);
        SendUserNoticeMessage(std::make_shared<TGoneMessageServer>(), Instance, -1, QStringLiteral("T"),
                              QStringLiteral("x"), m_log, 0);
        QVERIFY(GetRegisteredInstances(nullptr, AppNotificationsChannel).isEmpty());
        QVERIFY(m_log->Lines.isEmpty());
        // The counter stays 0: user notices that could not be sent did not advance it.
        QCOMPARE(NoticeCounter(), 0);
    }

    // The command client's server-up notice goes through the installed
    // sender to every registered instance.
    void theCommandClientsNoticeThroughTheSender()
    {
        const auto server = GetActiveMessageServer();
        // A second instance, so the server-up notice has two recipients to reach.
        server->RegisterInstance(AppNotificationsChannel, QStringLiteral("usernotification::1.2"), QString());
        // Installs the notice sender as the global notification messenger that TIndyClient sends
        // through.
        InstallServerNotificationSender();
        TIndyClient client(QStringLiteral("tallivexctl"), nullptr);
        // The empty parameter arrives on the queue as "0", numbered 0 with the counter at 0.
        client.SendServerNotification(ServerUpKind, QString());
        // Clears the global messenger again so it does not outlive this test.
        SetNotificationMessenger(nullptr);
        for (const QString &instance : {Instance, QStringLiteral("usernotification::1.2")}) {
            // Each instance has its own queue on the channel, so each must have received its own
            // copy.
            const QList<TFetchedMessage> queued = Drain(AppNotificationsChannel, instance);
            QCOMPARE(queued.size(), 1);
            QCOMPARE(queued[0].Kind, QStringLiteral("SRVUP"));
            QCOMPARE(queued[0].Params, QStringLiteral("0"));
            QCOMPARE(queued[0].MessageNumber, 0);
        }
    }

    // ReadNoticePayload must turn the builders' output back into its fields; a payload it cannot
    // read as code, title and text becomes all text, with HasCode false and Code -1.
    void payloadsReadBack_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("hasCode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("code, title, text") << UserNoticePayload(3, "Badge", "Saved") << true << 3 << "Badge"
                                           << "Saved";
        QTest::newRow("title and text") << UserNoticePayload(-1, "Badge Disabled:", "Not with us.") << false << -1
                                        << "Badge Disabled:" << "Not with us.";
        // The builder drops code 5 with the empty title, so reading back finds no code.
        QTest::newRow("text alone") << UserNoticePayload(5, "", "Saved") << false << -1 << "" << "Saved";
        // The empty title comes back as the "Error" default the builder put in.
        QTest::newRow("server down") << ServerDownPayload("", "Down.") << false << -1 << "Error" << "Down.";
        QTest::newRow("quotes and commas in the text")
            << UserNoticePayload(-1, "T", "a \"b\", \"c\"") << false << -1 << "T" << "a \"b\", \"c\"";
        // Built without a code, so the digits sit inside the quoted text and are not read as a
        // code.
        QTest::newRow("a text that starts with digits") << UserNoticePayload(-1, "", "12,\"x\"") << false << -1
                                                        << "" << "12,\"x\"";
        QTest::newRow("empty") << "" << false << -1 << "" << "";
        QTest::newRow("not quoted at all") << "plain words" << false << -1 << "" << "plain words";
        // 99999999999 does not fit a 32-bit code, so the whole string is read back as the text.
        QTest::newRow("a code too large is text") << "99999999999,\"T\",\"x\"" << false << -1 << ""
                                                  << "99999999999,\"T\",\"x\"";
    }
    void payloadsReadBack()
    {
        QFETCH(QString, payload);
        const TNoticePayload notice = ReadNoticePayload(payload);
        QTEST(notice.HasCode, "hasCode");
        // Code is cast to int to match the column type QTEST compares against.
        QTEST(int(notice.Code), "code");
        QTEST(notice.Title, "title");
        QTEST(notice.Text, "text");
    }
};

QTEST_GUILESS_MAIN(TestNotifyUserSender)
#include "TestNotifyUserSender.moc"
