#pragma once

#include "Exceptions.h"
#include "MultiReadExclusiveWriteSynchronizer.h"
#include "StringList.h"

#include <QString>
#include <cstdint>
#include <memory>

enum TslLockType
{
    slltWrite,
    slltRead
};

enum TsdSortDirection
{
    sdAscending,
    sdDescending
};

// Raised when freeing an owned object fails; ErrorIndex names its entry.
class EIndexFree : public Exception
{
public:
    EIndexFree(const QString &ErrorMessage, int32_t Index);

    int32_t ErrorIndex() const noexcept { return f_IndexWithError; }

private:
    int32_t f_IndexWithError;
};

// A string list for data shared between threads: it carries its own
// multi-reader, single-writer lock, which callers take explicitly around any
// sequence of reads or changes (only freeing the owned objects takes it on its
// own). Holds nest per thread, so a thread holding the lock may clear or
// free the list.
// An owning list frees its objects on Delete, Clear and destruction; an
// object whose freeing raises is still released, and the failure is reported
// as EIndexFree.
class TThreadedStringList : public TStringList
{
public:
    static constexpr int32_t DefaultCapacity = 5000;

    explicit TThreadedStringList(const QString &Method_Name);
    TThreadedStringList(const QString &Method_Name, bool bOwnsObjects);
    TThreadedStringList(const QString &Method_Name, int32_t lCapacity);
    TThreadedStringList(const QString &Method_Name, bool bOwnsObjects, int32_t lCapacity);
    TThreadedStringList(const QString &Method_Name, bool bOwnsObject, bool bSorted);
    TThreadedStringList(const QString &Method_name, bool bOwnsObjects, int32_t lCapacity, bool bSorted);
    ~TThreadedStringList() override;

    void Lock(TslLockType LockType);
    void UnLock(TslLockType LockType);
    void ReadLock() { Lock(slltRead); }
    void ReadUnLock() { UnLock(slltRead); }
    void WriteLock() { Lock(slltWrite); }
    void WriteUnLock() { UnLock(slltWrite); }

    bool OwnsObjects() const { return f_bOwnsObjects; }
    void SetOwnsObjects(bool Value) { f_bOwnsObjects = Value; }
    TsdSortDirection SortDirection() const { return f_SortDirection; }
    // A new direction re-orders the entries, in sorted mode too, so that the
    // entries and the comparison always agree.
    void SetSortDirection(TsdSortDirection Value);
    const QString &MethodName() const { return f_MethodName; }

    // Clearing keeps the capacity.
    void Clear() override;
    // An owning list frees the entry's object first; when that raises, the
    // entry stays (without its object) and EIndexFree is raised.
    void Delete(int32_t Index) override;
    // Frees the objects from Index down to 0 under the write lock, then
    // clears the list. A failure at some index raises EIndexFree and leaves
    // the entries, and the objects below that index, as they are.
    void FreeObjectsFrom(int32_t Index);

protected:
    int CompareStrings(const QString &S1, const QString &S2) const override;

private:
    void Initialise(const QString &Method_Name, bool bOwnsObjects, int32_t lCapacity, bool bSorted);
    void ClearKeepingCapacity();
    EIndexFree FreeingFailure(int32_t Index, const QString &failure) const;
    void FreeEntryObject(int32_t Index);

    std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> f_Lock;
    bool f_bOwnsObjects = true;
    TsdSortDirection f_SortDirection = sdAscending;
    QString f_MethodName;
};
