#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>

// The server's side of the line protocol: the welcome line, the request line
// in the layout of each protocol version, and the payload pipeline in both
// directions with the key the client derives for the connection.
namespace WireProtocol {

// A request line that cannot be read: answered with an "ERROR:" reply.
class ERequestError : public Exception
{
public:
    using Exception::Exception;
};

// The version text the welcome announces and the protocol version a client
// derives from it. Version 1.0 stands for the oldest servers, whose welcome
// has no version, hash or connection data fields at all (protocol 100).
struct TServerVersion
{
    int Major = 3;
    int Minor = 0;

    QString Text() const { return QStringLiteral("%1.%2").arg(Major).arg(Minor); }
    uint32_t ProtocolVersion() const;
    // "X.Y" with two decimal numbers; throws Exception otherwise.
    static TServerVersion Parse(const QString &text);
};

// Protocol-dependent details, named once. The clients look the same rules up
// in TProtocolRules (src/api); the server keeps this reading of its own on
// purpose and must not use theirs: as the peer our clients are tested
// against, it would otherwise agree with a client's mistake instead of
// catching it.
inline bool UsesUtf8Lines(uint32_t protocol)
{
    return protocol >= 300;
}
inline bool HasFalseField(uint32_t protocol)
{
    return protocol >= 201;
}
inline bool ParametersProtected(uint32_t protocol)
{
    return protocol < 201;
}
inline bool GetReplyProtected(uint32_t protocol)
{
    return protocol == 100 || protocol == 101;
}
inline bool UserListProtected(uint32_t protocol)
{
    return protocol == 101 || protocol == 200;
}
inline bool CanEditUsers(uint32_t protocol)
{
    return protocol != 100 && protocol != 101 && protocol != 200;
}
inline bool CanListUsers(uint32_t protocol)
{
    return protocol != 100;
}

// Fresh connection data: printable ASCII without commas.
QByteArray NewConnectionData();

// The welcome line without its CR LF.
QByteArray WelcomeLine(const TServerVersion &version, const QString &hashID,
                       const QByteArray &connectionData);

// The pair of methods a communications type stands for.
struct TCodecPair
{
    QString Encryption;
    QString Compression;
};

// Reverse of the client's table of communications types, built once over
// every registered pair after the registries are filled.
class TCommunicationsTypes
{
public:
    TCommunicationsTypes();
    // Throws ERequestError for a type that names no registered pair.
    TCodecPair Find(const QString &type) const;

private:
    QHash<QString, TCodecPair> m_pairs;
};

// One parsed request line.
struct TRequest
{
    QString CommunicationsType;
    QString Command;
    QByteArray Payload; // base-254 text, bytes as they came (Windows-1252 characters)
};

// Splits a request line (its bytes without the line end) in the layout of
// the protocol version; throws ERequestError when it does not fit.
TRequest ParseRequestLine(const QByteArray &line, uint32_t protocol);

// The transport key of a connection, as the client computes it.
QByteArray TransportKey(uint32_t protocol, const QByteArray &sharedKey, const QString &hashID,
                        const QByteArray &connectionData);

// The codec state of one connection.
class TSession
{
public:
    TSession(uint32_t protocol, TCodecPair codecs, QByteArray key);

    uint32_t Protocol() const { return m_protocol; }

    // The parameter text of a request: decoded, decrypted, decompressed and,
    // for the old protocols, unprotected. Codec errors pass through.
    QString DecodeParameters(const QString &command, const QByteArray &payload) const;
    // A data reply line (without line end) through the same pipeline. Empty
    // data gives an empty line, which the client reads as an empty reply.
    QByteArray EncodeReply(const QString &data) const;
    // The same, with the line's length in characters as the client counts
    // them (not bytes: a UTF-8 line holds characters of several bytes).
    QByteArray EncodeReply(const QString &data, qsizetype &lineCharacters) const;

private:
    uint32_t m_protocol;
    TCodecPair m_codecs;
    QByteArray m_key;
};

// "OK" or "ERROR:" and a one-line text, plain, in the line encoding.
QByteArray PlainReply(const QString &text, uint32_t protocol);

// Protected text for the old protocols' replies, as characters of the ANSI
// code page so that it travels unchanged through the byte pipeline.
QString ProtectedReplyText(const QString &text);

} // namespace WireProtocol
