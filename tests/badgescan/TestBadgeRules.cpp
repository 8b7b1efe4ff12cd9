// The badge-check components: our rule-based one judged through its
// interfaces with rules written into the store, the 26-bit format it checks,
// and a site's own component loaded as a shared library through the store,
// with the ways such a library can be wrong.

#include "BadgeCheckVerdict.h"
#include "ComClassRegistry.h"
#include "unitBadgeRules.h"
#include "unitProxCardData.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// ProgID that the sample library accepts; its IsSampleProgId ignores letter case, so the refusing
// row below must use a different name to make the factory answer with its own error text.
const QString SampleProgID = QStringLiteral("Sample.BadgeCheck");

// Makes a .reg string value: every backslash is doubled and the text is wrapped in double quotes,
// so a\b is written as "a\\b". QString(text) takes a copy because replace changes the string it is
// called on.
QString Quoted(const QString &text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) +
           QLatin1Char('"');
}

} // namespace

// Each test row rewrites machine.reg in m_config before it judges, so no row sees the rules that
// another row wrote.
class TestBadgeRules : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    // The machine hive: the rules key's lines, then whatever else is given.
    void WriteStore(const QString &ruleLines, const QString &more = QString())
    {
        // The text follows the .reg format with CRLF line ends. The rules key is always written,
        // and it is empty when ruleLines is empty. Whatever more holds comes after it, as with
        // WriteLibrary's Classes key.
        const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\"
                                            "BadgeRules]\r\n") +
                             ruleLines + QStringLiteral("\r\n") + more;
        QFile file(m_config.filePath(QStringLiteral("machine.reg")));
        // Truncate drops whatever the previous row wrote.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // libraryValue goes in as given, so callers pass it through Quoted first; the rules key is
    // left empty.
    void WriteLibrary(const QString &progID, const QString &libraryValue)
    {
        WriteStore(QString(), QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\%1]\r\n\"Library\"=%2\r\n")
                                  .arg(progID, libraryValue));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Points the configuration directory at the temporary one, where WriteStore puts
        // machine.reg, before the components are registered.
        qputenv("TALLIVEX_CONFIG_DIR", m_config.path().toLocal8Bit());
        RegisterBadgeScanComponents();
    }

    void wiegand26_data()
    {
        QTest::addColumn<quint64>("card");
        QTest::addColumn<uint>("facility");
        QTest::addColumn<uint>("number");
        QTest::addColumn<bool>("parity");
        // Worked row: 0x1A2B3C shifted right by 17 is 13, the facility. Shifted right by 1 and
        // masked to 16 bits it is 0x159E, which is 5534, the card number.
        QTest::newRow("1A2B3C") << Q_UINT64_C(0x1A2B3C) << 13u << 5534u << true;
        QTest::newRow("1A2B3F") << Q_UINT64_C(0x1A2B3F) << 13u << 5535u << true;
        // The two flipped rows differ from 0x1A2B3C only in bit 0 or bit 25. Facility and number
        // stay the same, and only parity fails.
        QTest::newRow("last bit flipped") << Q_UINT64_C(0x1A2B3D) << 13u << 5534u << false;
        QTest::newRow("first bit flipped") << Q_UINT64_C(0x21A2B3C) << 13u << 5534u << false;
        // 0x3FFFFFF and 0x1FFFFFE have the same facility and number bits and differ only in bits
        // 25 and 0; both fail parity.
        QTest::newRow("all ones") << Q_UINT64_C(0x3FFFFFF) << 255u << 65535u << false;
        QTest::newRow("facility 255, card 65535") << Q_UINT64_C(0x1FFFFFE) << 255u << 65535u << false;
    }
    void wiegand26()
    {
        QFETCH(quint64, card);
        QFETCH(uint, facility);
        QFETCH(uint, number);
        QFETCH(bool, parity);
        QCOMPARE(Wiegand26::FacilityCode(card), facility);
        QCOMPARE(Wiegand26::CardNumber(card), number);
        QCOMPARE(Wiegand26::ParityValid(card), parity);
        // Encode must yield valid parity even for rows whose own card has it wrong. Comparing with
        // bits 25 and 0 (mask 0x2000001) cleared checks that Encode puts facility and number where
        // the decoders read them.
        QVERIFY(Wiegand26::ParityValid(Wiegand26::Encode(facility, number)));
        QCOMPARE(Wiegand26::Encode(facility, number) & ~Q_UINT64_C(0x2000001), card & ~Q_UINT64_C(0x2000001));
    }

    void rules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<int>("bits");
        QTest::addColumn<quint64>("card");
        QTest::addColumn<int>("status");
        // The statuses follow the row names: 7 for a bit count that is refused, 8 for bits beyond
        // the count or wrong parity, 6 for a facility that is not accepted, 5 for a number outside
        // the range, and 3 for a disabled badge.
        const quint64 good = 0x1A2B3C; // facility 13, card 5534, parity right
        QTest::newRow("no rules: a 26-bit badge") << "" << 26 << good << 0;
        QTest::newRow("no rules: a 37-bit badge") << "" << 37 << Q_UINT64_C(0x1234567890) << 0;
        QTest::newRow("no rules: bit count 0") << "" << 0 << good << 7;
        // These rows accept commas, semicolons and (for FacilityCodes) blanks between entries; a
        // dword 0x1a, which is 26, counts as a single bit count.
        QTest::newRow("a bit count the site does not use") << "\"BitCounts\"=\"26, 35\"" << 37 << good << 7;
        QTest::newRow("one the site uses") << "\"BitCounts\"=\"26;35\"" << 35 << good << 0;
        QTest::newRow("a bit count as a number") << "\"BitCounts\"=dword:0000001a" << 26 << good << 0;
        // Bit 26 set above a 26-bit card gives 8, the same status as wrong parity.
        QTest::newRow("bits beyond the bit count") << "" << 26 << (Q_UINT64_C(1) << 26 | good) << 8;
        QTest::newRow("wrong parity") << "" << 26 << Q_UINT64_C(0x1A2B3D) << 8;
        QTest::newRow("parity not checked") << "\"CheckParity\"=dword:00000000" << 26 << Q_UINT64_C(0x1A2B3D)
                                            << 0;
        QTest::newRow("a facility code not accepted") << "\"FacilityCodes\"=\"12,40\"" << 26 << good << 6;
        QTest::newRow("an accepted facility code") << "\"FacilityCodes\"=\"12 13\"" << 26 << good << 0;
        // Both wrong parity and a facility that is not accepted apply here; status 8 shows that
        // parity is judged first.
        QTest::newRow("parity before facility")
            << "\"FacilityCodes\"=\"12\"" << 26 << Q_UINT64_C(0x1A2B3D) << 8;
        // 0x1771 is 6001, above 5534, and 0x159d is 5533, below it. The next row sets min and max
        // both to 0x159e, which is 5534, and shows that both ends are inclusive.
        QTest::newRow("below the range") << "\"MinCardNumber\"=dword:00001771" << 26 << good << 5;
        QTest::newRow("above the range") << "\"MaxCardNumber\"=dword:0000159d" << 26 << good << 5;
        QTest::newRow("the range's ends are in it")
            << "\"MinCardNumber\"=dword:0000159e\r\n\"MaxCardNumber\"=dword:0000159e" << 26 << good << 0;
        QTest::newRow("disabled") << "\"DisabledBadges\"=\"00000000001A2B3C\"" << 26 << good << 3;
        // DisabledBadges matches by value: zero padding, short forms and lower case all match
        // 0x1A2B3C.
        QTest::newRow("disabled, short and in lower case") << "\"DisabledBadges\"=\"ffff, 1a2b3c\"" << 26 << good
                                                           << 3;
        QTest::newRow("another badge disabled") << "\"DisabledBadges\"=\"1A2B3F\"" << 26 << good << 0;
        QTest::newRow("a disabled 37-bit badge")
            << "\"DisabledBadges\"=\"1234567890\"" << 37 << Q_UINT64_C(0x1234567890) << 3;
        // Out of range and disabled at once gives 5, so the range is judged before the list.
        QTest::newRow("the range before the list")
            << "\"MaxCardNumber\"=dword:00000001\r\n\"DisabledBadges\"=\"1A2B3C\"" << 26 << good << 5;
    }
    void rules()
    {
        QFETCH(QString, rules);
        QFETCH(int, bits);
        QFETCH(quint64, card);
        WriteStore(rules);
        const TVerdict verdict = Judge(BadgeRulesProgID, bits, card);
        // Rule outcomes come back as a status with code 0 and no error text, unlike the unreadable
        // rules below.
        QCOMPARE(verdict.ErrorText, QString());
        QCOMPARE(verdict.Code, 0);
        QTEST(int(verdict.Status), "status");
    }

    void unreadableRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QString>("named");
        QTest::newRow("a bit count that is no number") << "\"BitCounts\"=\"26,x\"" << "BitCounts";
        QTest::newRow("a badge that is not hexadecimal") << "\"DisabledBadges\"=\"1A2B3G\"" << "DisabledBadges";
        // 99999999999 is more than 32 bits hold, so it is reported as unreadable rather than as a
        // code that is not accepted.
        QTest::newRow("a facility code too large") << "\"FacilityCodes\"=\"99999999999\"" << "FacilityCodes";
        // The range ends are read as dwords, and the same number stored as text is refused.
        QTest::newRow("a range end stored as text") << "\"MinCardNumber\"=\"5\"" << "MinCardNumber";
    }
    void unreadableRules()
    {
        QFETCH(QString, rules);
        QFETCH(QString, named);
        WriteStore(rules);
        // The error text must name the value that could not be read.
        const TVerdict verdict = Judge(BadgeRulesProgID, 26, 0x1A2B3C);
        QCOMPARE(verdict.Code, BadgeRulesUnreadable);
        QVERIFY2(verdict.ErrorText.contains(named), qPrintable(verdict.ErrorText));
    }

    // A site's component as a shared library named in the store.
    void aSiteLibraryThroughTheStore_data()
    {
        QTest::addColumn<quint64>("card");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        // The sample judges a card by the last hex digit of its ID. 0x12 ends in 2 and gives
        // status 2, 0x9 gives 9, and 0xB makes the look-up return SampleOfflineCode.
        QTest::newRow("status 2") << Q_UINT64_C(0x12) << 0 << 2;
        QTest::newRow("status 9") << Q_UINT64_C(0x9) << 0 << 9;
        // When there is a code, the verdict's status is -1 and its error text comes from the
        // library's GetErrorText.
        QTest::newRow("a code") << Q_UINT64_C(0xB) << int(0x8004D001u) << -1;
    }
    void aSiteLibraryThroughTheStore()
    {
        QFETCH(quint64, card);
        WriteLibrary(SampleProgID, Quoted(QStringLiteral(SAMPLE_BADGE_CHECK)));
        const TVerdict verdict = Judge(SampleProgID, 26, card);
        QTEST(int(verdict.Code), "code");
        QTEST(int(verdict.Status), "status");
        if (verdict.Code != 0)
            QCOMPARE(verdict.ErrorText, QStringLiteral("The sample badge list is offline"));
    }

    void aSiteLibraryThatRaises()
    {
        WriteLibrary(SampleProgID, Quoted(QStringLiteral(SAMPLE_BADGE_CHECK)));
        // A card ending in A raises in the look-up, and one ending in C raises in the status
        // object's Status. Both reach Judge's caller as std::runtime_error.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Judge(SampleProgID, 26, 0xA));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Judge(SampleProgID, 26, 0xC));
    }

    // What cannot give a badge-check component fails at its creation.
    void componentsThatCannotBeCreated_data()
    {
        QTest::addColumn<QString>("progID");
        QTest::addColumn<QString>("library"); // the Library value, or empty for none
        QTest::addColumn<QString>("error");
        // An empty library column writes only the empty rules key, so no Classes key exists for
        // the ProgID.
        QTest::newRow("not configured") << "" << "" << "Invalid class string";
        QTest::newRow("unknown") << "Nobody.BadgeCheck" << "" << "Invalid class string";
        QTest::newRow("a missing library") << SampleProgID << Quoted(SAMPLE_BADGE_CHECK ".missing")
                                           << "DLL for class not found";
        QTest::newRow("a file that is no library")
            << SampleProgID << Quoted(TALLIVEX_TEST_DATA_DIR "/config/machine.reg") << "DLL for class not found";
        QTest::newRow("a library without the factory") << SampleProgID << Quoted(COM_LIBRARY_NO_FACTORY)
                                                       << "Error in the DLL";
        QTest::newRow("a library that makes something else")
            << QStringLiteral("Fixture.Greeter") << Quoted(COM_LIBRARY_GREETER) << "Interface not supported";
        // The sample factory copies its own text into errorText for any other ProgID, and that
        // text becomes the start of the failure message.
        QTest::newRow("a library that refuses the ProgID")
            << QStringLiteral("Other.BadgeCheck") << Quoted(SAMPLE_BADGE_CHECK)
            << "This library makes Sample.BadgeCheck only";
    }
    void componentsThatCannotBeCreated()
    {
        QFETCH(QString, progID);
        QFETCH(QString, library);
        QFETCH(QString, error);
        if (library.isEmpty())
            WriteStore(QString());
        else
            WriteLibrary(progID, library);
        try {
            CreateCardDataFactory(progID);
            QFAIL("a component was created");
        } catch (const Exception &failure) {
            // Messages are compared by their start, so any detail that follows does not matter.
            QVERIFY2(failure.Message().startsWith(error), qPrintable(failure.Message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestBadgeRules)
#include "TestBadgeRules.moc"
