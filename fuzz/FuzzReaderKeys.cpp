// The key presses of a keyboard-wedge badge reader as tallivex-reader-bridge
// turns them into card numbers: a recording of input event records, as the
// bridge plays one from a file or pipe, with any types, codes, values and
// times, under collector settings within the bounds the bridge's options
// allow. Every outcome tells the truth about the run it ended: a card is the
// number its digits spell and has as many digits as the settings allow, a
// run refused as too long or too large is just that, and a late key came
// later than the gap allows.

#include "CardCollector.h"
#include "FuzzSupport.h"

#include <cstring>

namespace {

// The first bytes choose the settings: the bridge's option bounds.
TCollectorSettings Settings(Fuzz::TReader &in)
{
    TCollectorSettings settings;
    const uint8_t format = in.Byte();
    settings.Format = format & 1 ? TCardFormat::Hexadecimal : TCardFormat::Decimal;
    settings.MinDigits = 1 + in.Byte() % 64;
    settings.MaxDigits = settings.MinDigits + in.Byte() % (65 - settings.MinDigits);
    settings.MaxGapUs = int64_t(1 + (in.Byte() | in.Byte() << 8) % 10000) * 1000;
    return settings;
}

QString Described(const TCollectorSettings &settings, const TCollectorOutcome &outcome)
{
    return QStringLiteral("%1 digits %2 to %3, gap %4 us: outcome %5, digits [%6], card %7, gap %8 us")
        .arg(settings.Format == TCardFormat::Decimal ? QStringLiteral("decimal")
                                                     : QStringLiteral("hexadecimal"))
        .arg(settings.MinDigits)
        .arg(settings.MaxDigits)
        .arg(settings.MaxGapUs)
        .arg(int(outcome.Kind))
        .arg(outcome.Digits)
        .arg(outcome.CardID)
        .arg(outcome.GapUs);
}

void CheckOutcome(const TCollectorSettings &settings, const TCollectorOutcome &outcome)
{
    const QString detail = Described(settings, outcome);
    const int base = settings.Format == TCardFormat::Decimal ? 10 : 16;
    const qsizetype digits = outcome.Digits.size();
    bool fits = false;
    const qulonglong number = outcome.Digits.toULongLong(&fits, base);
    for (const QChar c : outcome.Digits) {
        const bool digit = (c >= u'0' && c <= u'9') || (base == 16 && c >= u'A' && c <= u'F');
        Fuzz::Check(digit, "a run holds only digits of the format", detail);
    }
    switch (outcome.Kind) {
    case TCollectorOutcome::Card:
        Fuzz::Check(digits >= settings.MinDigits && digits <= settings.MaxDigits,
                    "a card has as many digits as the settings allow", detail);
        Fuzz::Check(fits && number == outcome.CardID, "a card is the number its digits spell", detail);
        break;
    case TCollectorOutcome::TooManyDigits:
        Fuzz::Check(digits == settings.MaxDigits + 1,
                    "a run is refused as too long at its first digit too many", detail);
        break;
    case TCollectorOutcome::TooLarge:
        Fuzz::Check(!fits && digits <= settings.MaxDigits,
                    "a run refused as too large does not fit in 64 bits", detail);
        outcome.Digits.chopped(1).toULongLong(&fits, base);
        Fuzz::Check(fits, "a run is refused as too large at its first digit too many", detail);
        break;
    case TCollectorOutcome::TooFewDigits:
        Fuzz::Check(digits >= 1 && digits < settings.MinDigits, "a run refused as too short is too short",
                    detail);
        break;
    case TCollectorOutcome::TooSlow:
        Fuzz::Check(digits >= 1 && (outcome.GapUs > settings.MaxGapUs || outcome.GapUs < 0),
                    "a run is dropped as too slow only for a gap beyond the bound", detail);
        break;
    case TCollectorOutcome::Interrupted:
        Fuzz::Check(digits >= 1, "an interrupted run had digits", detail);
        break;
    default:
        Fuzz::Fail("an outcome of a known kind", detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::TReader in(data, size);
    const TCollectorSettings settings = Settings(in);
    TCardCollector collector(settings);
    // The rest is the recording, read as the bridge reads one: whole records.
    for (;;) {
        const QByteArray record = in.Take(sizeof(input_event));
        if (record.size() < qsizetype(sizeof(input_event)))
            break;
        input_event event;
        std::memcpy(&event, record.constData(), sizeof event);
        if (const std::optional<TCollectorOutcome> outcome = collector.Feed(event))
            CheckOutcome(settings, *outcome);
    }
    return 0;
}
