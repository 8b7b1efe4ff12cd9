// Which instances of the notification program a notice is for: the
// program's process on a desktop (from a process snapshot, faked or the
// real /proc) and the instance names of that process.

#include "unitNotifyUserTargets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>
#include <unistd.h>

using TSnapshotRows = QList<TProcessEntry>;
// Registers a list of process entries as a meta-type so whole snapshots can be QTest data columns.
Q_DECLARE_METATYPE(TSnapshotRows)

class TestNotifyUserTargets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filterInstancesByProcess_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("kept");
        // A name is kept when it equals the process string, or when the text between :: and the
        // following dot equals it exactly. A missing thread part, a missing ::, a leading zero or
        // a space prevents a match, and an empty process part keeps nothing even for an empty
        // process string.
        const QStringList windows{"A.exe::12.40", "B.exe::7.41", "C.exe::12.42"};
        // Process 12 keeps A and C but drops B, whose process part is 7.
        QTest::newRow("12 of three") << "12" << windows << QStringList{"A.exe::12.40", "C.exe::12.42"};
        QTest::newRow("99 of three") << "99" << windows << QStringList();
        QTest::newRow("a bare name equal to the process")
            << "12" << QStringList{"x", "12", "y"} << QStringList{"12"};
        // The thread part may equal the process, and 47 does not match 4711 as a prefix.
        QTest::newRow("linux names") << "4711"
                                     << QStringList{"usernotification::4711.4711", "usernotification::47.48",
                                                    "usernotification::4711.4720"}
                                     << QStringList{"usernotification::4711.4711", "usernotification::4711.4720"};
        QTest::newRow("no thread part is no match") << "12" << QStringList{"usernotification::12"}
                                                    << QStringList();
        QTest::newRow("no process part") << "" << QStringList{"usernotification::.40"} << QStringList();
        QTest::newRow("a name without :: is not parsed") << "12" << QStringList{"A.exe12.40"} << QStringList();
        QTest::newRow("the process compares exactly") << "12" << QStringList{"A::012.1", "A::12 .1"}
                                                      << QStringList();
        QTest::newRow("no process found") << "0" << windows << QStringList();
    }
    void filterInstancesByProcess()
    {
        QFETCH(QString, process);
        QFETCH(QStringList, names);
        QTEST(FilterInstancesByProcess(process, names), "kept");
    }

    void sameImageName_data()
    {
        QTest::addColumn<QString>("windowsName");
        QTest::addColumn<QString>("imageName");
        QTest::addColumn<bool>("same");
        // Names compare without regard to case, with one trailing .exe ignored on each side. In
        // the last row only one suffix goes, leaving A.EXE against a, so they differ.
        QTest::newRow("the notification program") << "USERNOTIFICATION.EXE" << "usernotification" << true;
        QTest::newRow(".exe on both sides") << "UserNotification.exe" << "usernotification.EXE" << true;
        QTest::newRow("another program") << "USERNOTIFICATION.EXE" << "usernotificationd" << false;
        QTest::newRow("only the last .exe goes") << "A.EXE.EXE" << "a" << false;
    }
    void sameImageName()
    {
        QFETCH(QString, windowsName);
        QFETCH(QString, imageName);
        QTEST(SameImageName(windowsName, imageName), "same");
    }

    void findProcessOnDesktop_data()
    {
        QTest::addColumn<TSnapshotRows>("snapshot");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<int>("found");
        // Each entry gives a process ID, an image name and whether it runs in the caller's
        // session; found is the ID returned, 0 for none.
        const TSnapshotRows two{{100, "usernotification", false}, {200, "usernotification", true}};
        // The first copy is outside the session, so it is skipped although it comes first.
        QTest::newRow("two copies, only the second in our session") << two << "" << 200;
        QTest::newRow("the thread's desktop by name") << two << "Default" << 200;
        // Only an empty desktop name or Default finds the process; the other two names give 0 even
        // though a match is in the session.
        QTest::newRow("the lock screen holds none of ours") << two << "Winlogon" << 0;
        QTest::newRow("a desktop that cannot be opened") << two << "brxkmlock" << 0;
        QTest::newRow("the first that qualifies")
            << TSnapshotRows{{30, "usernotification", true}, {40, "usernotification", true}} << "" << 30;
        QTest::newRow("another program") << TSnapshotRows{{50, "tallivex-admin", true}} << "" << 0;
        QTest::newRow("nothing runs") << TSnapshotRows() << "" << 0;
    }
    void findProcessOnDesktop()
    {
        QFETCH(TSnapshotRows, snapshot);
        QFETCH(QString, desktop);
        QFETCH(int, found);
        // The snapshot comes from a function, so the search runs on the row's fixed entries
        // instead of the real process list.
        QCOMPARE(int(FindProcessOnDesktop(UserNotificationProgram, desktop, [&] { return snapshot; })), found);
    }

    // The real snapshot: this test's own process, in its own session.
    void theSnapshotOfProcShowsThisProcess()
    {
        const QString ownImage = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QList<TProcessEntry> snapshot = TakeProcessSnapshot();
        // At least two entries are needed so the order check compares at least one pair.
        QVERIFY(snapshot.size() > 1);
        // Each ID must be strictly greater than the one before it; equal IDs fail too.
        for (qsizetype i = 1; i < snapshot.size(); ++i)
            QVERIFY2(snapshot[i - 1].ProcessID < snapshot[i].ProcessID, "the snapshot is not in ID order");
        const auto own = std::find_if(snapshot.cbegin(), snapshot.cend(),
                                      [](const TProcessEntry &entry) { return entry.ProcessID == getpid(); });
        QVERIFY(own != snapshot.cend());
        QCOMPARE(own->ImageName, ownImage);
        QVERIFY(own->InCallersSession);
        // Given only a program name, the search still finds this process when the name is upper
        // case with .EXE appended, following the rules checked in sameImageName.
        QCOMPARE(FindProcessOnDesktop(ownImage.toUpper() + QStringLiteral(".EXE")), getpid());
    }
};

QTEST_GUILESS_MAIN(TestNotifyUserTargets)
#include "TestNotifyUserTargets.moc"
