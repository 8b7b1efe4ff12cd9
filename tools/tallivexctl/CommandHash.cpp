/*
 * Prints the digest of everything on stdin under the hash class picked by its ID. KnownHashes
 * turns the registry's list of IDs into the ID-and-name lines that both the help text and the
 * unknown-ID error show, so the registry has to be filled before either of them is built.
 */
#include "CtlCommand.h"
#include "Exceptions.h"
#include "unitCodecRegistry.h"
#include "unitHashClasses.h"

#include <QFile>
#include <cstdio>

namespace {

// One line per registered ID: two spaces of indent, then the ID and the name reported by a freshly
// made instance of its class.
QString KnownHashes()
{
    QStringList ids;
    ListHashes(ids);
    QStringList described;
    for (const QString &id : std::as_const(ids))
        described.append(QStringLiteral("  %1  %2").arg(id, FindHash(id)()->Name()));
    return described.join(QLatin1Char('\n'));
}

} // namespace

// tallivexctl hash HASH-ID: the digest text the hash class with that ID gives
// for the bytes on stdin, as the client appends it to a transport key.
int RunHashCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("hash");
    // Runs before the parser is built, since building the help text already calls KnownHashes.
    RegisterAllCodecs();

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("HASH-ID"),
                                 QStringLiteral("Digests the bytes on stdin with the hash class of this ID "
                                                "(letter case does not matter) and prints the digest text. "
                                                "Hash IDs:\n") +
                                     KnownHashes());
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return Ctl::Fail(name, QStringLiteral("expects exactly one HASH-ID (see --help)"), CtlUsage);

    try {
        const std::unique_ptr<TBaseHash> hash = FindHash(parser.positionalArguments().first())();
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return Ctl::Fail(name, QStringLiteral("cannot read stdin: %1").arg(input.errorString()));
        Ctl::PrintLine(hash->HashStream(input));
    } catch (const Exception &error) {
        // Any Exception, whether from finding the class or from digesting, ends with the list of
        // known IDs appended.
        return Ctl::Fail(name, error.Message() + QStringLiteral("\nKnown hash IDs:\n") + KnownHashes());
    }
    return CtlOk;
}
