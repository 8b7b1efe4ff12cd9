// The protected-text codec: entity unescaping and UnprotectText of any byte
// text; a text ProtectText accepts unprotects to itself.

#include "AnsiCodePage.h"
#include "FuzzSupport.h"
#include "unitProtectedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::InitCodecs();
    const QByteArray input = Fuzz::Bytes(data, size);

    const QByteArray unescaped = UnescapeEntities(input);
    Fuzz::Check(unescaped.size() <= input.size(), "unescaping never lengthens the text");
    Fuzz::Check(UnescapeEntities(EscapeEntities(unescaped)) == unescaped || unescaped.contains('!'),
                "escaped text without '!' unescapes to itself");

    try {
        UnprotectText(input);
    } catch (const Exception &) {
    }

    try {
        const QByteArray protectedText = ProtectText(input);
        Fuzz::Check(UnprotectText(protectedText) == AnsiCodePage::ToUnicode(input),
                    "UnprotectText gives back what ProtectText took");
    } catch (const Exception &) {
        // ProtectText refuses a text whose cipher text would not read back.
    }
    return 0;
}
