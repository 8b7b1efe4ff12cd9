// A site's own badge-check component, built as a shared library: the plug-in
// contract of unitProxCardData.h and ComLibraryAbi.h, small enough to read
// whole. A site configures it in the store:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Brindlecor\Tessaroline\ZUM]
//   "factory"="Sample.BadgeCheck"
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Sample.BadgeCheck]
//   "Library"="/path/to/libSampleBadgeCheck.so"
//
// It judges a badge by the last hexadecimal digit of its card ID, so that a
// test can ask for every answer a component may give:
//   0 to 9  that status (9 is none of the known ones)
//   A       the look-up raises
//   B       the look-up answers the code SampleOfflineCode
//   C       the status object raises
//   D       no status object
//   E, F    status 0

#include "ComLibraryAbi.h"
#include "unitProxCardData.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int32_t SampleOfflineCode = static_cast<int32_t>(0x8004D001u);

class TSampleStatus final : public IProxStatus
{
public:
    explicit TSampleStatus(int32_t value) : m_value(value) {}
    int32_t Status() override
    {
        if (m_value < 0)
            throw std::runtime_error("The sample status is unreadable");
        return m_value;
    }

private:
    int32_t m_value;
};

class TSampleProxData final : public IProxData
{
public:
    int32_t LookupProxCard(int32_t, uint64_t CardID, std::shared_ptr<IProxStatus> &Status) override
    {
        const unsigned digit = unsigned(CardID & 0xF);
        switch (digit) {
        case 0xA:
            throw std::runtime_error("The sample badge list is locked");
        case 0xB:
            return SampleOfflineCode;
        case 0xC:
            Status = std::make_shared<TSampleStatus>(-1);
            return 0;
        case 0xD:
            Status.reset();
            return 0;
        default:
            Status = std::make_shared<TSampleStatus>(digit <= 9 ? int32_t(digit) : 0);
            return 0;
        }
    }

    QString GetErrorText(int32_t Code) override
    {
        return Code == SampleOfflineCode ? QStringLiteral("The sample badge list is offline")
                                         : QStringLiteral("Unknown sample error");
    }
};

class TSampleBadgeCheck final : public IComObject, public ICardDataFactory
{
public:
    std::shared_ptr<IProxData> CreateProxData() override { return std::make_shared<TSampleProxData>(); }
};

bool IsSampleProgId(const char16_t *progId)
{
    const std::u16string_view expected = u"sample.badgecheck";
    const std::u16string_view given(progId);
    if (given.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char16_t c = given[i] >= u'A' && given[i] <= u'Z' ? char16_t(given[i] + 32) : given[i];
        if (c != expected[i])
            return false;
    }
    return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
TallivexCreateComObject(uint32_t abiVersion, const char16_t *progId, IComObject **object, char16_t *errorText,
                        uint32_t errorTextCapacity)
{
    *object = nullptr;
    if (abiVersion == TALLIVEX_COM_ABI_VERSION && IsSampleProgId(progId)) {
        *object = new TSampleBadgeCheck();
        return 0;
    }
    const std::u16string_view text = u"This library makes Sample.BadgeCheck only.";
    if (errorTextCapacity > text.size()) {
        std::memcpy(errorText, text.data(), text.size() * sizeof(char16_t));
        errorText[text.size()] = u'\0';
    }
    return static_cast<int32_t>(0x80040154u); // REGDB_E_CLASSNOTREG
}
