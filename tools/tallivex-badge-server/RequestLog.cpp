/*
 * Formats request lines and notice lines, each with a UTC timestamp, and writes each one to stderr
 * under a mutex.
 */
#include "RequestLog.h"

#include <QDateTime>
#include <cstdio>

namespace {

// Keeps a log line on one line whatever the peer sent.
QString OneLine(const QString &text, qsizetype limit)
{
    // Cut first, then control characters and DEL become spaces, so a CR or LF from a peer cannot
    // start a new line. "..." marks a cut: 40 characters at limit 32 give 32 plus "...".
    QString line = text.left(limit);
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    }
    return text.size() > limit ? line + QStringLiteral("...") : line;
}

} // namespace

void TRequestLog::Write(const QString &peer, const QString &command, const QString &result)
{
    if (m_quiet)
        return;
    WriteLine(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + peer +
              QLatin1Char(' ') + OneLine(command.isEmpty() ? QStringLiteral("-") : command, 32) +
              QLatin1Char(' ') + OneLine(result, 400));
}

void TRequestLog::Notice(const QString &text)
{
    WriteLine(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text);
}

void TRequestLog::WriteLine(const QString &line)
{
    // Encoded before locking, so the mutex covers only the single write and the flush.
    const QByteArray bytes = line.toUtf8() + '\n';
    QMutexLocker lock(&m_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
