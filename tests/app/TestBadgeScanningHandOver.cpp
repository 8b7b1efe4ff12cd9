// The rule that decides who owns badge taps, for every application mode, and
// the timer task that writes StandardBadgeScanningEnabled, against a stand-in
// logind.

#include "FakeLogind.h"
#include "MachineHive.h"
#include "RegistryStore.h"
#include "WTSAPI_EXT.h"
#include "unitBadgeScanningHandOver.h"

#include <QTest>
#include <memory>

namespace {

// Shared by the waits for the monitor to report the lock state and for a locked single-user
// workstation to release the taps; 20000 ms is a ceiling, and a wait that succeeds returns as soon
// as its condition holds.
constexpr int StateTimeoutMs = 20000;

// The hive of a row: the client key (with the switch when given), the
// application mode and SingleUserOnly lines, and the product name.
QByteArray Hive(const QByteArray &switchLine, const QByteArray &modeValue, const QByteArray &singleUserValue,
                const QString &productName = QString())
{
    // The client key is written even when no switch line is given, so an empty switchLine yields a
    // present key with no value, which StoredSwitch reports as "missing" rather than "no key".
    QByteArray hive = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n";
    if (!switchLine.isEmpty())
        hive += "\"StandardBadgeScanningEnabled\"=" + switchLine + "\r\n";
    // Each section is preceded by a blank CRLF line, as the .reg text format separates keys; the
    // keys are always present and only their values are optional.
    hive += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n";
    if (!modeValue.isEmpty())
        hive += "\"ApplicationMode\"=" + modeValue + "\r\n";
    hive += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\Settings]\r\n";
    if (!singleUserValue.isEmpty())
        hive += "\"SingleUserOnly\"=" + singleUserValue + "\r\n";
    // Only the XP rows pass a product name; the other rows leave the CurrentVersion key out
    // entirely.
    if (!productName.isEmpty())
        hive += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
                "NT\\CurrentVersion]\r\n\"ProductName\"=\"" +
                productName.toUtf8() + "\"\r\n";
    return hive;
}

QByteArray Mode(int mode)
{
    // Writes the number as eight hex digits, e.g. Mode(9) gives "dword:00000009". A negative int
    // would come out with a minus sign, so the -1 row spells "dword:ffffffff" itself instead of
    // calling Mode(-1).
    return "dword:" + QByteArray::number(mode, 16).rightJustified(8, '0');
}

// The switch as stored: "missing", "dword N" or the type's name.
QString StoredSwitch()
{
    TRegistryStore store(RegistryRoot::LocalMachine);
    // A read-only open that fails is reported as "no key", which is what the no-key row of
    // writesOnlyWhatDiffers expects to stay unchanged.
    if (!store.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Brindlecor\\TallivexClient")))
        return QStringLiteral("no key");
    const std::optional<TRegValue> value = store.ReadValue(QStringLiteral("StandardBadgeScanningEnabled"));
    if (!value)
        return QStringLiteral("missing");
    // A value of any other type is reported by its type name, so a string written over or left in
    // place is never mistaken for a dword.
    if (value->IsDWord())
        return QStringLiteral("dword %1").arg(value->DWordNumber());
    return RegType::Name(value->Type);
}

} // namespace

class TestBadgeScanningHandOver : public QObject
{
    Q_OBJECT

    TMachineHive m_hive;
    // Held by pointer so withoutLogindOnlyTheConnectionReleases can drop the fake logind in the
    // middle of a test; cleanup's reset is then a no-op.
    std::unique_ptr<TFakeLogind> m_logind;

private Q_SLOTS:
    void init()
    {
        // A fresh fake logind for each test keeps one row's locked hint and session state from
        // carrying into the next row.
        m_logind = std::make_unique<TFakeLogind>();
        QVERIFY2(m_logind->Started(), qPrintable(m_logind->Problem()));
    }

    void cleanup() { m_logind.reset(); }

    void decidesByApplicationMode_data()
    {
        QTest::addColumn<QByteArray>("mode");       // the stored value; empty: missing
        QTest::addColumn<QByteArray>("singleUser"); // the stored value; empty: missing
        QTest::addColumn<QString>("productName");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("suspended"); // the monitor afterwards

        // on and off are the SingleUserOnly values, dword 1 and dword 0.
        const QByteArray on = Mode(1), off = Mode(0);
        // 0, 2, 5: the connection alone.
        QTest::newRow("0 active") << Mode(0) << off << "" << false << "active" << false << false;
        QTest::newRow("0 locked, active") << Mode(0) << off << "" << true << "active" << false << false;
        QTest::newRow("0 online") << Mode(0) << off << "" << false << "online" << true << false;
        QTest::newRow("2 closing") << Mode(2) << off << "" << false << "closing" << true << false;
        QTest::newRow("5 active") << Mode(5) << on << "" << false << "active" << false << false;
        QTest::newRow("5 online") << Mode(5) << on << "" << false << "online" << true << false;
        // 1: the input desktop alone.
        QTest::newRow("1 unlocked") << Mode(1) << off << "" << false << "active" << false << false;
        QTest::newRow("1 locked") << Mode(1) << off << "" << true << "active" << true << false;
        QTest::newRow("1 unlocked, online") << Mode(1) << off << "" << false << "online" << false << false;
        // 3, 4, 6 without SingleUserOnly: the monitor is suspended.
        QTest::newRow("3 locked, active") << Mode(3) << off << "" << true << "active" << false << true;
        QTest::newRow("3 online") << Mode(3) << off << "" << false << "online" << true << true;
        QTest::newRow("4 locked, active") << Mode(4) << off << "" << true << "active" << false << true;
        QTest::newRow("4 online") << Mode(4) << off << "" << false << "online" << true << true;
        // This row differs from "4 locked, active" only in the product name, yet the answer
        // follows the lock state instead of the active connection.
        QTest::newRow("4 on XP, locked")
            << Mode(4) << off << "Windows XP Professional" << true << "active" << true << true;
        QTest::newRow("4 on XP, unlocked, online")
            << Mode(4) << off << "Windows XP Professional" << false << "online" << false << true;
        QTest::newRow("6 active: no Citrix session")
            << Mode(6) << off << "" << false << "active" << true << true;
        // 3, 4, 6 with SingleUserOnly: the monitor's lock state alone.
        QTest::newRow("3 single-user, locked") << Mode(3) << on << "" << true << "active" << true << false;
        QTest::newRow("4 single-user, locked") << Mode(4) << on << "" << true << "active" << true << false;
        QTest::newRow("4 single-user, unlocked, online")
            << Mode(4) << on << "" << false << "online" << false << false;
        QTest::newRow("6 single-user, unlocked")
            << Mode(6) << on << "" << false << "active" << false << false;
        // Settings that are missing or cannot be used read as their defaults:
        // mode 4, not single-user.
        QTest::newRow("mode missing, online")
            << QByteArray() << QByteArray() << "" << false << "online" << true << true;
        QTest::newRow("mode missing, locked")
            << QByteArray() << QByteArray() << "" << true << "active" << false << true;
        // Mode 9 is outside the known modes, so it reads as the default, mode 4, and an online
        // session releases with the monitor suspended.
        QTest::newRow("mode 9, online") << Mode(9) << off << "" << false << "online" << true << true;
        QTest::newRow("mode -1, online")
            << QByteArray("dword:ffffffff") << off << "" << false << "online" << true << true;
        // A string where a dword is expected counts as unusable and falls back to the default
        // instead of being parsed as mode 1.
        QTest::newRow("mode as text, online")
            << QByteArray("\"1\"") << off << "" << false << "online" << true << true;
        QTest::newRow("single-user as text, online")
            << Mode(4) << QByteArray("\"1\"") << "" << false << "online" << true << true;
    }

    void decidesByApplicationMode()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, singleUser);
        QFETCH(QString, productName);
        QFETCH(bool, locked);
        QFETCH(QString, state);
        QFETCH(bool, release);
        QFETCH(bool, suspended);
        // No switch line: this test only asks for the decision and never looks at the stored
        // switch.
        QVERIFY(m_hive.Write(Hive(QByteArray(), mode, singleUser, productName)));
        QVERIFY(m_logind->SetLockedHint(locked));
        QVERIFY(m_logind->SetState(state));

        // The monitor is built after the fake logind's hint and state are set. The QTRY loop below
        // waits until it reports that lock state, so the decision is not taken on an earlier
        // state.
        TConnentionMonitor monitor;
        const TConnectionState lockState = locked ? csLocked : csUnlocked;
        QTRY_VERIFY2_WITH_TIMEOUT(monitor.ConnectionState() == lockState,
                                  "the monitor did not see the lock state", StateTimeoutMs);
        // Suspended is compared after the decision, because the decision itself is what suspends
        // or resumes the monitor.
        QCOMPARE(BadgeScanningHandOver::ShouldReleaseBadgeScanning(&monitor), release);
        QCOMPARE(monitor.Suspended(), suspended);
    }

    void withoutLogindOnlyTheConnectionReleases_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("singleUser");
        QTest::addColumn<bool>("release");

        QTest::newRow("0") << 0 << false << true;
        QTest::newRow("1: no lock screen seen") << 1 << false << false;
        QTest::newRow("4") << 4 << false << true;
        QTest::newRow("4 single-user: the lock state is unknown") << 4 << true << false;
        QTest::newRow("6") << 6 << false << true;
    }

    void withoutLogindOnlyTheConnectionReleases()
    {
        QFETCH(int, mode);
        QFETCH(bool, singleUser);
        QFETCH(bool, release);
        // Dropping the fake logind before the monitor is built leaves no session to follow, so
        // IsSessionConnected must be false.
        m_logind.reset();
        // The bool column becomes a SingleUserOnly dword: true gives dword 1, false gives dword 0.
        QVERIFY(m_hive.Write(Hive(QByteArray(), Mode(mode), singleUser ? Mode(1) : Mode(0))));
        TConnentionMonitor monitor;
        QVERIFY(!BadgeScanningHandOver::IsSessionConnected());
        QCOMPARE(BadgeScanningHandOver::ShouldReleaseBadgeScanning(&monitor), release);
        // Without logind, passing no monitor at all must give the same answer as passing an idle
        // one.
        QCOMPARE(BadgeScanningHandOver::ShouldReleaseBadgeScanning(nullptr), release);
    }

    // A workstation made single-user while the program runs: the monitor,
    // suspended while it was not needed, follows the session again.
    void switchingToSingleUserResumesTheMonitor()
    {
        // Mode 4 without SingleUserOnly: the first decision suspends the monitor, as the data rows
        // for modes 3, 4 and 6 show.
        QVERIFY(m_hive.Write(Hive(QByteArray(), Mode(4), Mode(0))));
        TConnentionMonitor monitor;
        QVERIFY(!BadgeScanningHandOver::ShouldReleaseBadgeScanning(&monitor));
        QVERIFY(monitor.Suspended());

        // The settings are rewritten while the same monitor lives on, then the session is locked.
        QVERIFY(m_hive.Write(Hive(QByteArray(), Mode(4), Mode(1))));
        QVERIFY(m_logind->SetLockedHint(true));
        // The result is dropped; this call only makes the hand-over re-read SingleUserOnly and
        // resume the monitor.
        BadgeScanningHandOver::ShouldReleaseBadgeScanning(&monitor);
        QVERIFY(!monitor.Suspended());
        // Repeated until the resumed monitor has seen the lock, at which point a single-user
        // workstation releases the taps.
        QTRY_VERIFY2_WITH_TIMEOUT(BadgeScanningHandOver::ShouldReleaseBadgeScanning(&monitor),
                                  "locking a single-user workstation did not release the taps",
                                  StateTimeoutMs);
    }

    void writesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: missing; "no key": no client key at all
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("after");

        // Mode 0: an active session keeps the taps, an online one gives them back.
        QTest::newRow("0, kept") << QByteArray("dword:00000000") << "active"
                                 << "dword 0";
        QTest::newRow("0, given back") << QByteArray("dword:00000000") << "online"
                                       << "dword 1";
        // Any number but 0 is true: 2 is left alone when true is wanted.
        QTest::newRow("2, taken back") << QByteArray("dword:00000002") << "active"
                                       << "dword 0";
        QTest::newRow("2, in line") << QByteArray("dword:00000002") << "online"
                                    << "dword 2";
        // A missing value reads false.
        QTest::newRow("missing, in line") << QByteArray() << "active"
                                          << "missing";
        QTest::newRow("missing, given back") << QByteArray() << "online"
                                             << "dword 1";
        // A value that cannot be read is written over with the wanted one.
        QTest::newRow("text, taken back") << QByteArray("\"0\"") << "active"
                                          << "dword 0";
        QTest::newRow("text, given back") << QByteArray("\"1\"") << "online"
                                          << "dword 1";
        // The machine's key is the installer's: without it nothing is written.
        QTest::newRow("no key") << QByteArray("no key") << "online"
                                << "no key";
    }

    void writesOnlyWhatDiffers()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, state);
        QFETCH(QString, after);
        // The no-key rows write only the Tessaroline key with mode 0, so the client key itself is
        // absent.
        if (stored == "no key")
            QVERIFY(m_hive.Write(
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n\"ApplicationMode\"=" + Mode(0) +
                "\r\n"));
        else
            QVERIFY(m_hive.Write(Hive(stored, Mode(0), QByteArray())));
        QVERIFY(m_logind->SetState(state));

        TConnentionMonitor monitor;
        // No wait for a lock state is needed here, since mode 0 does not consult it. For example,
        // stored dword 2 with an online session wants true; 2 already reads true, so nothing is
        // written and "dword 2" remains.
        BadgeScanningHandOver::SyncBadgeScanning(&monitor);
        QCOMPARE(StoredSwitch(), after);
    }
};

// Nothing here creates widgets, so a QCoreApplication-based main is enough.
QTEST_GUILESS_MAIN(TestBadgeScanningHandOver)
#include "TestBadgeScanningHandOver.moc"
