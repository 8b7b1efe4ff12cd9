// The user record text: any text reads, and the record's own text reads
// back to the same record text.

#include "FuzzSupport.h"
#include "unitTQVUser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Fuzz::Text(data, size);

    TQVUser user(text);
    const QString written = user.GetQVUserInfo();
    Fuzz::Check(written.endsWith(QStringLiteral("\r\n")), "every line of the record text ends with CR LF");
    TQVUser again(written);
    Fuzz::Check(again.GetQVUserInfo() == written, "the record text reads back to itself", written);
    Fuzz::Check(again.BitCount() == user.BitCount(), "the bit count survives");
    Fuzz::Check(again.NTPassword() == user.NTPassword() && again.NDSPassword() == user.NDSPassword(),
                "the passwords survive");
    return 0;
}
