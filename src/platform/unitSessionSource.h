#pragma once

// The workstation's session layer: what it says about the caller's login
// session, in the numbers of terminal services (connect states, session
// flags). systemd-logind answers over D-Bus; this unit is the one place that
// asks it, so that tests and machines without logind can put another
// org.freedesktop.login1 in its place.
//
// Which bus is asked is chosen by TALLIVEX_LOGIND_BUS, read at every query:
//   unset or "system"  the system bus (the real logind)
//   "session"          the session bus (a stand-in service, as the tests run)
//   "none"             no logind at all: every query fails at once
//   anything else      a D-Bus address ("unix:path=/run/...")
//
// The session asked for is the caller's: logind's "auto" session, which is
// the session the process belongs to, or the user's graphical session for a
// process started outside any session (as desktops start applications).

#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// Connect states of a session, numbered as terminal services number them.
// Below Disconnected counts as connected.
namespace WTSConnectState {
constexpr int32_t Active = 0;
constexpr int32_t Connected = 1;
constexpr int32_t ConnectQuery = 2;
constexpr int32_t Shadow = 3;
constexpr int32_t Disconnected = 4;
constexpr int32_t Down = 8;
} // namespace WTSConnectState

// The session flags of the extended session record.
constexpr uint32_t WTS_SESSIONSTATE_LOCK = 0;
constexpr uint32_t WTS_SESSIONSTATE_UNLOCK = 1;
constexpr uint32_t WTS_SESSIONSTATE_UNKNOWN = 0xFFFFFFFF;

// Why a query failed, as the Win32 error numbers terminal services report.
namespace WTSQueryError {
constexpr uint32_t InvalidData = 13;         // logind answered something unreadable
constexpr uint32_t NotFound = 1168;          // no session for the caller (or it is gone)
constexpr uint32_t Timeout = 1460;           // no answer in time
constexpr uint32_t ServerUnavailable = 1722; // no bus, or no logind on it
} // namespace WTSQueryError

// The extended record of one session.
struct TWTSInfoEx
{
    // logind's session ID when it is a number, else -1.
    int32_t SessionId = -1;
    // The connect state from logind's State.
    int32_t SessionState = WTSConnectState::Down;
    // From logind's LockedHint.
    uint32_t SessionFlags = WTS_SESSIONSTATE_UNKNOWN;
    // The seat the session sits on, else its terminal; empty for neither.
    QString WinStationName;
    QString UserName;
};

struct TWTSSessionQuery
{
    bool Succeeded = false;
    // When the query failed: a WTSQueryError number and what went wrong.
    uint32_t Error = 0;
    QString ErrorText;
    // The record, when the query succeeded.
    std::optional<TWTSInfoEx> Info;
};

// Asks for the caller's session. Never raises; safe on any thread (each call
// makes its own request); answers within a few seconds even when logind hangs.
// Needs a QCoreApplication.
TWTSSessionQuery QueryCurrentSession();

// The connect state of the caller's session; Down (8) when the query fails.
int32_t QueryCurrentConnectState();

// true gives WTS_SESSIONSTATE_LOCK, false WTS_SESSIONSTATE_UNLOCK; anything
// else (a missing value, another type) WTS_SESSIONSTATE_UNKNOWN.
uint32_t SessionFlagsFromLockedHint(const QVariant &LockedHint);
// "active" gives Active, "online" Disconnected (logged in, but another session
// has the seat), anything else Down.
int32_t ConnectStateFromLogindState(const QVariant &State);

// Active, connected, connect query and shadow count as connected.
inline bool IsConnectStateConnected(int32_t State)
{
    return State >= WTSConnectState::Active && State < WTSConnectState::Disconnected;
}

// Which session source TALLIVEX_LOGIND_BUS selects, for people: "system bus",
// "session bus", "none" or the address.
QString SessionSourceDescription();
