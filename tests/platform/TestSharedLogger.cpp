/*
 * Exercises a process-wide shared logger slot. InstallSharedLogger sets or clears it, and
 * GetSharedLogger hands out the installed logger while counting one more holder.
 * ReleaseSharedLogger counts one fewer, and SharedLoggerUseCount reports the count. The tests pin
 * down that the count never drops below zero, that a holder keeps a replaced logger alive, and
 * that gets and releases from several threads balance. cleanup() empties the slot after each test,
 * so no test sees another's logger.
 */
#include "NullLogging.h"

#include <QTest>
#include <QThread>
#include <memory>
#include <vector>

namespace {

// A logger that records the unit and method of each message.
class RecordingLogger : public TNullLogging
{
public:
    QStringList lines;

    void LogMessage(const QString &UnitName, const QString &MethodName, const QString &Message) override
    {
        // Joins the parts as Unit.Method:Message, the exact form that holdersAreCounted compares
        // against.
        lines << UnitName + QLatin1Char('.') + MethodName + QLatin1Char(':') + Message;
    }
};

} // namespace

class TestSharedLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { InstallSharedLogger(nullptr); }

    void nothingInstalledGivesNull()
    {
        QCOMPARE(GetSharedLogger(), nullptr);
        ReleaseSharedLogger();
        // A release with nothing installed and no holder is allowed and leaves the count at zero.
        QCOMPARE(SharedLoggerUseCount(), 0);
    }

    void holdersAreCounted()
    {
        auto logger = std::make_shared<RecordingLogger>();
        InstallSharedLogger(logger);
        const auto first = GetSharedLogger();
        const auto second = GetSharedLogger();
        QCOMPARE(first.get(), logger.get());
        QCOMPARE(SharedLoggerUseCount(), 2);
        first->LogMessage(QStringLiteral("unitTIndyClient"), QStringLiteral("ConnectToServer"),
                          QStringLiteral("x"));
        QCOMPARE(logger->lines, QStringList{QStringLiteral("unitTIndyClient.ConnectToServer:x")});
        ReleaseSharedLogger();
        ReleaseSharedLogger();
        // More releases than holders leave the count at zero.
        ReleaseSharedLogger();
        QCOMPARE(SharedLoggerUseCount(), 0);
        // Releasing does not uninstall the logger: after the count reached zero the same logger is
        // still handed out, and the count goes from zero to one.
        QCOMPARE(GetSharedLogger(), logger);
        QCOMPARE(SharedLoggerUseCount(), 1);
    }

    // A holder keeps its logger alive after it has been replaced.
    void replacedLoggerOutlivesItsHolders()
    {
        auto logger = std::make_shared<RecordingLogger>();
        std::weak_ptr<RecordingLogger> watch = logger;
        InstallSharedLogger(std::move(logger));
        auto held = GetSharedLogger();
        // Clearing the slot drops only the slot's reference; held still keeps the logger alive.
        InstallSharedLogger(nullptr);
        QCOMPARE(GetSharedLogger(), nullptr);
        QVERIFY(!watch.expired());
        held->LogMessage(QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("still here"));
        held.reset();
        // held was the last reference, so resetting it frees the logger.
        QVERIFY(watch.expired());
    }

    void threadsShareTheSlot()
    {
        InstallSharedLogger(std::make_shared<RecordingLogger>());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([] {
                for (int i = 0; i < 5000; ++i) {
                    const auto logger = GetSharedLogger();
                    if (logger)
                        ReleaseSharedLogger();
                }
                (void)GetSharedLogger();
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait());
        // In each thread the 5000 gets are matched by releases, but the final get is not, so four
        // threads leave exactly four holders.
        QCOMPARE(SharedLoggerUseCount(), 4);
    }

    void deInitComProperty()
    {
        RecordingLogger logger;
        // DeInitCOM starts false on a default-made logger.
        QCOMPARE(logger.DeInitCOM(), false);
        logger.SetDeInitCOM(true);
        QCOMPARE(logger.DeInitCOM(), true);
    }
};

QTEST_GUILESS_MAIN(TestSharedLogger)
#include "TestSharedLogger.moc"
