// The schedule text, and the schedule and badge lists (GS, GBS replies) it
// travels in: any text reads or is refused with the conversion error, and a
// schedule read writes a text that reads back to the same text.

#include "FuzzSupport.h"
#include "unitAPICommands.h"
#include "unitSharedSchedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Fuzz::Text(data, size);

    TSchedule schedule;
    try {
        schedule.FromString(text);
        const QString written = schedule.ToString();
        TSchedule again;
        again.FromString(written);
        Fuzz::Check(again.ToString() == written, "a schedule's own text reads back to itself", written);
    } catch (const Exception &error) {
        Fuzz::Check(error.Message().endsWith(QStringLiteral("' is not a valid integer value")),
                    "only a value that is no integer is refused", error.Message());
    }

    for (const APIText::TScheduleInfo &info : APIText::ReadScheduleList(text)) {
        try {
            TSchedule listed;
            listed.FromString(info.ScheduleText);
        } catch (const Exception &) {
        }
    }
    for (const QString &badge : APIText::ReadScheduleBadgeList(text))
        Fuzz::Check(!badge.isEmpty(), "the badge list holds no empty badge ID");
    return 0;
}
