/*
 * Judges a badge tap against site rules read from the local machine store on every call, and
 * offers that judgement as a registered card-data component. Wiegand26 splits and builds standard
 * 26-bit card IDs. TBadgeRuleSet::Read loads the rules and Check applies them in a fixed order,
 * returning the first failing status. TBadgeRulesData wraps Read and Check for each look-up and
 * keeps the text of the last read failure for GetErrorText.
 */
#include "unitBadgeRules.h"

#include "ComClassRegistry.h"
#include "RegistryStore.h"
#include "unitProxCardData.h"

#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <bit>
#include <limits>

// --- The 26-bit format ----------------------------------------------------------

namespace Wiegand26 {

namespace {
// Bit 25 is the first bit read, bit 0 the last.
constexpr uint64_t EvenHalf = 0x3FFE000; // bits 25..13: the even parity bit and the 12 it covers
constexpr uint64_t OddHalf = 0x1FFF;     // bits 12..0: the 12 covered and the odd parity bit
} // namespace

uint32_t FacilityCode(uint64_t CardID)
{
    // The facility code occupies bits 24..17: shift by 17 and keep 8 bits.
    return uint32_t((CardID >> 17) & 0xFF);
}

uint32_t CardNumber(uint64_t CardID)
{
    // The card number occupies bits 16..1, between the two parity bits.
    return uint32_t((CardID >> 1) & 0xFFFF);
}

bool ParityValid(uint64_t CardID)
{
    // The even half must hold an even count of ones, its parity bit included; the odd half must
    // hold an odd count.
    return std::popcount(CardID & EvenHalf) % 2 == 0 && std::popcount(CardID & OddHalf) % 2 == 1;
}

uint64_t Encode(uint32_t FacilityCode, uint32_t CardNumber)
{
    // Inputs are masked to their field widths, so a facility code of 256 encodes as 0.
    uint64_t card = (uint64_t(FacilityCode & 0xFF) << 17) | (uint64_t(CardNumber & 0xFFFF) << 1);
    if (std::popcount(card & EvenHalf) % 2 != 0)
        card |= uint64_t(1) << 25;
    // Example: facility 0, card 0 gives card = 0. The even half has no ones, so bit 25 stays
    // clear. The odd half has none either, so bit 0 is set and the result is 1.
    if (std::popcount(card & OddHalf) % 2 == 0)
        card |= 1;
    return card;
}

} // namespace Wiegand26

// --- Rules ------------------------------------------------------------------------

namespace {

constexpr int32_t StandardBitCount = 26;

QStringList ListItems(const QString &text)
{
    // Compiled once. A run of separators counts as one, and SkipEmptyParts makes empty or missing
    // text an empty list, which Check treats as "any".
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

template<class T>
QList<T> ReadNumberList(const TRegistryStore &store, const QString &name, int base)
{
    QList<T> numbers;
    for (const QString &item : ListItems(store.ReadAsText(name))) {
        bool ok = false;
        const qulonglong value = item.toULongLong(&ok, base);
        // Each entry must parse in the given base and fit the target type; for int32_t a value
        // above 2147483647 is rejected here rather than wrapping.
        if (!ok || value > qulonglong(std::numeric_limits<T>::max()))
            throw Exception(QStringLiteral("The badge rule %1 holds \"%2\", which is no %3 number")
                                .arg(name, item, base == 16 ? QStringLiteral("hexadecimal")
                                                            : QStringLiteral("valid decimal")));
        numbers.append(T(value));
    }
    return numbers;
}

uint32_t ReadCardNumber(const TRegistryStore &store, const QString &name, uint32_t fallback)
{
    // A missing value keeps the default passed in.
    if (!store.ValueExists(name))
        return fallback;
    return uint32_t(store.ReadInteger(name));
}

} // namespace

TBadgeRuleSet TBadgeRuleSet::Read()
{
    TBadgeRuleSet rules;
    try {
        TRegistryStore store(RegistryRoot::LocalMachine);
        // No key at all leaves every default, under which every badge passes to the disabled-list
        // check and then comes out unregistered.
        if (!store.OpenKeyReadOnly(BadgeRulesKey))
            return rules;
        rules.BitCounts = ReadNumberList<int32_t>(store, QStringLiteral("BitCounts"), 10);
        rules.FacilityCodes = ReadNumberList<uint32_t>(store, QStringLiteral("FacilityCodes"), 10);
        rules.MinCardNumber = ReadCardNumber(store, QStringLiteral("MinCardNumber"), rules.MinCardNumber);
        rules.MaxCardNumber = ReadCardNumber(store, QStringLiteral("MaxCardNumber"), rules.MaxCardNumber);
        if (store.ValueExists(QStringLiteral("CheckParity")))
            rules.CheckParity = store.ReadBool(QStringLiteral("CheckParity"));
        rules.DisabledBadges = ReadNumberList<uint64_t>(store, QStringLiteral("DisabledBadges"), 16);
    } catch (const ERegistryException &error) {
        // Only store errors are wrapped here; the Exception raised by ReadNumberList for a bad
        // entry is not an ERegistryException and passes through with its own message.
        throw Exception(QStringLiteral("The badge rules cannot be read: ") + error.Message());
    }
    return rules;
}

int32_t TBadgeRuleSet::Check(int32_t BitCount, uint64_t CardID) const
{
    // A bit count below 1 is refused even when the list of accepted counts is empty.
    if (BitCount < 1 || (!BitCounts.isEmpty() && !BitCounts.contains(BitCount)))
        return ProxStatus::InvalidBitCount;
    // Any bit at or above BitCount means a damaged read; for example 26 bits with bit 26 set is
    // refused. From 64 bits up the shift is skipped, since shifting a 64-bit value by 64 or more
    // is undefined.
    if (BitCount < 64 && (CardID >> BitCount) != 0)
        return ProxStatus::InvalidParity;
    // Parity, facility and range checks apply to 26-bit reads only; other bit counts go straight
    // to the disabled list.
    if (BitCount == StandardBitCount) {
        if (CheckParity && !Wiegand26::ParityValid(CardID))
            return ProxStatus::InvalidParity;
        if (!FacilityCodes.isEmpty() && !FacilityCodes.contains(Wiegand26::FacilityCode(CardID)))
            return ProxStatus::InvalidFacility;
        const uint32_t number = Wiegand26::CardNumber(CardID);
        // The default range 0..65535 covers every 16-bit card number, so this check only refuses
        // once the store narrows it.
        if (number < MinCardNumber || number > MaxCardNumber)
            return ProxStatus::InvalidRange;
    }
    // The full card ID is compared, so for 26-bit badges the parity bits are part of the listed
    // number.
    if (DisabledBadges.contains(CardID))
        return ProxStatus::Disabled;
    // Passing every rule still means only "unregistered"; the badge itself is looked up elsewhere.
    return ProxStatus::Unregistered;
}

// --- The component ------------------------------------------------------------------

namespace {

class TProxStatusValue final : public IProxStatus
{
public:
    // Holds a fixed verdict computed at look-up time.
    explicit TProxStatusValue(int32_t value) : m_value(value) {}
    int32_t Status() override { return m_value; }

private:
    int32_t m_value;
};

class TBadgeRulesData final : public IProxData
{
public:
    int32_t LookupProxCard(int32_t BitCount, uint64_t CardID, std::shared_ptr<IProxStatus> &Status) override
    {
        // Cleared first so that a failed look-up leaves Status null.
        Status.reset();
        try {
            // The rules are read anew on every tap, so store changes apply without a restart.
            Status = std::make_shared<TProxStatusValue>(TBadgeRuleSet::Read().Check(BitCount, CardID));
            return 0;
        } catch (const Exception &error) {
            QMutexLocker lock(&m_lock);
            // Only one code is ever stored, so a later failure replaces the earlier text.
            m_errorTexts.insert(BadgeRulesUnreadable, error.Message());
            return BadgeRulesUnreadable;
        }
    }

    QString GetErrorText(int32_t Code) override
    {
        QMutexLocker lock(&m_lock);
        // Codes never recorded get a generic text carrying the number.
        return m_errorTexts.value(Code, QStringLiteral("Unknown badge-check error %1").arg(Code));
    }

private:
    QMutex m_lock;
    QMap<int32_t, QString> m_errorTexts;
};

class TBadgeRules final : public IComObject, public ICardDataFactory
{
public:
    // Each call gives a fresh data object with its own empty error table.
    std::shared_ptr<IProxData> CreateProxData() override { return std::make_shared<TBadgeRulesData>(); }
};

} // namespace

void RegisterBadgeScanComponents()
{
    RegisterComClass(BadgeRulesProgID, [] { return std::make_shared<TBadgeRules>(); });
}
