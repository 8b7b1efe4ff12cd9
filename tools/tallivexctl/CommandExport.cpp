/*
 * Writes every enrolment as CSV. An empty search string asks CtlAdmin::Search for all users, and
 * each user becomes one line after a fixed header. The UTF-8 bytes go either to stdout, with the
 * summary on stderr, or to a file written through QSaveFile.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "CtlCsv.h"

#include <QSaveFile>
#include <QTextStream>

// tallivexctl export [FILE.csv]: every enrolment as CSV.
int RunExportCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("export");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes every enrolment of the configured badge server as CSV (UTF-8, RFC 4180, CR LF line ends): "
        "the header badge,user,domain and one line per badge, which \"import\" reads back. Without FILE the "
        "CSV goes to stdout and the summary to stderr."));
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The CSV file to write (replaced whole)."),
                                 QStringLiteral("[FILE.csv]"));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    // FILE is optional; value(0) gives an empty path when it is absent, and an empty path selects
    // stdout.
    if (parser.positionalArguments().size() > 1)
        return Ctl::Fail(name, QStringLiteral("expects at most one file (see --help)"), CtlUsage);
    const QString path = parser.positionalArguments().value(0);

    CtlAdmin::Init();
    // Filled inside the try, so the connection is released before formatting starts and a failed
    // search exits before any output.
    QList<TQVUser> users;
    try {
        CtlAdmin::TConnection connection;
        users = CtlAdmin::Search(connection, QString());
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }

    // The header names are the ones import reads back; quoting of fields is left to CtlCsv::Line.
    QString csv = CtlCsv::Line({QStringLiteral("badge"), QStringLiteral("user"), QStringLiteral("domain")});
    for (const TQVUser &user : users)
        csv += CtlCsv::Line({user.BadgeID(), user.NTName(), user.NTDomain()});
    const QByteArray bytes = csv.toUtf8();
    const QString summary =
        QStringLiteral("Exported %1 %2")
            .arg(users.size())
            .arg(users.size() == 1 ? QStringLiteral("enrolment") : QStringLiteral("enrolments"));

    // An empty path can only mean no FILE argument, because Ctl::Parse has already run.
    if (path.isEmpty()) {
        Ctl::WriteStdout(bytes);
        // The summary goes to stderr so that stdout carries only the CSV and can be piped.
        QTextStream(stderr) << summary << ".\n";
        return CtlOk;
    }
    // Written whole or not at all: an old file stays until the new one is complete.
    QSaveFile file(path);
    // If opening, writing the full byte count, or committing fails, the target file is left as it
    // was; only commit replaces it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Ctl::Fail(name, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    Ctl::PrintLine(QStringLiteral("%1 to %2.").arg(summary, path));
    return CtlOk;
}
