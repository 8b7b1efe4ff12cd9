#pragma once

// Our badge-check component (see unitProxCardData.h), registered in-process
// under the ProgID "Tallivex.BadgeRules". It judges a tap by rules kept in
// the store, read anew at every tap, under
// HKEY_LOCAL_MACHINE\SOFTWARE\Brindlecor\Tessaroline\ZUM\BadgeRules:
//
//   BitCounts       text   the bit counts the site's readers and badges use,
//                          e.g. "26,37"; missing or empty: any
//   FacilityCodes   text   facility codes accepted on 26-bit badges, decimal,
//                          e.g. "13,40"; missing or empty: any
//   MinCardNumber   dword  lowest card number of a 26-bit badge (default 0)
//   MaxCardNumber   dword  highest (default 65535)
//   CheckParity     dword  1 (default): 26-bit badges must carry valid parity
//   DisabledBadges  text   badge numbers that may not be used, in hexadecimal
//                          as the window shows them, leading zeros optional,
//                          e.g. "00000000001A2B3F,2C0FFEE"
//
// Lists are separated by commas, semicolons or blanks. The checks, in order:
// a bit count below 1 or not in BitCounts gives 7; a card ID with bits beyond
// the bit count gives 8 (the read is damaged); for 26 bits, parity gives 8,
// the facility code 6, the card number range 5; a disabled badge gives 3;
// anything else 0 ("unregistered": the component knows no more, the window
// looks the badge up). Rules that cannot be read (a number stored as text, an
// entry that is not a number) make the look-up answer the code
// REGDB_E_READREGDB, whose text names the rule.
//
// The standard 26-bit format (H10301), from the first bit read to the last:
// an even parity bit over the next 12 bits, 8 bits of facility code, 16 bits
// of card number, an odd parity bit over the 12 bits before it.

#include <QList>
#include <QString>
#include <cstdint>

inline const QString BadgeRulesProgID = QStringLiteral("Tallivex.BadgeRules");
inline const QString BadgeRulesKey = QStringLiteral("\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\BadgeRules");

// The code of rules that cannot be read.
constexpr int32_t BadgeRulesUnreadable = static_cast<int32_t>(0x80040150u); // REGDB_E_READREGDB

namespace Wiegand26 {
uint32_t FacilityCode(uint64_t CardID);
uint32_t CardNumber(uint64_t CardID);
// Both parity bits as the card ID carries them match its data bits.
bool ParityValid(uint64_t CardID);
// The card ID of a facility code and card number, parity bits set.
uint64_t Encode(uint32_t FacilityCode, uint32_t CardNumber);
} // namespace Wiegand26

struct TBadgeRuleSet
{
    QList<int32_t> BitCounts;
    QList<uint32_t> FacilityCodes;
    uint32_t MinCardNumber = 0;
    uint32_t MaxCardNumber = 65535;
    bool CheckParity = true;
    QList<uint64_t> DisabledBadges;

    // The rules in the store; none there means the defaults (every badge
    // passes). Raises Exception naming the rule that cannot be read.
    static TBadgeRuleSet Read();
    // The verdict on a tap (a ProxStatus value).
    int32_t Check(int32_t BitCount, uint64_t CardID) const;
};

// Registers TBadgeRules under BadgeRulesProgID. Called once at start-up by
// the programs that take badge taps.
void RegisterBadgeScanComponents();
