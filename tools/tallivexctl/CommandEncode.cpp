/*
 * Encodes stdin into a request payload with the chosen compression and encryption. In byte mode,
 * the input and the byte key go straight to Encrypt. With --utf16, the input must decode as UTF-8,
 * it is encrypted with the text key, and the result is written back as bytes through the ANSI code
 * page.
 */
#include "AnsiCodePage.h"
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "CtlPipelineOptions.h"
#include "Exceptions.h"
#include "unitIndyEncryptor.h"

// tallivexctl encode: stdin through the payload pipeline (compression,
// encryption, base-254), the encoded payload on stdout, as it travels in a
// request line.
int RunEncodeCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("encode");
    CtlPipelineOptions options;
    int exitCode = CtlOk;
    if (!ParsePipelineOptions(name,
                              QStringLiteral("Encodes stdin as a payload of the badge server protocol and "
                                             "writes the encoded payload (raw bytes, no line end) to "
                                             "stdout. Compressing with VCLZIP stamps the current time into "
                                             "the archive, so the bytes differ from run to run."),
                              arguments, options, exitCode))
        return exitCode;

    const QByteArray input = Ctl::ReadAllStdin();
    try {
        TIndyEncryptor pipeline(options.compression, options.encryption);
        // Byte mode returns here, so the UTF-8 check below applies only to --utf16.
        if (!options.utf16) {
            Ctl::WriteStdout(pipeline.Encrypt(input, options.keyBytes));
            return CtlOk;
        }
        QString text;
        // Input that is not UTF-8 stops the command before anything is encrypted or written.
        if (!CtlCodec::DecodeUtf8(input, text))
            return Ctl::Fail(name, QStringLiteral("stdin is not UTF-8 text, which --utf16 expects"));
        Ctl::WriteStdout(AnsiCodePage::FromUnicode(pipeline.Encrypt(text, options.key)));
    } catch (const Exception &error) {
        return Ctl::Fail(name, error.Message());
    }
    return CtlOk;
}
