#pragma once

// The contract between the program and a site's own component library: a
// shared library named in the configuration store under
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes\<ProgID>, value "Library", that exports
// one C function with the name and signature below.
//
// The program calls it with the contract version it speaks and the ProgID it
// resolves. On success the function returns 0 (S_OK) and stores in *object a
// new object allocated with operator new; the program takes ownership and
// deletes it through IComObject's virtual destructor. The library stays
// loaded for the rest of the process. On failure the function returns a
// negative HRESULT, leaves *object null and may write a NUL-terminated UTF-16
// description of at most errorTextCapacity units (terminator included) into
// errorText.

#include "ComObjects.h"

#include <cstdint>

#define TALLIVEX_COM_ABI_VERSION 1u
#define TALLIVEX_COM_FACTORY_SYMBOL "TallivexCreateComObject"

extern "C" {
typedef int32_t (*TallivexCreateComObjectFunc)(uint32_t abiVersion, const char16_t *progId,
                                               IComObject **object, char16_t *errorText,
                                               uint32_t errorTextCapacity);
}
