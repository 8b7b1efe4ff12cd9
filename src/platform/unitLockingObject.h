#pragma once

#include "MultiReadExclusiveWriteSynchronizer.h"
#include "TObject.h"

#include <memory>

enum TLockType
{
    ltRead,
    ltWrite
};

// Gives any object a multi-reader, single-writer lock. The derived class
// decides what the lock guards; nothing here takes it on its own. Holds nest
// per thread (see TMultiReadExclusiveWriteSynchronizer); each is released by
// an UnLock of the same kind.
class TLockObject : public TObject
{
public:
    TLockObject();
    ~TLockObject() override;
    TLockObject(const TLockObject &) = delete;
    TLockObject &operator=(const TLockObject &) = delete;

    void Lock() { Lock(ltWrite); }
    void UnLock() { UnLock(ltWrite); }
    void Lock(TLockType LockType);
    void UnLock(TLockType LockType);
    bool LockAvailable() const { return f_Lock != nullptr; }

private:
    std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> f_Lock;
};
