/*
 * Tests the cross-process named event kept in POSIX shared memory. It covers how event names map
 * to object names, manual-reset behaviour, permissions and removal by the creator. It also covers
 * other processes setting the event, holding its lock, or being killed while holding it. The test
 * binary doubles as the child process: started with --set or --hold and a name, main runs RunChild
 * instead of the tests. Forge plants non-event objects under an event's name to check that they
 * are refused and left in place.
 */
#include "Exceptions.h"
#include "NamedEvent.h"
#include "NamedEventLayout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name no other test run on this machine uses.
QString UniqueName(const char *what)
{
    // Together with the process id, the counter keeps names apart between tests in one run and
    // between runs at the same time.
    static int counter = 0;
    return QStringLiteral("tallivex-test-%1-%2-%3")
        .arg(QString::fromLatin1(what))
        .arg(::getpid())
        .arg(++counter);
}

QString ShmPath(const QString &eventName)
{
    // Object names start with '/', so appending one to /dev/shm gives the file that shm_open uses
    // on Linux.
    return QStringLiteral("/dev/shm") + QString::fromLatin1(NamedEventObjectName(eventName));
}

// Child modes: "--set NAME" sets the event; "--hold NAME" takes the event's
// lock, says "holding" and keeps it until stdin has a line (or it is killed).
int RunChild(const QString &mode, const QString &name)
{
    if (mode == QLatin1String("--set")) {
        const auto event = TNamedEvent::OpenExisting(name);
        if (!event)
            return 2;
        event->Set();
        return 0;
    }
    // Hold mode locks the shared mutex directly, mapping the object with the layout from
    // NamedEventLayout.h, so the parent meets a lock held by another process.
    const QByteArray object = NamedEventObjectName(name);
    const int fd = ::shm_open(object.constData(), O_RDWR, 0);
    if (fd < 0)
        return 2;
    auto *shared = static_cast<TNamedEventShared *>(
        ::mmap(nullptr, sizeof(TNamedEventShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // Exit 2 means the object is absent; exit 3 means mapping or locking failed.
    if (shared == MAP_FAILED || ::pthread_mutex_lock(&shared->mutex) != 0)
        return 3;
    // The flushed 'holding' line is what the parent waits for, so it knows the lock is taken
    // before it acts.
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    // Blocks until the parent writes a line or kills the process; when killed, the child never
    // unlocks the mutex.
    char line[8];
    (void)std::fgets(line, sizeof line, stdin);
    ::pthread_mutex_unlock(&shared->mutex);
    return 0;
}

// Puts an object of the event's name in place, with the given bytes.
void Forge(const QString &eventName, const QByteArray &bytes)
{
    const QByteArray object = NamedEventObjectName(eventName);
    // O_EXCL makes creation fail if an object of that name already exists, so the planted bytes
    // are exactly what the event code will find.
    const int fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    QVERIFY2(fd >= 0, "cannot create the forged object");
    QCOMPARE(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())),
             static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace

class TestNamedEvent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void objectNames_data()
    {
        QTest::addColumn<QString>("eventName");
        QTest::addColumn<QByteArray>("objectName");
        // Local and bare names include the user id, so two accounts using the same local name get
        // different objects.
        const QByteArray local = "/Local." + QByteArray::number(::getuid()) + ".";
        QTest::newRow("global") << QStringLiteral("Global\\prog::12.34") << QByteArray("/Global.prog::12.34");
        QTest::newRow("global prefix in any case")
            << QStringLiteral("GLOBAL\\abc") << QByteArray("/Global.abc");
        QTest::newRow("local") << QStringLiteral("Local\\abc") << local + "abc";
        QTest::newRow("bare name is local") << QStringLiteral("abc") << local + "abc";
        // '/' and '%' are percent-encoded as %2F and %25, so the name stays one path component and
        // an encoded name cannot collide with a plain one.
        QTest::newRow("slash and percent encoded")
            << QStringLiteral("Global\\a/b%c") << QByteArray("/Global.a%2Fb%25c");
        QTest::newRow("braces kept") << QStringLiteral("Global\\{D92A}") << QByteArray("/Global.{D92A}");
    }
    void objectNames()
    {
        QFETCH(QString, eventName);
        QFETCH(QByteArray, objectName);
        QCOMPARE(NamedEventObjectName(eventName), objectName);
    }

    void longNameIsHashed()
    {
        // A 300-character name would be too long for an object name, so it becomes '/Global.#'
        // followed by a shorter form under 255 bytes.
        const QByteArray object =
            NamedEventObjectName(QStringLiteral("Global\\") + QString(300, QLatin1Char('x')));
        QVERIFY(object.startsWith("/Global.#"));
        QVERIFY(object.size() < 255);
    }

    // Manual reset: a set event stays set for every waiter until reset.
    void setStaysSetUntilReset()
    {
        const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + UniqueName("reset"));
        QVERIFY(event->Created());
        QVERIFY(!event->IsSet());
        // A zero time-out polls, returning at once with Timeout or Signaled.
        QCOMPARE(event->Wait(0), IWaitableEvent::WaitResult::Timeout);
        event->Set();
        QCOMPARE(event->Wait(0), IWaitableEvent::WaitResult::Signaled);
        // A second wait still sees Signaled, so waiting does not consume the signal.
        QCOMPARE(event->Wait(0), IWaitableEvent::WaitResult::Signaled);
        event->Reset();
        QVERIFY(!event->IsSet());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(event->Wait(100), IWaitableEvent::WaitResult::Timeout);
        // The 10 ms slack below the 100 ms time-out allows for timer granularity.
        QVERIFY2(timer.elapsed() >= 90, "a wait on an event that is not set returned before its time-out");
    }

    // Any account may open and set the event; only its creator removes it.
    void openToAllAndRemovedByItsCreator()
    {
        const QString name = QStringLiteral("Global\\") + UniqueName("mode");
        auto created = TNamedEvent::OpenOrCreate(name);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(ShmPath(name)).constData(), &info), 0);
        // Only the permission bits are compared; 0666 lets every account read and write the
        // object.
        QCOMPARE(info.st_mode & 0777, 0666u);

        auto opened = TNamedEvent::OpenOrCreate(name);
        QVERIFY(!opened->Created());
        opened->Set();
        QVERIFY(created->IsSet());
        // Dropping an opener must leave the object in place, while dropping the creator unlinks
        // it, after which OpenExisting finds nothing.
        opened.reset();
        QVERIFY2(QFile::exists(ShmPath(name)), "an opener removed the event's name");
        created.reset();
        QVERIFY2(!QFile::exists(ShmPath(name)), "the creator left the event's name behind");
        QVERIFY(!TNamedEvent::OpenExisting(name));
    }

    void anotherProcessSetsTheEvent()
    {
        const QString name = QStringLiteral("Global\\") + UniqueName("cross");
        const auto event = TNamedEvent::OpenOrCreate(name);
        QProcess child;
        // Starts this same binary in --set mode; exit code 0 means OpenExisting found the event
        // and Set ran.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--set"), name});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(event->Wait(20000), IWaitableEvent::WaitResult::Signaled);
    }

    // The kernel gives the lock of a dead holder to the next locker.
    void holderKilledWhileHoldingTheLockWedgesNoOne()
    {
        const QString name = QStringLiteral("Global\\") + UniqueName("killed");
        const auto event = TNamedEvent::OpenOrCreate(name);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name});
        // Waits for the child's 'holding' line so the kill happens while the lock is held.
        QVERIFY2(child.waitForReadyRead(20000), "the child did not take the event's lock");
        QCOMPARE(child.readLine().trimmed(), QByteArray("holding"));
        child.kill();
        QVERIFY(child.waitForFinished(20000));

        QElapsedTimer timer;
        timer.start();
        // Set, Wait and Reset must each take the lock the dead child left behind, and the whole
        // sequence must finish within a second.
        event->Set();
        QCOMPARE(event->Wait(0), IWaitableEvent::WaitResult::Signaled);
        event->Reset();
        QCOMPARE(event->Wait(10), IWaitableEvent::WaitResult::Timeout);
        QVERIFY2(timer.elapsed() < 1000, "taking over the dead holder's lock took too long");
    }

    // A holder that lives but never lets go makes waits end at their time-out
    // and changes fail with an error: nothing blocks for ever.
    void liveHolderOnlyDelaysOthers()
    {
        const QString name = QStringLiteral("Global\\") + UniqueName("live");
        const auto event = TNamedEvent::OpenOrCreate(name);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), name});
        QVERIFY2(child.waitForReadyRead(20000), "the child did not take the event's lock");
        // While the child holds the lock, a wait ends at its 100 ms time-out instead of blocking,
        // and Set throws instead of waiting.
        QCOMPARE(event->Wait(100), IWaitableEvent::WaitResult::Timeout);
        QVERIFY_THROWS_EXCEPTION(Exception, event->Set());
        // The newline lets the child unlock and exit, after which Set succeeds as usual.
        child.write("\n");
        QVERIFY(child.waitForFinished(20000));
        event->Set();
        QVERIFY(event->IsSet());
    }

    void foreignObjectsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong size") << QByteArray(10, 'x') << QStringLiteral("wrong size");
        QTest::newRow("right size, garbage")
            << QByteArray(sizeof(TNamedEventShared), '\xAB') << QStringLiteral("not an event");
        QTest::newRow("right size, never set up")
            << QByteArray(sizeof(TNamedEventShared), '\0') << QStringLiteral("never set up");
    }
    void foreignObjectsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString name = QStringLiteral("Global\\") + UniqueName("forged");
        Forge(name, bytes);
        const QByteArray object = NamedEventObjectName(name);
        try {
            // If this call succeeds, the object is unlinked before QFAIL returns, so no name is
            // left behind.
            TNamedEvent::OpenOrCreate(name);
            ::shm_unlink(object.constData());
            QFAIL("a foreign object was taken for an event");
        } catch (const Exception &error) {
            // The message must say the object was refused and must give this row's reason.
            QVERIFY2(error.Message().contains(reason) && error.Message().contains(QLatin1String("refused")),
                     qPrintable(error.Message()));
        }
        QVERIFY_THROWS_EXCEPTION(Exception, TNamedEvent::OpenExisting(name));
        // A refused object must stay in place; the test unlinks it itself afterwards.
        QVERIFY2(QFile::exists(ShmPath(name)), "a refused object was removed");
        ::shm_unlink(object.constData());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Exactly two arguments, --set or --hold followed by a name, run the child role and exit with
    // its code instead of running the tests.
    if (argc == 3 && (std::strcmp(argv[1], "--set") == 0 || std::strcmp(argv[1], "--hold") == 0))
        return RunChild(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    TestNamedEvent test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestNamedEvent.moc"
