// The payload of a notice as usernotification reads it off the message
// server, where any program of the session may queue one: any text reads,
// into a title and a text taken from it (and a code only where it leads).
// A notice built by the sender reads back as it was sent wherever the form
// can tell its parts apart, and the text shown to a service that reads
// markup holds no markup of its own and unescapes to the text.

#include "DesktopNotifier.h"
#include "FuzzSupport.h"
#include "unitNotifyUserSender.h"

namespace {

const QString Between = QStringLiteral("\",\"");

QString Described(const QString &payload, const TNoticePayload &notice)
{
    return QStringLiteral("payload [%1] read as code %2 (%3), title [%4], text [%5]")
        .arg(payload)
        .arg(notice.Code)
        .arg(notice.HasCode ? QStringLiteral("given") : QStringLiteral("none"))
        .arg(notice.Title, notice.Text);
}

void CheckAnyPayload(const QString &payload)
{
    const TNoticePayload notice = ReadNoticePayload(payload);
    const QString detail = Described(payload, notice);
    Fuzz::Check(payload.contains(notice.Title) && payload.contains(notice.Text),
                "title and text are taken from the payload", detail);
    Fuzz::Check(!notice.Title.contains(Between), "the title ends at the first separator", detail);
    if (notice.HasCode) {
        bool leads = false;
        const int32_t leading = payload.left(payload.indexOf(QStringLiteral(",\""))).toInt(&leads);
        Fuzz::Check(leads && leading == notice.Code, "a code is read only where it leads the payload",
                    detail);
    } else {
        Fuzz::Check(notice.Code == -1, "a payload without a code reads as none", detail);
    }
    if (!notice.Title.isEmpty())
        Fuzz::Check(payload.endsWith(QLatin1Char('"')), "a title is read only from a quoted form", detail);
}

// A title the reader tells from its text: the first separator of
// title + separator is the one that follows it.
bool TitleStandsApart(const QString &title)
{
    return QString(title + Between).indexOf(Between) == title.size();
}

void CheckSentNotice(int32_t code, const QString &title, const QString &text)
{
    const QString userPayload = UserNoticePayload(code, title, text);
    const TNoticePayload user = ReadNoticePayload(userPayload);
    const QString detail = Described(userPayload, user);
    const bool apart = title.isEmpty() ? !text.contains(Between) : TitleStandsApart(title);
    if (apart) {
        Fuzz::Check(user.Title == title && user.Text == text, "a user notice reads back as sent", detail);
        const bool codeSent = code >= 0 && !title.isEmpty();
        Fuzz::Check(user.HasCode == codeSent && (!codeSent || user.Code == code),
                    "a user notice's code reads back as sent", detail);
    }

    const QString serverDownPayload = ServerDownPayload(title, text);
    const TNoticePayload serverDown = ReadNoticePayload(serverDownPayload);
    const QString shownTitle = title.isEmpty() ? QStringLiteral("Error") : title;
    if (TitleStandsApart(shownTitle))
        Fuzz::Check(serverDown.Title == shownTitle && serverDown.Text == text && !serverDown.HasCode,
                    "a server-down notice reads back as sent", Described(serverDownPayload, serverDown));
}

void CheckMarkup(const QString &text)
{
    const QString escaped = EscapeNotificationMarkup(text);
    Fuzz::Check(!escaped.contains(QLatin1Char('<')) && !escaped.contains(QLatin1Char('>')),
                "an escaped text holds no markup", escaped);
    QString unescaped = escaped;
    unescaped.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    Fuzz::Check(unescaped == text, "an escaped text unescapes to itself", escaped);
}

} // namespace

// The whole input is one payload; the same bytes, split at the first two
// NULs and led by four bytes of code, are a notice to send.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString payload = Fuzz::Text(data, size);
    CheckAnyPayload(payload);

    Fuzz::TReader in(data, size);
    const int32_t code = int32_t(in.Word());
    const QList<QByteArray> parts = in.Take(size).split('\0');
    const QString title = QString::fromUtf8(parts.value(0));
    const QString text = QString::fromUtf8(parts.value(1));
    CheckSentNotice(code, title, text);
    CheckMarkup(text);
    return 0;
}
