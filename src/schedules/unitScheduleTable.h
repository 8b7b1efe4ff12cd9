#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// One temporary badge schedule as the window keeps it.
struct TScheduleRow
{
    QString SchedID;           // the braces form of the schedule's GUID
    QString SchedName;         // what the schedule tree shows
    QString ScheduleInfo;      // the schedule text
    QDateTime ScheduleLastSet; // local time; kept current, not shown
    QString Comment;
};

// The window's in-memory table of schedules: rows in the order they were
// appended, found by name without regard to letter case (the first match
// wins, as names are how tree nodes and rows meet). The table starts closed,
// without columns; whoever fills it opens it first.
class TScheduleTable
{
public:
    // The column's design width. Names are kept whole, whatever their length:
    // a shortened name would no longer match the one the server holds.
    static constexpr int MaxNameLength = 100;

    bool IsOpen() const { return m_open; }
    // Defines the columns and opens the table (empty).
    void Open();

    int Count() const { return int(m_rows.size()); }
    // Row i; raises when the table is closed or i is out of range.
    const TScheduleRow &Row(int index) const;

    // The index of the first row whose name equals the given one without
    // regard to letter case; nothing when there is none.
    std::optional<int> FindByName(const QString &name) const;
    // The row, changed in place by the caller's edit; raises as Row does.
    TScheduleRow &Edit(int index);

    void Append(TScheduleRow row);
    void Delete(int index);
    void Empty();

private:
    void CheckOpen() const;
    void CheckIndex(int index) const;

    bool m_open = false;
    QList<TScheduleRow> m_rows;
};
