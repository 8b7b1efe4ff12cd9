#pragma once

// A badge-check component's verdict on one badge, asked the way the window
// asks at a tap: the look-up's code, the status it hands back, and the
// component's text for a failing code.

#include "unitProxCardData.h"

#include <QString>
#include <memory>

struct TVerdict
{
    int32_t Code = 0;
    int32_t Status = -1;
    QString ErrorText;
};

inline TVerdict Judge(const QString &progID, int32_t bitCount, uint64_t cardID)
{
    const std::shared_ptr<IProxData> data = CreateCardDataFactory(progID)->CreateProxData();
    std::shared_ptr<IProxStatus> status;
    TVerdict verdict;
    verdict.Code = data->LookupProxCard(bitCount, cardID, status);
    if (verdict.Code != 0)
        verdict.ErrorText = data->GetErrorText(verdict.Code);
    else if (status)
        verdict.Status = status->Status();
    return verdict;
}
