/*
 * Prints the communications type that a request line carries for one pair of encryption and
 * compression methods. The codec registry is initialised first, so the lookup and the method
 * listings have entries to read. Arguments go through the shared Ctl parser, and then the two
 * positional names go to GetCommunicationsType. If the result is empty, the command fails with a
 * message that lists every known encryption and compression name.
 */
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QCommandLineParser>

// tallivexctl comm-type ENCRYPTION COMPRESSION: the communications type a
// request names for that pair of methods.
int RunCommTypeCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("comm-type");
    // This must run before GetCommunicationsType and the List calls below, because they read the
    // registered methods.
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("ENCRYPTION"),
                                 QStringLiteral("Encryption method name (letter case does not matter)."));
    parser.addPositionalArgument(QStringLiteral("COMPRESSION"),
                                 QStringLiteral("Compression method name. Prints the communications type "
                                                "of the pair, as a request line carries it."));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    // Exactly two names are accepted; one or three names fail with the usage code.
    if (positional.size() != 2)
        return Ctl::Fail(name, QStringLiteral("expects ENCRYPTION and COMPRESSION (see --help)"), CtlUsage);

    const QString type = GetCommunicationsType(positional.at(0), positional.at(1));
    // An empty type means the pair is unknown, and the listing of valid names lets the user
    // correct the spelling.
    if (type.isEmpty()) {
        QStringList encryptions;
        ListEncryptions(encryptions);
        QStringList compressions;
        ListCompressions(compressions);
        return Ctl::Fail(name,
                         QStringLiteral("no communications type for \"%1,%2\"; encryption methods: %3; "
                                        "compression methods: %4")
                             .arg(positional.at(0), positional.at(1), encryptions.join(QStringLiteral(", ")),
                                  compressions.join(QStringLiteral(", "))));
    }
    Ctl::PrintLine(type);
    return CtlOk;
}
