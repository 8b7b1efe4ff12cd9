#include "unitBadgeScanningHandOver.h"

#include "WTSAPI_EXT.h"
#include "unitClientConfiguration.h"
#include "unitDesktopNames.h"
#include "unitSessionSource.h"
#include "unitWindowsVersion.h"

#include <optional>
#include <system_error>

namespace BadgeScanningHandOver {

namespace {

// The rule runs on every tick: a setting stored with the wrong type must not
// end in an error box twice a second. It reads as its default instead.
int32_t ApplicationModeOrDefault()
{
    try {
        return GetApplicationMode();
    } catch (...) {
        return ClientConfigurationDefaults::ApplicationMode;
    }
}

bool SingleUserOnlyOrDefault()
{
    try {
        return IsSingleUserOnly();
    } catch (...) {
        return false;
    }
}

std::optional<bool> StandardBadgeScanningEnabled()
{
    try {
        return IsStandardBadgeScanningEnabled();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

bool IsSessionConnected()
{
    return IsConnectStateConnected(QueryCurrentConnectState());
}

bool ShouldReleaseBadgeScanning(TConnentionMonitor *Monitor)
{
    const int32_t mode = ApplicationModeOrDefault();
    switch (mode) {
    case 1:
        return !IsOnInputDesktop();
    case 3:
    case 4:
    case 6:
        if (SingleUserOnlyOrDefault()) {
            if (!Monitor)
                return false;
            // The monitor is suspended while nothing needs it; SingleUserOnly
            // may have been switched on since, and a suspended monitor would
            // hold its last state for ever.
            if (Monitor->Suspended())
                Monitor->SetSuspended(false);
            return Monitor->ConnectionState() == csLocked;
        }
        if (Monitor)
            Monitor->SetSuspended(true);
        if (mode == 4 && IsWindowsXP())
            return !IsOnInputDesktop();
        if (mode == 6)
            return !IsCitrixSessionConnected();
        return !IsSessionConnected();
    default:
        return !IsSessionConnected();
    }
}

void SyncBadgeScanning(TConnentionMonitor *Monitor)
{
    const std::optional<bool> enabled = StandardBadgeScanningEnabled();
    const bool release = ShouldReleaseBadgeScanning(Monitor);
    if (enabled == release)
        return;
    SetStandardBadgeScanningEnabled(release);
}

TPendingSwitchWrite::~TPendingSwitchWrite()
{
    try {
        Wait();
    } catch (...) {
    }
}

void TPendingSwitchWrite::Start(bool Value)
{
    Wait();
    try {
        m_write = std::async(std::launch::async, [Value] { SetStandardBadgeScanningEnabled(Value); });
    } catch (const std::system_error &) {
        SetStandardBadgeScanningEnabled(Value);
    }
}

void TPendingSwitchWrite::Wait()
{
    if (!m_write.valid())
        return;
    std::future<void> write = std::move(m_write);
    write.get();
}

} // namespace BadgeScanningHandOver
