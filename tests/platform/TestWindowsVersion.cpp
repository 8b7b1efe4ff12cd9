// The Windows release's short name, from the product name in the store.

#include "MachineHive.h"
#include "unitWindowsVersion.h"

#include <QTest>

class TestWindowsVersion : public QObject
{
    Q_OBJECT

    TMachineHive m_hive;

private Q_SLOTS:
    void namesTheRelease_data()
    {
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("name");

        QTest::newRow("Windows 7") << "Windows 7 Professional"
                                   << "W7";
        QTest::newRow("Windows 8.1") << "Windows 8.1 Pro"
                                     << "W8";
        QTest::newRow("Windows 10") << "Windows 10 Enterprise"
                                    << "W10";
        // The 10 need not follow "Windows" directly: a name with "10" further along is still
        // expected as W10.
        QTest::newRow("a bare 10") << "Windows Pro 10"
                                   << "W10";
        // A release missing from the known list is expected as Unknown, not as the closest known
        // release.
        QTest::newRow("Windows 11 is not known") << "Windows 11 Pro"
                                                 << "Unknown";
        QTest::newRow("Windows 2000") << "Microsoft Windows 2000 Professional"
                                      << "2K";
        QTest::newRow("Server 2003") << "Windows Server 2003 R2"
                                     << "03";
        QTest::newRow("Server 2008 R2") << "Windows Server 2008 R2 Enterprise"
                                        << "08";
        QTest::newRow("Server (R) 2008") << "Windows Server (R) 2008 Standard"
                                         << "08";
        QTest::newRow("Server registered-sign 2008")
            << QStringLiteral("Windows Server \u00AE 2008 Enterprise") << "08";
        QTest::newRow("Server 2012 R2") << "Windows Server 2012 R2 Standard"
                                        << "12";
        QTest::newRow("Server registered-sign 2012")
            << QStringLiteral("Windows Server \u00AE 2012 Datacenter") << "12";
        QTest::newRow("Server 2016") << "Windows Server 2016 Datacenter"
                                     << "16";
        QTest::newRow("Server 2019 is not known") << "Windows Server 2019 Standard"
                                                  << "Unknown";
        QTest::newRow("Windows XP") << "Microsoft Windows XP Professional"
                                    << "XP";
        QTest::newRow("Vista") << "Windows Vista Business"
                               << "WV";
        // The first test that matches wins.
        QTest::newRow("server before the desktop") << "Windows Server 2016 for Windows 10 clients"
                                                   << "16";
        // The name holds both "10" and "Server 2008", and 08 is expected, so the server years are
        // tested before the desktop "10".
        QTest::newRow("2008 before 10") << "Windows 10 Server 2008"
                                        << "08";
        // A name holding both XP and 7 is expected as XP, so XP is tested ahead of 7.
        QTest::newRow("XP before 7") << "Windows XP Windows 7"
                                     << "XP";
        // Server and year apart.
        QTest::newRow("Server ... 2008") << "Windows Small Business Server Premium 2008"
                                         << "08";
        // "Server" and "2012" separated by other words still give 12.
        QTest::newRow("Server ... 2012") << "Hyper-V Server Core 2012"
                                         << "12";
        QTest::newRow("Server ... 2016") << "Storage Server Essentials 2016"
                                         << "16";
        // Case-sensitive.
        QTest::newRow("Embedded, capital E") << "Windows Embedded Standard"
                                             << "Unknown";
        // Only lower-case "embedded" is expected as W7, while "Embedded" above is Unknown, which
        // is what makes this match case-sensitive.
        QTest::newRow("embedded, lower case") << "POSReady embedded"
                                              << "W7";
        // Lower-case "windows 7" is expected as Unknown, so "Windows" with a capital W is part of
        // what is matched.
        QTest::newRow("lower-case windows 7") << "windows 7 professional"
                                              << "Unknown";
        QTest::newRow("upper-case XP line") << "WINDOWS XP"
                                            << "Unknown";
        QTest::newRow("server in lower case") << "windows server 2008"
                                              << "Unknown";
        QTest::newRow("a Linux distribution") << "Debian GNU/Linux 12 (bookworm)"
                                              << "Unknown";
        // An empty product name that was really written into the store is expected as Unknown,
        // unlike the empty result the missing-store rows expect.
        QTest::newRow("empty") << ""
                               << "Unknown";
    }

    // Each name goes through the store, the way the monitor and the window
    // read it, registered sign included.
    void namesTheRelease()
    {
        QFETCH(QString, productName);
        QFETCH(QString, name);
        // QVERIFY ends the row if the write fails, so a later mismatch cannot come from a value
        // left by the previous row.
        QVERIFY(m_hive.WriteProductName(productName));
        // The round trip must give the name back unchanged, which covers the registered-sign rows.
        QCOMPARE(GetWindowsProductName(), productName);
        QCOMPARE(GetWindowsVersionName(), name);
        // IsWindowsXP must agree with the short name: "Microsoft Windows XP Professional" gives
        // true, while "WINDOWS XP" maps to Unknown and gives false.
        QCOMPARE(IsWindowsXP(), name == QLatin1String("XP"));
    }

    void withoutAUsableProductNameTheReleaseIsUnknown_data()
    {
        // Each row is the raw text of the store; a null QByteArray stands for no store at all.
        QTest::addColumn<QByteArray>("hive");

        QTest::newRow("no hive") << QByteArray();
        // ProductName sits under SOFTWARE\Microsoft rather than under Windows NT\CurrentVersion,
        // so it must not be found.
        QTest::newRow("no key") << QByteArray(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\r\n\"ProductName\"=\"Windows XP\"\r\n");
        QTest::newRow("no value") << QByteArray(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
            "\"CurrentBuild\"=\"2600\"\r\n");
        // ProductName as a dword is not read as a product name, so the product name comes back
        // empty.
        QTest::newRow("a number") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
                                                "NT\\CurrentVersion]\r\n\"ProductName\"=dword:0000000a\r\n");
        // A binary ProductName is not taken as text either.
        QTest::newRow("binary data") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
                                                   "NT\\CurrentVersion]\r\n\"ProductName\"=hex:58,50\r\n");
    }

    void withoutAUsableProductNameTheReleaseIsUnknown()
    {
        QFETCH(QByteArray, hive);
        // isNull, not isEmpty, tells the "no hive" row apart; that row deletes the store, and the
        // others write their bytes as given.
        if (hive.isNull())
            m_hive.Remove();
        else
            QVERIFY(m_hive.Write(hive));
        QCOMPARE(GetWindowsProductName(), QString());
        QCOMPARE(GetWindowsVersionName(), QStringLiteral("Unknown"));
        QVERIFY(!IsWindowsXP());
    }

    // Read anew at each call: a changed store changes the answer at once.
    void readsTheStoreAtEachCall()
    {
        // The answer flips between two writes in one test, so a value cached from the first call
        // would fail the second check.
        QVERIFY(m_hive.WriteProductName(QStringLiteral("Windows XP Professional")));
        QVERIFY(IsWindowsXP());
        QVERIFY(m_hive.WriteProductName(QStringLiteral("Windows 10 Pro")));
        QVERIFY(!IsWindowsXP());
        QCOMPARE(GetWindowsVersionName(), QStringLiteral("W10"));
    }
};

QTEST_GUILESS_MAIN(TestWindowsVersion)
#include "TestWindowsVersion.moc"
