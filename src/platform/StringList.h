#pragma once

#include "TObject.h"

#include <QCollator>
#include <QList>
#include <QString>
#include <cstdint>

enum TDuplicates
{
    dupIgnore,
    dupAccept,
    dupError
};

// A list of texts, each with an attached object, compared with the locale's
// collation (case-insensitive unless CaseSensitive is set). In sorted mode
// additions go to their sorted place and look-ups use a binary search.
// The plain list never frees the objects it carries.
class TStringList
{
public:
    TStringList();
    virtual ~TStringList();
    TStringList(const TStringList &) = delete;
    TStringList &operator=(const TStringList &) = delete;

    int32_t Count() const { return static_cast<int32_t>(m_entries.size()); }

    // Room reserved for entries; grows on its own when an addition needs it.
    // Raises when set below Count.
    int32_t Capacity() const { return m_capacity; }
    void SetCapacity(int32_t NewCapacity);

    bool Sorted() const { return m_sorted; }
    void SetSorted(bool Value);
    bool CaseSensitive() const { return m_caseSensitive; }
    void SetCaseSensitive(bool Value);
    // How a sorted list takes a text it already holds. An ignored addition
    // does not take the object either: the caller keeps it.
    TDuplicates Duplicates() const { return m_duplicates; }
    void SetDuplicates(TDuplicates Value) { m_duplicates = Value; }

    // Index errors raise "List index out of bounds (n)".
    QString Strings(int32_t Index) const;
    TObject *Objects(int32_t Index) const;
    void SetObject(int32_t Index, TObject *Object);

    int32_t Add(const QString &S) { return AddObject(S, nullptr); }
    int32_t AddObject(const QString &S, TObject *Object);

    virtual void Clear();
    virtual void Delete(int32_t Index);

    // Sorted lists only: true when S is there; Index is its first place, or
    // the place where it would go.
    bool Find(const QString &S, int32_t &Index) const;
    // First index of S, or -1.
    int32_t IndexOf(const QString &S) const;
    int32_t IndexOfObject(const TObject *Object) const;

    // Sorts an unsorted list (a sorted one already is).
    void Sort();

    // Copies the texts and objects of Source (the objects are shared, not
    // duplicated); sorted mode, case sensitivity and duplicates stay.
    void Assign(const TStringList &Source);

protected:
    // <0, 0 or >0 as S1 sorts before, with or after S2.
    virtual int CompareStrings(const QString &S1, const QString &S2) const;
    // Re-orders the entries with the current comparison, sorted mode or not.
    void SortEntries();
    void CheckIndex(int32_t Index) const;

private:
    struct Entry
    {
        QString text;
        TObject *object = nullptr;
    };

    void Grow();
    void InsertEntry(int32_t Index, const QString &S, TObject *Object);
    void PrepareCollator();

    QList<Entry> m_entries;
    int32_t m_capacity = 0;
    bool m_sorted = false;
    bool m_caseSensitive = false;
    TDuplicates m_duplicates = dupIgnore;
    QCollator m_collator;
};
