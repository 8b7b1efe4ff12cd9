/*
 * Feeds recorded key events to the bridge through /dev/stdin, a FIFO or a file that appears later,
 * and checks what it queues on the reader channel through TReaderProbe. initTestCase writes the
 * store, starts the message server and registers the probe; cleanup drains the probe after each
 * test so nothing carries over. Every run of the bridge is framed by CONNECTED and DISCONNECTED.
 * Tests that stop or kill the server start it again and register the probe anew, since a new
 * server knows no instances.
 */
#include "BridgeFixture.h"
#include "TallivexVersion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bridge reads the pipe that RunBridge writes the recording into.
const QString Stdin = QStringLiteral("/dev/stdin");

// The messages one complete bridge run queues: CONNECTED, the given messages, then DISCONNECTED.
QStringList Framed(const QStringList &messages)
{
    return QStringList{ConnectedKind} + messages + QStringList{DisconnectedKind};
}

} // namespace

// tallivex-reader-bridge fed recorded input events, against a real
// tallivex-messaged on a bus that does not start one by itself, so that the
// tests decide when the server is there.
class TestReaderBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_store.Write({{"MultiNotify", 1}});
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        TReaderProbe::Register();
    }
    void cleanupTestCase() { QVERIFY(m_messaged.Stop()); }
    // Drains the probe after each test, so one test's leftovers cannot show up in the next.
    void cleanup() { TReaderProbe::TakeAll(); }

    // What a recorded run of keys queues, CONNECTED at the start and
    // DISCONNECTED at the end of the recording.
    void recordedKeys_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("said");

        // Decimal is read by default and queued in hex with 26 bits: 12345 is 0x3039.
        QTest::newRow("decimal card") << QStringList() << TRecording().Type(QStringLiteral("12345\n")).Bytes()
                                      << QStringList{QStringLiteral("SCAN_USER 3039|26")} << QString();
        // Leading zeros are dropped and the card is upper-cased; --bits 34 replaces the default
        // 26.
        QTest::newRow("hexadecimal card, bit count")
            << QStringList{QStringLiteral("--format"), QStringLiteral("hex"), QStringLiteral("--bits"),
                           QStringLiteral("34")}
            << TRecording().Type(QStringLiteral("00fa1E9c\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER FA1E9C|34")} << QString();
        // Keypad digits and keypad Enter count like the main row: 98765 is 0x181CD.
        QTest::newRow("keypad digits and Enter")
            << QStringList() << TRecording().Type(QStringLiteral("98765\n"), 8, true).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 181CD|26")} << QString();
        // The letter ends the run "123", so only 456, 0x1C8, is queued.
        QTest::newRow("letters in decimal reset")
            << QStringList() << TRecording().Type(QStringLiteral("123A456\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 1C8|26")} << QString();
        // X ends the run "123"; 4567, 0x11D7, follows.
        QTest::newRow("another key resets")
            << QStringList()
            << TRecording().Type(QStringLiteral("123")).Key(KEY_X).Type(QStringLiteral("4567\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 11D7|26")} << QString();
        // A key value of 2 is a repeat and ends the run, so only 456 is queued.
        QTest::newRow("a key held until it repeats resets")
            << QStringList()
            << TRecording()
                   .Type(QStringLiteral("123"))
                   .Raw(EV_KEY, KEY_3, 2)
                   .Type(QStringLiteral("456\n"))
                   .Bytes()
            << QStringList{QStringLiteral("SCAN_USER 1C8|26")} << QString();
        // SYN_DROPPED means records were lost, so the digits before it are discarded.
        QTest::newRow("events the kernel dropped reset")
            << QStringList()
            << TRecording()
                   .Type(QStringLiteral("123"))
                   .Raw(EV_SYN, SYN_DROPPED, 0)
                   .Type(QStringLiteral("456\n"))
                   .Bytes()
            << QStringList{QStringLiteral("SCAN_USER 1C8|26")} << QString();
        // Nine digits exceed five: the whole run goes with a line on stderr, and 4711, 0x1267,
        // follows.
        QTest::newRow("too many digits discard their whole run")
            << QStringList{QStringLiteral("--max-digits"), QStringLiteral("5")}
            << TRecording().Type(QStringLiteral("123456789\n4711\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 1267|26")}
            << QStringLiteral("refused a card of more than 5 digits");
        // 18446744073709551616 is 2^64 and is refused; 2^64 - 1 still fits and is queued as
        // sixteen F's.
        QTest::newRow("beyond 64 bits") << QStringList()
                                        << TRecording()
                                               .Type(QStringLiteral("18446744073709551616\n"))
                                               .Type(QStringLiteral("18446744073709551615\n"))
                                               .Bytes()
                                        << QStringList{QStringLiteral("SCAN_USER FFFFFFFFFFFFFFFF|26")}
                                        << QStringLiteral("refused a card beyond 64 bits");
        // Keys 180 ms apart are too slow for the default gap, so nothing is queued.
        QTest::newRow("slow typist") << QStringList()
                                     << TRecording().Type(QStringLiteral("12345\n"), 180).Bytes()
                                     << QStringList() << QString();
        // The pause makes a gap of 108 ms, the 8 ms step plus 100 ms, between 3 and 4; that drops
        // "123" and 456 then counts on its own.
        QTest::newRow("one slow key drops the run, the next run counts")
            << QStringList()
            << TRecording().Type(QStringLiteral("123")).Pause(100).Type(QStringLiteral("456\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 1C8|26")} << QString();
        // Allowing 200 ms lets the same 180 ms typing through as 0x3039.
        QTest::newRow("a wider gap allowed")
            << QStringList{QStringLiteral("--max-gap"), QStringLiteral("200")}
            << TRecording().Type(QStringLiteral("12345\n"), 180).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 3039|26")} << QString();
        QTest::newRow("Enter without digits")
            << QStringList() << TRecording().Type(QStringLiteral("\n\n")).Bytes() << QStringList()
            << QString();
        // With at least four digits, 123 is ignored and 1234, 0x4D2, is queued.
        QTest::newRow("too few digits") << QStringList{QStringLiteral("--min-digits"), QStringLiteral("4")}
                                        << TRecording().Type(QStringLiteral("123\n1234\n")).Bytes()
                                        << QStringList{QStringLiteral("SCAN_USER 4D2|26")} << QString();
        // 5678 never gets its Enter, so only 1234 is queued before DISCONNECTED.
        QTest::newRow("no Enter at the end")
            << QStringList() << TRecording().Type(QStringLiteral("1234\n5678")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 4D2|26")} << QString();
        // Two separate cards, 1001 and 1002, queued in order as 0x3E9 and 0x3EA.
        QTest::newRow("cards in a row")
            << QStringList()
            << TRecording().Type(QStringLiteral("1001\n")).Pause(900).Type(QStringLiteral("1002\n")).Bytes()
            << QStringList{QStringLiteral("SCAN_USER 3E9|26"), QStringLiteral("SCAN_USER 3EA|26")}
            << QString();
    }
    // The bridge must exit 0 even when it refused cards; stderr is checked only when a row expects
    // a line there.
    void recordedKeys()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, messages);
        QFETCH(QString, said);
        const TBridgeRun run = RunBridge(QStringList{QStringLiteral("--device"), Stdin} + options, input);
        QVERIFY2(run.ExitCode == 0, qPrintable(run.Stderr));
        QCOMPARE(TReaderProbe::TakeAll(), Framed(messages));
        if (!said.isEmpty())
            QVERIFY2(run.Stderr.contains(said), qPrintable(run.Stderr));
    }

    // A pipe may hand over a record in pieces; the bridge keeps the first
    // piece until the rest arrives.
    void recordSplitAcrossReads()
    {
        // A FIFO gives the bridge a reader whose reads can return less than a whole record.
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("reader"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Read and write, so that opening waits for no one and the bridge
        // sees the end only when this end closes.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        TBridgeProcess bridge;
        QVERIFY2(bridge.Start({QStringLiteral("--device"), fifo}), qPrintable(bridge.Error));
        // Writing starts only after the bridge reports the reader connected, so it has the FIFO
        // open.
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("reader connected")), qPrintable(bridge.Stderr()));

        const QByteArray input = TRecording().Type(QStringLiteral("4711\n")).Bytes();
        // FIONREAD returns the bytes still waiting in the FIFO; 0 means the bridge has read
        // everything written so far.
        auto unread = [fd] {
            int bytes = -1;
            ::ioctl(fd, FIONREAD, &bytes);
            return bytes;
        };
        // Pieces of 10 bytes, smaller than a record; waiting until each piece has been read forces
        // the bridge to take every record in parts.
        for (qsizetype at = 0; at < input.size(); at += 10) {
            const QByteArray piece = input.mid(at, 10);
            QCOMPARE(::write(fd, piece.constData(), static_cast<size_t>(piece.size())), piece.size());
            QVERIFY2(WaitUntil([&] { return unread() == 0; }), "the bridge did not read the piece");
        }
        ::close(fd);
        QVERIFY2(bridge.Finish(), qPrintable(bridge.Stderr()));
        QCOMPARE(bridge.ExitCode(), 0);
        QCOMPARE(TReaderProbe::TakeAll(), Framed({QStringLiteral("SCAN_USER 1267|26")}));
    }

    // A tap from the bridge reaches a program that watches the reader.
    void tapReachesReaderWatch()
    {
        QProcess watch;
        watch.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"),
                    {QStringLiteral("reader"), QStringLiteral("watch")});
        // Two instances: the probe and the watcher.
        QVERIFY2(WaitUntil([] { return ReaderInstances().size() == 2; }), "reader watch did not register");

        const TBridgeRun run = RunBridge({QStringLiteral("--device"), Stdin},
                                         TRecording().Type(QStringLiteral("4711\n")).Bytes());
        QVERIFY2(run.ExitCode == 0, qPrintable(run.Stderr));
        QString out;
        // The watcher first reports detached on subscribing, then attached on the bridge's
        // CONNECTED, the scan of 4711, and detached on DISCONNECTED.
        const bool saw = WaitUntil([&] {
            out += QString::fromUtf8(watch.readAllStandardOutput());
            return out.contains(QLatin1String("reader detached\nreader attached\nscan card 1267 bits 26\n"
                                              "reader detached\n"));
        });
        // The watcher is ended before the result is checked, so it ends even when the check fails.
        watch.terminate();
        QVERIFY2(watch.waitForFinished(30000), "reader watch did not end on SIGTERM");
        QVERIFY2(saw, qPrintable(out));
    }

    // The server goes away between two taps and comes back: the taps read
    // meanwhile wait, in order, and reach the instance that registers anew.
    void serverRestartKeepsTheTaps()
    {
        // --hold 600 keeps unqueued messages for 600 s, far longer than this test runs.
        TBridgeProcess bridge;
        QVERIFY2(bridge.Start({QStringLiteral("--device"), Stdin, QStringLiteral("--verbose"),
                               QStringLiteral("--hold"), QStringLiteral("600")}),
                 qPrintable(bridge.Error));
        bridge.Write(TRecording().Type(QStringLiteral("1001\n")).Bytes());
        // CONNECTED and the first tap arrive while the server runs.
        QCOMPARE(TReaderProbe::WaitFor(2), QStringList({ConnectedKind, QStringLiteral("SCAN_USER 3E9|26")}));

        // Killed, not stopped, so the bridge loses the server abruptly.
        QVERIFY(m_messaged.Kill());
        bridge.Write(TRecording().Type(QStringLiteral("1002\n")).Bytes());
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("cannot queue SCAN_USER 3EA|26 yet")),
                 qPrintable(bridge.Stderr()));
        // Reading goes on while the server is away.
        bridge.Write(TRecording().Type(QStringLiteral("1003\n")).Bytes());
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("card 1003 read")), qPrintable(bridge.Stderr()));

        // The held taps, 0x3EA and 0x3EB, arrive in the order they were read once the probe is
        // registered on the new server.
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        TReaderProbe::Register();
        QCOMPARE(TReaderProbe::WaitFor(2),
                 QStringList({QStringLiteral("SCAN_USER 3EA|26"), QStringLiteral("SCAN_USER 3EB|26")}));
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("the message server takes messages again")),
                 qPrintable(bridge.Stderr()));
        // End of input makes the bridge end; only DISCONNECTED is left to take.
        bridge.CloseInput();
        QVERIFY2(bridge.Finish(), qPrintable(bridge.Stderr()));
        QCOMPARE(bridge.ExitCode(), 0);
        QCOMPARE(TReaderProbe::TakeAll(), QStringList{DisconnectedKind});
    }

    // Without a server for longer than the hold time, each message is
    // dropped with a line, and the bridge still ends at the recording's end.
    void messagesWithoutServerAreDropped()
    {
        // No server during the run; with a hold of 1 s each of the three messages is dropped with
        // its own line.
        QVERIFY(m_messaged.Stop());
        const TBridgeRun run =
            RunBridge({QStringLiteral("--device"), Stdin, QStringLiteral("--hold"), QStringLiteral("1")},
                      TRecording().Type(QStringLiteral("4711\n")).Bytes());
        // The server is started and the probe registered only after the run, so the empty queue
        // shows nothing was held over.
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        TReaderProbe::Register();
        QCOMPARE(run.ExitCode, 0);
        for (const QString &message : {QStringLiteral("CONNECTED"), QStringLiteral("SCAN_USER 1267|26"),
                                       QStringLiteral("DISCONNECTED")})
            QVERIFY2(run.Stderr.contains(
                         QStringLiteral("dropped %1: it waited 1 s: The message server is not running")
                             .arg(message)),
                     qPrintable(run.Stderr));
        QCOMPARE(TReaderProbe::TakeAll(), QStringList());
    }

    // With --wait the bridge sleeps until the path appears, even below a
    // folder that does not exist yet.
    void waitsForThePathToAppear()
    {
        QTemporaryDir dir;
        // Neither the folder nor the device path exists when the bridge starts.
        const QString folder = dir.filePath(QStringLiteral("by-id"));
        const QString path = folder + QStringLiteral("/usb-Reader-event-kbd");
        TBridgeProcess bridge;
        QVERIFY2(bridge.Start({QStringLiteral("--device"), path, QStringLiteral("--wait")}),
                 qPrintable(bridge.Error));
        QVERIFY2(bridge.WaitForStderr(QStringLiteral("waiting for the reader (cannot open %1").arg(path)),
                 qPrintable(bridge.Stderr()));

        QVERIFY(QDir().mkdir(folder));
        // The recording is written under another name and renamed into place, so the path appears
        // with its content complete.
        QFile recording(folder + QStringLiteral("/.recording"));
        QVERIFY(recording.open(QIODevice::WriteOnly));
        recording.write(TRecording().Type(QStringLiteral("4711\n")).Bytes());
        recording.close();
        QVERIFY(QFile::rename(recording.fileName(), path));

        // The bridge reads the file to its end and ends by itself.
        QVERIFY2(bridge.Finish(), qPrintable(bridge.Stderr()));
        QCOMPARE(bridge.ExitCode(), 0);
        QCOMPARE(TReaderProbe::TakeAll(), Framed({QStringLiteral("SCAN_USER 1267|26")}));
    }

    // Exit code 1 when the path cannot be used as a reader, 2 when the arguments are unusable.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such path")
            << QStringList{QStringLiteral("--device"), QStringLiteral("/nonexistent/reader")} << 1
            << QStringLiteral("cannot open /nonexistent/reader: No such file or directory");
        QTest::newRow("not an input device")
            << QStringList{QStringLiteral("--device"), QStringLiteral("/dev/null")} << 1
            << QStringLiteral("/dev/null is not an input device");
        QTest::newRow("a folder") << QStringList{QStringLiteral("--device"), QDir::tempPath()} << 1
                                  << QStringLiteral("is neither an input device nor a file of input events");
        QTest::newRow("no device") << QStringList() << 2 << QStringLiteral("--device PATH is required");
        QTest::newRow("unknown format") << QStringList{QStringLiteral("--device"), Stdin,
                                                       QStringLiteral("--format"), QStringLiteral("octal")}
                                        << 2 << QStringLiteral("--format takes decimal or hex, not 'octal'");
        QTest::newRow("no digits allowed")
            << QStringList{QStringLiteral("--device"), Stdin, QStringLiteral("--max-digits"),
                           QStringLiteral("0")}
            << 2 << QStringLiteral("--max-digits takes a whole number from 1 to 64");
        QTest::newRow("fewer allowed than needed")
            << QStringList{QStringLiteral("--device"),     Stdin,
                           QStringLiteral("--min-digits"), QStringLiteral("9"),
                           QStringLiteral("--max-digits"), QStringLiteral("4")}
            << 2 << QStringLiteral("--min-digits 9 is more than --max-digits 4");
        QTest::newRow("gap not a number")
            << QStringList{QStringLiteral("--device"), Stdin, QStringLiteral("--max-gap"),
                           QStringLiteral("fast")}
            << 2 << QStringLiteral("--max-gap takes a whole number from 1 to 10000");
        QTest::newRow("stray argument")
            << QStringList{QStringLiteral("--device"), Stdin, QStringLiteral("extra")} << 2
            << QStringLiteral("unexpected argument 'extra'");
    }
    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        // Nothing reaches the probe, not even CONNECTED.
        const TBridgeRun run = RunBridge(arguments);
        QCOMPARE(run.ExitCode, exitCode);
        QVERIFY2(run.Stderr.contains(said), qPrintable(run.Stderr));
        QCOMPARE(TReaderProbe::TakeAll(), QStringList());
    }

    void versionAndHelp()
    {
        const TBridgeRun version = RunBridge({QStringLiteral("--version")});
        QCOMPARE(version.ExitCode, 0);
        QCOMPARE(version.Stdout, QStringLiteral("tallivex-reader-bridge " TALLIVEX_VERSION "\n"));
        const TBridgeRun help = RunBridge({QStringLiteral("--help")});
        QCOMPARE(help.ExitCode, 0);
        // Every option must be named in the help text; a failure names the missing option.
        for (const char *option : {"--device", "--format", "--bits", "--min-digits", "--max-digits",
                                   "--max-gap", "--hold", "--wait", "--verbose", "--version"})
            QVERIFY2(help.Stdout.contains(QLatin1String(option)), option);
    }

private:
    TTestStore m_store;
    TMessagedProcess m_messaged;
};

QTEST_GUILESS_MAIN(TestReaderBridge)
#include "TestReaderBridge.moc"
