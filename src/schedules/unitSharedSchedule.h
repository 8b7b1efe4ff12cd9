#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

// When the badges of a temporary schedule are valid: daily, on chosen
// weekdays or on chosen days of the month, from a start slot for an interval.
// The server stores and returns the schedule text, so its layout is binding.

enum TIntKind : uint8_t
{
    ikDaily = 0,
    ikWeekly = 1,
    ikMonthly = 2,
};

// Indexed 0 Sunday .. 6 Saturday.
using TWeek = std::array<bool, 7>;

namespace SharedSchedule {

// The platform's integer conversion: decimal digits with an optional sign, or
// "$" and hexadecimal digits (up to 32 bits, read as their signed value).
// Anything else raises Exception "'<text>' is not a valid integer value".
int32_t StrToInt(const QString &text);

} // namespace SharedSchedule

class TSchedule
{
public:
    // Daily, slot 0 (12:00 AM), interval 0 (one hour), nothing selected.
    TSchedule() = default;

    // Named values K, T, I, then D (set weekdays) and M (days of the month)
    // when they hold anything.
    QString ToString() const;
    // Empty or missing K, T and I leave their fields as they were; D and M
    // replace the weekdays and days. Raises on a value that is no integer,
    // leaving the fields read so far changed. Weekday indices outside 0..6
    // are ignored.
    void FromString(const QString &text);

    void SetDays(const QStringList &days) { f_schDays = days; }
    const QStringList &Days() const { return f_schDays; }

    TIntKind Kind() const { return f_schKind; }
    void SetKind(TIntKind kind) { f_schKind = kind; }
    // Half-hour slot of the start time: 0 is 12:00 AM, 47 is 11:30 PM.
    int32_t Time() const { return f_schTime; }
    void SetTime(int32_t slot) { f_schTime = slot; }
    // Position in the list 1, 2, 4, 8, 12 hours.
    int32_t Interval() const { return f_schInterval; }
    void SetInterval(int32_t position) { f_schInterval = position; }

    const TWeek &Week() const { return f_schDay; }
    // Indices outside 0..6 read as false and are not stored.
    bool Day(int index) const;
    void SetDay(int index, bool set);

private:
    TIntKind f_schKind = ikDaily;
    int32_t f_schTime = 0;
    int32_t f_schInterval = 0;
    TWeek f_schDay{};
    QStringList f_schDays;
};
