#include "UnitBase254Encoder.h"

#include "Exceptions.h"

#include <array>
#include <cstdint>

namespace {

constexpr uint8_t EscapeByte = 0x01;

struct Escape
{
    uint8_t plain;
    uint8_t code;
};

// Comma and Ctrl-Z carry the codes 0x0B and 0x0C, out of the order of the
// others; peers decode them this way, so the table must stay as it is.
constexpr std::array<Escape, 9> Escapes = {{
    {0x00, 0x01},
    {0x01, 0x02},
    {0x08, 0x03},
    {0x09, 0x04},
    {0x0A, 0x05},
    {0x0D, 0x06},
    {0x20, 0x07},
    {0x2C, 0x0B},
    {0x1A, 0x0C},
}};

// Code byte for each plain byte, 0 for a byte that stands for itself.
constexpr std::array<uint8_t, 256> EncodeTable = [] {
    std::array<uint8_t, 256> table{};
    for (const Escape &escape : Escapes)
        table[escape.plain] = escape.code;
    return table;
}();

// Plain byte for each code byte; a code outside the table stands for itself.
constexpr std::array<uint8_t, 256> DecodeTable = [] {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    for (const Escape &escape : Escapes)
        table[escape.code] = escape.plain;
    return table;
}();

} // namespace

QByteArray TBase254Encoder::Encode(const QByteArray &Stream) const
{
    const qsizetype size = Stream.size();
    // Worst case: every byte escaped. One allocation, trimmed at the end.
    QByteArray result(size * 2, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const uint8_t *>(Stream.constData());
    auto *out = reinterpret_cast<uint8_t *>(result.data());
    auto *const start = out;
    for (qsizetype i = 0; i < size; ++i) {
        const uint8_t byte = in[i];
        const uint8_t code = EncodeTable[byte];
        if (code == 0) {
            *out++ = byte;
        } else {
            *out++ = EscapeByte;
            *out++ = code;
        }
    }
    result.truncate(out - start);
    return result;
}

QByteArray TBase254Encoder::Encode(const QByteArray *Stream) const
{
    if (!Stream)
        throw Exception(QStringLiteral("Nothing to encode.  Stream was empty."));
    return Encode(*Stream);
}

void TBase254Encoder::Decode(const QByteArray &Data, QByteArray &Stream) const
{
    if (Data.isEmpty())
        throw Exception(QStringLiteral("Nothing to decode.  Data is empty."));
    if (&Data == &Stream) {
        const QByteArray copy = Data;
        Decode(copy, Stream);
        return;
    }
    const qsizetype size = Data.size();
    const qsizetype oldSize = Stream.size();
    // Decoding never lengthens: room for Data's size is enough.
    Stream.resize(oldSize + size);
    const auto *in = reinterpret_cast<const uint8_t *>(Data.constData());
    auto *out = reinterpret_cast<uint8_t *>(Stream.data()) + oldSize;
    auto *const start = out;
    qsizetype i = 0;
    while (i < size) {
        const uint8_t byte = in[i];
        if (byte != EscapeByte) {
            *out++ = byte;
            ++i;
        } else {
            // An escape with nothing after it reads a zero code.
            const uint8_t code = i + 1 < size ? in[i + 1] : 0;
            *out++ = DecodeTable[code];
            i += 2;
        }
    }
    Stream.truncate(oldSize + (out - start));
}

void TBase254Encoder::Decode(const QByteArray &Data, QByteArray *Stream) const
{
    if (!Stream)
        throw Exception(QStringLiteral("Decode not possible.  Stream is not valid."));
    Decode(Data, *Stream);
}
