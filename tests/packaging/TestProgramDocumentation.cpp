#include "TallivexVersion.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// What the packages tell a user about each program: --version and --help,
// and a manual page that keeps up with the options --help lists.
class TestProgramDocumentation : public QObject
{
    Q_OBJECT

private:
    static QString manDir() { return QStringLiteral(TALLIVEX_SOURCE_DIR "/packaging/man"); }

    struct Run
    {
        int exitCode = -1;
        QString out;
    };

    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No display: the window answers these before it needs one.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TALLIVEX_BIN_DIR "/") + program, arguments);
        Run result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        return result;
    }

    // The long options a --help lists, --help itself left out.
    static QStringList longOptions(const QString &help)
    {
        static const QRegularExpression option(QStringLiteral("^ +(?:-[A-Za-z], )?(--[A-Za-z0-9-]+)"),
                                               QRegularExpression::MultilineOption);
        QStringList options;
        for (const QRegularExpressionMatch &match : option.globalMatch(help)) {
            if (match.captured(1) != QStringLiteral("--help"))
                options.append(match.captured(1));
        }
        return options;
    }

    // A manual page's source as it reads: escaped hyphens as hyphens,
    // without font changes.
    static QString manText(const QString &program)
    {
        QFile file(manDir() + QLatin1Char('/') + program + QStringLiteral(".1"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        QString text = QString::fromUtf8(file.readAll());
        text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        return text;
    }

    // The entry of a tallivexctl command in its manual page: from the tag
    // line that starts with the command to the next entry or section.
    static QString commandEntry(const QString &page, const QString &command)
    {
        const QStringList entries = page.split(QRegularExpression(QStringLiteral("\\n\\.(?:TP|SS|SH)\\b")));
        static const QRegularExpression tagMacro(QStringLiteral("^\\n?\\.[A-Z]+ +\"?"));
        for (const QString &entry : entries) {
            QString tag = entry.section(QLatin1Char('\n'), 1, 1);
            tag.remove(tagMacro);
            if (tag.startsWith(command + QLatin1Char(' ')) || tag.startsWith(command + QLatin1Char('"')) ||
                tag == command)
                return entry;
        }
        return QString();
    }

    static QStringList ctlCommands()
    {
        const Run help = run(QStringLiteral("tallivexctl"), {QStringLiteral("--help")});
        static const QRegularExpression row(QStringLiteral("^  ([a-z][a-z0-9-]*) "),
                                            QRegularExpression::MultilineOption);
        QStringList commands;
        for (const QRegularExpressionMatch &match :
             row.globalMatch(help.out.section(QStringLiteral("Commands:"), 1)))
            commands.append(match.captured(1));
        return commands;
    }

private Q_SLOTS:
    void versionAndHelp_data()
    {
        QTest::addColumn<QString>("program");
        // Every program with a manual page (make package checks that every
        // packaged program has one). A page may be written before its program
        // is in the tree; it is checked once the program is built.
        for (const QString &page : QDir(manDir()).entryList({QStringLiteral("*.1")}, QDir::Files)) {
            const QString program = page.chopped(2);
            if (QFile::exists(QStringLiteral(TALLIVEX_BIN_DIR "/") + program))
                QTest::newRow(qPrintable(program)) << program;
        }
    }

    void versionAndHelp()
    {
        QFETCH(QString, program);
        const Run version = run(program, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QStringLiteral("%1 %2\n").arg(program, QStringLiteral(TALLIVEX_VERSION)));

        const Run help = run(program, {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.contains(QStringLiteral("--version")), qPrintable(help.out));

        // The manual page names every option --help names.
        const QString page = manText(program);
        QVERIFY2(!page.isEmpty(), qPrintable(program));
        QVERIFY2(page.startsWith(QStringLiteral(".TH ") + program.toUpper() + QStringLiteral(" 1 ")),
                 qPrintable(page.left(60)));
        for (const QString &option : longOptions(help.out))
            QVERIFY2(page.contains(option),
                     qPrintable(QStringLiteral("%1(1) lacks %2").arg(program, option)));
    }

    void tallivexctlPageDescribesEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        const QStringList commands = ctlCommands();
        QVERIFY2(commands.contains(QStringLiteral("config")), qPrintable(commands.join(u' ')));
        for (const QString &command : commands)
            QTest::newRow(qPrintable(command)) << command;
    }

    void tallivexctlPageDescribesEveryCommand()
    {
        QFETCH(QString, command);
        const QString entry = commandEntry(manText(QStringLiteral("tallivexctl")), command);
        QVERIFY2(!entry.isEmpty(), qPrintable(QStringLiteral("tallivexctl(1) has no entry for ") + command));
        const Run help = run(QStringLiteral("tallivexctl"), {command, QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        for (const QString &option : longOptions(help.out))
            QVERIFY2(entry.contains(option),
                     qPrintable(QStringLiteral("tallivexctl(1): %1 lacks %2").arg(command, option)));
    }
};

QTEST_GUILESS_MAIN(TestProgramDocumentation)

#include "TestProgramDocumentation.moc"
