#pragma once

#include "Exceptions.h"

#include <cstdint>
#include <memory>

// The root of every COM-style object. An object lives as long as someone
// holds a std::shared_ptr to it; its interfaces are plain abstract classes
// that the concrete class inherits beside this one, so asking an object for
// another of its interfaces is a cross-cast.
class IComObject
{
public:
    virtual ~IComObject() = default;
};

using ComObjectPtr = std::shared_ptr<IComObject>;

// An OLE Boolean as it crosses an automation interface: true is -1, false 0.
// Any value other than 0 reads as true.
using WordBool = int16_t;
constexpr WordBool OleTrue = -1;
constexpr WordBool OleFalse = 0;
constexpr WordBool ToWordBool(bool value) noexcept
{
    return value ? OleTrue : OleFalse;
}
constexpr bool FromWordBool(WordBool value) noexcept
{
    return value != 0;
}

// HRESULT codes of object creation.
namespace HResult {
constexpr int32_t E_INVALIDARG_ = static_cast<int32_t>(0x80070057u);
constexpr int32_t CO_E_CLASSSTRING_ = static_cast<int32_t>(0x800401F3u);
constexpr int32_t CO_E_DLLNOTFOUND_ = static_cast<int32_t>(0x800401F8u);
constexpr int32_t CO_E_ERRORINDLL_ = static_cast<int32_t>(0x800401F9u);
} // namespace HResult

// Raised when an object does not offer the interface asked for.
class EIntfCastError : public Exception
{
public:
    EIntfCastError() : Exception(QStringLiteral("Interface not supported")) {}
};

// The object's interface I, or null when it has none (or the object is null).
template<class I, class From>
std::shared_ptr<I> ComSupports(const std::shared_ptr<From> &object)
{
    return std::dynamic_pointer_cast<I>(object);
}

// The object's interface I; raises EIntfCastError when it has none.
template<class I, class From>
std::shared_ptr<I> ComAs(const std::shared_ptr<From> &object)
{
    std::shared_ptr<I> result = std::dynamic_pointer_cast<I>(object);
    if (!result)
        throw EIntfCastError();
    return result;
}
