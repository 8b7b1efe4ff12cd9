#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Text conventions of the workstation that several programs share.
namespace RegionalText {

// Leading and trailing blanks and control characters removed, as every text
// read from or written into an input field is.
QString Trim(const QString &text);

// A date and time written the workstation's standard way: the locale's short
// date, a blank and its long time, without a zone name (the time is written
// as given, for example a UTC time). The year keeps its century even where
// the locale's short date has two digits, so a stored time stays unambiguous.
QString DateTimeText(const QDateTime &time);

// Reads what DateTimeText writes (or the locale's short date with a
// two-digit year) as a time in the given zone; invalid when the text is no
// date and time of the workstation's regional form.
QDateTime DateTimeFromText(const QString &text, const QTimeZone &zone);

} // namespace RegionalText
