// The tallivex-admin program as a whole: one copy per session, and its style.

#include "unitVisualStyle.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// TALLIVEX_BIN_DIR is a string literal joined to the program name at compile time.
QString ProgramPath()
{
    return QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-admin");
}

// A copy of the program against a configuration without a data source, so
// that it starts without a server; its start-up trace goes to stderr.
std::unique_ptr<QProcess> StartCopy(const QTemporaryDir &folder)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // offscreen lets the copies run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Configuration and lock folder are both the test's folder, so copies started with the same
    // folder share one lock.
    environment.insert(QStringLiteral("TALLIVEX_CONFIG_DIR"), folder.path());
    environment.insert(QStringLiteral("TALLIVEX_LOCK_DIR"), folder.path());
    // Turns on the debug categories whose lines the tests look for on stderr.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("tallivex.admin.debug=true;tallivex.window.debug=true"));
    process->setProcessEnvironment(environment);
    process->setProgram(ProgramPath());
    // waitForReadyRead then waits for stderr, where the trace goes.
    process->setReadChannel(QProcess::StandardError);
    process->start();
    return process;
}

bool WaitForOutput(QProcess &process, const QByteArray &text, QByteArray &seen)
{
    // Accumulates stderr in seen until text appears, so a marker split across two reads is still
    // found. Returns false when the process has stopped or 30 s pass without new output, and seen
    // is kept for the failure message.
    while (!seen.contains(text)) {
        if (process.state() == QProcess::NotRunning || !process.waitForReadyRead(30000))
            return false;
        seen += process.readAllStandardError();
    }
    return true;
}

} // namespace

class TestAdminProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondCopyEndsAtOnceWithoutAWindow()
    {
        // Fails at once, naming the path, when the program has not been built.
        QVERIFY2(QFile::exists(ProgramPath()), qPrintable(ProgramPath()));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile machine(folder.filePath(QStringLiteral("machine.reg")));
        QVERIFY(machine.open(QIODevice::WriteOnly));
        // Only the header: no data source, so the copy starts without a server.
        machine.write("Windows Registry Editor Version 5.00\r\n");
        machine.close();

        std::unique_ptr<QProcess> first = StartCopy(folder);
        first->setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray firstOutput;
        QVERIFY2(WaitForOutput(*first, "main window shown", firstOutput), firstOutput.constData());
        QVERIFY(firstOutput.contains("start-up sequence"));

        std::unique_ptr<QProcess> second = StartCopy(folder);
        // The second copy must end by itself with code 0, without the markers of a window or of
        // the start-up status.
        QVERIFY(second->waitForFinished(60000));
        const QByteArray secondOutput = second->readAllStandardError();
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(secondOutput.contains("ended during start-up"), secondOutput.constData());
        // Neither its window nor the status display of the start-up.
        QVERIFY2(!secondOutput.contains("main window shown"), secondOutput.constData());
        QVERIFY2(!secondOutput.contains("start-up sequence"), secondOutput.constData());

        // The first copy runs on, and once it is gone a new copy may start.
        QCOMPARE(first->state(), QProcess::Running);
        // Killed, so the first copy gets no chance to clean up; the third copy starting shows that
        // the lock is released anyway.
        first->kill();
        QVERIFY(first->waitForFinished(30000));
        std::unique_ptr<QProcess> third = StartCopy(folder);
        QByteArray thirdOutput;
        QVERIFY2(WaitForOutput(*third, "main window shown", thirdOutput), thirdOutput.constData());
        third->kill();
        QVERIFY(third->waitForFinished(30000));
    }

    // Ending the session sends SIGTERM: the program ends in order and hands
    // badge taps back, as closing its window does.
    void terminationHandsBadgeTapsBack()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile machine(folder.filePath(QStringLiteral("machine.reg")));
        QVERIFY(machine.open(QIODevice::WriteOnly));
        // Mode 1 keeps the taps while no lock screen is seen, so only the end
        // of the program writes the switch back.
        machine.write("Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                      "\"StandardBadgeScanningEnabled\"=dword:00000001\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n"
                      "\"ApplicationMode\"=dword:00000001\r\n");
        machine.close();
        // Rereads the hive on each call and returns the switch line up to its CR, or an empty
        // array when the file cannot be read or has no such line.
        auto switchLine = [&] {
            QFile hive(machine.fileName());
            if (!hive.open(QIODevice::ReadOnly))
                return QByteArray();
            const QByteArray text = hive.readAll();
            const qsizetype start = text.indexOf("\"StandardBadgeScanningEnabled\"");
            return start < 0 ? QByteArray() : text.mid(start, text.indexOf('\r', start) - start);
        };

        std::unique_ptr<QProcess> copy = StartCopy(folder);
        QByteArray output;
        QVERIFY2(WaitForOutput(*copy, "main window shown", output), output.constData());
        // While the copy runs, it writes the switch to 0; QTRY polls for up to 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(switchLine(), QByteArray("\"StandardBadgeScanningEnabled\"=dword:00000000"),
                                  30000);
        // terminate sends SIGTERM; a normal exit with code 0, and the switch back at 1, show the
        // orderly end.
        copy->terminate();
        QVERIFY2(copy->waitForFinished(60000), "tallivex-admin did not end on SIGTERM");
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy->exitCode(), 0);
        QCOMPARE(switchLine(), QByteArray("\"StandardBadgeScanningEnabled\"=dword:00000001"));
    }

    void styleComesFromTheResources()
    {
        // The sheet must name its style and hold focus and disabled rules, and applying it must
        // set exactly that sheet on the application.
        auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
        QVERIFY(application);
        const QString sheet = VisualStyleSheet(QStringLiteral("BR Cyan Dusk"));
        QVERIFY(sheet.contains(QLatin1String("BR Cyan Dusk")));
        // Focus and disabled states have rules of their own.
        QVERIFY(sheet.contains(QLatin1String("QLineEdit:focus")));
        QVERIFY(sheet.contains(QLatin1String("QPushButton:disabled")));
        QVERIFY(ApplyVisualStyle(*application));
        QCOMPARE(application->styleSheet(), sheet);
    }

    void unknownStyleKeepsTheLookAndSaysSo()
    {
        auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
        // Cleared first, so the test can see that a failed apply leaves nothing behind.
        application->setStyleSheet(QString());
        // The warning must come, and once it does it is not counted as a failure.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Visual style \"Midnight\" could not be applied"));
        QVERIFY(!ApplyVisualStyle(*application, QStringLiteral("Midnight")));
        QVERIFY(application->styleSheet().isEmpty());
    }
};

// QTEST_MAIN creates the application and runs the private slots; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestAdminProgram)
#include "TestAdminProgram.moc"
