/*
 * Holds schedule rows in an in-memory list that can be used only after Open. Every access first
 * checks that the table is open and, where it needs one, that the index is valid, and raises
 * Exception otherwise. FindByName scans the rows in order and compares names case-insensitively.
 */
#include "unitScheduleTable.h"

#include "Exceptions.h"

void TScheduleTable::Open()
{
    // Opening again discards every row already held.
    m_rows.clear();
    m_open = true;
}

void TScheduleTable::CheckOpen() const
{
    if (!m_open)
        throw Exception(QStringLiteral("Cannot perform this operation on a closed schedule table"));
}

void TScheduleTable::CheckIndex(int index) const
{
    CheckOpen();
    // The index is checked against the current size, so it must be read again after any Append or
    // Delete.
    if (index < 0 || index >= m_rows.size())
        throw Exception(QStringLiteral("Schedule table row %1 does not exist").arg(index));
}

const TScheduleRow &TScheduleTable::Row(int index) const
{
    CheckIndex(index);
    return m_rows.at(index);
}

std::optional<int> TScheduleTable::FindByName(const QString &name) const
{
    CheckOpen();
    for (int i = 0; i < m_rows.size(); ++i) {
        // The first match wins, so a later row whose name differs only in case cannot be found by
        // name.
        if (m_rows.at(i).SchedName.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

TScheduleRow &TScheduleTable::Edit(int index)
{
    CheckIndex(index);
    // The reference stays valid only until the next change to the rows.
    return m_rows[index];
}

void TScheduleTable::Append(TScheduleRow row)
{
    CheckOpen();
    m_rows.append(std::move(row));
}

void TScheduleTable::Delete(int index)
{
    CheckIndex(index);
    m_rows.removeAt(index);
}

void TScheduleTable::Empty()
{
    CheckOpen();
    m_rows.clear();
}
