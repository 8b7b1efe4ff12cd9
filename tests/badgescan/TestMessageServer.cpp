/*
 * Tests tallivex-messaged, the D-Bus message server, both through the proxy that
 * GetActiveMessageServer returns and through gdbus. Most tests start their own server with
 * m_server, which init and cleanup stop before and after each test. One test instead reaches a
 * server through bus activation and ends it with SIGTERM. The tests cover per-instance queues and
 * their named events, fetch order, lifetimes, limits set on the command line, names the
 * line-per-name listing cannot carry, a server that goes away and comes back, verbose logging and
 * the program's exit codes.
 */
#include "BadgeScanFixture.h"
#include "NamedEvent.h"
#include "NamedEventLayout.h"
#include "unitMessageBroadcast.h"
#include "unitMessageServer.h"
#include "unitMessageServerDBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const QString Channel = QStringLiteral("TEST_CHANNEL");

// The D-Bus error name in a failed call's message, or empty.
QString ErrorOf(const std::function<void()> &call)
{
    // Only EOleException is caught, so any other exception still fails the test; an empty result
    // means the call succeeded.
    try {
        call();
    } catch (const EOleException &error) {
        return error.Message();
    }
    return QString();
}

QString Gdbus(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), arguments);
    // On a timeout exitCode is not written; introspectableAndCallableWithGdbus starts it at 0 so
    // that its non-zero check then fails.
    if (!gdbus.waitForFinished(20000))
        return QStringLiteral("gdbus did not finish");
    if (exitCode)
        *exitCode = gdbus.exitCode();
    // Standard output and error are joined, so a D-Bus error name printed on either one is found
    // by contains.
    return QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError());
}

QStringList GdbusCall(const QString &method)
{
    // The method must carry its interface prefix, and callers append the method's arguments to
    // this list.
    return {QStringLiteral("call"),          QStringLiteral("--session"),
            QStringLiteral("--dest"),        MessageServerProgID,
            QStringLiteral("--object-path"), MessageServerDBus::ObjectPath,
            QStringLiteral("--method"),      method};
}

} // namespace

class TestMessageServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stop must succeed before each test and again after it, so a test never starts beside another
    // test's server.
    void init() { QVERIFY2(m_server.Stop(), "a message server from the last test is still there"); }
    void cleanup() { QVERIFY(m_server.Stop()); }

    // The lookup never starts a server; tools ask the bus, which starts it
    // from the service file.
    void lookupFailsWithoutServerAndBusActivationStartsIt()
    {
        try {
            GetActiveMessageServer();
            QFAIL("a server was found where none runs");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), HResult::MK_E_UNAVAILABLE_);
        }
        // This server was started by the bus, not by m_server. The test therefore takes its
        // process ID from the bus and ends the process itself.
        const auto server = StartMessageServer();
        QCOMPARE(server->Probe(), QStringLiteral("tallivex-messaged"));
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(MessageServerProgID).value();
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        // The server counts as gone once a lookup raises again.
        QVERIFY2(WaitUntil([] {
                     try {
                         GetActiveMessageServer();
                         return false;
                     } catch (const EOleException &) {
                         return true;
                     }
                 }),
                 "the activated server did not end on SIGTERM");
    }

    void queueFetchPendingListAndEvents()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        // The process ID in the name keeps concurrent test runs from sharing an event.
        const QString eventName = QStringLiteral("tallivex-ms-test-%1").arg(::getpid());
        const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + eventName);

        server->RegisterInstance(Channel, QStringLiteral("first"), eventName);
        server->RegisterInstance(Channel, QStringLiteral("second"), QString());
        QCOMPARE(server->ListInstances(Channel), QStringLiteral("first\nsecond"));
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("first")), 0);

        // After the kind come the parameters, a message number and a lifetime in seconds; number 7
        // comes back in the fetch.
        server->QueueMessage(Channel, QStringLiteral("first"), QStringLiteral("SCAN_USER"),
                             QStringLiteral("1F|26"), 7, 60);
        QVERIFY2(event->IsSet(), "queueing for a registered instance did not set its event");
        server->QueueMessage(Channel, QStringLiteral("first"), QStringLiteral("CONNECTED"), QString(), 8, 60);
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("first")), 2);
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("second")), 0);

        // Fetching takes the oldest message first, and Remaining counts those left after it. Here
        // two were queued, SCAN_USER is fetched first and one remains.
        const TFetchedMessage first = server->FetchMessage(Channel, QStringLiteral("first"));
        QCOMPARE(first.Kind, QStringLiteral("SCAN_USER"));
        QCOMPARE(first.Params, QStringLiteral("1F|26"));
        QCOMPARE(first.MessageNumber, 7);
        QCOMPARE(first.Remaining, 1);
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("first")), 1);
        QCOMPARE(server->FetchMessage(Channel, QStringLiteral("first")).Kind, QStringLiteral("CONNECTED"));
        // An empty queue answers an empty kind instead of raising.
        QCOMPARE(server->FetchMessage(Channel, QStringLiteral("first")).Kind, QString());

        // Re-registering keeps the queue; unregistering drops the instance.
        server->QueueMessage(Channel, QStringLiteral("second"), QStringLiteral("X"), QString(), 0, 60);
        server->RegisterInstance(Channel, QStringLiteral("second"), QString());
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("second")), 1);
        server->UnregisterInstance(Channel, QStringLiteral("first"));
        QCOMPARE(server->ListInstances(Channel), QStringLiteral("second"));
        // PendingCount answers 0 for an unregistered instance, while QueueMessage to one raises
        // ErrorUnknownInstance.
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("nobody")), 0);
        QVERIFY(ErrorOf([&] {
                    server->QueueMessage(Channel, QStringLiteral("nobody"), QStringLiteral("X"), QString(), 0,
                                         60);
                }).contains(MessageServerDBus::ErrorUnknownInstance));
    }

    // A broken object under an instance's event name (someone else's, never
    // set up) neither fails the queueing nor holds the server up.
    void brokenEventObjectDoesNotStallTheServer()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        const QString eventName = QStringLiteral("tallivex-ms-broken-%1").arg(::getpid());
        const QByteArray object = NamedEventObjectName(QStringLiteral("Global\\") + eventName);
        // O_EXCL makes the test fail rather than take over an object that already exists. The new
        // object has zero length and is never set up as an event.
        const int fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        server->RegisterInstance(Channel, QStringLiteral("broken"), eventName);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 10; ++i)
            server->QueueMessage(Channel, QStringLiteral("broken"), QStringLiteral("X"), QString(), i, 60);
        const qint64 elapsed = timer.elapsed();
        ::shm_unlink(object.constData());
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("broken")), 10);
        // Ten queueings within 5 s show that the broken object adds no long wait per message.
        QVERIFY2(elapsed < 5000, qPrintable(QStringLiteral("10 messages took %1 ms").arg(elapsed)));
    }

    void boundsRefuseAndKeepWhatIsQueued_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("messages per instance") << QStringLiteral("message");
        QTest::newRow("instances per channel") << QStringLiteral("instance");
        QTest::newRow("channels") << QStringLiteral("channel");
        QTest::newRow("instance name length") << QStringLiteral("name");
        QTest::newRow("kind length") << QStringLiteral("kind");
        QTest::newRow("megabytes of parameters") << QStringLiteral("params");
    }
    void boundsRefuseAndKeepWhatIsQueued()
    {
        QFETCH(QString, what);
        // The setup fills instance a's queue to 3 and Channel's instances to 2, so the message and
        // instance rows each go exactly one past their limit.
        QVERIFY2(m_server.Start({QStringLiteral("--max-messages"), QStringLiteral("3"),
                                 QStringLiteral("--max-instances"), QStringLiteral("2"),
                                 QStringLiteral("--max-channels"), QStringLiteral("2")}),
                 qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(Channel, QStringLiteral("a"), QString());
        server->RegisterInstance(Channel, QStringLiteral("b"), QString());
        for (int i = 0; i < 3; ++i)
            server->QueueMessage(Channel, QStringLiteral("a"), QStringLiteral("K%1").arg(i), QString(), i,
                                 60);

        std::function<void()> beyond;
        if (what == QLatin1String("message"))
            beyond = [&] {
                server->QueueMessage(Channel, QStringLiteral("a"), QStringLiteral("K3"), QString(), 3, 60);
            };
        else if (what == QLatin1String("instance"))
            beyond = [&] { server->RegisterInstance(Channel, QStringLiteral("c"), QString()); };
        else if (what == QLatin1String("channel"))
            beyond = [&] {
                // OTHER is the second channel and is accepted; THIRD would be the third, one past
                // the limit.
                server->RegisterInstance(QStringLiteral("OTHER"), QStringLiteral("a"), QString());
                server->RegisterInstance(QStringLiteral("THIRD"), QStringLiteral("a"), QString());
            };
        else if (what == QLatin1String("name"))
            beyond = [&] { server->RegisterInstance(Channel, QString(257, QLatin1Char('n')), QString()); };
        else if (what == QLatin1String("kind"))
            beyond = [&] {
                server->QueueMessage(Channel, QStringLiteral("b"), QString(65, QLatin1Char('k')), QString(),
                                     0, 60);
            };
        else
            beyond = [&] {
                server->QueueMessage(Channel, QStringLiteral("b"), QStringLiteral("SCAN_USER"),
                                     QString(2 * 1024 * 1024, QLatin1Char('F')) + QStringLiteral("|26"), 0,
                                     60);
            };
        const QString error = ErrorOf(beyond);
        QVERIFY2(error.contains(MessageServerDBus::ErrorLimitExceeded), qPrintable(error));

        // After the refusal the instances and queues are as they were, and the first fetch is
        // still K0, the oldest.
        QCOMPARE(server->ListInstances(Channel), QStringLiteral("a\nb"));
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("a")), 3);
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("b")), 0);
        QCOMPARE(server->FetchMessage(Channel, QStringLiteral("a")).Kind, QStringLiteral("K0"));
    }

    // The listing is one instance name a line, and its readers trim each
    // line: a name that would read back as another (or as two) is refused,
    // so that a message for every instance reaches exactly those registered.
    void instanceNamesTheListingCannotCarryAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a line feed") << QStringLiteral("left\nright") << false;
        QTest::newRow("a carriage return") << QStringLiteral("left\rright") << false;
        QTest::newRow("a line break at the end") << QStringLiteral("left\r\n") << false;
        QTest::newRow("a leading blank") << QStringLiteral(" left") << false;
        QTest::newRow("a trailing tab") << QStringLiteral("left\t") << false;
        // Trimming counts U+00A0 as a blank, so it is refused just as a tab is.
        QTest::newRow("a trailing no-break space") << QStringLiteral("left\u00A0") << false;
        QTest::newRow("blanks inside") << QStringLiteral("tallivex admin::12.12") << true;
    }
    void instanceNamesTheListingCannotCarryAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(Channel, QStringLiteral("first"), QString());
        // The name is registered after first, so a wrong split of the listing would show as extra
        // or changed entries beside first.
        const QString error = ErrorOf([&] { server->RegisterInstance(Channel, name, QString()); });
        if (accepted) {
            QCOMPARE(error, QString());
            QCOMPARE(RegisteredInstances(*server, Channel), (QStringList{QStringLiteral("first"), name}));
        } else {
            QVERIFY2(error.contains(MessageServerDBus::ErrorInvalidArgument), qPrintable(error));
            QCOMPARE(RegisteredInstances(*server, Channel), QStringList{QStringLiteral("first")});
        }
    }

    // A fetch from an empty queue answers an empty kind, so a message of
    // that kind would end a reader's fetching as if none were left.
    void aMessageWithoutKindIsRefused()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(Channel, QStringLiteral("reader"), QString());
        const QString error = ErrorOf([&] {
            server->QueueMessage(Channel, QStringLiteral("reader"), QString(), QStringLiteral("1F|26"), 1,
                                 60);
        });
        QVERIFY2(error.contains(MessageServerDBus::ErrorInvalidArgument), qPrintable(error));
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("reader")), 0);
    }

    void messagesOutlivingTheirLifetimeAreDropped()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(Channel, QStringLiteral("a"), QString());
        server->QueueMessage(Channel, QStringLiteral("a"), QStringLiteral("SHORT"), QString(), 0, 1);
        server->QueueMessage(Channel, QStringLiteral("a"), QStringLiteral("LONG"), QString(), 0, 60);
        QVERIFY2(WaitUntil([&] { return server->PendingCount(Channel, QStringLiteral("a")) == 1; }),
                 "a message with a lifetime of 1 s was still queued");
        // LONG is fetched first although SHORT was queued ahead of it.
        QCOMPARE(server->FetchMessage(Channel, QStringLiteral("a")).Kind, QStringLiteral("LONG"));
    }

    // A server that has gone makes every call raise the one OLE error type;
    // a new one is reached through the same reference.
    void vanishedServerRaisesAndANewOneIsReached()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        QVERIFY(m_server.Kill());
        try {
            server->PendingCount(Channel, QStringLiteral("a"));
            QFAIL("a call to a vanished server succeeded");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), HResult::RPC_E_DISCONNECTED_);
        }
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        // The same proxy reaches the restarted server, so the reference is not tied to the killed
        // process.
        QCOMPARE(server->PendingCount(Channel, QStringLiteral("a")), 0);
    }

    // Every method is usable from gdbus, with texts and numbers.
    void introspectableAndCallableWithGdbus()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        const QString introspection =
            Gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"),
                   MessageServerProgID, QStringLiteral("--object-path"), MessageServerDBus::ObjectPath});
        for (const char *method : {"UnregisterInstance", "QueueMessage", "FetchMessage", "PendingCount",
                                   "ListInstances", "Probe", "RegisterInstance"})
            QVERIFY2(introspection.contains(QLatin1String(method)), method);

        // RegisterInstance is called on Interface2 and the other methods on Interface, all on one
        // object path.
        const QString i1 = MessageServerDBus::Interface + QLatin1Char('.');
        const QString i2 = MessageServerDBus::Interface2 + QLatin1Char('.');
        QCOMPARE(Gdbus(GdbusCall(i2 + QStringLiteral("RegisterInstance"))
                       << Channel << QStringLiteral("g") << QString())
                     .trimmed(),
                 QStringLiteral("()"));
        // gdbus prints a result as a tuple: "()" for none and "(0,)" for a single 0.
        QCOMPARE(Gdbus(GdbusCall(i1 + QStringLiteral("QueueMessage"))
                       << Channel << QStringLiteral("g") << QStringLiteral("SCAN_USER")
                       << QStringLiteral("1F|26") << QStringLiteral("5") << QStringLiteral("60"))
                     .trimmed(),
                 QStringLiteral("(0,)"));
        QCOMPARE(
            Gdbus(GdbusCall(i1 + QStringLiteral("PendingCount")) << Channel << QStringLiteral("g")).trimmed(),
            QStringLiteral("(1,)"));
        QCOMPARE(Gdbus(GdbusCall(i1 + QStringLiteral("ListInstances")) << Channel).trimmed(),
                 QStringLiteral("('g',)"));
        // Only the start is compared, since the fields after the message number are not fixed
        // here.
        QVERIFY(Gdbus(GdbusCall(i1 + QStringLiteral("FetchMessage")) << Channel << QStringLiteral("g"))
                    .startsWith(QStringLiteral("('SCAN_USER', '1F|26', 5, ")));
        QCOMPARE(Gdbus(GdbusCall(i1 + QStringLiteral("Probe"))).trimmed(),
                 QStringLiteral("('tallivex-messaged',)"));
        QCOMPARE(Gdbus(GdbusCall(i1 + QStringLiteral("UnregisterInstance")) << Channel << QStringLiteral("g"))
                     .trimmed(),
                 QStringLiteral("()"));
        int exitCode = 0;
        // g has just been unregistered, so queueing for it fails with a non-zero exit and the
        // unknown-instance error in gdbus's output.
        const QString refused = Gdbus(GdbusCall(i1 + QStringLiteral("QueueMessage"))
                                          << Channel << QStringLiteral("g") << QStringLiteral("X")
                                          << QString() << QStringLiteral("0") << QStringLiteral("60"),
                                      &exitCode);
        QVERIFY(exitCode != 0);
        QVERIFY2(refused.contains(MessageServerDBus::ErrorUnknownInstance), qPrintable(refused));
    }

    void verboseWritesOneLinePerCall()
    {
        QVERIFY2(m_server.Start({QStringLiteral("--verbose")}, true), qPrintable(m_server.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(Channel, QStringLiteral("v"), QString());
        QString err;
        // Each poll drains standard error, so the text read so far is collected in err.
        QVERIFY2(WaitUntil([&] {
                     err += QString::fromUtf8(m_server.Process().readAllStandardError());
                     // The log line gives the method with its arguments quoted, and ": ok" for the
                     // outcome.
                     return err.contains(QLatin1String("RegisterInstance(\"TEST_CHANNEL\", \"v\", \"\")"));
                 }),
                 qPrintable(QStringLiteral("no line for the call in: ") + err));
        QVERIFY(err.contains(QLatin1String(": ok")));
    }

    void helpAndBadArguments()
    {
        QProcess help;
        help.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-messaged"), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(20000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().contains("--verbose"));

        QProcess bad;
        bad.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-messaged"),
                  {QStringLiteral("--max-messages"), QStringLiteral("0")});
        QVERIFY(bad.waitForFinished(20000));
        // --max-messages 0 is refused as a bad argument with exit code 2, while --help exits with
        // 0.
        QCOMPARE(bad.exitCode(), 2);
    }

    void secondServerRefusesToStart()
    {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        QProcess second;
        second.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-messaged"), QStringList());
        QVERIFY(second.waitForFinished(20000));
        // A second server started while one runs exits with 1 and says that another message server
        // owns the name.
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("another message server owns it"));
    }

private:
    TMessagedProcess m_server;
};

QTEST_GUILESS_MAIN(TestMessageServer)
#include "TestMessageServer.moc"
