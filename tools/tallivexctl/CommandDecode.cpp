/*
 * Decodes an encoded payload from stdin. The pipeline options pick the compression, encryption,
 * key and text mode; line ends after the payload are stripped; and TIndyEncryptor's DeCrypt
 * produces the plain bytes on stdout. An Exception from building or running the pipeline becomes a
 * command failure.
 */
#include "AnsiCodePage.h"
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "CtlPipelineOptions.h"
#include "Exceptions.h"
#include "unitIndyEncryptor.h"

// tallivexctl decode: an encoded payload, as captured from a request or reply
// line, back through the pipeline to its plain bytes.
int RunDecodeCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("decode");
    CtlPipelineOptions options;
    int exitCode = CtlOk;
    if (!ParsePipelineOptions(name,
                              QStringLiteral("Decodes an encoded payload on stdin (line ends after it are "
                                             "ignored: a payload never holds one) and writes the plain "
                                             "bytes to stdout."),
                              arguments, options, exitCode))
        return exitCode;

    const QByteArray payload = CtlCodec::WithoutTrailingLineEnds(Ctl::ReadAllStdin());
    try {
        TIndyEncryptor pipeline(options.compression, options.encryption);
        // With --utf16, the payload is turned into a string through the ANSI code page, decrypted
        // with the text key, and written as UTF-8. Without it, the bytes and the byte key pass
        // straight through.
        if (options.utf16)
            Ctl::WriteStdout(pipeline.DeCrypt(AnsiCodePage::ToUnicode(payload), options.key).toUtf8());
        else
            Ctl::WriteStdout(pipeline.DeCrypt(payload, options.keyBytes));
    } catch (const Exception &error) {
        return Ctl::Fail(name, error.Message());
    }
    return CtlOk;
}
