/*
 * Writes the protected form of stdin's bytes to stdout. Without --utf8 the bytes go through
 * unchanged. With it they are first decoded as UTF-8 and re-encoded to Windows-1252, and if either
 * step fails the command ends before anything is written.
 */
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "Exceptions.h"
#include "unitProtectedText.h"

#include <QCommandLineParser>

// tallivexctl protect: the protected form of a text, as requests to servers
// below protocol version 201 carry their parameter texts.
int RunProtectCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("protect");
    // Codecs are set up first because the --utf8 path converts through ToCodePage.
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("stdin"),
                                 QStringLiteral("Protects the bytes on stdin (all of them: a line end at the "
                                                "end is protected too) and writes the protected text (raw "
                                                "bytes, no line end) to stdout."),
                                 QStringLiteral("< TEXT"));
    const QCommandLineOption utf8(QStringLiteral("utf8"),
                                  QStringLiteral("Read stdin as UTF-8 text and protect its Windows-1252 "
                                                 "bytes, the code page the server reads."));
    parser.addOption(utf8);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments; the text comes on stdin (see --help)"),
                         CtlUsage);

    // All of stdin is read before protecting, so nothing is written until the input ends.
    QByteArray text = Ctl::ReadAllStdin();
    if (parser.isSet(utf8)) {
        QString decoded;
        if (!CtlCodec::DecodeUtf8(text, decoded))
            return Ctl::Fail(name, QStringLiteral("stdin is not UTF-8 text, which --utf8 expects"));
        if (!CtlCodec::ToCodePage(decoded, text))
            return Ctl::Fail(name, QStringLiteral("stdin holds a character that Windows-1252 lacks"));
    }
    try {
        // The result goes out through WriteStdout as raw bytes, with no line end added.
        Ctl::WriteStdout(ProtectText(text));
    } catch (const Exception &error) {
        // If ProtectText throws, WriteStdout was never reached, so stdout holds nothing when this
        // error is reported.
        return Ctl::Fail(name, error.Message());
    }
    return CtlOk;
}
