// ZIP decompression of any bytes; and compression of any bytes reads back.

#include "FuzzSupport.h"
#include "unitZIPCompression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::Bytes(data, size);
    TZIPCompression zip;

    QByteArray plain;
    try {
        // Arbitrary bytes may be refused with the program's Exception, and only a successful
        // inflation is checked against the size limit.
        zip.Decompress(input, plain);
        Fuzz::Check(plain.size() <= TZIPCompression::MaxUncompressedSize,
                    "a member inflates within the limit");
    } catch (const Exception &) {
    }

    QByteArray archive;
    // These calls sit outside any try, so an exception from either escapes the harness.
    zip.Compress(input, archive);
    QByteArray back;
    zip.Decompress(archive, back);
    Fuzz::Check(back == input, "Decompress gives back what Compress took");
    return 0;
}
