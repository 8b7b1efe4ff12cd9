#include "unitAPICommands.h"

#include "AnsiCodePage.h"
#include "CommaText.h"
#include "ParallelWork.h"
#include "unitTQVUser.h"

#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <vector>

namespace {

// Socket errors behind the messages of a failed connection attempt: host
// not found, timed out, refused, address in use, address not available, host
// unreachable.
constexpr QLatin1StringView ConnectionErrorNumbers[] = {
    QLatin1StringView("11001"), QLatin1StringView("10060"), QLatin1StringView("10061"),
    QLatin1StringView("10048"), QLatin1StringView("10049"), QLatin1StringView("10065"),
};

QString namedValues(std::initializer_list<std::pair<QLatin1StringView, QString>> entries)
{
    TNamedValues values;
    for (const auto &[name, value] : entries)
        values.SetValue(name, value);
    return values.ToCommaText();
}

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

} // namespace

namespace APIErrors {

void ClassifyServerError(const QString &text, const QString &className)
{
    const QString message = text.toUpper();
    int32_t code = ServerFailure;
    for (const QLatin1StringView number : ConnectionErrorNumbers) {
        if (message.contains(number)) {
            code = ConnectionFailure;
            break;
        }
    }
    throw EOleException(message, code, SourceUnit + className);
}

EOleException NotSupportedError()
{
    return EOleException(NotSupportedMessage, NotSupported, NotSupportedSource);
}

} // namespace APIErrors

namespace APIText {

QString EditParams(const QString &oldRecord, const QString &newRecord)
{
    return oldRecord + QLatin1Char(' ') + newRecord;
}

QString GetAllBadgesInScheduleParams(const QString &scheduleID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}});
}

QString AddScheduleParams(const QString &scheduleID, const QString &name)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleName, name}});
}

QString DeleteScheduleParams(const QString &scheduleID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}});
}

QString SetScheduleCommentParams(const QString &scheduleID, const QString &comment)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleComment, comment}});
}

QString SetScheduleParams(const QString &scheduleID, const QString &scheduleText)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleData, scheduleText}});
}

QString AddBadgeIDToScheduleParams(const QString &scheduleID, const QString &badgeID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::BadgeID, badgeID}});
}

QString DeleteBadgeIDFromScheduleParams(const QString &scheduleID, const QString &badgeID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::BadgeID, badgeID}});
}

QString UserSearchFilter(const QString &searchText)
{
    QString pattern;
    if (!std::all_of(searchText.cbegin(), searchText.cend(), isBlankOrControl)) {
        pattern = searchText;
        pattern.remove(QLatin1Char('*'));
    }
    return QLatin1String("qvname,%") + pattern + QLatin1Char('%');
}

QString PinResetRecord(const QString &badgeID, const QString &pinTime)
{
    TQVUser record;
    record.SetBadgeID(badgeID);
    record.SetBitCount(0);
    record.SetPinTime(pinTime);
    return record.GetQVUserInfo();
}

QString NewScheduleID()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

namespace {

// A list this long is worth reading on several threads.
constexpr qsizetype PartedReadingFrom = 1024 * 1024;

// How much of the XML form a reading accepts.
enum class TListForm
{
    // Any well-formed document: what is not "users/user" is passed over.
    Any,
    // A part of a split list: the plain form only (no comments, CDATA, DTD,
    // processing instructions or entity references, where a split could have
    // fallen or that it could depend on; a root declaring nothing).
    PlainPart,
};

// The "qvuserinfo" attribute of every "user" child of the root "users", in
// document order. False when the text does not read in the given form.
bool ReadUserRecords(const QString &xml, TListForm form, const TUnprotectFunction &unprotect,
                     QStringList &records)
{
    const bool part = form == TListForm::PlainPart;
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                // Only "users/user" is read; a document with another root has none.
                if (reader.qualifiedName() != u"users" || !reader.namespaceUri().isEmpty())
                    return false;
                if (part && (!reader.namespaceDeclarations().isEmpty() || !reader.attributes().isEmpty()))
                    return false;
            } else if (depth == 2 && reader.qualifiedName() == u"user" && reader.namespaceUri().isEmpty()) {
                const QString value = reader.attributes().value(QLatin1StringView("qvuserinfo")).toString();
                records.append(unprotect && !value.isEmpty() ? unprotect(AnsiCodePage::FromUnicode(value))
                                                             : value);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
            break;
        case QXmlStreamReader::Characters:
            if (part && reader.isCDATA())
                return false;
            break;
        default:
            if (part)
                return false;
            break;
        }
    }
    // A document that does not parse to its end is unreadable as a whole.
    return !reader.hasError();
}

QStringList ReadUserListInOnePass(const QString &xml, const TUnprotectFunction &unprotect)
{
    QStringList records;
    if (xml.isEmpty() || !ReadUserRecords(xml, TListForm::Any, unprotect, records))
        return {};
    return records;
}

// One part of a split list: the text between two children of the root,
// closed (and, after the first part, opened) by a root element of our own.
// Read only when the part reads in the plain form, so that what it gives is
// exactly what one pass over the whole document would give there.
struct TListPart
{
    QStringView Source;
    bool First = false;
    bool Last = false;
    bool Read = false;
    QStringList Records;

    // Copies the part with its root element on the reading thread itself.
    void ReadText()
    {
        QString text;
        text.reserve(Source.size() + 16);
        if (!First)
            text += u"<users>";
        text += Source;
        if (!Last)
            text += u"</users>";
        Read = ReadUserRecords(text, TListForm::PlainPart, {}, Records);
    }
};

} // namespace

std::optional<QStringList> ReadUserListInParts(const QString &xml, int partCount)
{
    static constexpr QStringView ChildStart = u"<user";
    // Splits before a child's start tag. Whether it really is one between the
    // root's children is proved by the parts reading cleanly: a split inside
    // a comment, CDATA or a deeper element leaves a part that does not.
    QList<qsizetype> splits;
    const QStringView text(xml);
    for (int i = 1; i < partCount; ++i) {
        const qsizetype from =
            std::max(text.size() * i / partCount, splits.isEmpty() ? 1 : splits.last() + 1);
        const qsizetype at = text.indexOf(ChildStart, from);
        if (at < 0)
            break;
        splits.append(at);
    }
    if (splits.isEmpty())
        return std::nullopt;

    std::vector<TListPart> parts(size_t(splits.size() + 1));
    for (qsizetype i = 0; i <= splits.size(); ++i) {
        const qsizetype begin = i == 0 ? 0 : splits.at(i - 1);
        const qsizetype end = i == splits.size() ? text.size() : splits.at(i);
        TListPart &part = parts[size_t(i)];
        part.Source = text.mid(begin, end - begin);
        part.First = i == 0;
        part.Last = i == splits.size();
    }
    RunInParallel(parts.size(), [&parts](std::size_t i) {
        try {
            parts[i].ReadText();
        } catch (...) {
            // Left unread: the caller reads in one pass.
            parts[i].Read = false;
        }
    });

    QStringList records;
    qsizetype count = 0;
    for (const TListPart &part : parts) {
        if (!part.Read)
            return std::nullopt;
        count += part.Records.size();
    }
    records.reserve(count);
    for (TListPart &part : parts)
        records.append(std::move(part.Records));
    return records;
}

QStringList ReadUserList(const QString &xml, const TUnprotectFunction &unprotect)
{
    if (!unprotect && xml.size() >= PartedReadingFrom) {
        const int threads = int(UsefulThreadCount());
        if (threads > 1) {
            if (std::optional<QStringList> records = ReadUserListInParts(xml, threads))
                return std::move(*records);
        }
    }
    return ReadUserListInOnePass(xml, unprotect);
}

TScheduleInfo ReadScheduleInfo(const QString &recordText)
{
    const TNamedValues values = TNamedValues::FromCommaText(recordText);
    TScheduleInfo info;
    info.ScheduleID = values.Value(APIParams::ScheduleID);
    info.Name = values.Value(APIParams::ScheduleName);
    info.ScheduleText = values.Value(APIParams::ScheduleData);
    info.Comment = values.Value(APIParams::ScheduleComment);
    info.LastSet = values.Value(APIParams::ScheduleLastSet);
    return info;
}

QList<TScheduleInfo> ReadScheduleList(const QString &reply)
{
    const TNamedValues items = TNamedValues::FromCommaText(reply);
    QList<TScheduleInfo> schedules;
    for (int i = 0; i < items.Items().size(); ++i) {
        const QString value = items.ValueFromIndex(i);
        if (!value.isEmpty())
            schedules.append(ReadScheduleInfo(value));
    }
    return schedules;
}

QStringList ReadScheduleBadgeList(const QString &reply)
{
    const TNamedValues items = TNamedValues::FromCommaText(reply);
    QStringList badges;
    for (int i = 0; i < items.Items().size(); ++i) {
        const QString value = items.ValueFromIndex(i);
        if (value.isEmpty())
            continue;
        const QString badge = TNamedValues::FromCommaText(value).Value(APIParams::BadgeID);
        if (!badge.isEmpty())
            badges.append(badge);
    }
    return badges;
}

} // namespace APIText
