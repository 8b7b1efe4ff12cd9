/*
 * Checks the single-byte conversion between bytes and Unicode text: every byte value survives a
 * trip to text and back, chosen characters map to their bytes with '?' for anything outside the
 * table, and a code page's availability can be switched off and on for tests.
 */
#include "AnsiCodePage.h"

#include <QTest>

class TestAnsiCodePage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyByteRoundTrips()
    {
        // All 256 byte values in order. A text size of 256 shows each byte became exactly one
        // character, and an equal result from FromUnicode shows no two bytes share a character.
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(static_cast<char>(b));
        const QString text = AnsiCodePage::ToUnicode(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(AnsiCodePage::FromUnicode(text), all);
    }

    void mapsCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QStringLiteral("abc 123") << QByteArray("abc 123");
        QTest::newRow("euro") << QString(QChar(0x20AC)) << QByteArray("\x80");
        QTest::newRow("trademark") << QString(QChar(0x2122)) << QByteArray("\x99");
        // Bytes the table leaves undefined still round-trip, because they map to the control
        // character of the same value, as both 'undefined' rows show.
        QTest::newRow("undefined 0x81") << QString(QChar(0x0081)) << QByteArray("\x81");
        QTest::newRow("undefined 0x9D") << QString(QChar(0x009D)) << QByteArray("\x9d");
        QTest::newRow("latin-1 e acute") << QString(QChar(0x00E9)) << QByteArray("\xe9");
        QTest::newRow("outside: cyrillic") << QString(QChar(0x0416)) << QByteArray("?");
        // U+0080 gets '?' because byte 0x80 already belongs to the euro sign, so the C1 character
        // of that value has no byte of its own.
        QTest::newRow("outside: C1 0x80 has no byte") << QString(QChar(0x0080)) << QByteArray("?");
        // The four UTF-8 bytes make one character outside the basic plane, which is two UTF-16
        // units; the single expected '?' means the pair is replaced as one character.
        QTest::newRow("outside: surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("?");
    }

    void mapsCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(AnsiCodePage::FromUnicode(text), bytes);
    }

    void codePageSeam()
    {
        QVERIFY(AnsiCodePage::IsCodePageAvailable(1252));
        // The override changes shared state, so the test sets it back at the end. It affects only
        // the code page named, since 65001 stays available meanwhile.
        AnsiCodePage::SetCodePageAvailableForTesting(1252, false);
        QVERIFY(!AnsiCodePage::IsCodePageAvailable(1252));
        QVERIFY(AnsiCodePage::IsCodePageAvailable(65001));
        AnsiCodePage::SetCodePageAvailableForTesting(1252, true);
        QVERIFY(AnsiCodePage::IsCodePageAvailable(1252));
    }
};

QTEST_GUILESS_MAIN(TestAnsiCodePage)
#include "TestAnsiCodePage.moc"
