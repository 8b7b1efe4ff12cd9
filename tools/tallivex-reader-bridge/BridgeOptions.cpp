/*
 * Parses the reader bridge's command line into TBridgeOptions, starting from the struct's defaults
 * so that any option not given keeps them. ExitCode is set to the usage error before parsing and
 * lowered to 0 only for help and version, so every early false return carries the right code.
 * ReadNumber range-checks each number and reports through Fail. The gap and hold values are read
 * into local ints and converted to the stored units only after all checks pass, so a rejected
 * command line leaves those two fields unchanged.
 */
#include "BridgeOptions.h"

#include "TallivexVersion.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

constexpr int UsageError = 2;

// Only prints; callers return false themselves, with ExitCode already at the usage value.
void Fail(const QString &message)
{
    std::fprintf(stderr, "tallivex-reader-bridge: %s (see --help)\n", qPrintable(message));
}

// A whole number from Minimum to Maximum, or false (said on stderr).
bool ReadNumber(const QCommandLineParser &parser, const QCommandLineOption &option, int Minimum, int Maximum,
                int &Value)
{
    // An absent option leaves Value as the caller set it. Both bounds are inclusive: with 1 to 64,
    // "0" and "65" fail and "64" passes; the error names the option by its last name.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < Minimum || value > Maximum) {
        Fail(QStringLiteral("--%1 takes a whole number from %2 to %3")
                 .arg(option.names().constLast())
                 .arg(Minimum)
                 .arg(Maximum));
        return false;
    }
    Value = value;
    return true;
}

} // namespace

bool ParseBridgeOptions(const QStringList &Arguments, TBridgeOptions &Options, int &ExitCode)
{
    // A default-built instance, used only to show the default values in the help texts.
    const TBridgeOptions defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Turns the taps of a keyboard-wedge badge reader into badge scans on the local message\n"
        "server: for each card the reader types (its number, then Enter) it queues a SCAN_USER\n"
        "message on the reader channel for every registered instance, and CONNECTED or\n"
        "DISCONNECTED as the reader comes and goes. The device is grabbed, so that what the\n"
        "reader types never reaches the focused window. A file or pipe of input event records\n"
        "(a recording) is played to its end."));
    // Help is an ordinary option here rather than the parser's own, so this function decides what
    // is printed and which exit code goes with it.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("The reader's input device, best its /dev/input/by-id/...-event-kbd link (required)."),
        QStringLiteral("PATH"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("How the reader types the card: decimal (digits) or hex (digits and A to F). "
                       "Default decimal."),
        QStringLiteral("decimal|hex"));
    const QCommandLineOption bits(
        QStringLiteral("bits"),
        QStringLiteral("The bit count the scans report (1 to 1024). Default %1.").arg(defaults.Bits),
        QStringLiteral("N"));
    const QCommandLineOption minDigits(
        QStringLiteral("min-digits"),
        QStringLiteral("Fewer digits before Enter make no card (1 to 64). Default %1.")
            .arg(defaults.Collector.MinDigits),
        QStringLiteral("N"));
    const QCommandLineOption maxDigits(
        QStringLiteral("max-digits"),
        QStringLiteral("A longer run of digits is discarded up to its Enter (1 to 64). Default %1.")
            .arg(defaults.Collector.MaxDigits),
        QStringLiteral("N"));
    const QCommandLineOption maxGap(
        QStringLiteral("max-gap"),
        QStringLiteral("The longest time between two keys of one card, in milliseconds (1 to 10000). A "
                       "slower run is dropped: readers type fast, people do not. Default %1.")
            .arg(defaults.Collector.MaxGapUs / 1000),
        QStringLiteral("MS"));
    const QCommandLineOption hold(
        QStringLiteral("hold"),
        QStringLiteral("How long a message waits for the message server (or for a registered instance) "
                       "before it is dropped, in seconds (1 to 3600). Default %1.")
            .arg(defaults.HoldTime.count()),
        QStringLiteral("SECONDS"));
    const QCommandLineOption wait(
        QStringLiteral("wait"),
        QStringLiteral("Wait for a device that is not there at start, as for one that went away."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("One line on stderr per card read, per run of keys dropped and per message queued."));
    parser.addOptions(
        {help, version, device, format, bits, minDigits, maxDigits, maxGap, hold, wait, verbose});

    // Set before any check, so every failure return below reports a usage error without setting it
    // again.
    ExitCode = UsageError;
    // parse(), unlike process(), never ends the program, so unknown options and missing values
    // come back here as errorText.
    if (!parser.parse(Arguments)) {
        Fail(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        ExitCode = 0;
        return false;
    }
    if (parser.isSet(version)) {
        std::fputs("tallivex-reader-bridge " TALLIVEX_VERSION "\n", stdout);
        ExitCode = 0;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
        return false;
    }
    // The value of an unset option is empty, so a missing --device and an empty one are refused
    // alike.
    Options.Device = parser.value(device);
    if (Options.Device.isEmpty()) {
        Fail(QStringLiteral("--device PATH is required"));
        return false;
    }
    if (parser.isSet(format)) {
        const QString text = parser.value(format);
        // Only exact lowercase words match: "HEX" or "Decimal" are refused.
        if (text == QLatin1String("decimal")) {
            Options.Collector.Format = TCardFormat::Decimal;
        } else if (text == QLatin1String("hex")) {
            Options.Collector.Format = TCardFormat::Hexadecimal;
        } else {
            Fail(QStringLiteral("--format takes decimal or hex, not '%1'").arg(text));
            return false;
        }
    }
    // Seeded from the current settings, so that when --max-gap or --hold is not given, the
    // conversion below writes back what was there.
    int gapMs = static_cast<int>(Options.Collector.MaxGapUs / 1000);
    int holdSeconds = static_cast<int>(Options.HoldTime.count());
    if (!ReadNumber(parser, bits, 1, 1024, Options.Bits) ||
        !ReadNumber(parser, minDigits, 1, 64, Options.Collector.MinDigits) ||
        !ReadNumber(parser, maxDigits, 1, 64, Options.Collector.MaxDigits) ||
        !ReadNumber(parser, maxGap, 1, 10000, gapMs) || !ReadNumber(parser, hold, 1, 3600, holdSeconds))
        return false;
    // Compared after both are read, so a value given alone is compared with the default of the
    // other: --min-digits 20 alone fails whenever the default MaxDigits is below 20.
    if (Options.Collector.MinDigits > Options.Collector.MaxDigits) {
        Fail(QStringLiteral("--min-digits %1 is more than --max-digits %2")
                 .arg(Options.Collector.MinDigits)
                 .arg(Options.Collector.MaxDigits));
        return false;
    }
    // Widened to 64 bits before multiplying; the largest accepted 10000 ms becomes 10,000,000
    // microseconds.
    Options.Collector.MaxGapUs = int64_t{gapMs} * 1000;
    Options.HoldTime = std::chrono::seconds(holdSeconds);
    // The plain flags are read last, since they cannot fail.
    Options.Wait = parser.isSet(wait);
    Options.Verbose = parser.isSet(verbose);
    return true;
}
