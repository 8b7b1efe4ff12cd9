#pragma once

#include <QString>
#include <cstdint>
#include <linux/input.h>
#include <optional>

// How the reader types a card number.
enum class TCardFormat
{
    Decimal,
    Hexadecimal,
};

struct TCollectorSettings
{
    TCardFormat Format = TCardFormat::Decimal;
    int MinDigits = 3;
    int MaxDigits = 20;
    // The longest time between two key presses of one card, in microseconds.
    int64_t MaxGapUs = 50'000;
};

// What a key press ended.
struct TCollectorOutcome
{
    enum TKind
    {
        Card,          // Enter ended a run that makes a card: CardID holds it
        TooManyDigits, // the run grew beyond MaxDigits; it is discarded up to its end
        TooLarge,      // the run's number does not fit in 64 bits; discarded up to its end
        TooFewDigits,  // Enter ended a run shorter than MinDigits
        TooSlow,       // a key came later than MaxGapUs after the one before: the run is dropped
        Interrupted,   // another key (or lost events) ended a run of digits
    };
    TKind Kind = Card;
    QString Digits;      // the run as typed (as far as it was kept)
    uint64_t CardID = 0; // for Card
    int64_t GapUs = 0;   // for TooSlow
};

// Turns the key presses of a keyboard-wedge reader into card numbers: a run
// of digits (and, for hexadecimal, the letters A to F), main or keypad,
// ended by Enter or keypad Enter. Shift keys are passed over, as readers
// hold them for capital letters; any other key, a key held down until it
// repeats, or events the kernel dropped end the run. A reader types a whole
// card in a burst, a person does not: a key press that comes more than
// MaxGapUs after the one before drops the run and starts a new one, which
// keeps a keyboard named by mistake from ever making a card. The times are
// those of the events, so a recording plays back as it was typed.
class TCardCollector
{
public:
    explicit TCardCollector(const TCollectorSettings &Settings) : m_settings(Settings) {}

    // Feeds one input event record; returns what it ended, if anything.
    std::optional<TCollectorOutcome> Feed(const input_event &Event);

private:
    // The value of a key as a digit of the format, or -1.
    int DigitOf(uint16_t Code) const;
    std::optional<TCollectorOutcome> AddDigit(int Digit, int64_t TimeUs);
    std::optional<TCollectorOutcome> End();
    std::optional<TCollectorOutcome> Interrupt();
    void Clear();

    TCollectorSettings m_settings;
    QString m_digits;
    uint64_t m_value = 0;
    // A run that was refused: its keys are passed over until it ends.
    bool m_discarding = false;
    bool m_running = false;
    int64_t m_lastPressUs = 0;
};
