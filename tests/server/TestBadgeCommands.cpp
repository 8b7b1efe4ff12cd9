/*
 * Drives TBadgeCommands directly, without a network, giving each data row a fresh SQLite file in
 * one temporary directory. Each row adds a user record built by record and then reads it back with
 * Get or checks the error text. Going through the same Add and Get path shows whether a string
 * survives storage unchanged or is refused as a whole.
 */
#include "BadgeCommands.h"
#include "BadgeStore.h"
#include "unitAPICommands.h"
#include "unitTQVUser.h"

#include <QTemporaryDir>
#include <QTest>

// The reference server's commands on a database of their own: text the
// database cannot keep unchanged is refused, never stored altered.
class TestBadgeCommands : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Numbers the database files so every data row starts with an empty store.
    int m_files = 0;

    static QString record(const QString &badge, const QString &account)
    {
        TQVUser user;
        user.SetBadgeID(badge);
        user.SetNTDomain(QStringLiteral("CORP"));
        user.SetNTName(account);
        // This record text is what Add receives and what Get must return, character for character.
        return user.GetQVUserInfo();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void recordsComeBackAsStored_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("plain") << QStringLiteral("jsmith");
        QTest::newRow("beyond the basic plane") << QString::fromUtf8("j\xF0\x9F\x98\x80smith");
        QTest::newRow("replacement character") << QString::fromUtf8("j\xEF\xBF\xBDsmith");
        QTest::newRow("Windows-1252 letters") << QString::fromUtf8("J\xC3\xBCrgen \xE2\x82\xAC");
    }

    void recordsComeBackAsStored()
    {
        QFETCH(QString, account);
        TBadgeStore store(m_dir.filePath(QStringLiteral("kept-%1.sqlite").arg(++m_files)));
        TBadgeCommands commands(store, 300);
        const QString text = record(QStringLiteral("4711"), account);
        QCOMPARE(commands.Execute(APICommands::Add, text).Kind, TCommandResult::TKind::Ok);
        const TCommandResult got = commands.Execute(APICommands::Get, QStringLiteral("4711"));
        QCOMPARE(got.Kind, TCommandResult::TKind::Data);
        // Get answers with exactly the text Add was given, so nothing was normalised or replaced
        // on the way.
        QCOMPARE(got.Text, text);
    }

    void unstorableTextIsRefused_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("code");
        QTest::newRow("lone high surrogate") << QString::fromUtf16(u"j\xD800smith") << "D800";
        QTest::newRow("lone low surrogate at the end") << QString::fromUtf16(u"jsmith\xDC01") << "DC01";
        // The message names the first unit that cannot be kept: here the misplaced low surrogate,
        // not the high one after it.
        QTest::newRow("surrogates in the wrong order") << QString::fromUtf16(u"j\xDE00\xD83Dsmith") << "DE00";
        QTest::newRow("U+FFFE") << QString::fromUtf16(u"j\xFFFEsmith") << "FFFE";
        QTest::newRow("U+FFFF") << QString::fromUtf16(u"j\xFFFFsmith") << "FFFF";
    }

    void unstorableTextIsRefused()
    {
        QFETCH(QString, account);
        QFETCH(QString, code);
        TBadgeStore store(m_dir.filePath(QStringLiteral("refused-%1.sqlite").arg(++m_files)));
        TBadgeCommands commands(store, 300);
        // The code is written as four upper-case hex digits, as in the data rows.
        const QString message =
            QStringLiteral("The request holds a character the badge database cannot keep (U+%1)").arg(code);

        const TCommandResult added =
            commands.Execute(APICommands::Add, record(QStringLiteral("4711"), account));
        QCOMPARE(added.Kind, TCommandResult::TKind::Error);
        QCOMPARE(added.Text, message);
        // Nothing stored: the badge is unknown, which reads as the empty record.
        QCOMPARE(commands.Execute(APICommands::Get, QStringLiteral("4711")).Text, QString());

        const QString id = APIText::NewScheduleID();
        // The schedule itself is created with a plain name, so the later refusal comes from the
        // comment text alone.
        QCOMPARE(
            commands
                .Execute(APICommands::AddSchedule, APIText::AddScheduleParams(id, QStringLiteral("Night")))
                .Kind,
            TCommandResult::TKind::Ok);
        const TCommandResult comment =
            commands.Execute(APICommands::SetScheduleComment,
                             APIText::SetScheduleCommentParams(id, QStringLiteral("for ") + account));
        QCOMPARE(comment.Kind, TCommandResult::TKind::Error);
        QCOMPARE(comment.Text, message);
    }
};

QTEST_GUILESS_MAIN(TestBadgeCommands)
#include "TestBadgeCommands.moc"
