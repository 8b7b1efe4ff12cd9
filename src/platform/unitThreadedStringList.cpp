/*
 * A TStringList with its own multi-reader, single-writer lock that can own and free the objects
 * attached to its entries. Every constructor goes through Initialise. Delete, Clear and the
 * destructor free owned objects through FreeEntryObject, which detaches each object before freeing
 * it and turns a failure into EIndexFree naming that index. FreeObjectsFrom frees from a given
 * index down to 0 under the write lock, then clears the entries while keeping the capacity. The
 * destructor restarts below each failing index until one pass completes.
 */
#include "unitThreadedStringList.h"

#include <QScopeGuard>

EIndexFree::EIndexFree(const QString &ErrorMessage, int32_t Index)
    : Exception(ErrorMessage), f_IndexWithError(Index)
{}

TThreadedStringList::TThreadedStringList(const QString &Method_Name)
{
    Initialise(Method_Name, true, DefaultCapacity, false);
}

TThreadedStringList::TThreadedStringList(const QString &Method_Name, bool bOwnsObjects)
{
    Initialise(Method_Name, bOwnsObjects, DefaultCapacity, false);
}

TThreadedStringList::TThreadedStringList(const QString &Method_Name, int32_t lCapacity)
{
    Initialise(Method_Name, true, lCapacity, false);
}

TThreadedStringList::TThreadedStringList(const QString &Method_Name, bool bOwnsObjects, int32_t lCapacity)
{
    Initialise(Method_Name, bOwnsObjects, lCapacity, false);
}

TThreadedStringList::TThreadedStringList(const QString &Method_Name, bool bOwnsObject, bool bSorted)
{
    Initialise(Method_Name, bOwnsObject, DefaultCapacity, bSorted);
}

TThreadedStringList::TThreadedStringList(const QString &Method_name, bool bOwnsObjects, int32_t lCapacity,
                                         bool bSorted)
{
    Initialise(Method_name, bOwnsObjects, lCapacity, bSorted);
}

void TThreadedStringList::Initialise(const QString &Method_Name, bool bOwnsObjects, int32_t lCapacity,
                                     bool bSorted)
{
    // The direction is set before SetSorted, so any comparison made while sorting uses ascending
    // order.
    f_SortDirection = sdAscending;
    SetSorted(bSorted);
    SetCapacity(lCapacity);
    // The lock is created only once per list.
    if (!f_Lock)
        f_Lock = std::make_unique<TMultiReadExclusiveWriteSynchronizer>();
    f_bOwnsObjects = bOwnsObjects;
    f_MethodName = Method_Name;
}

TThreadedStringList::~TThreadedStringList()
{
    // Keep freeing below each object that failed until one pass completes,
    // so that one bad object costs no other object its release.
    bool cleared = false;
    // This is the index just below the last failure; it is used only after the first Clear has
    // raised.
    int32_t from = -1;
    for (;;) {
        try {
            if (!cleared) {
                cleared = true;
                Clear();
            } else {
                FreeObjectsFrom(from);
            }
            break;
        } catch (const EIndexFree &error) {
            // Example: with 10 entries, freeing index 6 fails. Entries 9 to 7 are already freed
            // and 6 is detached, so the next pass frees 5 down to 0 and then clears the list.
            from = error.ErrorIndex() - 1;
        } catch (...) {
            // A destructor cannot pass an error on.
            break;
        }
    }
}

void TThreadedStringList::Lock(TslLockType LockType)
{
    if (LockType == slltRead)
        f_Lock->BeginRead();
    else
        f_Lock->BeginWrite();
}

void TThreadedStringList::UnLock(TslLockType LockType)
{
    if (LockType == slltRead)
        f_Lock->EndRead();
    else
        f_Lock->EndWrite();
}

void TThreadedStringList::SetSortDirection(TsdSortDirection Value)
{
    if (Value == f_SortDirection)
        return;
    f_SortDirection = Value;
    SortEntries();
}

int TThreadedStringList::CompareStrings(const QString &S1, const QString &S2) const
{
    // Descending order is obtained by swapping the arguments to the base comparison.
    if (f_SortDirection == sdDescending)
        return TStringList::CompareStrings(S2, S1);
    return TStringList::CompareStrings(S1, S2);
}

EIndexFree TThreadedStringList::FreeingFailure(int32_t Index, const QString &failure) const
{
    return EIndexFree(QStringLiteral("Error with release of object ") + Strings(Index) +
                          QStringLiteral(" at index ") + QString::number(Index) +
                          QStringLiteral(" Error was:") + failure + QStringLiteral("\r\n  "),
                      Index);
}

void TThreadedStringList::FreeEntryObject(int32_t Index)
{
    TObject *object = Objects(Index);
    // The object is detached before it is freed, so if freeing raises, the entry stays without its
    // object and a later pass never frees it a second time.
    SetObject(Index, nullptr);
    try {
        TObject::Free(object);
    } catch (const Exception &error) {
        // Both exception families become EIndexFree with the entry's text and index; exceptions of
        // any other type pass through unchanged.
        throw FreeingFailure(Index, error.Message());
    } catch (const std::exception &error) {
        throw FreeingFailure(Index, QString::fromLocal8Bit(error.what()));
    }
}

void TThreadedStringList::Delete(int32_t Index)
{
    // The index is checked first, so an invalid index raises before any object is freed.
    CheckIndex(Index);
    if (f_bOwnsObjects)
        FreeEntryObject(Index);
    TStringList::Delete(Index);
}

void TThreadedStringList::ClearKeepingCapacity()
{
    const int32_t capacity = Capacity();
    // The capacity read before the base Clear is set back afterwards, even when the Clear raises.
    auto restore = qScopeGuard([this, capacity] { SetCapacity(capacity); });
    TStringList::Clear();
}

void TThreadedStringList::FreeObjectsFrom(int32_t Index)
{
    // On an empty list, Count() - 1 is -1; the loop below then runs zero times and only the clear
    // happens.
    if (Index >= Count())
        CheckIndex(Index);
    f_Lock->BeginWrite();
    // The guard releases the write lock even when freeing raises EIndexFree.
    auto release = qScopeGuard([this] { f_Lock->EndWrite(); });
    for (int32_t i = Index; i >= 0; --i)
        FreeEntryObject(i);
    ClearKeepingCapacity();
}

void TThreadedStringList::Clear()
{
    // A list that owns nothing clears without taking the lock.
    if (f_bOwnsObjects)
        FreeObjectsFrom(Count() - 1);
    else
        ClearKeepingCapacity();
}
