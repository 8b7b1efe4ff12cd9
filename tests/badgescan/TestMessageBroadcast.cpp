#include "BadgeScanFixture.h"
#include "unitMessageBroadcast.h"

#include <QTest>

namespace {

const QString Channel = QStringLiteral("BROADCAST_TEST");

} // namespace

// A message for every registered instance, as a reader's driver queues it,
// against a real tallivex-messaged that keeps one message per instance.
class TestMessageBroadcast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_messaged.Start({QStringLiteral("--max-messages"), QStringLiteral("1")}),
                 qPrintable(m_messaged.Error));
        m_server = GetActiveMessageServer();
    }
    void cleanupTestCase() { QVERIFY(m_messaged.Stop()); }

    void cleanup()
    {
        for (const QString &instance : RegisteredInstances(*m_server, Channel))
            m_server->UnregisterInstance(Channel, instance);
    }

    // A full queue refuses the message for its instance; the others still get
    // it, the failure names the instance, and a second try queues it only
    // where it is missing.
    void oneFailureNeitherBlocksNorDuplicates()
    {
        for (const QString &instance :
             {QStringLiteral("first"), QStringLiteral("full"), QStringLiteral("last")})
            m_server->RegisterInstance(Channel, instance, QString());
        m_server->QueueMessage(Channel, QStringLiteral("full"), QStringLiteral("OLD"), QString(), 0, 60);

        QSet<QString> queued;
        try {
            QueueForInstances(*m_server, Channel, QString(), QStringLiteral("SCAN_USER"),
                              QStringLiteral("1F|26"), queued);
            QFAIL("the full queue took the message");
        } catch (const Exception &error) {
            QVERIFY2(error.Message().startsWith(QLatin1String("cannot queue for full: ")),
                     qPrintable(error.Message()));
        }
        QCOMPARE(queued, QSet<QString>({QStringLiteral("first"), QStringLiteral("last")}));

        QCOMPARE(m_server->FetchMessage(Channel, QStringLiteral("full")).Kind, QStringLiteral("OLD"));
        QCOMPARE(QueueForInstances(*m_server, Channel, QString(), QStringLiteral("SCAN_USER"),
                                   QStringLiteral("1F|26"), queued),
                 1);
        for (const QString &instance :
             {QStringLiteral("first"), QStringLiteral("full"), QStringLiteral("last")}) {
            const TFetchedMessage message = m_server->FetchMessage(Channel, instance);
            QCOMPARE(message.Kind, QStringLiteral("SCAN_USER"));
            QCOMPARE(message.Params, QStringLiteral("1F|26"));
            QCOMPARE(message.Remaining, 0);
        }
    }

    // Nobody to queue for is an error only while nobody has had the message.
    void noInstance()
    {
        QSet<QString> queued;
        QVERIFY_THROWS_EXCEPTION(
            Exception,
            QueueForInstances(*m_server, Channel, QString(), QStringLiteral("CONNECTED"), QString(), queued));
        queued.insert(QStringLiteral("gone"));
        QCOMPARE(
            QueueForInstances(*m_server, Channel, QString(), QStringLiteral("CONNECTED"), QString(), queued),
            0);
    }

private:
    TMessagedProcess m_messaged;
    std::shared_ptr<IMessageServer2> m_server;
};

QTEST_GUILESS_MAIN(TestMessageBroadcast)
#include "TestMessageBroadcast.moc"
