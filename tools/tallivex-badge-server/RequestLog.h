#pragma once

#include <QMutex>
#include <QString>

// One line per request on stderr: time (UTC), peer, command word, result.
// Connections on several threads write at once; each line stays whole.
class TRequestLog
{
public:
    explicit TRequestLog(bool quiet) : m_quiet(quiet) {}

    // False when quiet: callers can skip composing the line.
    bool Enabled() const { return !m_quiet; }
    void Write(const QString &peer, const QString &command, const QString &result);
    // Lines about the server itself (start, stop, problems); also when quiet.
    void Notice(const QString &text);

private:
    void WriteLine(const QString &line);

    bool m_quiet;
    QMutex m_mutex;
};
