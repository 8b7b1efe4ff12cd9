#include "Exceptions.h"
#include "TestThread.h"
#include "unitKSOLogging.h"
#include "unitTVozUzXMLDocument.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <unistd.h>

namespace {

// A parse failure throws with the parser's message, so malformed test XML shows up as that error
// instead of configuring from an empty document.
void Configure(TKSOLogging &logging, const QString &xml)
{
    const auto document = TVozUzXMLDocument::Create();
    if (!document->LoadXML(xml))
        throw Exception(document->ParseError());
    logging.Configure(*document);
}

QString FileSink(const QString &path, const QString &level = QString())
{
    // The path is escaped so quotes, ampersands or angle brackets in a temporary path keep the
    // attribute well-formed.
    QString sink = QStringLiteral("<file path=\"%1\"").arg(path.toHtmlEscaped());
    // With no level the attribute is left out. In sinksFilterByLevel such a sink takes info and
    // above.
    if (!level.isEmpty())
        sink += QStringLiteral(" level=\"%1\"").arg(level);
    return sink + QStringLiteral("/>");
}

// A missing file gives an empty list, so a size comparison fails instead of the test crashing. The
// final newline leaves one empty trailing element, which is dropped.
QStringList ReadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

using Call = std::function<void(ILogging &)>;

} // namespace

// Needed so a std::function can be a QTest data column.
Q_DECLARE_METATYPE(Call)

class TestKSOLogging : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_log;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The space in the file name checks that paths with spaces pass through the attribute
        // unchanged.
        m_log = m_dir.filePath(QStringLiteral("admin log.txt"));
        // The folder is shared by every test, so the file is removed so that each test starts
        // without it.
        QFile::remove(m_log);
    }

    void writesEveryFieldOnOneLine()
    {
        TKSOLogging logging;
        Configure(logging,
                  QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log, QStringLiteral("trace"))));
        // The stamp only has millisecond precision, so the window is widened by 1 ms on each side.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        logging.CriticalError(QStringLiteral("tallivex-admin"), QStringLiteral("formMain"),
                              QStringLiteral("CardRead"), QStringLiteral("look-up failed"));
        const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

        const QStringList lines = ReadLines(m_log);
        QCOMPARE(lines.size(), 1);
        const QStringList fields = lines.first().split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 7);
        QVERIFY2(
            QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)$)"))
                .match(fields[0])
                .hasMatch(),
            qPrintable(fields[0]));
        const QDateTime stamp = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
        QVERIFY(stamp >= before && stamp <= after);
        // The thread id is the kernel thread id of the calling thread, not the process id.
        QCOMPARE(fields[1], QString::number(::gettid()));
        QCOMPARE(fields.mid(2), (QStringList{QStringLiteral("CRITICAL"), QStringLiteral("tallivex-admin"),
                                             QStringLiteral("formMain"), QStringLiteral("CardRead"),
                                             QStringLiteral("look-up failed")}));
    }

    // Expected text from the level field on. Log* calls take no product and show "-". Standard
    // error codes print as decimal and then 8-digit hex: 5 gives 0x00000005, 10061 gives
    // 0x0000274D, and -21000 gives its 32-bit two's complement 0xFFFFADF8. An exception adds
    // description, code and source, and an empty TExcepInfo gives "error (code 0x00000000)" with
    // no source. A critical error with empty detail drops the ": " separator.
    void eachOperationHasItsLevelAndText_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("expected");
        const QString p = QStringLiteral("prod");
        const QString u = QStringLiteral("unitX");
        const QString m = QStringLiteral("Run");
        TExcepInfo info;
        // Stored as a negative int32_t and printed as 8 hex digits, so the expected code is
        // written in hex.
        info.code = int32_t(0x80004005u);
        info.source = QStringLiteral("unitTIndyClient");
        info.description = QStringLiteral("Connection refused");

        QTest::newRow("AuditFailure")
            << Call([=](ILogging &l) { l.AuditFailure(p, u, m, QStringLiteral("t")); })
            << "WARNING\tprod\tunitX\tRun\tAudit failure: t";
        QTest::newRow("AuditSuccess")
            << Call([=](ILogging &l) { l.AuditSuccess(p, u, m, QStringLiteral("t")); })
            << "INFO\tprod\tunitX\tRun\tAudit success: t";
        QTest::newRow("LogMessage") << Call([=](ILogging &l) { l.LogMessage(u, m, QStringLiteral("t")); })
                                    << "DEBUG\t-\tunitX\tRun\tt";
        QTest::newRow("LogRecoverableError") << Call([=](ILogging &l) {
            l.LogRecoverableError(u, m, QStringLiteral("Saving"), QStringLiteral("gone"));
        }) << "ERROR\t-\tunitX\tRun\tSaving: gone";
        QTest::newRow("LogException")
            << Call([=](ILogging &l) { l.LogException(u, m, QStringLiteral("Connect"), info); })
            << "ERROR\t-\tunitX\tRun\tConnect: Connection refused (code 0x80004005, source "
               "unitTIndyClient)";
        QTest::newRow("LogCriticalError") << Call([=](ILogging &l) {
            l.LogCriticalError(u, m, QStringLiteral("Critical error encountered"), QStringLiteral("bad"));
        }) << "CRITICAL\t-\tunitX\tRun\tCritical error encountered: bad";
        QTest::newRow("LogCriticalError without detail")
            << Call([=](ILogging &l) { l.LogCriticalError(u, m, QStringLiteral("only"), QString()); })
            << "CRITICAL\t-\tunitX\tRun\tonly";
        QTest::newRow("LogMethodEntry")
            << Call([=](ILogging &l) { l.LogMethodEntry(u, m); }) << "TRACE\t-\tunitX\tRun\tEnter";
        QTest::newRow("LogMethodExit")
            << Call([=](ILogging &l) { l.LogMethodExit(u, m); }) << "TRACE\t-\tunitX\tRun\tExit";
        QTest::newRow("LogStandardCriticalError")
            << Call([=](ILogging &l) { l.LogStandardCriticalError(u, m, QStringLiteral("Open"), 5); })
            << "CRITICAL\t-\tunitX\tRun\tOpen: error code 5 (0x00000005)";
        QTest::newRow("Warning") << Call([=](ILogging &l) { l.Warning(p, u, m, QStringLiteral("t")); })
                                 << "WARNING\tprod\tunitX\tRun\tt";
        QTest::newRow("CriticalError")
            << Call([=](ILogging &l) { l.CriticalError(p, u, m, QStringLiteral("t")); })
            << "CRITICAL\tprod\tunitX\tRun\tt";
        QTest::newRow("CiriticalException")
            << Call([=](ILogging &l) { l.CiriticalException(p, u, m, QStringLiteral("t"), info); })
            << "CRITICAL\tprod\tunitX\tRun\tt: Connection refused (code 0x80004005, source unitTIndyClient)";
        QTest::newRow("Event") << Call([=](ILogging &l) { l.Event(p, u, m, QStringLiteral("t")); })
                               << "INFO\tprod\tunitX\tRun\tt";
        QTest::newRow("LogStandardRecoverableError")
            << Call([=](ILogging &l) { l.LogStandardRecoverableError(u, m, QStringLiteral("Read"), -21000); })
            << "ERROR\t-\tunitX\tRun\tRead: error code -21000 (0xFFFFADF8)";
        QTest::newRow("StandardCriticalError")
            << Call([=](ILogging &l) { l.StandardCriticalError(p, u, m, QStringLiteral("Write"), 10061); })
            << "CRITICAL\tprod\tunitX\tRun\tWrite: error code 10061 (0x0000274D)";
        QTest::newRow("WarningException")
            << Call([=](ILogging &l) { l.WarningException(p, u, m, QStringLiteral("t"), TExcepInfo{}); })
            << "WARNING\tprod\tunitX\tRun\tt: error (code 0x00000000)";
    }

    void eachOperationHasItsLevelAndText()
    {
        QFETCH(Call, call);
        QFETCH(QString, expected);
        TKSOLogging logging;
        Configure(logging,
                  QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log, QStringLiteral("trace"))));
        call(logging);
        const QStringList lines = ReadLines(m_log);
        QCOMPARE(lines.size(), 1);
        // section from field 2 on skips the timestamp and thread id, which change between runs.
        QCOMPARE(lines.first().section(QLatin1Char('\t'), 2), expected);
    }

    void escapesSoThatEveryCallIsOneLine()
    {
        TKSOLogging logging;
        Configure(logging, QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log)));
        logging.Event(
            QString(), QStringLiteral("unit\tA"), QStringLiteral("M"),
            QStringLiteral(
                "Invalid class string (X).\r\nError creating object.\r\nMessage: C:\\a\x01 \u00e9"));
        const QStringList lines = ReadLines(m_log);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().section(QLatin1Char('\t'), 3),
                 QStringLiteral(
                     "-\tunit\\tA\tM\tInvalid class string (X).\\r\\nError creating object.\\r\\nMessage: "
                     "C:\\\\a\\x01 \u00e9"));
    }

    void sinksFilterByLevel()
    {
        const QString errors = m_dir.filePath(QStringLiteral("errors.log"));
        QFile::remove(errors);
        TKSOLogging logging;
        // The XML comment and CRLF whitespace must be accepted. The level "Error" in mixed case
        // shows that level names are matched without regard to case.
        Configure(logging, QStringLiteral("<logging>\r\n  <!-- two sinks -->\r\n  %1\r\n  %2\r\n</logging>")
                               .arg(FileSink(m_log), FileSink(errors, QStringLiteral("Error"))));
        logging.LogMethodEntry(QStringLiteral("u"), QStringLiteral("trace"));
        logging.LogMessage(QStringLiteral("u"), QStringLiteral("debug"), QString());
        logging.Event(QString(), QStringLiteral("u"), QStringLiteral("info"), QString());
        logging.Warning(QString(), QStringLiteral("u"), QStringLiteral("warning"), QString());
        logging.LogRecoverableError(QStringLiteral("u"), QStringLiteral("error"), QString(), QString());
        logging.CriticalError(QString(), QStringLiteral("u"), QStringLiteral("critical"), QString());

        // Field 5 is the method, which each call here sets to the name of its own level.
        auto methods = [](const QStringList &lines) {
            QStringList result;
            for (const QString &line : lines)
                result.append(line.section(QLatin1Char('\t'), 5, 5));
            return result;
        };
        QCOMPARE(methods(ReadLines(m_log)),
                 (QStringList{QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("error"),
                              QStringLiteral("critical")}));
        QCOMPARE(methods(ReadLines(errors)),
                 (QStringList{QStringLiteral("error"), QStringLiteral("critical")}));
    }

    void appendsToAnExistingFile()
    {
        {
            QFile file(m_log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier line\n");
        }
        TKSOLogging logging;
        Configure(logging, QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log)));
        logging.Event(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("new"));
        const QStringList lines = ReadLines(m_log);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("earlier line"));
        QVERIFY(lines.last().endsWith(QStringLiteral("\tnew")));
    }

    void stderrSinkWritesToStandardError()
    {
        const QString captured = m_dir.filePath(QStringLiteral("stderr.txt"));
        QFile capture(captured);
        QVERIFY(capture.open(QIODevice::WriteOnly));
        // fd 2 is saved and pointed at the capture file for the duration of the block.
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(saved >= 0);
        ::dup2(capture.handle(), STDERR_FILENO);
        {
            TKSOLogging logging;
            Configure(logging, QStringLiteral("<logging><stderr level=\"warning\"/></logging>"));
            // An Event is INFO, below the sink's warning level, so it must not appear.
            logging.Event(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("not shown"));
            logging.Warning(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("shown"));
        }
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        capture.close();
        const QStringList lines = ReadLines(captured);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().section(QLatin1Char('\t'), 2), QStringLiteral("WARNING\t-\tu\tm\tshown"));
    }

    void concurrentCallsLoseAndGarbleNoLine()
    {
        TKSOLogging logging;
        Configure(logging,
                  QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log, QStringLiteral("debug"))));
        // 4 threads of 400 lines must give exactly 1600 whole lines.
        constexpr int Threads = 4;
        constexpr int LinesPerThread = 400;
        // A long text makes interleaved writes show up as broken lines.
        const QString padding(300, QLatin1Char('x'));
        std::vector<std::unique_ptr<TTestThread>> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.push_back(std::make_unique<TTestThread>([&logging, &padding, t] {
                for (int i = 0; i < LinesPerThread; ++i)
                    logging.LogMessage(QStringLiteral("thread%1").arg(t), QStringLiteral("Run"),
                                       QStringLiteral("%1 %2").arg(i).arg(padding));
            }));
        }
        for (auto &thread : threads)
            QVERIFY(thread->Wait());

        const QStringList lines = ReadLines(m_log);
        QCOMPARE(lines.size(), Threads * LinesPerThread);
        // next[t] is the index of the line expected next from thread t, so any reordering or loss
        // within a thread fails the comparison.
        QList<int> next(Threads, 0);
        QSet<QString> threadIds;
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            QCOMPARE(fields.size(), 7);
            QVERIFY(fields[4].startsWith(QStringLiteral("thread")));
            // mid(6) skips "thread" and leaves the thread's number.
            const int t = fields[4].mid(6).toInt();
            // Thread id and unit are joined, so 4 distinct pairs show that each thread's lines
            // carry its own id.
            threadIds.insert(fields[1] + fields[4]);
            // Each thread's lines arrive whole and in the order it wrote them.
            QCOMPARE(fields[6], QStringLiteral("%1 %2").arg(next[t]).arg(padding));
            ++next[t];
        }
        QCOMPARE(threadIds.size(), Threads);
    }

    // Each row is a configuration that must be rejected, paired with a part of the error message.
    // Bad paths are also rejected at configuration time, when the file cannot be opened.
    void invalidConfigurationFailsAndKeepsThePreviousOne_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong root") << "<log/>"
                                    << "root element";
        QTest::newRow("attribute on root") << "<logging level=\"info\"/>"
                                           << "Unknown attribute \"level\"";
        QTest::newRow("unknown sink") << "<logging><syslog/></logging>"
                                      << "Unknown log sink <syslog>";
        QTest::newRow("unknown attribute") << "<logging><stderr lvl=\"info\"/></logging>"
                                           << "Unknown attribute \"lvl\"";
        QTest::newRow("bad level") << "<logging><stderr level=\"loud\"/></logging>"
                                   << "Invalid log level \"loud\"";
        QTest::newRow("two stderr sinks") << "<logging><stderr/><stderr/></logging>"
                                          << "More than one <stderr>";
        QTest::newRow("file without path") << "<logging><file/></logging>"
                                           << "needs a path";
        QTest::newRow("relative path") << "<logging><file path=\"admin.log\"/></logging>"
                                       << "not absolute";
        QTest::newRow("missing folder") << "<logging><file path=\"/nonexistent-folder/admin.log\"/></logging>"
                                        << "Cannot open the log file \"/nonexistent-folder/admin.log\"";
        QTest::newRow("folder as file") << "<logging><file path=\"/tmp\"/></logging>"
                                        << "Cannot open the log file";
    }

    // A valid configuration comes first, then the rejected one must throw with a negative error
    // code. The event afterwards must still reach the first file, as its single line shows.
    void invalidConfigurationFailsAndKeepsThePreviousOne()
    {
        QFETCH(QString, xml);
        QFETCH(QString, message);
        TKSOLogging logging;
        Configure(logging, QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log)));
        try {
            Configure(logging, xml);
            QFAIL("no error");
        } catch (const EOleException &e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
            QVERIFY(e.ErrorCode() < 0);
        }
        logging.Event(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("still here"));
        QCOMPARE(ReadLines(m_log).size(), 1);
    }

    // After the second configuration, output goes only to the new file, and the first keeps just
    // its one line.
    void reconfigurationMovesToTheNewSinks()
    {
        const QString second = m_dir.filePath(QStringLiteral("second.log"));
        QFile::remove(second);
        TKSOLogging logging;
        Configure(logging, QStringLiteral("<logging>%1</logging>").arg(FileSink(m_log)));
        logging.Event(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("first"));
        Configure(logging, QStringLiteral("<logging>%1</logging>").arg(FileSink(second)));
        logging.Event(QString(), QStringLiteral("u"), QStringLiteral("m"), QStringLiteral("second"));
        QCOMPARE(ReadLines(m_log).size(), 1);
        QCOMPARE(ReadLines(second).size(), 1);
        QVERIFY(ReadLines(second).first().endsWith(QStringLiteral("\tsecond")));
    }
};

QTEST_GUILESS_MAIN(TestKSOLogging)
#include "TestKSOLogging.moc"
