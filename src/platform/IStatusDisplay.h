#pragma once

#include "ComObjects.h"

#include <QString>
#include <cstdint>

// The status display's automation interface: a small window that tells the
// user what the program is busy with. The program sets the title, the message
// text, switches both options off once after creation and shows the display
// around long operations. Every operation raises EOleException when the
// component reports a failure. Booleans use the OLE convention (-1 / 0).
class IStatusDisplay
{
public:
    virtual ~IStatusDisplay() = default;

    // Progress position and its maximum; a maximum of 0 (the default) shows an
    // indeterminate progress bar.
    virtual int32_t Get_Progress() = 0;
    virtual void Set_Progress(int32_t value) = 0;
    virtual int32_t Get_ProgressMax() = 0;
    virtual void Set_ProgressMax(int32_t value) = 0;
    virtual QString Get_Title() = 0;
    virtual void Set_Title(const QString &value) = 0;
    virtual QString Get_Message() = 0;
    virtual void Set_Message(const QString &value) = 0;
    // A second, smaller line under the message.
    virtual QString Get_Detail() = 0;
    virtual void Set_Detail(const QString &value) = 0;
    // First option: offer a Cancel button.
    virtual WordBool Get_AllowCancel() = 0;
    virtual void Set_AllowCancel(WordBool value) = 0;
    // Second option: keep the display above other windows.
    virtual WordBool Get_StayOnTop() = 0;
    virtual void Set_StayOnTop(WordBool value) = 0;
    virtual WordBool Get_Visible() = 0;
    virtual void Set_Visible(WordBool value) = 0;
    // Whether the user pressed Cancel since the display was last shown.
    virtual WordBool Get_Cancelled() = 0;
};
