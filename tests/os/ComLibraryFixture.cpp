// A site's component library as the class registry loads it: one exported C
// factory. "Fixture.Greeter" gives an object, "Fixture.Failing" fails with a
// description, "Fixture.Null" claims success without an object.

#include "ComLibraryFixture.h"

#include "ComLibraryAbi.h"

#include <cstring>
#include <string_view>

#ifdef FIXTURE_WITHOUT_FACTORY
// Exports something, only not the factory.
extern "C" __attribute__((visibility("default"))) int32_t TallivexSomethingElse()
{
    return 0;
}
#else
namespace {

class TFixtureGreeter final : public IComObject, public IFixtureGreeter
{
public:
    const char16_t *Greeting() const override { return u"hello from the library"; }
};

bool SameProgId(const char16_t *progId, std::u16string_view expected)
{
    std::u16string_view given(progId);
    if (given.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(given[i]) != lower(expected[i]))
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
    if (abiVersion != TALLIVEX_COM_ABI_VERSION)
        return static_cast<int32_t>(0x80070057u);
    if (SameProgId(progId, u"fixture.greeter")) {
        *object = new TFixtureGreeter();
        return 0;
    }
    if (SameProgId(progId, u"fixture.null"))
        return 0;
    const std::u16string_view text = u"Access is denied.";
    if (errorTextCapacity > text.size()) {
        std::memcpy(errorText, text.data(), text.size() * sizeof(char16_t));
        errorText[text.size()] = u'\0';
    }
    return static_cast<int32_t>(0x80070005u);
}
#endif
