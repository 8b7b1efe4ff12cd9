/*
 * Checks RegionalText: Trim, and the conversion of date-times to and from text in the default
 * locale's short format. Each date-time test sets QLocale's default for its row. It restores the
 * old default before comparing, because a failing QCOMPARE returns from the slot at once and would
 * otherwise leave the locale changed for every later test.
 */
#include "RegionalText.h"

#include <QLocale>
#include <QTest>

class TestRegionalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trim_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("plain") << "12345"
                               << "12345";
        QTest::newRow("blanks") << "  jdoe  "
                                << "jdoe";
        // Control characters such as tab, CR, LF and 0x01 are stripped from both ends, like
        // blanks.
        QTest::newRow("control characters") << "\t\r\nCORP\x01"
                                            << "CORP";
        QTest::newRow("inner blank kept") << " Ann Lee "
                                          << "Ann Lee";
        // A text made only of blanks and control characters trims to an empty string.
        QTest::newRow("only blanks") << " \t "
                                     << "";
        // Non-breaking space is no control character: it stays.
        QTest::newRow("no-break space") << QString(QChar(0xA0)) + "x" << QString(QChar(0xA0)) + "x";
    }

    void trim()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(RegionalText::Trim(text), trimmed);
    }

    void dateTimeKeepsTheCentury_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Each locale's text carries the full four-digit year 2026.
        QTest::newRow("en_US") << "en_US"
                               << "3/7/2026 4:05:09 PM";
        QTest::newRow("de_DE") << "de_DE"
                               << "07.03.2026 16:05:09";
        QTest::newRow("C") << "C"
                           << "7 Mar 2026 16:05:09";
    }

    void dateTimeKeepsTheCentury()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const QString text =
            RegionalText::DateTimeText(QDateTime(QDate(2026, 3, 7), QTime(16, 5, 9), Qt::UTC));
        QLocale::setDefault(saved);
        // Locale data may put a narrow no-break space before AM/PM.
        QCOMPARE(QString(text).replace(QChar(0x202F), QLatin1Char(' ')), expected);
    }

    // What one workstation writes, another of the same regional settings reads.
    void dateTimeReadsWhatItWrites_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("de_DE") << "de_DE";
        QTest::newRow("C") << "C";
    }

    void dateTimeReadsWhatItWrites()
    {
        QFETCH(QString, locale);
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        // December 31 gives a two-digit day and month, and 23:59:58 gives an afternoon hour that
        // 12-hour formats must read back as PM.
        const QDateTime written(QDate(2026, 12, 31), QTime(23, 59, 58), QTimeZone::utc());
        const QDateTime read =
            RegionalText::DateTimeFromText(RegionalText::DateTimeText(written), QTimeZone::utc());
        QLocale::setDefault(saved);
        QCOMPARE(read, written);
        // The value read back carries the zone passed to DateTimeFromText, here UTC, not the local
        // zone.
        QCOMPARE(read.timeZone(), QTimeZone::utc());
    }

    void dateTimeFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QTimeZone utc = QTimeZone::utc();
        QTest::newRow("surrounding blanks")
            << " 3/7/2026 4:05:09 PM " << QDateTime(QDate(2026, 3, 7), QTime(16, 5, 9), utc);
        // Two-digit years are read into a window: 26 becomes 2026 and 97 becomes 1997.
        QTest::newRow("two-digit year, this century")
            << "3/7/26 4:05:09 AM" << QDateTime(QDate(2026, 3, 7), QTime(4, 5, 9), utc);
        QTest::newRow("two-digit year, last century")
            << "3/7/97 4:05:09 AM" << QDateTime(QDate(1997, 3, 7), QTime(4, 5, 9), utc);
        QTest::newRow("empty") << "" << QDateTime();
        // Date and time are both required. The ISO form, an impossible date such as 30 February
        // and plain words all give an invalid QDateTime.
        QTest::newRow("no time") << "3/7/2026" << QDateTime();
        QTest::newRow("ISO form") << "2026-03-07T16:05:09Z" << QDateTime();
        QTest::newRow("no such day") << "2/30/2026 4:05:09 PM" << QDateTime();
        QTest::newRow("words") << "yesterday" << QDateTime();
    }

    void dateTimeFromText()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QLocale saved;
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        const QDateTime read = RegionalText::DateTimeFromText(text, QTimeZone::utc());
        QLocale::setDefault(saved);
        // Validity is compared first. The values themselves are compared only when the row expects
        // a valid result.
        QCOMPARE(read.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(read, expected);
    }
};

QTEST_GUILESS_MAIN(TestRegionalText)
#include "TestRegionalText.moc"
