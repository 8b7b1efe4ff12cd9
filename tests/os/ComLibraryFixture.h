#pragma once

#include "ComObjects.h"

// The interface the test component library's objects offer.
class IFixtureGreeter
{
public:
    virtual ~IFixtureGreeter() = default;
    virtual const char16_t *Greeting() const = 0;
};
