#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values as RFC 4180 has them: fields separated by commas,
// records by line ends (CR LF or LF), a field in double quotes may hold
// commas, quotes (doubled) and line ends.
namespace CtlCsv {

struct TRecord
{
    int Line = 0; // where the record starts, counting from 1
    QStringList Fields;
    QString Error; // what is wrong with it; the fields are then incomplete
};

// Every record of the text; a record that does not follow the rules is
// returned with its error and the reading goes on at the next line.
// Blank lines give no record.
QList<TRecord> Parse(const QString &text);

// One record: fields quoted where needed, ended by CR LF.
QString Line(const QStringList &fields);

} // namespace CtlCsv
