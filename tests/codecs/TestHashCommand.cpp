/*
 * Runs the command-line program's hash subcommand as a child process, writes the given bytes to
 * its standard input, and checks the exit code, standard output and standard error. Ctl builds the
 * command line as "hash" followed by the test's arguments. A known ID prints the lower-case digest
 * and a newline. An unknown ID exits with 1 and the registry's message, a malformed command line
 * exits with 2, and --help lists each ID with its name.
 */
#include <QProcess>
#include <QTest>

// `tallivexctl hash HASH-ID` as a support engineer runs it.
class TestHashCommand : public QObject
{
    Q_OBJECT

private:
    // The exit code is -1 when the process did not start or did not exit normally.
    struct Run
    {
        int exitCode;
        QByteArray out;
        QByteArray err;
    };

    static Run Ctl(const QStringList &arguments, const QByteArray &input)
    {
        QProcess process;
        // The program's directory comes from a macro defined when the tests are built.
        process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"), QStringList{"hash"} + arguments);
        if (!process.waitForStarted())
            return {-1, {}, "not started"};
        // Closing the write channel after the input gives the program end of file; without it the
        // program would keep waiting for more input.
        process.write(input);
        process.closeWriteChannel();
        // Waits up to one minute.
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

private Q_SLOTS:
    void digestsStdin_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("MD5 abc") << "{A439AF92-98CD-4C20-83AC-5FD12308F51A}" << QByteArray("abc")
                                 << QByteArray("900150983cd24fb0d6963f7d28e17f72\n");
        // A lower-case ID is accepted.
        QTest::newRow("MD5 lower-case ID, 80 digits")
            << "{a439af92-98cd-4c20-83ac-5fd12308f51a}" << QByteArray("1234567890").repeated(8)
            << QByteArray("57edf4a22be3c955ac49da2e2107b67a\n");
        QTest::newRow("Whirlpool empty")
            << "{C86DDD9B-09B2-4360-878B-F5D3B6997CDE}" << QByteArray()
            << QByteArray("19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a "
                          "73e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3\n");
    }

    void digestsStdin()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, out);
        const Run run = Ctl({id}, input);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, out);
    }

    void largeInputStreams()
    {
        // 1 MiB of "a": more than any single pipe buffer.
        const Run run = Ctl({"{A439AF92-98CD-4C20-83AC-5FD12308F51A}"}, QByteArray(1 << 20, 'a'));
        QCOMPARE(run.exitCode, 0);
        // Digest of the whole mebibyte; a program that stopped after one buffer's worth would
        // print a different one.
        QCOMPARE(run.out, QByteArray("7202826a7791073fe2787f0c94603278\n"));
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("errContains");
        QTest::newRow("unknown ID") << QStringList{"{00000000-0000-0000-0000-000000000000}"} << 1
                                    << QByteArray(
                                           "Invalid ID Specified:{00000000-0000-0000-0000-000000000000}");
        QTest::newRow("name instead of ID")
            << QStringList{"MD5"} << 1 << QByteArray("Invalid ID Specified:MD5");
        // Usage errors exit with 2 and point at HASH-ID, apart from the 1 of a rejected ID.
        QTest::newRow("no ID") << QStringList{} << 2 << QByteArray("HASH-ID");
        QTest::newRow("two IDs") << QStringList{"a", "b"} << 2 << QByteArray("HASH-ID");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray("bogus");
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, errContains);
        // Input is supplied, yet nothing may appear on standard output.
        const Run run = Ctl(arguments, "abc");
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(errContains), run.err.constData());
        // A failing call prints no digest.
        QCOMPARE(run.out, QByteArray());
    }

    void help()
    {
        const Run run = Ctl({"--help"}, QByteArray());
        QCOMPARE(run.exitCode, 0);
        // Two blanks separate each ID from its name.
        QVERIFY2(run.out.contains("{A439AF92-98CD-4C20-83AC-5FD12308F51A}  MD5"), run.out.constData());
        QVERIFY2(run.out.contains("{C86DDD9B-09B2-4360-878B-F5D3B6997CDE}  Whirlpool"), run.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestHashCommand)
#include "TestHashCommand.moc"
