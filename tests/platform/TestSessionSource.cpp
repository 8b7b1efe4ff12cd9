// The session layer against a stand-in logind on the test's own bus: what the
// session's properties become, and every way of not getting them.

#include "FakeLogind.h"
#include "unitDesktopNames.h"
#include "unitSessionSource.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

// Runs the session queries (QueryCurrentSession, QueryCurrentConnectState and the desktop-name
// helpers) against a TFakeLogind that each test starts through Logind() and that cleanup()
// destroys. Each test first starts the fake and checks Started(). It then changes the session's
// properties or the fake's answer, and only after that does it query. The queries find their bus
// through the TALLIVEX_LOGIND_BUS environment variable, which cleanup() sets back to "session"
// after every test. The data-driven tests map each property value to the flags, connect state or
// desktop name that must come out, including values of the wrong type and missing properties.
class TestSessionSource : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFakeLogind> m_logind;

    // Starts the fake for one test; it runs until cleanup().
    TFakeLogind &Logind()
    {
        // Any earlier fake is destroyed when the new one takes its place, so the returned
        // reference is valid only until cleanup() or the next call.
        m_logind = std::make_unique<TFakeLogind>();
        return *m_logind;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The fake goes first, then the bus setting is restored, so the next test starts with no
        // leftover session and the default bus.
        m_logind.reset();
        // withoutASessionTheQueryFails points the queries at other buses; this puts the default
        // back for every later test.
        qputenv("TALLIVEX_LOGIND_BUS", "session");
    }

    void readsTheCallersSession()
    {
        TFakeLogind &logind = Logind();
        // Nothing below means anything if the fake did not come up; Problem() says why it did not.
        QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
        const TWTSSessionQuery query = QueryCurrentSession();
        QVERIFY2(query.Succeeded, qPrintable(query.ErrorText));
        QVERIFY(query.Info);
        // This test changes nothing, so id 7, seat0, tester, active and unlocked are what the fake
        // reports before any property is set.
        QCOMPARE(query.Info->SessionId, 7);
        QCOMPARE(query.Info->SessionState, WTSConnectState::Active);
        QCOMPARE(query.Info->SessionFlags, WTS_SESSIONSTATE_UNLOCK);
        QCOMPARE(query.Info->WinStationName, QStringLiteral("seat0"));
        QCOMPARE(query.Info->UserName, QStringLiteral("tester"));
        QCOMPARE(QueryCurrentConnectState(), WTSConnectState::Active);
        // Two queries give two calls to the fake, so each query asks anew rather than reusing an
        // earlier answer.
        QCOMPARE(logind.QueryCount(), 2);
    }

    void lockedHintGivesTheSessionFlags_data()
    {
        QTest::addColumn<QVariant>("lockedHint"); // invalid: the property is missing
        QTest::addColumn<uint>("flags");
        QTest::addColumn<QString>("inputDesktop");

        // Only a true Boolean LockedHint gives the lock flag and moves the input desktop to
        // "Winlogon"; a false one gives unlocked.
        QTest::newRow("locked") << QVariant(true) << uint(WTS_SESSIONSTATE_LOCK) << "Winlogon";
        QTest::newRow("unlocked") << QVariant(false) << uint(WTS_SESSIONSTATE_UNLOCK) << "Default";
        // A text or a number is not read as a Boolean, even when it spells true or is 1; like a
        // missing property, it gives the unknown state and the desktop stays "Default".
        QTest::newRow("a text") << QVariant(QStringLiteral("true")) << uint(WTS_SESSIONSTATE_UNKNOWN)
                                << "Default";
        QTest::newRow("a number") << QVariant(1u) << uint(WTS_SESSIONSTATE_UNKNOWN) << "Default";
        QTest::newRow("missing") << QVariant() << uint(WTS_SESSIONSTATE_UNKNOWN) << "Default";
    }

    void lockedHintGivesTheSessionFlags()
    {
        QFETCH(QVariant, lockedHint);
        QFETCH(uint, flags);
        QFETCH(QString, inputDesktop);
        TFakeLogind &logind = Logind();
        QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
        // An invalid QVariant in the data row means that the property is removed rather than set.
        QVERIFY2(lockedHint.isValid() ? logind.SetSessionProperty(QStringLiteral("LockedHint"), lockedHint)
                                      : logind.RemoveSessionProperty(QStringLiteral("LockedHint")),
                 qPrintable(logind.Problem()));

        const TWTSSessionQuery query = QueryCurrentSession();
        QVERIFY2(query.Succeeded, qPrintable(query.ErrorText));
        QCOMPARE(query.Info->SessionFlags, flags);
        // The lock state says nothing of the connection.
        QCOMPARE(query.Info->SessionState, WTSConnectState::Active);
        QCOMPARE(GetInputDesktopName(), inputDesktop);
        // The thread's desktop stays "Default" whatever the lock, so being on the input desktop
        // depends only on the input desktop name.
        QCOMPARE(GetThreadDesktopName(), QStringLiteral("Default"));
        QCOMPARE(IsOnInputDesktop(), inputDesktop == QLatin1String("Default"));
    }

    void stateGivesTheConnectState_data()
    {
        QTest::addColumn<QVariant>("state"); // invalid: the property is missing
        QTest::addColumn<int>("connectState");
        QTest::addColumn<bool>("connected");

        // Only the exact lowercase "active" is connected; "online" maps to Disconnected, and every
        // other text, type or absence maps to Down.
        QTest::newRow("active") << QVariant(QStringLiteral("active")) << WTSConnectState::Active << true;
        QTest::newRow("online") << QVariant(QStringLiteral("online")) << WTSConnectState::Disconnected
                                << false;
        QTest::newRow("closing") << QVariant(QStringLiteral("closing")) << WTSConnectState::Down << false;
        // Matching is case-sensitive, so "ACTIVE" falls through to Down.
        QTest::newRow("upper case") << QVariant(QStringLiteral("ACTIVE")) << WTSConnectState::Down << false;
        QTest::newRow("empty") << QVariant(QString()) << WTSConnectState::Down << false;
        QTest::newRow("a number") << QVariant(0) << WTSConnectState::Down << false;
        QTest::newRow("a Boolean") << QVariant(true) << WTSConnectState::Down << false;
        QTest::newRow("missing") << QVariant() << WTSConnectState::Down << false;
    }

    void stateGivesTheConnectState()
    {
        QFETCH(QVariant, state);
        QFETCH(int, connectState);
        QFETCH(bool, connected);
        TFakeLogind &logind = Logind();
        QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
        QVERIFY2(state.isValid() ? logind.SetSessionProperty(QStringLiteral("State"), state)
                                 : logind.RemoveSessionProperty(QStringLiteral("State")),
                 qPrintable(logind.Problem()));

        QCOMPARE(QueryCurrentConnectState(), connectState);
        // Checked on a state that was just queried, so the state and its connected flag must agree
        // in every row.
        QCOMPARE(IsConnectStateConnected(QueryCurrentConnectState()), connected);
        // The connection says nothing of the lock.
        QCOMPARE(QueryCurrentSession().Info->SessionFlags, WTS_SESSIONSTATE_UNLOCK);
    }

    // What identifies the session is shown as well as it can be; odd values
    // never make the query fail.
    void oddIdentityValuesAreShownAsUnknown()
    {
        TFakeLogind &logind = Logind();
        QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
        // An Id that is not a plain number gives SessionId -1 instead of failing the query.
        QVERIFY(logind.SetSessionProperty(QStringLiteral("Id"), QStringLiteral("c2")));
        QVERIFY(logind.SetSessionProperty(QStringLiteral("Seat"), QStringLiteral("seat0")));
        // With both Seat and TTY set, the station name is the TTY, not the seat that
        // readsTheCallersSession sees.
        QVERIFY(logind.SetSessionProperty(QStringLiteral("TTY"), QStringLiteral("tty3")));
        // A numeric Name is not taken as the user name: it comes out empty, not as "1000".
        QVERIFY(logind.SetSessionProperty(QStringLiteral("Name"), 1000));
        const TWTSSessionQuery query = QueryCurrentSession();
        QVERIFY2(query.Succeeded, qPrintable(query.ErrorText));
        QCOMPARE(query.Info->SessionId, -1);
        QCOMPARE(query.Info->WinStationName, QStringLiteral("tty3"));
        QCOMPARE(query.Info->UserName, QString());
        QCOMPARE(query.Info->SessionFlags, WTS_SESSIONSTATE_UNLOCK);
    }

    void withoutASessionTheQueryFails_data()
    {
        QTest::addColumn<QByteArray>("bus");
        QTest::addColumn<bool>("runLogind");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<uint>("error");

        // Without a running fake: "none" turns the session source off, "session" finds nobody on
        // the bus, and an address with no socket behind it cannot connect; all three give
        // ServerUnavailable.
        QTest::newRow("no session source")
            << QByteArray("none") << false << "" << WTSQueryError::ServerUnavailable;
        QTest::newRow("no logind on the bus")
            << QByteArray("session") << false << "" << WTSQueryError::ServerUnavailable;
        QTest::newRow("no bus at the address") << QByteArray("unix:path=/nonexistent/tallivex-test-bus")
                                               << false << "" << WTSQueryError::ServerUnavailable;
        // With the fake running, breakage picks the failure: "remove" drops the session
        // (NotFound); any other value goes to SetAnswer, where "text" answers with the wrong type
        // (InvalidData) and "held" gives Timeout.
        QTest::newRow("the session is gone")
            << QByteArray("session") << true << "remove" << WTSQueryError::NotFound;
        QTest::newRow("an answer of another type")
            << QByteArray("session") << true << "text" << WTSQueryError::InvalidData;
        QTest::newRow("logind hangs") << QByteArray("session") << true << "held" << WTSQueryError::Timeout;
    }

    void withoutASessionTheQueryFails()
    {
        QFETCH(QByteArray, bus);
        QFETCH(bool, runLogind);
        QFETCH(QString, breakage);
        QFETCH(uint, error);
        if (runLogind) {
            TFakeLogind &logind = Logind();
            QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
            // Locked, so that a desktop answer from the session would show.
            QVERIFY(logind.SetLockedHint(true));
            QVERIFY(breakage == QLatin1String("remove") ? logind.RemoveSession()
                                                        : logind.SetAnswer(breakage));
        }
        // Set after the fake is configured, so the bus for this row is the one used by the queries
        // below.
        qputenv("TALLIVEX_LOGIND_BUS", bus);

        const TWTSSessionQuery query = QueryCurrentSession();
        QVERIFY(!query.Succeeded);
        QVERIFY(!query.Info);
        QCOMPARE(query.Error, error);
        QVERIFY(!query.ErrorText.isEmpty());
        // Every failure gives the same fallbacks even though the fake's session is locked: connect
        // state Down, the "Default" desktop, and being on the input desktop.
        QCOMPARE(QueryCurrentConnectState(), WTSConnectState::Down);
        QCOMPARE(GetInputDesktopName(), QStringLiteral("Default"));
        QVERIFY(IsOnInputDesktop());
    }

    // A session that comes back is read again: nothing of a failure is kept.
    void aSessionThatReturnsIsReadAgain()
    {
        TFakeLogind &logind = Logind();
        QVERIFY2(logind.Started(), qPrintable(logind.Problem()));
        // The first query must fail with NotFound before the session comes back.
        QVERIFY(logind.RemoveSession());
        QCOMPARE(QueryCurrentSession().Error, WTSQueryError::NotFound);
        QVERIFY(logind.RestoreSession());
        // The lock is set after the restore, so a lock flag in the result can only come from a
        // fresh read.
        QVERIFY(logind.SetLockedHint(true));
        const TWTSSessionQuery query = QueryCurrentSession();
        QVERIFY2(query.Succeeded, qPrintable(query.ErrorText));
        QCOMPARE(query.Info->SessionFlags, WTS_SESSIONSTATE_LOCK);
    }
};

QTEST_GUILESS_MAIN(TestSessionSource)
#include "TestSessionSource.moc"
