// Base-254 decoding of any byte text, and the round trip of any bytes.

#include "FuzzSupport.h"
#include "UnitBase254Encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::Bytes(data, size);
    const TBase254Encoder encoder;

    // The buffer starts with "kept", so the check below shows that Decode appends its output and
    // does not replace the buffer.
    QByteArray decoded("kept", 4);
    try {
        encoder.Decode(input, decoded);
        Fuzz::Check(decoded.startsWith("kept"), "Decode appends to what the stream held");
        Fuzz::Check(decoded.size() - 4 <= input.size(), "Decode never lengthens the text");
    } catch (const Exception &) {
        // Any exception on non-empty input fails the run.
        Fuzz::Check(input.isEmpty(), "Decode refuses only empty text");
    }

    const QByteArray encoded = encoder.Encode(input);
    Fuzz::Check(encoded.size() <= 2 * input.size(), "Encode at most doubles the text");
    // Every one of these bytes is checked against the whole encoded text.
    for (const char unsafe : {'\0', '\b', '\t', '\n', '\r', '\x1a', ' ', ','})
        Fuzz::Check(!encoded.contains(unsafe), "Encode leaves no byte that breaks a line");
    // Empty input is skipped here, because Decode refuses empty text.
    if (!input.isEmpty()) {
        QByteArray back;
        encoder.Decode(encoded, back);
        Fuzz::Check(back == input, "Decode gives back what Encode took");
    }
    return 0;
}
