#pragma once

// Which instances of the user-notification program a notice is meant for.
// That program registers its instances with the local message server under
// names of the form "<program>::<process ID>.<thread ID>"; a notice goes to
// the instances of the program's process that shows windows on the desktop in
// question. The sending itself needs the message server and lives with the
// badge-scan client (unitNotifyUserSender).

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

// The message-server channels of the user-notification program: user notices
// and application notices (server down, server up).
inline const QString UserNotificationsChannel = QStringLiteral("USER_NOTIFICATIONS");
inline const QString AppNotificationsChannel = QStringLiteral("APP_NOTIFICATIONS");

// The Windows name of the user-notification program; it matches our program
// "usernotification" (see SameImageName).
inline const QString UserNotificationProgram = QStringLiteral("USERNOTIFICATION.EXE");

// One running process, as a process snapshot lists it.
struct TProcessEntry
{
    pid_t ProcessID = 0;
    // The executable's base name ("usernotification").
    QString ImageName;
    // Whether the process belongs to the caller's login session: the same
    // audit session, or the same user where the kernel keeps no sessions.
    // Such a process is the one that can own windows on the caller's desktop.
    bool InCallersSession = false;
};

// The running processes in the order the system lists them (ascending IDs).
using TProcessSnapshot = std::function<QList<TProcessEntry>()>;

// The snapshot of /proc: the image name is the base name of the process's
// executable, else its command name when the executable cannot be read
// (another user's process). Processes that end while it is taken are left out.
QList<TProcessEntry> TakeProcessSnapshot();

// Whether two program names name the same program: compared without regard to
// case, a trailing ".exe" ignored on both sides ("USERNOTIFICATION.EXE" and
// "usernotification" do).
bool SameImageName(const QString &A, const QString &B);

// The ID of a process of the program that owns a window on the desktop, or 0.
// An empty desktop is the calling thread's. Only the thread's own desktop
// holds windows of the caller's session; on any other (the lock screen's, one
// that cannot be opened) no process qualifies. The snapshot is walked in its
// order and the first process that qualifies wins. An empty snapshot function
// takes the real one.
pid_t FindProcessOnDesktop(const QString &Program, const QString &Desktop = QString(),
                           const TProcessSnapshot &Snapshot = {});

// The names that belong to the process: those with a full stop whose part
// after the first "::", up to the next full stop, is not empty and equals
// ProcessText. When none does, a name equal to ProcessText itself (without
// regard to case) is kept. The order of Names is kept.
QStringList FilterInstancesByProcess(const QString &ProcessText, const QStringList &Names);
