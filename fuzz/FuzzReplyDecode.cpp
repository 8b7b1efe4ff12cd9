// The client's reading of a reply line's payload: any bytes through the
// payload pipeline backwards (base-254, every cipher, every compression),
// as byte text below protocol 300 and as UTF-16 text from 300 on. The
// input's first byte picks the method pair and the form.

#include "AnsiCodePage.h"
#include "FuzzSupport.h"
#include "unitCodecRegistry.h"
#include "unitTIndyClient.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace {

struct TPair
{
    QString Encryption;
    QString Compression;
};

const std::vector<TPair> &Pairs()
{
    static const std::vector<TPair> pairs = [] {
        QStringList encryptions;
        QStringList compressions;
        ListEncryptions(encryptions);
        ListCompressions(compressions);
        std::vector<TPair> all;
        for (const QString &encryption : encryptions) {
            for (const QString &compression : compressions)
                all.push_back({encryption, compression});
        }
        return all;
    }();
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    Fuzz::InitCodecs();
    // The client reads its configuration on creation: none, here.
    static const bool isolated = qputenv("TALLIVEX_CONFIG_DIR", "/nonexistent/tallivex-fuzz");
    Q_UNUSED(isolated);
    const TPair &pair = Pairs()[(data[0] >> 1) % Pairs().size()];
    const bool utf16 = data[0] & 1;
    const QByteArray payload = Fuzz::Bytes(data + 1, size - 1);

    TIndyClient client(QStringLiteral("fuzz"), nullptr, QStringLiteral("127.0.0.1"), 1, pair.Encryption,
                       pair.Compression);
    try {
        if (utf16)
            client.DecodeUnicode(AnsiCodePage::ToUnicode(payload));
        else
            client.DecodeAnsi(payload);
    } catch (const Exception &) {
    }
    return 0;
}
