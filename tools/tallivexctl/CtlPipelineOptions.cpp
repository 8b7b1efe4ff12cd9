/*
 * Reads the command line of encode and decode into CtlPipelineOptions. It registers the codecs
 * first, because the help text lists the encryption and compression names the registry knows. It
 * then lets Ctl::Parse handle --help and syntax errors, and checks the combinations itself: no
 * positional arguments, both methods given, a key unless the encryption is NONE, and a key whose
 * characters exist in Windows-1252.
 */
#include "CtlPipelineOptions.h"

#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "unitCodecRegistry.h"

#include <QCommandLineParser>

namespace {

QString MethodNames()
{
    QStringList encryptions;
    ListEncryptions(encryptions);
    QStringList compressions;
    ListCompressions(compressions);
    return QStringLiteral("Encryption methods: %1. Compression methods: %2. Letter case does not matter.")
        .arg(encryptions.join(QStringLiteral(", ")), compressions.join(QStringLiteral(", ")));
}

} // namespace

bool ParsePipelineOptions(const QString &name, const QString &description, const QStringList &arguments,
                          CtlPipelineOptions &options, int &exitCode)
{
    // Before the parser is built, so that MethodNames below finds the registered methods.
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    // Ctl::Parse sets the description line; what the command does goes with
    // its input, as in the other commands.
    parser.addPositionalArgument(QStringLiteral("stdin"), description + QLatin1Char(' ') + MethodNames(),
                                 QStringLiteral("< INPUT"));
    const QCommandLineOption encryption(QStringLiteral("encryption"),
                                        QStringLiteral("Encryption method (EncryptionClass)."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption compression(QStringLiteral("compression"),
                                         QStringLiteral("Compression method (CompressionClass)."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("The transport key as text; its characters must exist in "
                                                "Windows-1252, the code page keys travel in. Not needed "
                                                "with the encryption NONE."),
                                 QStringLiteral("TEXT"));
    const QCommandLineOption utf16(
        QStringLiteral("utf16"),
        QStringLiteral("Use the UTF-16 variant of the pipeline, as for servers of protocol version 300 and "
                       "above: the text's UTF-16LE bytes travel. encode reads stdin as UTF-8 text; decode "
                       "prints the decoded text as UTF-8. Without it, stdin and stdout are raw bytes."));
    parser.addOption(encryption);
    parser.addOption(compression);
    parser.addOption(key);
    parser.addOption(utf16);
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return false;

    // Set to the usage status now, so every early return below ends with CtlUsage; only the last
    // step sets CtlOk.
    exitCode = CtlUsage;
    if (!parser.positionalArguments().isEmpty()) {
        Ctl::Fail(name, QStringLiteral("takes no arguments besides its options (see --help)"), CtlUsage);
        return false;
    }
    if (!parser.isSet(encryption) || !parser.isSet(compression)) {
        Ctl::Fail(name, QStringLiteral("--encryption and --compression are required (see --help)"), CtlUsage);
        return false;
    }
    options.encryption = parser.value(encryption);
    options.compression = parser.value(compression);
    options.utf16 = parser.isSet(utf16);
    // NONE is compared without regard to case, as the help promises for method names.
    if (!parser.isSet(key) && options.encryption.compare(QStringLiteral("NONE"), Qt::CaseInsensitive) != 0) {
        Ctl::Fail(name, QStringLiteral("--key is required with the encryption %1").arg(options.encryption),
                  CtlUsage);
        return false;
    }
    options.key = parser.value(key);
    if (!CtlCodec::ToCodePage(options.key, options.keyBytes)) {
        Ctl::Fail(name,
                  QStringLiteral("the key holds a character that Windows-1252 lacks; keys are byte text"),
                  CtlUsage);
        return false;
    }
    exitCode = CtlOk;
    return true;
}
