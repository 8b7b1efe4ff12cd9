/*
 * Turns a protected text read from stdin back into its plain form and writes that to stdout.
 * Trailing line ends are removed first, and UnprotectText then does the conversion. The result is
 * written as ANSI code page bytes through AnsiCodePage, or as UTF-8 with --utf8. An Exception
 * thrown while unprotecting becomes a failure exit through Ctl::Fail.
 */
#include "AnsiCodePage.h"
#include "CtlCodecInput.h"
#include "CtlCommand.h"
#include "Exceptions.h"
#include "unitProtectedText.h"

#include <QCommandLineParser>

// tallivexctl unprotect: a protected text, as servers below protocol version
// 201 send user records, back to its plain bytes.
int RunUnprotectCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("unprotect");
    // The codecs are initialised before any input is read or converted in this command.
    CtlCodec::InitCodecs();

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("stdin"),
                                 QStringLiteral("Unprotects the protected text on stdin (line ends after it "
                                                "are ignored: a protected text never holds one) and writes "
                                                "the plain bytes to stdout."),
                                 QStringLiteral("< PROTECTED"));
    const QCommandLineOption utf8(QStringLiteral("utf8"),
                                  QStringLiteral("Print the text as UTF-8, reading its bytes in Windows-1252 "
                                                 "as the program does."));
    parser.addOption(utf8);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments; the text comes on stdin (see --help)"),
                         CtlUsage);

    // Stripping the line ends keeps a newline added by a shell or a file out of the text passed to
    // UnprotectText.
    const QByteArray input = CtlCodec::WithoutTrailingLineEnds(Ctl::ReadAllStdin());
    try {
        const QString text = UnprotectText(input);
        // Without --utf8 the text is turned back into single bytes through the ANSI code page.
        // With --utf8 the same characters are written as UTF-8.
        Ctl::WriteStdout(parser.isSet(utf8) ? text.toUtf8() : AnsiCodePage::FromUnicode(text));
    } catch (const Exception &error) {
        return Ctl::Fail(name, error.Message());
    }
    return CtlOk;
}
