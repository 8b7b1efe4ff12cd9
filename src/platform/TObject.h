#pragma once

// The root of the objects a list can own. An owner frees an object through
// TObject::Free, which runs BeforeDestruction first: a class whose teardown
// can fail raises there, where the error can still reach the owner (a C++
// destructor must not throw).
class TObject
{
public:
    TObject() = default;
    TObject(const TObject &) = default;
    TObject &operator=(const TObject &) = default;
    virtual ~TObject() = default;

    virtual void BeforeDestruction() {}

    // Deletes the object (nothing for null). The memory is released also when
    // BeforeDestruction raises; the error is passed on to the caller.
    static void Free(TObject *object);
};
