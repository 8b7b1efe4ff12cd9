/*
 * Enrols badges from a CSV file, one row per badge, on the badge server. The file is read whole,
 * stripped of a UTF-8 byte-order mark, decoded, and split into records by CtlCsv. The first record
 * is the header, which ReadHeader maps to column positions. Each further row is checked locally
 * and then enrolled over one shared connection. Failures are reported with their line number and
 * counted, and the run always ends with a summary line.
 */
#include "CtlAdmin.h"
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "CtlCsv.h"
#include "RegionalText.h"

#include <QFile>
#include <QHash>
#include <QTextStream>

namespace {

const QString CommandName = QStringLiteral("import");

// Field positions of the three columns in the header. A value of -1 means the header has not named
// that column yet, and ReadHeader also relies on this to spot a repeated name.
struct TColumns
{
    qsizetype badge = -1;
    qsizetype user = -1;
    qsizetype domain = -1;
};

// The header names the three columns, in any order.
bool ReadHeader(const QStringList &fields, TColumns &columns, QString &problem)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // Header names are matched after trimming and lower-casing, so a header of "Domain, badge
        // ,user" gives domain 0, badge 1 and user 2.
        const QString field = RegionalText::Trim(fields.at(i)).toLower();
        qsizetype *column = field == u"badge"    ? &columns.badge
                            : field == u"user"   ? &columns.user
                            : field == u"domain" ? &columns.domain
                                                 : nullptr;
        if (!column) {
            problem = QStringLiteral("unknown column \"%1\" in the header").arg(fields.at(i));
            return false;
        }
        if (*column >= 0) {
            problem = QStringLiteral("column \"%1\" is named twice in the header").arg(field);
            return false;
        }
        *column = i;
    }
    if (columns.badge < 0 || columns.user < 0 || columns.domain < 0) {
        problem = QStringLiteral("the header must name the columns badge, user and domain");
        return false;
    }
    return true;
}

} // namespace

// tallivexctl import FILE.csv: enrols every badge of a CSV file.
int RunImportCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Enrols the badges of a CSV file (UTF-8, RFC 4180) on the configured badge server. The first line is "
        "the header badge,user,domain (any order); each further line assigns one badge to DOMAIN/user, as "
        "\"enroll\" does. A bad line is reported with its number and the others go on; a summary ends the "
        "run. The exit status is 0 only when every line was enrolled."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The CSV file."),
                                 QStringLiteral("FILE.csv"));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, CommandName, arguments, exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return Ctl::Fail(CommandName, QStringLiteral("expects one CSV file (see --help)"), CtlUsage);
    const QString path = parser.positionalArguments().first();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Ctl::Fail(CommandName, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // The byte-order mark is dropped before decoding so that it cannot become part of the first
    // header name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text;
    if (!CtlCodec::DecodeUtf8(bytes, text))
        return Ctl::Fail(CommandName, QStringLiteral("%1 is not UTF-8 text").arg(path));

    const QList<CtlCsv::TRecord> records = CtlCsv::Parse(text);
    if (records.isEmpty())
        return Ctl::Fail(CommandName,
                         QStringLiteral("%1 is empty: expected the header badge,user,domain").arg(path));
    const CtlCsv::TRecord &header = records.first();
    TColumns columns;
    QString problem = header.Error;
    // A header that the CSV reader could not parse is reported with that record's own error before
    // its fields are looked at.
    if (!problem.isEmpty() || !ReadHeader(header.Fields, columns, problem))
        return Ctl::Fail(CommandName, QStringLiteral("%1:%2: %3").arg(path).arg(header.Line).arg(problem));

    // Ctl::Fail only serves to print the line-numbered message here. Its exit code is ignored
    // because the import goes on with the next row.
    auto report = [&path](int line, const QString &message) {
        Ctl::Fail(CommandName, QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(message));
    };

    CtlAdmin::Init();
    CtlAdmin::TConnection connection;
    // Counts data rows only, without the header. This is the total shown in the summary, and it
    // includes rows that failed or were skipped.
    const qsizetype rows = records.size() - 1;
    int added = 0;
    int updated = 0;
    int failed = 0;
    int skipped = 0;
    // Maps each badge to the first line that passed the checks with it. It is filled before the
    // server is asked, so a later repeat is refused even when the first enrolment failed.
    QHash<QString, int> firstLineOf;
    QString unreachable;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const CtlCsv::TRecord &record = records.at(r);
        // After a connection failure the remaining rows are only counted, not tried.
        if (!unreachable.isEmpty()) {
            ++skipped;
            continue;
        }
        if (!record.Error.isEmpty()) {
            report(record.Line, record.Error);
            ++failed;
            continue;
        }
        // Equal field counts also keep the three column indexes, which are all below the header's
        // size, inside the row.
        if (record.Fields.size() != header.Fields.size()) {
            report(record.Line, QStringLiteral("%1 fields where the header has %2")
                                    .arg(record.Fields.size())
                                    .arg(header.Fields.size()));
            ++failed;
            continue;
        }
        const QString badge = RegionalText::Trim(record.Fields.at(columns.badge));
        const QString user = RegionalText::Trim(record.Fields.at(columns.user));
        const QString domain = RegionalText::Trim(record.Fields.at(columns.domain));
        problem = CtlAdmin::CheckEnrolment(badge, user, domain);
        if (problem.isEmpty() && firstLineOf.contains(badge))
            problem =
                QStringLiteral("badge %1 is already on line %2").arg(badge).arg(firstLineOf.value(badge));
        if (!problem.isEmpty()) {
            report(record.Line, problem);
            ++failed;
            continue;
        }
        firstLineOf.insert(badge, record.Line);
        try {
            // Enroll distinguishes a new enrolment from a changed one; any result other than Added
            // counts as updated.
            if (CtlAdmin::Enroll(connection, badge, user, domain) == CtlAdmin::TEnrolled::Added)
                ++added;
            else
                ++updated;
        } catch (const std::exception &error) {
            report(record.Line, QStringLiteral("badge %1: %2").arg(badge, CtlAdmin::ErrorText(error)));
            ++failed;
            // Without a server every further line would only wait out the
            // connection time-out again.
            if (CtlAdmin::IsConnectionFailure(error))
                unreachable = CtlAdmin::ErrorText(error);
        }
    }

    QString summary = QStringLiteral("Imported %1 of %2 %3 from %4 (%5 added, %6 updated)")
                          .arg(added + updated)
                          .arg(rows)
                          .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                          .arg(path)
                          .arg(added)
                          .arg(updated);
    if (failed > 0)
        summary += QStringLiteral("; %1 failed").arg(failed);
    if (skipped > 0)
        summary += QStringLiteral("; %1 not tried: the server cannot be reached").arg(skipped);
    Ctl::PrintLine(summary + QLatin1Char('.'));
    // Example: three rows with two added and one failed print "Imported 2 of 3 rows from FILE (2
    // added, 0 updated); 1 failed." and return CtlFailed.
    return failed == 0 && skipped == 0 ? CtlOk : CtlFailed;
}
