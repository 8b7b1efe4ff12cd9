/*
 * Turns the command line into TServerOptions, checking each option in turn and stopping at the
 * first problem with a message on stderr. ParseServerOptions returns true only when every check
 * passes; a false return tells the caller to exit with exitCode, which is 0 after --help or
 * --version and 2 after a usage error. ParseListen and ParseHash handle the two options with their
 * own syntax, and DefaultDatabasePath supplies the file when --db is absent.
 */
#include "ServerOptions.h"

#include "TallivexVersion.h"
#include "unitHashClasses.h"
#include "unitProtectedText.h"

#include <QCommandLineParser>
#include <QStandardPaths>
#include <cstdio>

namespace {

// Exit code for every rejected command line.
constexpr int UsageError = 2;

const char *Description =
    "The Brindlecor Tallivex reference badge server: speaks the badge server protocol of every\n"
    "version (welcome line, request layouts, keys, line encodings, every compression and\n"
    "encryption method) and keeps enrolled users and temporary badge schedules in SQLite.\n"
    "Each connection gets a welcome line, sends one request line and gets one reply line.\n"
    "\n"
    "For safety it listens on loopback addresses only (127.0.0.0/8, ::1); serving other machines\n"
    "needs --allow-remote. It prints \"listening on HOST:PORT\" on stdout once it takes\n"
    "connections (with port 0 the system picks the port), logs one line per request on stderr\n"
    "and stops cleanly on SIGINT or SIGTERM.";

void Fail(const QString &message)
{
    std::fprintf(stderr, "tallivex-badge-server: %s\n", qPrintable(message));
}

// ADDRESS:PORT, with IPv6 addresses in brackets.
bool ParseListen(const QString &text, QHostAddress &address, quint16 &port, QString &error)
{
    QString host;
    QString portText;
    // Bracketed form: "[::1]:8080" finds "]:" at index 4, giving host "::1" and port text "8080".
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1StringView("]:"));
        if (close < 0) {
            error = QStringLiteral("--listen expects [IPV6-ADDRESS]:PORT, got '%1'").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0 || text.indexOf(QLatin1Char(':')) != colon) {
            error = QStringLiteral("--listen expects ADDRESS:PORT (IPv6 as [::1]:PORT), got '%1'").arg(text);
            return false;
        }
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    bool ok = false;
    // toUInt fails on empty or non-numeric text; values above 65535 are refused separately.
    const uint number = portText.toUInt(&ok);
    if (!ok || number > 65535) {
        error = QStringLiteral("--listen: '%1' is no port number (0 to 65535)").arg(portText);
        return false;
    }
    port = quint16(number);
    // "localhost" in any letter case maps to the IPv4 loopback address without a name look-up.
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    // The host must parse as an address, and a host with a colon must come out as IPv6, a host
    // without one as another protocol.
    if (!address.setAddress(host) ||
        (host.contains(QLatin1Char(':')) != (address.protocol() == QAbstractSocket::IPv6Protocol))) {
        error = QStringLiteral("--listen: '%1' is no IP address").arg(host);
        return false;
    }
    return true;
}

bool ParseHash(const QString &text, QString &hashID)
{
    // Names match in any letter case; any other name returns false and leaves hashID untouched.
    if (text.compare(QLatin1StringView("MD5"), Qt::CaseInsensitive) == 0)
        hashID = TMD5Hash::HashID();
    else if (text.compare(QLatin1StringView("WHIRLPOOL"), Qt::CaseInsensitive) == 0)
        hashID = TWhirlpoolHash::HashID();
    else
        return false;
    return true;
}

} // namespace

QString TServerOptions::HostText(const QHostAddress &address)
{
    // IPv6 addresses get brackets so "HOST:PORT" still splits at the last colon, e.g. ::1 becomes
    // "[::1]".
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + u']'
                                                               : address.toString();
}

QString TServerOptions::DefaultDatabasePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Empty when Qt knows no writable data folder; ParseServerOptions then requires --db.
    if (data.isEmpty())
        return QString();
    return data + QStringLiteral("/brindlecor/tallivex-badge-server.sqlite");
}

bool ParseServerOptions(const QStringList &arguments, TServerOptions &options, int &exitCode)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // A single dash also takes long names, so "-db PATH" works like "--db PATH".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption showVersion(QStringLiteral("version"),
                                         QStringLiteral("Shows the version and exits."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on: 127.0.0.1:PORT, [::1]:PORT or "
                       "localhost:PORT; port 0 lets the system pick. Default "
                       "127.0.0.1:30000."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption allowRemote(QStringLiteral("allow-remote"),
                                         QStringLiteral("Allows --listen on an address that is not loopback "
                                                        "(other machines can then reach the server)."));
    // The help shows the real default path, or a placeholder when no data folder is known.
    const QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("SQLite database file, created when missing. Default: %1.")
            .arg(TServerOptions::DefaultDatabasePath().isEmpty()
                     ? QStringLiteral("$XDG_DATA_HOME/brindlecor/tallivex-badge-server.sqlite")
                     : TServerOptions::DefaultDatabasePath()),
        QStringLiteral("PATH"));
    const QCommandLineOption version(
        QStringLiteral("server-version"),
        QStringLiteral("Server version the welcome announces, X.Y; it sets the protocol "
                       "version of the clients: 1.0 (oldest, welcome without fields), "
                       "1.x, 2.0, 2.1, 2.2, 2.3 and later 2.x, 3.0 and later. "
                       "Default 3.0."),
        QStringLiteral("X.Y"), QStringLiteral("3.0"));
    const QCommandLineOption hash(
        QStringLiteral("hash"),
        QStringLiteral("Hash of the connection data that keys each connection: MD5 or "
                       "WHIRLPOOL. Default MD5."),
        QStringLiteral("NAME"), QStringLiteral("MD5"));
    const QCommandLineOption transportKey(
        QStringLiteral("transport-key"),
        QStringLiteral(
            "Transport key shared with clients of servers below version 3.0 (the plain text of the "
            "clients' stored Key). Default: the key of a client that stores none."),
        QStringLiteral("TEXT"));
    const QCommandLineOption seedDemo(
        QStringLiteral("seed-demo"),
        QStringLiteral("Fills an empty database with a few demo users and schedules; "
                       "a database that holds anything is left alone."));
    const QCommandLineOption seedUsers(
        QStringLiteral("seed-users"),
        QStringLiteral("Fills an empty user table with COUNT made-up users (1 to 1000000) for benchmarks "
                       "and large demos: distinct badge IDs from 1000000 on, distinct names, a few "
                       "domains; a table that holds users is left alone. Not with --seed-demo."),
        QStringLiteral("COUNT"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout"),
                                  QStringLiteral("Seconds a connection may stay silent before it is closed. "
                                                 "Default 30."),
                                  QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption maxReply(
        QStringLiteral("max-reply-length"),
        QStringLiteral("Longest reply line to send, in characters; a longer list is answered with an ERROR: "
                       "text. Default 67108864, what our client reads; 1048576 stands in for clients "
                       "that read no more."),
        QStringLiteral("CHARACTERS"), QStringLiteral("67108864"));
    const QCommandLineOption zipLevel(
        QStringLiteral("zip-level"),
        QStringLiteral("Deflate level 1 to 9 of the ZIP replies (VCLZIP): clients read every level. "
                       "Default 1, the fastest; clients themselves write level 9."),
        QStringLiteral("LEVEL"), QStringLiteral("1"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No request log on stderr."));
    parser.addOptions({help, showVersion, listen, allowRemote, db, version, hash, transportKey, seedDemo,
                       seedUsers, idle, maxReply, zipLevel, quiet});

    // Set first, so every false return below reports a usage error unless help or version resets
    // it to 0.
    exitCode = UsageError;
    if (!parser.parse(arguments)) {
        Fail(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        exitCode = 0;
        return false;
    }
    if (parser.isSet(showVersion)) {
        std::fputs("tallivex-badge-server " TALLIVEX_VERSION "\n", stdout);
        exitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Fail(QStringLiteral("unexpected argument '%1' (see --help)")
                 .arg(parser.positionalArguments().first()));
        return false;
    }

    QString error;
    if (parser.isSet(listen) && !ParseListen(parser.value(listen), options.Address, options.Port, error)) {
        Fail(error);
        return false;
    }
    // Runs even without --listen, so the address options already held must be loopback as well.
    if (!options.Address.isLoopback() && !parser.isSet(allowRemote)) {
        Fail(QStringLiteral("refusing to listen on %1: not a loopback address (add --allow-remote to serve "
                            "other machines)")
                 .arg(options.Address.toString()));
        return false;
    }
    try {
        // Parse throws Exception for text it rejects; its message is passed on after the option
        // name.
        options.Version = WireProtocol::TServerVersion::Parse(parser.value(version));
    } catch (const Exception &failure) {
        Fail(QStringLiteral("--server-version: ") + failure.Message());
        return false;
    }
    if (!ParseHash(parser.value(hash), options.HashID)) {
        Fail(QStringLiteral("--hash: '%1' is not MD5 or WHIRLPOOL").arg(parser.value(hash)));
        return false;
    }
    options.TransportKey = parser.value(transportKey);
    // An empty --transport-key counts as absent and falls back to StoredKeyPassphrase.
    if (options.TransportKey.isEmpty())
        options.TransportKey = QString::fromLatin1(StoredKeyPassphrase);
    bool ok = false;
    const double seconds = parser.value(idle).toDouble(&ok);
    // "!(seconds > 0)" also rejects NaN, since every comparison with NaN is false; infinity fails
    // the upper bound.
    if (!ok || !(seconds > 0) || seconds > 86400) {
        Fail(QStringLiteral("--idle-timeout: '%1' is not a number of seconds above 0 (at most 86400)")
                 .arg(parser.value(idle)));
        return false;
    }
    // Rounded to whole milliseconds, e.g. 2.5 seconds gives 2500 ms.
    options.IdleTimeout = std::chrono::milliseconds(qint64(seconds * 1000 + 0.5));
    const qlonglong maxReplyCharacters = parser.value(maxReply).toLongLong(&ok);
    // 1 << 30 is 1073741824, the upper bound named in the message.
    if (!ok || maxReplyCharacters < 1024 || maxReplyCharacters > qlonglong(1) << 30) {
        Fail(QStringLiteral("--max-reply-length: '%1' is not a number of characters from 1024 to 1073741824")
                 .arg(parser.value(maxReply)));
        return false;
    }
    options.MaxReplyCharacters = qsizetype(maxReplyCharacters);
    options.ZipLevel = parser.value(zipLevel).toInt(&ok);
    if (!ok || options.ZipLevel < 1 || options.ZipLevel > 9) {
        Fail(QStringLiteral("--zip-level: '%1' is not a level from 1 to 9").arg(parser.value(zipLevel)));
        return false;
    }
    // "--db" with an empty value counts as set, yields an empty path and is refused just below.
    options.DatabasePath = parser.isSet(db) ? parser.value(db) : TServerOptions::DefaultDatabasePath();
    if (options.DatabasePath.isEmpty()) {
        Fail(QStringLiteral("no database path: give --db PATH (no data folder is known)"));
        return false;
    }
    options.SeedDemo = parser.isSet(seedDemo);
    // The count is checked before the clash with --seed-demo, so a bad count is reported first.
    if (parser.isSet(seedUsers)) {
        const int count = parser.value(seedUsers).toInt(&ok);
        if (!ok || count < 1 || count > 1000000) {
            Fail(QStringLiteral("--seed-users: '%1' is not a number of users from 1 to 1000000")
                     .arg(parser.value(seedUsers)));
            return false;
        }
        if (options.SeedDemo) {
            Fail(QStringLiteral(
                "--seed-users and --seed-demo cannot be combined: each fills an empty database"));
            return false;
        }
        options.SeedUsers = count;
    }
    options.Quiet = parser.isSet(quiet);
    // Only a fully checked command line reaches this point with exit code 0 and true.
    exitCode = 0;
    return true;
}
