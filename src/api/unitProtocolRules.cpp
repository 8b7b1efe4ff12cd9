#include "unitProtocolRules.h"

#include "AnsiCodePage.h"
#include "unitProtectedText.h"

namespace {

// A reply that is already a record text: a line that starts with one of the
// record's keys. Protected text never does: it is one line of encoded bytes.
bool IsPlainRecordText(const QString &reply)
{
    static const QLatin1StringView keys[] = {
        QLatin1StringView("badgeid="),  QLatin1StringView("qvuser="), QLatin1StringView("ntname="),
        QLatin1StringView("ntdomain="), QLatin1StringView("bc="),
    };
    for (const QStringView line : QStringView(reply).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        for (const QLatin1StringView key : keys) {
            if (trimmed.startsWith(key, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

QString Unprotect(const QString &text)
{
    QByteArray bytes = AnsiCodePage::FromUnicode(text);
    const QString opened = UnprotectText(bytes);
    // The single-byte copy of the reply is not left behind in memory.
    bytes.fill('\0');
    return opened;
}

} // namespace

QString TProtocolRules::OpenGetReply(const QString &Reply) const
{
    if (Reply.isEmpty())
        return Reply;
    switch (GetReplyProtection()) {
    case TProtection::Plain:
        return Reply;
    case TProtection::Either:
        // Both kinds of 200 server then read the same.
        return IsPlainRecordText(Reply) ? Reply : Unprotect(Reply);
    case TProtection::Protected:
        break;
    }
    return Unprotect(Reply);
}

APIText::TUnprotectFunction TProtocolRules::UserListUnprotect() const
{
    if (!UserListProtected())
        return {};
    return [](const QByteArray &text) { return UnprotectText(text); };
}

QString TProtocolRules::ServerDescription() const
{
    switch (f_Version) {
    case 100:
        return QStringLiteral("a server whose welcome carries no version");
    case 101:
        return QStringLiteral("server version 1.x or 2.1");
    case 200:
        return QStringLiteral("server version 2.0");
    case 202:
        return QStringLiteral("server version 2.2");
    case 203:
        return QStringLiteral("server version 2.3 or a later 2.x");
    case 300:
        return QStringLiteral("server version 3.0 or later");
    default:
        return QStringLiteral("an unknown server version");
    }
}
