/*
 * Prints the whole table of encryption and compression pairs with their communications types, one
 * pair per line, after initialising the codec registry that CommunicationsTypeTable reads.
 */
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "unitIndyEncryptor.h"

#include <QCommandLineParser>

// tallivexctl comm-types: the whole table of communications types.
int RunCommTypesCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("comm-types");
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    // This is registered only so --help describes the output; any positional argument is rejected
    // below with the usage code.
    parser.addPositionalArgument(QStringLiteral("(none)"),
                                 QStringLiteral("Prints every pair of encryption and compression method with "
                                                "its communications type, one pair a line: the pair text "
                                                "(ENCRYPTION,COMPRESSION), blanks, the type."),
                                 QString());
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments (see --help)"), CtlUsage);

    for (const auto &[pair, type] : CommunicationsTypeTable())
        Ctl::PrintLine(pair.leftJustified(20) + QLatin1Char(' ') + type);
    return CtlOk;
}
