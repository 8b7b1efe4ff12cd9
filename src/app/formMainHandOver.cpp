// The window's part in the badge-scanning hand-over: taking the taps at
// start-up, the timer task, and giving them back at tear-down.

#include "WTSAPI_EXT.h"
#include "formMain.h"
#include "unitBadgeScanningHandOver.h"
#include "unitClientConfiguration.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcHandOver, "tallivex.handover", QtInfoMsg)
}

bool TfrmMain::ShouldReleaseBadgeScanning()
{
    return BadgeScanningHandOver::ShouldReleaseBadgeScanning(f_ConMon.get());
}

bool TfrmMain::IsSessionConnected()
{
    return BadgeScanningHandOver::IsSessionConnected();
}

void TfrmMain::SyncBadgeScanning()
{
    CompleteTakeOver();
    try {
        BadgeScanningHandOver::SyncBadgeScanning(f_ConMon.get());
        m_lastHandOverFailure.clear();
    } catch (const std::exception &error) {
        // Twice a second: a box would make the window unusable, and the same
        // warning over and over says nothing new.
        WarnHandOverFailure("timer", error);
    }
}

void TfrmMain::TakeOverBadgeScanning()
{
    m_badgeScanningTaken = true;
    try {
        m_takeOver.Start(false);
    } catch (const std::exception &error) {
        WarnHandOverFailure("start-up", error);
    }
}

void TfrmMain::CompleteTakeOver()
{
    try {
        m_takeOver.Wait();
    } catch (const std::exception &error) {
        WarnHandOverFailure("start-up", error);
    }
}

void TfrmMain::HandBackBadgeScanning()
{
    if (!m_badgeScanningTaken)
        return;
    m_badgeScanningTaken = false;
    CompleteTakeOver();
    try {
        SetStandardBadgeScanningEnabled(true);
    } catch (const std::exception &error) {
        WarnHandOverFailure("tear-down", error);
    }
}

void TfrmMain::WarnHandOverFailure(const char *Step, const std::exception &Failure)
{
    const QString text = ErrorText(Failure);
    if (text == m_lastHandOverFailure)
        return;
    m_lastHandOverFailure = text;
    qCWarning(lcHandOver, "StandardBadgeScanningEnabled not written (%s): %s", Step, qUtf8Printable(text));
}
