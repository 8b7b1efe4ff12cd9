/*
 * Tests single-instance control through named mutexes. Covered are how a unique name becomes a
 * mutex name, how a program path becomes an instance name, and how lock-file paths follow from the
 * runtime, session and lock-folder variables. Holding is checked inside one process, across
 * sessions and across real processes. For the cross-process cases this same test binary is started
 * again with --hold, and main switches to that child mode before any test runs. The child takes
 * the mutex through the same TPreviousInstance code and reports on stdout. Later tests check the
 * TbrxInstanceControl component: one per process, freed with its owner, mutex taken on Loaded, and
 * switched between namespaces.
 */
#include "unitInstanceControl.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets (or, with a null value, removes) an environment variable for one
// scope and puts the old value back after it.
class EnvironmentOverride
{
public:
    // Records whether the variable was set, and its value, before changing it. qgetenv gives an
    // empty value for an unset variable, so m_hadValue is what tells "unset" apart from "set to
    // empty" when the old state is put back.
    EnvironmentOverride(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_hadValue(qEnvironmentVariableIsSet(name)), m_oldValue(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Puts back exactly the state found at construction: the old value if there was one, otherwise
    // no variable at all.
    ~EnvironmentOverride()
    {
        if (m_hadValue)
            qputenv(m_name, m_oldValue);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. Every use here passes a
    // string literal.
    const char *m_name;
    bool m_hadValue;
    QByteArray m_oldValue;
};

// Records what the check asked of the application, in order.
class RecordingApplication : public IApplicationActions
{
public:
    // Appended in call order, so tests compare whole sequences, not just which actions happened.
    QStringList actions;

    void DontShowMainForm() override { actions << QStringLiteral("DontShowMainForm"); }
    void HideApplicationWindow() override { actions << QStringLiteral("HideApplicationWindow"); }
    void ProcessMessages() override { actions << QStringLiteral("ProcessMessages"); }
    void Terminate() override { actions << QStringLiteral("Terminate"); }
};

// CheckActions is the sequence a non-holding TPreviousInstance with auto-terminate records.
// SecondCopyActions appends what TbrxInstanceControl::Loaded adds in secondProcess and
// loadedChecksProgramMutex: DontShowMainForm, HideApplicationWindow, then Terminate.
const QStringList CheckActions = {"DontShowMainForm", "Terminate", "ProcessMessages"};
const QStringList SecondCopyActions =
    CheckActions + QStringList{"DontShowMainForm", "HideApplicationWindow", "Terminate"};

// Child mode: take the named mutex, say whether it existed, and keep it until
// stdin has a line or closes (or the process is killed).
int HoldMutex(const char *name)
{
    // Given no application actions and auto-terminate off, so the child only reports and never
    // tries to end itself.
    TPreviousInstance instance(QString::fromLocal8Bit(name), false);
    const bool existed = instance.CheckPreviousInstance();
    std::fputs(existed ? "exists\n" : "created\n", stdout);
    // Flushed at once so the parent's Answer sees the line while this process is still blocked in
    // fgets holding the mutex.
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    // Exit code 1 for "exists", 0 for "created". Holder::Finish returns this code for the test to
    // compare.
    return existed ? 1 : 0;
}

// How long a holder process may take for each step on a busy machine.
constexpr int HolderStepMs = 30000;

// A copy of this test program, started as a holder of the named mutex.
// Every wait on it is bounded; what did not happen in time comes back as a
// value the test's comparison shows.
class Holder
{
public:
    // Starts the child and returns at once. Answer is where the test waits for the child's first
    // line.
    explicit Holder(const QString &mutexName)
    {
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), mutexName});
    }
    // A failed QCOMPARE returns early from the test, so the destructor kills a child still
    // running; otherwise it would keep the mutex into later tests.
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning)
            Kill();
    }

    // The line the holder printed: "created" or "exists".
    QByteArray Answer()
    {
        // The remaining time is at least 1 ms. remainingTime() can reach 0 once expired, and a
        // value of -1 would make waitForReadyRead wait without limit.
        QDeadlineTimer deadline(HolderStepMs);
        while (!m_process.canReadLine()) {
            // waitForReadyRead can return on a partial line, hence the loop. The method gives up
            // only when a wait fails and either the deadline has passed or the child has ended.
            // The returned text then differs from "created"/"exists", so the caller's comparison
            // shows it along with the child's stderr.
            if (!m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))) &&
                (deadline.hasExpired() || m_process.state() == QProcess::NotRunning))
                return "no answer within " + QByteArray::number(HolderStepMs) +
                       " ms: " + m_process.readAllStandardError();
        }
        return m_process.readLine().trimmed();
    }
    void Kill()
    {
        m_process.kill();
        if (!m_process.waitForFinished(HolderStepMs))
            qWarning("the mutex holder did not end within %d ms of being killed", HolderStepMs);
    }
    // The holder's exit code once its stdin closes; -1 when it did not end in time.
    int Finish()
    {
        // Closing the child's stdin ends its fgets, so it exits with the code HoldMutex chose.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(HolderStepMs)) {
            qWarning("the mutex holder did not end within %d ms of its stdin closing", HolderStepMs);
            return -1;
        }
        return m_process.exitCode();
    }

private:
    QProcess m_process;
};

} // namespace

class TestInstanceControl : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole test case. The override in m_lockDirOverride points the lock-folder
    // variable here until the test object is destroyed, which restores the old value.
    QTemporaryDir m_lockDir;
    std::unique_ptr<EnvironmentOverride> m_lockDirOverride;

    // Whether the mutex of the unique name is held by someone other than a
    // fresh probe.
    bool ExistsForAnotherHolder(const QString &name)
    {
        // A fresh probe with auto-terminate off and no application actions, so asking only reports
        // whether someone else holds the mutex.
        TPreviousInstance probe(name, false);
        return probe.CheckPreviousInstance();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_lockDir.isValid());
        m_lockDirOverride =
            std::make_unique<EnvironmentOverride>("TALLIVEX_LOCK_DIR", m_lockDir.path().toLocal8Bit());
    }

    // The name gets "mutex" appended, and backslashes and slashes become underscores:
    // "My\\Tool/App" gives "My_Tool_Appmutex". When "local" or "global" appears anywhere in any
    // case, the name is kept whole: "a/GlObAlb\\c" gives "a/GlObAlb\\cmutex". An empty name gives
    // just "mutex".
    void mutexName_data()
    {
        QTest::addColumn<QString>("uniqueName");
        QTest::addColumn<QString>("mutexName");
        QTest::newRow("local namespace") << "Local\\tool"
                                         << "Local\\toolmutex";
        QTest::newRow("slashes replaced") << "My\\Tool/App"
                                          << "My_Tool_Appmutex";
        QTest::newRow("upper-case global kept") << "GLOBAL\\x"
                                                << "GLOBAL\\xmutex";
        QTest::newRow("local anywhere keeps all") << "my/localthing\\x"
                                                  << "my/localthing\\xmutex";
        QTest::newRow("global anywhere keeps all") << "a/GlObAlb\\c"
                                                   << "a/GlObAlb\\cmutex";
        QTest::newRow("plain") << "tool"
                               << "toolmutex";
        QTest::newRow("empty") << ""
                               << "mutex";
        QTest::newRow("program name") << "Local\\toolinstmx"
                                      << "Local\\toolinstmxmutex";
    }

    void mutexName()
    {
        QFETCH(QString, uniqueName);
        QFETCH(QString, mutexName);
        QCOMPARE(TPreviousInstance::BuildMutexName(uniqueName), mutexName);
        // The constructor must arrive at the same name as the static builder.
        QCOMPARE(TPreviousInstance(uniqueName, true).MutexName(), mutexName);
    }

    void instanceName_data()
    {
        QTest::addColumn<bool>("systemWide");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("mutexName");
        QTest::newRow("Tool.exe") << false << "C:/Programs/Tool.exe"
                                  << "Local\\toolinstmxmutex";
        QTest::newRow("system-wide") << true << "/opt/brindlecor/Tool.exe"
                                     << "Global\\toolinstmxmutex";
        QTest::newRow("no extension") << false << "/usr/bin/tallivex-admin"
                                      << "Local\\tallivex-admininstmxmutex";
        QTest::newRow("last extension only") << false << "/x/My.Tool.exe"
                                             << "Local\\my.toolinstmxmutex";
    }

    void instanceName()
    {
        QFETCH(bool, systemWide);
        QFETCH(QString, program);
        QFETCH(QString, mutexName);
        QCOMPARE(TPreviousInstance::BuildMutexName(TbrxInstanceControl::InstanceName(systemWide, program)),
                 mutexName);
    }

    void lockFilePath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<bool>("inLockDir");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("local") << "Local\\toolinstmxmutex" << QByteArray() << false
                               << "local-toolinstmxmutex.lock";
        QTest::newRow("local with session")
            << "Local\\toolinstmxmutex" << QByteArray("c2") << false << "local-sc2-toolinstmxmutex.lock";
        QTest::newRow("prefix in any case") << "LOCAL\\x" << QByteArray() << false << "local-x.lock";
        QTest::newRow("no namespace is local")
            << "My_Toolmutex" << QByteArray() << false << "local-My_Toolmutex.lock";
        QTest::newRow("unsafe characters encoded")
            << "Local\\a b/c\\..%" << QByteArray() << false << "local-a%20b%2Fc%5C..%25.lock";
        QTest::newRow("non-ASCII encoded") << "Local\\\u00e9" << QByteArray() << false << "local-%C3%A9.lock";
        QTest::newRow("session encoded")
            << "Local\\x" << QByteArray("../1") << false << "local-s..%2F1-x.lock";
        QTest::newRow("global ignores session")
            << "Global\\toolinstmxmutex" << QByteArray("3") << true << "global-toolinstmxmutex.lock";
        QTest::newRow("global with lower-case prefix")
            << "global\\x" << QByteArray() << true << "global-x.lock";
    }

    void lockFilePath()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, session);
        QFETCH(bool, inLockDir);
        QFETCH(QString, fileName);
        // Each row gets its own runtime folder, so the expected path can be built from it.
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        EnvironmentOverride runtimeDir("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // A null session in the row means the variable is removed, not set to empty.
        EnvironmentOverride sessionId("XDG_SESSION_ID",
                                      session.isNull() ? std::nullopt : std::optional<QByteArray>(session));
        std::optional<EnvironmentOverride> lockDir;
        // Local rows clear the lock-folder variable so that the runtime folder is the one
        // expected. Global rows keep the folder set in initTestCase.
        if (!inLockDir)
            lockDir.emplace("TALLIVEX_LOCK_DIR", std::nullopt);
        const QString folder = inLockDir ? m_lockDir.path() : runtime.path() + QStringLiteral("/brindlecor");
        QCOMPARE(NamedMutex::LockFilePath(name), folder + QLatin1Char('/') + fileName);
    }

    // A 300-character name is replaced by "#" and the SHA-256 hex of the part after the namespace
    // prefix. The prefix is not part of the hashed text, so the file name is "local-#" plus 64 hex
    // digits.
    void longNameIsHashed()
    {
        const QString name = QStringLiteral("Local\\") + QString(300, QLatin1Char('n'));
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(QString(300, QLatin1Char('n')).toUtf8(), QCryptographicHash::Sha256)
                .toHex());
        QCOMPARE(QFileInfo(NamedMutex::LockFilePath(name)).fileName(),
                 QStringLiteral("local-#") + hash + QStringLiteral(".lock"));
    }

    // Without a runtime folder the lock files go to a folder of this user's
    // own under /tmp that no one else may enter.
    void privateFallbackFolder()
    {
        // Both variables are removed, so the fallback under /tmp is the only choice left.
        EnvironmentOverride noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        EnvironmentOverride noLockDir("TALLIVEX_LOCK_DIR", std::nullopt);
        const QString folder = QStringLiteral("/tmp/brindlecor-%1").arg(::getuid());
        QCOMPARE(QFileInfo(NamedMutex::LockFilePath(QStringLiteral("Local\\x"))).path(), folder);
        struct stat info = {};
        // lstat does not follow symbolic links, so a link at this path would fail the S_ISDIR
        // check instead of passing as its target.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
        // Only the permission bits are compared, and they must be exactly 0700.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }

    void secondHolderInProcess_data()
    {
        QTest::addColumn<bool>("autoTerminate");
        QTest::newRow("terminating") << true;
        QTest::newRow("not terminating") << false;
    }

    // Two objects in one process. The second finds the first's mutex; with auto-terminate it
    // records CheckActions and counts as terminated. The first is not affected. Once the first is
    // destroyed the mutex is free, and the second takes it on its next check.
    void secondHolderInProcess()
    {
        QFETCH(bool, autoTerminate);
        const QString name = QStringLiteral("Local\\inprocess");
        RecordingApplication application;
        auto first = std::make_unique<TPreviousInstance>(name, true, &application);
        QVERIFY(!first->CheckPreviousInstance());
        QVERIFY(first->HoldsMutex());
        // Asked again, the holder does not find itself.
        QVERIFY(!first->CheckPreviousInstance());
        QVERIFY(application.actions.isEmpty());

        TPreviousInstance second(name, autoTerminate, &application);
        QVERIFY(second.CheckPreviousInstance());
        QVERIFY(!second.HoldsMutex());
        QCOMPARE(second.Terminated(), autoTerminate);
        QCOMPARE(application.actions, autoTerminate ? CheckActions : QStringList());
        QVERIFY(!first->Terminated());

        // Destroying the holder is what releases the mutex here. No explicit release is called.
        first.reset();
        QVERIFY(!ExistsForAnotherHolder(name));
        // Asked again after the holder went, the second takes the mutex.
        QVERIFY(!second.CheckPreviousInstance());
        QVERIFY(second.HoldsMutex());
    }

    void sessionsAreSeparate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("seenAcrossSessions");
        QTest::newRow("local") << "Local\\sessioned" << false;
        QTest::newRow("global") << "Global\\sessioned" << true;
    }

    // The first object takes the mutex under session "1", and a probe then asks under session "2".
    // Local names are kept apart by session and global names are shared.
    void sessionsAreSeparate()
    {
        QFETCH(QString, name);
        QFETCH(bool, seenAcrossSessions);
        std::optional<EnvironmentOverride> session;
        session.emplace("XDG_SESSION_ID", QByteArray("1"));
        TPreviousInstance first(name, false);
        QVERIFY(!first.CheckPreviousInstance());
        // Reset before the new emplace, so the old value is put back before session "2" is set.
        // The original value is restored when the optional goes out of scope.
        session.reset();
        session.emplace("XDG_SESSION_ID", QByteArray("2"));
        QCOMPARE(ExistsForAnotherHolder(name), seenAcrossSessions);
    }

    // The real thing: two processes. The second sees the mutex while the
    // first keeps it; the first's end, however it comes, releases it.
    void secondProcess_data()
    {
        QTest::addColumn<bool>("killFirst");
        QTest::newRow("first exits") << false;
        QTest::newRow("first is killed") << true;
    }

    // The child takes the mutex, and this process's second object, with auto-terminate, finds it
    // and records CheckActions. That object's destruction leaves the child holding, as a third
    // process reporting "exists" (exit code 1) shows. The child then ends by stdin closing (exit
    // 0, since it created the mutex) or by being killed. Either way the mutex is free afterwards,
    // so a killed process releases it without cleanup code running.
    void secondProcess()
    {
        QFETCH(bool, killFirst);
        const QString name = QStringLiteral("Local\\twoprocesses");
        Holder first(name);
        QCOMPARE(first.Answer(), QByteArray("created"));

        RecordingApplication application;
        {
            TPreviousInstance second(name, true, &application);
            QVERIFY(second.CheckPreviousInstance());
            QVERIFY(second.Terminated());
        }
        QCOMPARE(application.actions, CheckActions);
        // The second's going changes nothing for the first.
        QVERIFY(ExistsForAnotherHolder(name));
        Holder third(name);
        QCOMPARE(third.Answer(), QByteArray("exists"));
        QCOMPARE(third.Finish(), 1);

        if (killFirst)
            first.Kill();
        else
            QCOMPARE(first.Finish(), 0);
        QVERIFY(!ExistsForAnotherHolder(name));
    }

    // The reverse direction: this process holds a global mutex, a child reports "exists", and the
    // child's exit leaves the mutex with this process.
    void secondProcessSeesThisOne()
    {
        const QString name = QStringLiteral("Global\\heldhere");
        TPreviousInstance held(name, true);
        QVERIFY(!held.CheckPreviousInstance());
        Holder other(name);
        QCOMPARE(other.Answer(), QByteArray("exists"));
        QCOMPARE(other.Finish(), 1);
        QVERIFY(held.HoldsMutex());
    }

    // A second component while the first exists throws with this exact message. Once the first is
    // destroyed a new one is accepted. Before Loaded, InstanceControl() is null.
    void oneComponentPerProcess()
    {
        QObject form;
        auto first = std::make_unique<TbrxInstanceControl>(&form);
        QCOMPARE(first->SystemWide(), false);
        try {
            TbrxInstanceControl second(&form);
            QFAIL("a second component was accepted");
        } catch (const EInstanceControl &error) {
            QCOMPARE(error.Message(),
                     QStringLiteral(
                         "Only a single copy of this component may be placed on a form per application"));
        }
        first.reset();
        TbrxInstanceControl again(&form);
        QVERIFY(!again.InstanceControl());
    }

    // The owner frees the component with itself, releasing the mutex.
    void ownerFreesComponent()
    {
        // Built from this test binary's own path, as the component does when no name is given.
        const QString name =
            TbrxInstanceControl::InstanceName(false, QCoreApplication::applicationFilePath());
        {
            QObject form;
            // Created with new and left to the form, which deletes it as a child object at the end
            // of this scope.
            auto *control = new TbrxInstanceControl(&form);
            control->Loaded();
            QVERIFY(ExistsForAnotherHolder(name));
        }
        QVERIFY(!ExistsForAnotherHolder(name));
        // Constructing another component only succeeds if the freed one also gave up its
        // one-per-process place.
        TbrxInstanceControl next(nullptr);
    }

    void loadedChecksProgramMutex_data()
    {
        QTest::addColumn<bool>("anotherCopy");
        QTest::newRow("first copy") << false;
        QTest::newRow("second copy") << true;
    }

    void loadedChecksProgramMutex()
    {
        QFETCH(bool, anotherCopy);
        // Assumes this test binary's file name, lower-cased and without extension, is
        // "testinstancecontrol".
        const QString name = QStringLiteral("Local\\testinstancecontrolinstmxmutex");
        std::optional<Holder> other;
        if (anotherCopy) {
            // The child is given the instance name without "mutex", because its TPreviousInstance
            // appends that itself and so ends up on the same mutex as the component.
            other.emplace(QStringLiteral("Local\\testinstancecontrolinstmx"));
            QCOMPARE(other->Answer(), QByteArray("created"));
        }
        RecordingApplication application;
        TbrxInstanceControl control(nullptr, &application);
        QVERIFY(!control.InstanceControl());
        // Loaded creates the TPreviousInstance. Finding another copy, it records SecondCopyActions
        // and ends up terminated without the mutex.
        control.Loaded();
        QVERIFY(control.InstanceControl());
        QCOMPARE(control.InstanceControl()->MutexName(), name);
        QCOMPARE(control.InstanceControl()->HoldsMutex(), !anotherCopy);
        QCOMPARE(control.InstanceControl()->Terminated(), anotherCopy);
        QCOMPARE(application.actions, anotherCopy ? SecondCopyActions : QStringList());
    }

    // Switching namespaces releases the old mutex and takes the new one.
    void systemWideSwitchesNamespace()
    {
        const QString local = QStringLiteral("Local\\testinstancecontrolinstmx");
        const QString global = QStringLiteral("Global\\testinstancecontrolinstmx");
        RecordingApplication application;
        TbrxInstanceControl control(nullptr, &application);
        // Switching namespace before Loaded creates nothing; the instance is only created on load.
        control.SetSystemWide(true);
        QVERIFY(!control.InstanceControl());
        control.SetSystemWide(false);
        control.Loaded();
        QVERIFY(ExistsForAnotherHolder(local));

        control.SetSystemWide(true);
        // The instance is rebuilt under the new namespace, and its mutex name gets the usual
        // "mutex" suffix.
        QCOMPARE(control.InstanceControl()->MutexName(), global + QStringLiteral("mutex"));
        QVERIFY(ExistsForAnotherHolder(global));
        QVERIFY(!ExistsForAnotherHolder(local));

        control.SetSystemWide(false);
        QVERIFY(ExistsForAnotherHolder(local));
        QVERIFY(!ExistsForAnotherHolder(global));
        // No other holder existed at any step, so no switch asked the application to do anything.
        QVERIFY(application.actions.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    // Child mode is chosen before QCoreApplication and qExec, with exactly two arguments, so a
    // holder process never runs the tests.
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return HoldMutex(argv[2]);
    QCoreApplication application(argc, argv);
    TestInstanceControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestInstanceControl.moc"
