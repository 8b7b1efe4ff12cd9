/*
 * Answers desktop questions from the current session's lock state alone, querying the session anew
 * on each call to the input-desktop function.
 */
#include "unitDesktopNames.h"

#include "unitSessionSource.h"

QString GetThreadDesktopName()
{
    return QStringLiteral("Default");
}

QString GetInputDesktopName()
{
    const TWTSSessionQuery query = QueryCurrentSession();
    // Only a SessionFlags value equal to the lock state gives Winlogon; any other value gives
    // Default.
    if (query.Info && query.Info->SessionFlags == WTS_SESSIONSTATE_LOCK)
        return QStringLiteral("Winlogon");
    return QStringLiteral("Default");
}

bool IsOnInputDesktop()
{
    return GetInputDesktopName() == GetThreadDesktopName();
}

bool CanOpenDesktop(const QString &Name)
{
    return Name.compare(QStringLiteral("Default"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QStringLiteral("Winlogon"), Qt::CaseInsensitive) == 0;
}
