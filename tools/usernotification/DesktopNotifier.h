#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// Shows notices as desktop notifications through the freedesktop
// notification service (org.freedesktop.Notifications on the session bus).
// Where there is no such service, or when told to, it writes them to stderr
// instead, one line each:
//
//   usernotification: NOTIFY "Badge Disabled:" "The badge that you tapped ..."
//   usernotification: SVRDWN (critical) "Error" "The server is unavailable. ..."
//   usernotification: SRVUP: the server-down notice is withdrawn
class TDesktopNotifier
{
public:
    // The name the notices carry as their application.
    static inline const QString ApplicationName = QStringLiteral("Brindlecor Tallivex");

    explicit TDesktopNotifier(bool StderrOnly) : m_stderrOnly(StderrOnly) {}

    // Shows a notice (Kind names it on stderr). A critical notice stays until
    // it is withdrawn or dismissed. Replaces: the ID of a notice this one
    // takes the place of, or 0. Returns the notice's ID with the service, or
    // 0 when it went to stderr.
    uint32_t Show(const QString &Kind, const QString &Title, const QString &Text, bool Critical,
                  uint32_t Replaces = 0);
    // Withdraws a notice shown before (Kind names it on stderr).
    void Withdraw(const QString &Kind, uint32_t Id);

private:
    bool ServiceSupportsMarkup();
    void ServiceFailed(const QString &Why);

    bool m_stderrOnly;
    bool m_saidNoService = false;
    std::optional<bool> m_markup;
};

// The body of a notice for a service that reads markup: &, < and > escaped.
QString EscapeNotificationMarkup(const QString &Text);
