/*
 * Keeps entries in a QList with its own capacity counter, grown in steps by Grow, and compares
 * texts with a QCollator that is rebuilt whenever case sensitivity changes. Sorted mode is kept by
 * placing each addition at the index Find returns and by re-sorting whenever the comparison
 * changes; unsorted lists append.
 */
#include "StringList.h"

#include "Exceptions.h"

#include <algorithm>

TStringList::TStringList()
{
    PrepareCollator();
}

TStringList::~TStringList() = default;

void TStringList::PrepareCollator()
{
    // A fresh collator takes the current default locale.
    m_collator = QCollator();
    m_collator.setCaseSensitivity(m_caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    // The collator sets itself up on its first comparison; do that here, so
    // that readers sharing the list under a read lock only ever read it.
    (void)m_collator.compare(QStringLiteral("a"), QStringLiteral("b"));
}

void TStringList::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < Count())
        throw Exception(QStringLiteral("List capacity out of bounds (%1)").arg(NewCapacity));
    if (NewCapacity > m_entries.capacity())
        m_entries.reserve(NewCapacity);
    m_capacity = NewCapacity;
}

void TStringList::Grow()
{
    // Steps are 4 up to a capacity of 8, 16 up to 64, then a quarter: from 0 the capacity goes 4,
    // 8, 12, 28, 44, 60, 76, 95.
    const int32_t delta = m_capacity > 64 ? m_capacity / 4 : (m_capacity > 8 ? 16 : 4);
    SetCapacity(m_capacity + delta);
}

void TStringList::SetSorted(bool Value)
{
    if (Value == m_sorted)
        return;
    if (Value)
        SortEntries();
    m_sorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (Value == m_caseSensitive)
        return;
    m_caseSensitive = Value;
    PrepareCollator();
    // Collation order depends on case, so a sorted list is re-sorted to keep Find's binary search
    // valid.
    if (m_sorted)
        SortEntries();
}

void TStringList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= Count())
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

QString TStringList::Strings(int32_t Index) const
{
    CheckIndex(Index);
    return m_entries.at(Index).text;
}

TObject *TStringList::Objects(int32_t Index) const
{
    CheckIndex(Index);
    return m_entries.at(Index).object;
}

void TStringList::SetObject(int32_t Index, TObject *Object)
{
    CheckIndex(Index);
    m_entries[Index].object = Object;
}

void TStringList::InsertEntry(int32_t Index, const QString &S, TObject *Object)
{
    if (Count() == m_capacity)
        Grow();
    m_entries.insert(Index, Entry{S, Object});
}

int32_t TStringList::AddObject(const QString &S, TObject *Object)
{
    int32_t index = Count();
    // With dupAccept the new entry goes before its equals, at the leftmost place Find returns.
    if (m_sorted && Find(S, index)) {
        if (m_duplicates == dupIgnore)
            return index;
        if (m_duplicates == dupError)
            throw Exception(QStringLiteral("String list does not allow duplicates"));
    }
    InsertEntry(index, S, Object);
    return index;
}

void TStringList::Clear()
{
    m_entries.clear();
    // Clear also drops the capacity, so the next addition grows it again from 4.
    m_capacity = 0;
}

void TStringList::Delete(int32_t Index)
{
    CheckIndex(Index);
    m_entries.removeAt(Index);
}

int TStringList::CompareStrings(const QString &S1, const QString &S2) const
{
    return m_collator.compare(S1, S2);
}

bool TStringList::Find(const QString &S, int32_t &Index) const
{
    // Leftmost entry that does not sort before S.
    int32_t low = 0;
    // Example: for "a", "c", "c" and S "c" the search ends at 1 and returns true; for S "b" it
    // also ends at 1, where "b" would go, and returns false.
    int32_t high = Count();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (CompareStrings(m_entries.at(middle).text, S) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    Index = low;
    return low < Count() && CompareStrings(m_entries.at(low).text, S) == 0;
}

int32_t TStringList::IndexOf(const QString &S) const
{
    if (m_sorted) {
        int32_t index = -1;
        return Find(S, index) ? index : -1;
    }
    // Unsorted look-up uses the same collator, so by default it matches texts that differ only in
    // case.
    for (int32_t i = 0; i < Count(); ++i) {
        if (CompareStrings(m_entries.at(i).text, S) == 0)
            return i;
    }
    return -1;
}

int32_t TStringList::IndexOfObject(const TObject *Object) const
{
    for (int32_t i = 0; i < Count(); ++i) {
        if (m_entries.at(i).object == Object)
            return i;
    }
    return -1;
}

void TStringList::Sort()
{
    if (!m_sorted)
        SortEntries();
}

void TStringList::SortEntries()
{
    // The stable sort keeps entries with equal texts in their current order.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [this](const Entry &a, const Entry &b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::Assign(const TStringList &Source)
{
    if (&Source == this)
        return;
    Clear();
    // AddObject applies this list's own rules, so a sorted target with dupIgnore drops Source's
    // repeats and one with dupError raises on them.
    SetCapacity(std::max(Source.Count(), m_capacity));
    for (const Entry &entry : Source.m_entries)
        AddObject(entry.text, entry.object);
}
