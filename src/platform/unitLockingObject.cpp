/*
 * Maps the lock kind to the synchronizer's read or write calls; any value other than ltRead takes
 * the exclusive write side.
 */
#include "unitLockingObject.h"

TLockObject::TLockObject() : f_Lock(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}

TLockObject::~TLockObject() = default;

void TLockObject::Lock(TLockType LockType)
{
    if (LockType == ltRead)
        f_Lock->BeginRead();
    else
        f_Lock->BeginWrite();
}

void TLockObject::UnLock(TLockType LockType)
{
    if (LockType == ltRead)
        f_Lock->EndRead();
    else
        f_Lock->EndWrite();
}
