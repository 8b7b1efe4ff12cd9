#pragma once

#include "unitAPICommands.h"

#include <QString>
#include <cstdint>

// What a badge server of one protocol version offers and how its replies
// travel: the one place where the window and tallivexctl look these rules
// up, instead of comparing version numbers of their own. The protocol
// version is the number the transport learns from the server's welcome
// (100, 101, 200, 202, 203 or 300; 0 before any exchange).
//
// The reference server (tools/tallivex-badge-server) keeps its own reading
// of the same rules on purpose: it is the peer our clients are tested
// against, and a rule read wrongly here must not be read wrongly there too.
class TProtocolRules
{
public:
    explicit constexpr TProtocolRules(uint32_t Version) : f_Version(Version) {}

    constexpr uint32_t Version() const { return f_Version; }

    // --- Commands -------------------------------------------------------------
    // GETALL: every version from 101 (a server whose welcome carries no
    // version sends nothing back). The request text is the same for all of
    // them: APIText::UserSearchFilter.
    constexpr bool CanSearchUsers() const { return f_Version >= 101; }
    // EDIT: servers of 100, 101 and 200 take the command but change nothing.
    constexpr bool CanEditUsers() const { return f_Version != 100 && f_Version != 101 && f_Version != 200; }
    // SP, the PIN reset: from 202.
    constexpr bool CanResetPins() const { return f_Version >= 202; }
    // The schedule commands: 203 to 299, and from 302 (300 and 301 have none).
    constexpr bool CanManageSchedules() const
    {
        return f_Version >= 302 || (f_Version >= 203 && f_Version <= 299);
    }

    // --- The window's tabs and options ------------------------------------------
    constexpr bool ShowsMaintenanceTab() const { return CanSearchUsers(); }
    constexpr bool ShowsPinReset() const { return CanResetPins(); }
    constexpr bool ShowsSchedulesTab() const { return CanManageSchedules(); }

    // --- Replies -----------------------------------------------------------------
    enum class TProtection
    {
        Plain,
        Protected,
        // Servers of 200 send either form; the reader tells them apart.
        Either
    };
    // GET: protected from 100 and 101; either form from 200.
    constexpr TProtection GetReplyProtection() const
    {
        if (f_Version == 100 || f_Version == 101)
            return TProtection::Protected;
        return f_Version == 200 ? TProtection::Either : TProtection::Plain;
    }
    // GETALL: the "qvuserinfo" attributes are protected from 101 and 200.
    constexpr bool UserListProtected() const { return f_Version == 101 || f_Version == 200; }

    // A GET reply as record text: opened when this version protects it (a
    // 200 reply only when it is not already a record text). The single-byte
    // copy made on the way is wiped.
    QString OpenGetReply(const QString &Reply) const;
    // What reads a GETALL reply's attributes (APIText::ReadUserList): the
    // opening of protected text for versions that protect it, else nothing.
    APIText::TUnprotectFunction UserListUnprotect() const;

    // Which servers announce the version, in a few words for people.
    QString ServerDescription() const;

private:
    uint32_t f_Version;
};
