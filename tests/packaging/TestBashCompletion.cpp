/*
 * Runs the packaged bash completion script for tallivexctl in a fresh bash, with the built
 * programs first on PATH, and checks which words it offers for a given command line. complete()
 * rebuilds COMP_WORDS and COMP_CWORD as a completing shell would, calls _tallivexctl and reads
 * COMPREPLY back one word per line. offers_data() lists command lines with the words that must and
 * must not be offered. offers() runs each row and, where no word must be offered, requires an
 * empty reply.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The bash completion of tallivexctl, run by bash as a completing shell
// runs it, against the built tallivexctl: what it offers for a command line.
class TestBashCompletion : public QObject
{
    Q_OBJECT

private:
    // Created once for the whole test case and checked in initTestCase(); complete() runs bash in
    // it, so the folder is empty and holds no file names of its own.
    QTemporaryDir m_dir;

    // The words offered for the last word of `words`, one a line.
    QStringList complete(const QStringList &words, bool &ok)
    {
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The built tallivexctl comes before any installed one, so the completion is checked
        // against the tree being tested.
        environment.insert(QStringLiteral("PATH"),
                           QStringLiteral(TALLIVEX_BIN_DIR ":") + environment.value(QStringLiteral("PATH")));
        bash.setProcessEnvironment(environment);
        bash.setWorkingDirectory(m_dir.path());
        // With -c, the word "completion" becomes $0 and the script file becomes $1. `shift` leaves
        // only the words, and COMP_CWORD is the index of the last one: {"tallivexctl", "config",
        // ""} gives COMP_CWORD=2, so the empty third word is being completed. _tallivexctl's
        // status becomes the exit code, so a failing function makes ok false.
        const QString script = QStringLiteral(
            "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
            "_tallivexctl; status=$?; printf '%s\\n' \"${COMPREPLY[@]}\"; exit $status");
        // --norc and --noprofile keep the user's startup files from defining or changing
        // completions before the script is sourced.
        QStringList arguments{QStringLiteral("--norc"),
                              QStringLiteral("--noprofile"),
                              QStringLiteral("-c"),
                              script,
                              QStringLiteral("completion"),
                              QStringLiteral(TALLIVEX_SOURCE_DIR "/packaging/tallivexctl.bash-completion")};
        arguments += words;
        bash.start(QStringLiteral("bash"), arguments);
        // ok is false after a 60-second timeout, a crash, or any nonzero exit; stderr is then
        // printed to help find the cause.
        ok = bash.waitForFinished(60000) && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0;
        if (!ok)
            qWarning("bash: %s", bash.readAllStandardError().constData());
        // With an empty COMPREPLY, printf still prints one bare newline; SkipEmptyParts turns that
        // into an empty list rather than [""].
        return QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void offers_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QStringList>("notOffered");

        QTest::newRow("commands") << QStringList{"tallivexctl", ""}
                                  << QStringList{"config", "lookup", "schedules", "session", "--version"}
                                  << QStringList{"--json"};
        QTest::newRow("command prefix") << QStringList{"tallivexctl", "comm"}
                                        << QStringList{"comm-type", "comm-types"} << QStringList{"config"};
        QTest::newRow("subcommands of the usage line")
            << QStringList{"tallivexctl", "config", ""} << QStringList{"show", "check"}
            << QStringList{"--json"};
        // An option placed between the command and its subcommand must not stop subcommand
        // completion.
        QTest::newRow("subcommand after an option") << QStringList{"tallivexctl", "config", "--json", "ch"}
                                                    << QStringList{"check"} << QStringList{"show"};
        QTest::newRow("subcommands of the help's list")
            << QStringList{"tallivexctl", "schedules", ""} << QStringList{"list", "add-badge", "remove-badge"}
            << QStringList{"SUBCOMMAND"};
        QTest::newRow("actions of the help's list")
            << QStringList{"tallivexctl", "reader", ""} << QStringList{"tap", "attach", "detach", "watch"}
            << QStringList{"action", "--instance"};
        // Once the subcommand is given, nothing more is offered.
        QTest::newRow("nothing after the subcommand") << QStringList{"tallivexctl", "config", "check", ""}
                                                      << QStringList{} << QStringList{"show", "check"};
        QTest::newRow("options of a command")
            << QStringList{"tallivexctl", "enroll", "--"} << QStringList{"--user", "--domain", "--help"}
            << QStringList{"--json"};
        QTest::newRow("option prefix") << QStringList{"tallivexctl", "config", "check", "--j"}
                                       << QStringList{"--json"} << QStringList{"--help"};
        // After an option that takes a value, no options are offered, which leaves the word to
        // file names.
        QTest::newRow("an option's value is left to file names")
            << QStringList{"tallivexctl", "encode", "--key", ""} << QStringList{}
            << QStringList{"--key", "--utf16", "--help"};
        QTest::newRow("unknown command")
            << QStringList{"tallivexctl", "frobnicate", "--"} << QStringList{} << QStringList{"--help"};
    }

    void offers()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QFETCH(QStringList, notOffered);
        bool ok = false;
        const QStringList reply = complete(words, ok);
        QVERIFY(ok);
        for (const QString &word : offered)
            QVERIFY2(reply.contains(word), qPrintable(word + QStringLiteral(" not in: ") + reply.join(u' ')));
        for (const QString &word : notOffered)
            QVERIFY2(!reply.contains(word), qPrintable(word + QStringLiteral(" in: ") + reply.join(u' ')));
        // An empty `offered` would make the first loop check nothing, so such rows instead require
        // that nothing at all is offered.
        if (offered.isEmpty())
            QVERIFY2(reply.isEmpty(), qPrintable(reply.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestBashCompletion)

#include "TestBashCompletion.moc"
