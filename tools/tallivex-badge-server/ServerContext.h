#pragma once

#include "RequestLog.h"
#include "WireProtocol.h"

#include <QByteArray>
#include <QString>
#include <chrono>

namespace ServerLimits {

// A request line longer than this is refused: a few times the longest record
// or schedule text a client sends, UTF-8 doubling included.
inline constexpr qsizetype MaxRequestLine = 2 * 1024 * 1024 + 4096;
// Our client reads reply lines of up to this many characters.
inline constexpr qsizetype DefaultMaxReplyCharacters = qsizetype(64) * 1024 * 1024;

} // namespace ServerLimits

// What every connection needs to know, fixed before the server listens and
// only read afterwards, from any thread.
struct TServerContext
{
    WireProtocol::TServerVersion Version;
    QString HashID;
    // The key a server below protocol 300 shares with its clients (bytes of
    // the ANSI code page); the connection hash is appended per connection.
    QByteArray SharedKey;
    std::chrono::milliseconds IdleTimeout{30000};
    QString DatabasePath;
    // A data reply longer than this many characters is answered with an
    // "ERROR:" text instead: the client would not read it.
    qsizetype MaxReplyCharacters = ServerLimits::DefaultMaxReplyCharacters;
    WireProtocol::TCommunicationsTypes CommunicationsTypes;
    TRequestLog *Log = nullptr;

    uint32_t Protocol() const { return Version.ProtocolVersion(); }
};
