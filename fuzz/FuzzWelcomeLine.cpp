// The server's welcome line as the client reads it: any bytes, read as the
// client reads them (ASCII, anything above 0x7F a replacement character).

#include "FuzzSupport.h"
#include "unitTIndyClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = TLineEncoding(TLineEncoding::Ascii).Decode(Fuzz::Bytes(data, size));
    try {
        const TWelcome welcome = TWelcome::Parse(line);
        const uint32_t v = welcome.Version;
        Fuzz::Check(v == 100 || v == 101 || v == 200 || v == 202 || v == 203 || v == 300,
                    "the protocol version is one the client knows", QString::number(v));
        Fuzz::Check(welcome.HasServerVersion == (welcome.Fields.size() == 4),
                    "a server version comes with exactly four fields");
        Fuzz::Check(!welcome.ConnectionData.contains(QLatin1Char(',')), "connection data holds no comma");
    } catch (const Exception &error) {
        Fuzz::Check(error.Message().size() < 300, "the error quotes only the start of a long welcome");
    }
    return 0;
}
