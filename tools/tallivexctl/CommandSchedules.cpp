/*
 * Manages temporary badge schedules on the badge server, one subcommand per run.
 * RunSchedulesCommand looks the subcommand up in a table of shapes and checks its argument count
 * and options. It then validates and normalises the rule, schedule ID, badge and name, and only
 * after that opens a connection and dispatches. CheckedRule reads a rule as the server would and
 * range-checks its raw values. DescribedRule turns a stored rule back into English for list and
 * set. List, Badges and Add handle the longer subcommands.
 */
#include "CommaText.h"
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"
#include "unitAPICommands.h"
#include "unitSharedSchedule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <functional>

namespace {

const QString CommandName = QStringLiteral("schedules");

// Shown under --help. The RULE part states the same ranges that CheckedRule enforces.
const char *const Usage =
    "Subcommands:\n"
    "  list                    every schedule with its rule, comment and when its rule was set\n"
    "  badges ID               the badges attached to a schedule\n"
    "  add NAME [--rule RULE] [--comment TEXT]\n"
    "                          a new schedule; prints its ID\n"
    "  set ID RULE             the schedule's rule\n"
    "  comment ID TEXT         the schedule's comment (empty text removes it)\n"
    "  delete ID               removes a schedule\n"
    "  add-badge ID BADGE      attaches a badge\n"
    "  remove-badge ID BADGE   detaches a badge\n"
    "\n"
    "RULE is a schedule text: K (0 daily, 1 weekly, 2 monthly), T (start as a half-hour slot, 0 is\n"
    "12:00 AM, 47 is 11:30 PM), I (interval: 0 1 hour, 1 2 hours, 2 4 hours, 3 8 hours, 4 12 hours),\n"
    "D (weekdays, 0 Sunday to 6 Saturday), M (days of the month, 1 to 31); for example\n"
    "K=1,T=16,I=2,\"D=1,3\" is weekly on Monday and Wednesday from 8:00 AM for 4 hours.";

// Hours for each interval value I, indexed 0 to 4 as a rule allows.
const int IntervalHours[] = {1, 2, 4, 8, 12};
// Short names indexed by weekday, 0 (Sunday) to 6 (Saturday), as in D.
const char *const WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A schedule ID as the server keeps them: braces and upper-case digits.
// Text that is no GUID is passed on unchanged.
QString NormalisedID(const QString &text)
{
    // QUuid accepts the ID with or without braces, so " 1b4e28ba-2fa1-11d2-883f-0016d3cca427"
    // comes back as "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}".
    const QString id = RegionalText::Trim(text);
    const QUuid uuid(id);
    return uuid.isNull() ? id : uuid.toString(QUuid::WithBraces).toUpper();
}

// True only when StrToInt accepts the text and the number lies between low and high inclusive.
// Value holds the parsed number whenever parsing succeeded, even if it is out of range.
bool InRange(const QString &text, int low, int high, int &value)
{
    try {
        value = SharedSchedule::StrToInt(text);
    } catch (const Exception &) {
        return false;
    }
    return value >= low && value <= high;
}

// Reads a rule the way the server will, checks every value against what the
// schedule dialog can show, and returns the schedule text to send; raises
// with what is wrong.
QString CheckedRule(const QString &rule)
{
    const QString text = RegionalText::Trim(rule);
    if (text.isEmpty())
        throw Exception(QStringLiteral("the rule is empty"));
    const QStringList known{QStringLiteral("K"), QStringLiteral("T"), QStringLiteral("I"),
                            QStringLiteral("D"), QStringLiteral("M")};
    const TNamedValues values = TNamedValues::FromCommaText(text);
    for (int i = 0; i < values.Items().size(); ++i) {
        const QString &item = values.Items().at(i);
        // Each comma-separated item must be a known letter, in either case, followed by '=' and a
        // value. An item whose name IndexOfName finds at an earlier position is a repeat, such as
        // a second T.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0 || !known.contains(item.left(eq), Qt::CaseInsensitive))
            throw Exception(
                QStringLiteral("\"%1\" is not an item of a rule (K, T, I, D or M and a value)").arg(item));
        if (values.IndexOfName(item.left(eq)) != i)
            throw Exception(QStringLiteral("%1 is given twice").arg(item.left(eq).toUpper()));
    }

    TSchedule schedule;
    try {
        // Parsing must succeed before any value is range-checked; a parse error is passed on
        // behind a prefix.
        schedule.FromString(text);
    } catch (const Exception &error) {
        throw Exception(QStringLiteral("the rule cannot be read: ") + error.Message());
    }
    // The raw values: the record would truncate a kind to one byte.
    int value = 0;
    // A letter that is absent gives empty text, and its check is skipped.
    const QString kind = values.Value(QStringLiteral("K"));
    if (!kind.isEmpty() && !InRange(kind, 0, 2, value))
        throw Exception(QStringLiteral("K must be 0 (daily), 1 (weekly) or 2 (monthly)"));
    const QString slot = values.Value(QStringLiteral("T"));
    if (!slot.isEmpty() && !InRange(slot, 0, 47, value))
        throw Exception(QStringLiteral("T must be a half-hour slot from 0 (12:00 AM) to 47 (11:30 PM)"));
    const QString interval = values.Value(QStringLiteral("I"));
    if (!interval.isEmpty() && !InRange(interval, 0, 4, value))
        throw Exception(QStringLiteral("I must be 0 to 4 (1, 2, 4, 8 or 12 hours)"));
    // Weekdays come from D's raw value split as comma text, and each one must be 0 to 6.
    for (const QString &day : CommaText::Read(values.Value(QStringLiteral("D")))) {
        if (!InRange(day, 0, 6, value))
            throw Exception(
                QStringLiteral("\"%1\" in D is not a weekday from 0 (Sunday) to 6 (Saturday)").arg(day));
    }
    QStringList days;
    // Month days are rewritten as two digits so that repeats compare equal. "M=5,05" fails as day
    // 5 given twice, and "M=31,1" becomes 31 and 01 in the returned text.
    for (const QString &day : schedule.Days()) {
        if (!InRange(day, 1, 31, value))
            throw Exception(QStringLiteral("\"%1\" in M is not a day of the month from 1 to 31").arg(day));
        const QString twoDigits = QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
        if (days.contains(twoDigits))
            throw Exception(QStringLiteral("day %1 is given twice in M").arg(value));
        days.append(twoDigits);
    }
    schedule.SetDays(days);
    // The returned text is the parsed schedule written back out with the normalised days, not the
    // user's original input.
    return schedule.ToString();
}

// "weekly on Mon, Wed from 8:00 AM for 4 hours", for people.
QString DescribedRule(const QString &rule)
{
    // Never throws. An unparsable or out-of-range rule gives a short phrase instead, which keeps
    // List working on whatever the server holds.
    TSchedule schedule;
    try {
        schedule.FromString(rule);
    } catch (const Exception &) {
        return QStringLiteral("unreadable rule");
    }
    const int slot = schedule.Time();
    const int interval = schedule.Interval();
    // These bounds keep the IntervalHours index and the switch below within their ranges.
    if (slot < 0 || slot > 47 || interval < 0 || interval > 4 || schedule.Kind() > ikMonthly)
        return QStringLiteral("rule out of range");
    // Slot 16 is hour 8 and shows as 8:00 AM; slot 47 is hour 23 and shows as 11:30 PM; slots 0
    // and 24 show as 12:00 AM and 12:00 PM.
    const int hour = slot / 2;
    const QString start = QStringLiteral("%1:%2 %3")
                              .arg(hour % 12 == 0 ? 12 : hour % 12)
                              .arg(slot % 2 == 0 ? QStringLiteral("00") : QStringLiteral("30"))
                              .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
    const int hours = IntervalHours[interval];
    const QString span =
        QStringLiteral("from %1 for %2 %3").arg(start).arg(hours).arg(hours == 1 ? "hour" : "hours");
    switch (schedule.Kind()) {
    case ikWeekly: {
        QStringList weekdays;
        for (int d = 0; d < 7; ++d) {
            if (schedule.Day(d))
                weekdays << QString::fromLatin1(WeekdayNames[d]);
        }
        return QStringLiteral("weekly on %1 %2")
            .arg(weekdays.isEmpty() ? QStringLiteral("no day") : weekdays.join(QStringLiteral(", ")), span);
    }
    case ikMonthly:
        return QStringLiteral("monthly on day %1 %2")
            .arg(schedule.Days().isEmpty() ? QStringLiteral("none")
                                           : schedule.Days().join(QStringLiteral(", ")),
                 span);
    // Daily needs no days, so it breaks out to the return after the switch.
    case ikDaily:
        break;
    }
    return QStringLiteral("daily ") + span;
}

int List(CtlAdmin::TConnection &connection, bool json)
{
    // The server's text is parsed into records here. JSON output keeps every field, empty or not,
    // while text output skips empty ones.
    const QList<APIText::TScheduleInfo> schedules =
        APIText::ReadScheduleList(connection.Schedules().GetAllSchedules());
    if (json) {
        QJsonArray list;
        for (const APIText::TScheduleInfo &info : schedules) {
            list.append(QJsonObject{{QStringLiteral("id"), info.ScheduleID},
                                    {QStringLiteral("name"), info.Name},
                                    {QStringLiteral("rule"), info.ScheduleText},
                                    {QStringLiteral("comment"), info.Comment},
                                    {QStringLiteral("lastSet"), info.LastSet}});
        }
        Ctl::WriteStdout(QJsonDocument(list).toJson());
        return CtlOk;
    }
    for (const APIText::TScheduleInfo &info : schedules) {
        Ctl::PrintLine(QStringLiteral("%1  %2").arg(info.ScheduleID, info.Name));
        if (!info.ScheduleText.isEmpty())
            Ctl::PrintLine(QStringLiteral("    Rule:     %1  (%2)")
                               .arg(info.ScheduleText, DescribedRule(info.ScheduleText)));
        if (!info.Comment.isEmpty()) {
            QString comment = info.Comment;
            // CR LF is folded to LF first so that no stray CR remains. Every later line is then
            // indented to line up under the text that follows "Comment:".
            comment.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            comment.replace(QLatin1Char('\n'), QStringLiteral("\n              "));
            Ctl::PrintLine(QStringLiteral("    Comment:  %1").arg(comment));
        }
        if (!info.LastSet.isEmpty())
            Ctl::PrintLine(QStringLiteral("    Rule set: %1 (UTC)").arg(info.LastSet));
    }
    Ctl::PrintLine(schedules.size() == 1 ? QStringLiteral("1 schedule")
                                         : QStringLiteral("%1 schedules").arg(schedules.size()));
    return CtlOk;
}

int Badges(CtlAdmin::TConnection &connection, const QString &id, bool json)
{
    const QStringList badges =
        APIText::ReadScheduleBadgeList(connection.Schedules().GetAllBadgesInSchedule(id));
    if (json) {
        Ctl::WriteStdout(QJsonDocument(QJsonArray::fromStringList(badges)).toJson());
        return CtlOk;
    }
    for (const QString &badge : badges)
        Ctl::PrintLine(badge);
    return CtlOk;
}

// The rule must already be the text returned by CheckedRule. hasRule says whether to send it at
// all, and an empty comment is not sent.
int Add(CtlAdmin::TConnection &connection, const QString &name, const QString &rule, bool hasRule,
        const QString &comment, bool json)
{
    // The ID is generated here, before AddSchedule is called. A failure of AddSchedule itself
    // propagates to the caller's catch.
    const QString id = APIText::NewScheduleID();
    connection.Schedules().AddSchedule(id, name);
    // Once it exists, say so whatever happens next.
    try {
        if (hasRule)
            connection.Schedules().SetSchedule(id, rule);
        if (!comment.isEmpty())
            connection.Schedules().SetScheduleComment(id, comment);
    } catch (const std::exception &error) {
        // The error names the new ID, so a half-made schedule can still be found and then fixed or
        // deleted.
        return Ctl::Fail(CommandName,
                         QStringLiteral("schedule %1 was added, but setting its %2 failed: %3")
                             .arg(id, hasRule ? QStringLiteral("rule or comment") : QStringLiteral("comment"),
                                  CtlAdmin::ErrorText(error)));
    }
    if (json)
        Ctl::WriteStdout(
            QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}}).toJson());
    else
        Ctl::PrintLine(id);
    return CtlOk;
}

} // namespace

// tallivexctl schedules SUBCOMMAND ...: the temporary badge schedules.
int RunSchedulesCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Temporary badge schedules on the configured badge server.\n\n") +
        QString::fromLatin1(Usage));
    parser.addPositionalArgument(QStringLiteral("SUBCOMMAND"), QStringLiteral("See the list above."),
                                 QStringLiteral("SUBCOMMAND [ARGUMENTS]"));
    const QCommandLineOption rule(QStringLiteral("rule"), QStringLiteral("add: the new schedule's rule."),
                                  QStringLiteral("RULE"));
    const QCommandLineOption comment(QStringLiteral("comment"),
                                     QStringLiteral("add: the new schedule's comment."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("list, badges, add: print JSON."));
    parser.addOptions({rule, comment, json});
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, CommandName, arguments, exitCode))
        return exitCode;

    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return Ctl::Fail(CommandName, QStringLiteral("expects a subcommand (see --help)"), CtlUsage);
    const QString sub = args.takeFirst();
    // One row per subcommand: how many positional arguments follow it, whether --rule and
    // --comment may be given, and whether --json may.
    struct TShape
    {
        const char *name;
        int arguments;
        bool addOptions;
        bool json;
    };
    static const TShape shapes[] = {
        {"list", 0, false, true},       {"badges", 1, false, true},        {"add", 1, true, true},
        {"set", 2, false, false},       {"comment", 2, false, false},      {"delete", 1, false, false},
        {"add-badge", 2, false, false}, {"remove-badge", 2, false, false},
    };
    const TShape *shape = nullptr;
    for (const TShape &candidate : shapes) {
        if (sub == QLatin1StringView(candidate.name))
            shape = &candidate;
    }
    if (!shape)
        return Ctl::Fail(CommandName, QStringLiteral("unknown subcommand \"%1\" (see --help)").arg(sub),
                         CtlUsage);
    // For example, "set ID" with only one argument fails here with "set expects 2 argument(s)".
    if (args.size() != shape->arguments)
        return Ctl::Fail(
            CommandName,
            QStringLiteral("%1 expects %2 argument(s) (see --help)").arg(sub).arg(shape->arguments),
            CtlUsage);
    if (!shape->addOptions && (parser.isSet(rule) || parser.isSet(comment)))
        return Ctl::Fail(CommandName, QStringLiteral("--rule and --comment belong to \"add\""), CtlUsage);
    if (!shape->json && parser.isSet(json))
        return Ctl::Fail(CommandName, QStringLiteral("%1 has no --json").arg(sub), CtlUsage);

    // Everything that can be checked here is checked before the server is
    // asked to change anything.
    QString ruleText;
    try {
        // A rule is read only for add with --rule, and for set, where it is the second argument.
        if (sub == u"add" && parser.isSet(rule))
            ruleText = CheckedRule(parser.value(rule));
        else if (sub == u"set")
            ruleText = CheckedRule(args.at(1));
    } catch (const Exception &error) {
        return Ctl::Fail(CommandName, error.Message(), CtlUsage);
    }
    // Every subcommand that takes arguments, except add, takes the schedule ID first. List takes
    // none, so its empty ID is allowed.
    const QString id = shape->arguments > 0 && sub != u"add" ? NormalisedID(args.at(0)) : QString();
    if (sub != u"list" && sub != u"add" && id.isEmpty())
        return Ctl::Fail(CommandName, QStringLiteral("the schedule ID is empty"), CtlUsage);
    // add-badge and remove-badge take the badge as the second argument; it is trimmed and must not
    // be empty.
    const QString badge = sub.endsWith(u"-badge") ? RegionalText::Trim(args.at(1)) : QString();
    if (sub.endsWith(u"-badge") && badge.isEmpty())
        return Ctl::Fail(CommandName, QStringLiteral("the badge ID is empty"), CtlUsage);
    // The only argument of add is the name, which is trimmed and required.
    const QString name = sub == u"add" ? RegionalText::Trim(args.at(0)) : QString();
    if (sub == u"add" && name.isEmpty())
        return Ctl::Fail(CommandName, QStringLiteral("a schedule needs a name"), CtlUsage);

    CtlAdmin::Init();
    try {
        CtlAdmin::TConnection connection;
        // The reference is taken once for the single-step subcommands below.
        ISchedAdmin &schedules = connection.Schedules();
        if (sub == u"list")
            return List(connection, parser.isSet(json));
        if (sub == u"badges")
            return Badges(connection, id, parser.isSet(json));
        if (sub == u"add")
            return Add(connection, name, ruleText, parser.isSet(rule), parser.value(comment),
                       parser.isSet(json));
        if (sub == u"set") {
            schedules.SetSchedule(id, ruleText);
            Ctl::PrintLine(QStringLiteral("Rule of schedule %1 set to %2 (%3).")
                               .arg(id, ruleText, DescribedRule(ruleText)));
        } else if (sub == u"comment") {
            // The comment text is sent as given, untrimmed, and empty text removes the comment.
            schedules.SetScheduleComment(id, args.at(1));
            Ctl::PrintLine(args.at(1).isEmpty() ? QStringLiteral("Comment of schedule %1 removed.").arg(id)
                                                : QStringLiteral("Comment of schedule %1 set.").arg(id));
        } else if (sub == u"delete") {
            schedules.DeleteSchedule(id);
            Ctl::PrintLine(QStringLiteral("Schedule %1 deleted.").arg(id));
        } else if (sub == u"add-badge") {
            schedules.AddBadgeIDToSchedule(id, badge);
            Ctl::PrintLine(QStringLiteral("Badge %1 attached to schedule %2.").arg(badge, id));
        } else {
            schedules.DeleteBadgeIDFromSchedule(id, badge);
            Ctl::PrintLine(QStringLiteral("Badge %1 detached from schedule %2.").arg(badge, id));
        }
    } catch (const std::exception &error) {
        return Ctl::Fail(CommandName, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
