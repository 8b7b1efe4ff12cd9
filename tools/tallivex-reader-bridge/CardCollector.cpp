/*
 * Turns a stream of Linux input events into card outcomes. Digits pressed in quick succession
 * build both a text and an unsigned 64-bit value, and Enter finishes the run. Feed is the entry
 * point and routes each event to AddDigit, End or Interrupt; each returns at most one outcome, and
 * End and Interrupt reset the run through Clear. m_running and m_lastPressUs hold the time of the
 * last digit for the gap check, and m_discarding silences the rest of a run already reported as
 * too long or too large, until its Enter or an interruption.
 */
#include "CardCollector.h"

#include <algorithm>
#include <limits>

namespace {

// A recording may carry any times. They are held within half the range of
// the microsecond count (some 146,000 years either side of 1970), so that the
// gap between any two is a number too, never an overflow.
constexpr int64_t LongestSeconds = std::numeric_limits<int64_t>::max() / 2 / 1'000'000 - 1;

int64_t EventTimeUs(const input_event &Event)
{
    // The clamp keeps seconds * 1'000'000 plus micros within half the int64 range; a recorded time
    // of 1 s and 500000 µs becomes 1,500,000.
    const int64_t seconds = std::clamp<int64_t>(Event.input_event_sec, -LongestSeconds, LongestSeconds);
    const int64_t micros = std::clamp<int64_t>(Event.input_event_usec, -999'999, 999'999);
    return seconds * 1'000'000 + micros;
}

// Top-row and keypad keys give the same digit; any other code gives -1.
int DecimalDigitOf(uint16_t Code)
{
    switch (Code) {
    case KEY_1:
    case KEY_KP1:
        return 1;
    case KEY_2:
    case KEY_KP2:
        return 2;
    case KEY_3:
    case KEY_KP3:
        return 3;
    case KEY_4:
    case KEY_KP4:
        return 4;
    case KEY_5:
    case KEY_KP5:
        return 5;
    case KEY_6:
    case KEY_KP6:
        return 6;
    case KEY_7:
    case KEY_KP7:
        return 7;
    case KEY_8:
    case KEY_KP8:
        return 8;
    case KEY_9:
    case KEY_KP9:
        return 9;
    case KEY_0:
    case KEY_KP0:
        return 0;
    default:
        return -1;
    }
}

// Letters only: shift presses are skipped in Feed, so a reader typing upper-case A to F still
// gives 10 to 15.
int HexLetterOf(uint16_t Code)
{
    switch (Code) {
    case KEY_A:
        return 10;
    case KEY_B:
        return 11;
    case KEY_C:
        return 12;
    case KEY_D:
        return 13;
    case KEY_E:
        return 14;
    case KEY_F:
        return 15;
    default:
        return -1;
    }
}

// Evdev key values: 0 is a release, 1 a press, and 2 an autorepeat, which Feed treats as an
// interruption.
constexpr int32_t KeyRelease = 0;
constexpr int32_t KeyPress = 1;

} // namespace

// In decimal format a letter gives -1 and so interrupts a run; in hex it adds 10 to 15.
int TCardCollector::DigitOf(uint16_t Code) const
{
    const int digit = DecimalDigitOf(Code);
    if (digit >= 0 || m_settings.Format == TCardFormat::Decimal)
        return digit;
    return HexLetterOf(Code);
}

std::optional<TCollectorOutcome> TCardCollector::Feed(const input_event &Event)
{
    // SYN_DROPPED means the kernel lost events, so the run in progress cannot be trusted.
    if (Event.type == EV_SYN && Event.code == SYN_DROPPED)
        return Interrupt();
    if (Event.type != EV_KEY || Event.value == KeyRelease)
        return std::nullopt;
    if (Event.code == KEY_LEFTSHIFT || Event.code == KEY_RIGHTSHIFT)
        return std::nullopt;
    if (Event.value != KeyPress)
        return Interrupt();

    const int64_t now = EventTimeUs(Event);
    // Only AddDigit sets m_running, so the gap is measured from the last digit press of the
    // current run.
    if (m_running) {
        const int64_t gap = now - m_lastPressUs;
        // A clock that went back cannot vouch for a burst either.
        if (gap > m_settings.MaxGapUs || gap < 0) {
            // Carries the gap: with MaxGapUs 50,000 and presses at 1,000,000 and 1,080,000 µs, the
            // gap is 80,000 and the run is reported as TooSlow.
            TCollectorOutcome late{TCollectorOutcome::TooSlow, m_digits, 0, gap};
            const bool report = !m_discarding && !m_digits.isEmpty();
            // Cleared first, so the late digit starts a new run.
            Clear();
            if (report) {
                // The late key itself may be the first of a reader's burst.
                if (const int digit = DigitOf(Event.code); digit >= 0)
                    AddDigit(digit, now);
                // With nothing to report (no digits, or a run already discarded), control falls
                // through and the key is handled on the cleared state.
                return late;
            }
        }
    }

    if (const int digit = DigitOf(Event.code); digit >= 0)
        return AddDigit(digit, now);
    if (Event.code == KEY_ENTER || Event.code == KEY_KPENTER)
        return End();
    return Interrupt();
}

std::optional<TCollectorOutcome> TCardCollector::AddDigit(int Digit, int64_t TimeUs)
{
    m_running = true;
    m_lastPressUs = TimeUs;
    // While discarding, the time still advances, so the gap check keeps applying to the rest of
    // the run.
    if (m_discarding)
        return std::nullopt;
    const uint64_t base = m_settings.Format == TCardFormat::Decimal ? 10 : 16;
    // toUpper makes hex letters read as A to F.
    m_digits += QString::number(Digit, static_cast<int>(base)).toUpper();
    // The digit is appended first, so the reported text includes the digit that went over.
    if (m_digits.size() > m_settings.MaxDigits) {
        m_discarding = true;
        return TCollectorOutcome{TCollectorOutcome::TooManyDigits, m_digits};
    }
    constexpr uint64_t Max = std::numeric_limits<uint64_t>::max();
    // Tests before multiplying. In decimal, with m_value 1844674407370955161 and Digit 6, (max -
    // 6) / 10 is 1844674407370955160, so the digit is refused; Digit 5 passes and gives exactly
    // the maximum.
    if (m_value > (Max - static_cast<uint64_t>(Digit)) / base) {
        m_discarding = true;
        return TCollectorOutcome{TCollectorOutcome::TooLarge, m_digits};
    }
    m_value = m_value * base + static_cast<uint64_t>(Digit);
    return std::nullopt;
}

std::optional<TCollectorOutcome> TCardCollector::End()
{
    // Copied before Clear wipes the run.
    const bool discarded = m_discarding;
    const QString digits = m_digits;
    const uint64_t value = m_value;
    Clear();
    // A bare Enter, or the Enter that ends a discarded run, reports nothing.
    if (discarded || digits.isEmpty())
        return std::nullopt;
    if (digits.size() < m_settings.MinDigits)
        return TCollectorOutcome{TCollectorOutcome::TooFewDigits, digits};
    return TCollectorOutcome{TCollectorOutcome::Card, digits, value};
}

std::optional<TCollectorOutcome> TCardCollector::Interrupt()
{
    // The same rule as TooSlow: only a run that has digits and has not already reported is
    // reported.
    const bool report = !m_discarding && !m_digits.isEmpty();
    const QString digits = m_digits;
    Clear();
    if (!report)
        return std::nullopt;
    return TCollectorOutcome{TCollectorOutcome::Interrupted, digits};
}

void TCardCollector::Clear()
{
    m_digits.clear();
    m_value = 0;
    m_discarding = false;
    m_running = false;
}
