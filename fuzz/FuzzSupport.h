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
#include <algorithm>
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

// The input as a run of choices, for harnesses that drive a series of calls:
// past its end every read gives zeros.
class TReader
{
public:
    TReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_offset >= m_size; }
    uint8_t Byte() { return AtEnd() ? 0 : m_data[m_offset++]; }
    // Four bytes, the first the lowest.
    uint32_t Word()
    {
        uint32_t word = 0;
        for (int shift = 0; shift < 32; shift += 8)
            word |= uint32_t(Byte()) << shift;
        return word;
    }
    // Up to count bytes, fewer at the end of the input.
    QByteArray Take(size_t count)
    {
        const size_t taken = std::min(count, m_size - std::min(m_offset, m_size));
        const QByteArray bytes(reinterpret_cast<const char *>(m_data + m_offset), qsizetype(taken));
        m_offset += taken;
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_offset = 0;
};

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
