#pragma once

// Desktop names as the badge-scan side sees them. Linux has no desktops in
// this sense; what matters is whether the user's own desktop has the input or
// the lock screen does. The calling thread's desktop is always "Default"; the
// input desktop is "Winlogon" while the session reports that it is locked,
// else "Default" (also when the session cannot be asked).

#include <QString>

QString GetThreadDesktopName();
QString GetInputDesktopName();
// True when the two names are equal (case-sensitive): nothing but this
// session's own desktop receives the input.
bool IsOnInputDesktop();
// Whether a desktop of that name can be opened: only the two above exist
// (names compare without regard to case, as desktop names do).
bool CanOpenDesktop(const QString &Name);
