// The user list reply (GETALL): any text reads, in one pass and, where the
// document allows it, split in parts read on several threads. The parts
// reading must give exactly what the one pass gives. The protected form
// (servers below 201) opens every attribute with UnprotectText.

#include "AnsiCodePage.h"
#include "FuzzSupport.h"
#include "unitAPICommands.h"
#include "unitProtectedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::InitCodecs();
    const QString xml = Fuzz::Text(data, size);

    // Short documents are read in one pass.
    const QStringList records = APIText::ReadUserList(xml);
    for (int parts = 2; parts <= 4; ++parts) {
        if (const std::optional<QStringList> split = APIText::ReadUserListInParts(xml, parts))
            Fuzz::Check(*split == records, "the parts reading gives what the one pass gives",
                        QStringLiteral("%1 parts: %2 records against %3")
                            .arg(parts)
                            .arg(split->size())
                            .arg(records.size()));
    }

    try {
        const QStringList opened =
            APIText::ReadUserList(xml, [](const QByteArray &text) { return UnprotectText(text); });
        Fuzz::Check(opened.size() == records.size(), "the protected form lists the same users");
    } catch (const Exception &) {
        // An attribute that does not unprotect fails the reading.
    }
    return 0;
}
