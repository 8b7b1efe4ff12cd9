#pragma once

// What every harness shares. A harness is one decoder fed with arbitrary
// bytes: it may raise the program's own Exception (that is how a decoder
// refuses input), but it must not crash, hang, leak or raise anything else,
// and where a decoder has a round trip, the round trip must hold. A broken
// promise aborts, which libFuzzer records as a crash and the replay of the
// corpus reports as a failed test.

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace Fuzz {

// The input as bytes of its own (the harness may keep them).
inline QByteArray Bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input read as UTF-8: the texts the program parses come off the wire or
// out of files already decoded, so they hold no lone surrogates either.
inline QString Text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Aborts with the broken promise and what the input led to.
[[noreturn]] void Fail(const char *promise, const QString &detail = QString());

inline void Check(bool held, const char *promise, const QString &detail = QString())
{
    if (!held)
        Fail(promise, detail);
}

// The codec registries and the table of communications types, filled once.
void InitCodecs();

} // namespace Fuzz
