#include "AnsiCodePage.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <array>

namespace {

// Windows-1252 characters for the bytes 0x80 to 0x9F; the undefined bytes map
// to the C1 control of the same value so that every byte round-trips.
constexpr std::array<char16_t, 32> HighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The byte of every UTF-16 code unit, '?' where Windows-1252 has none. Built
// once; a table lookup keeps the conversion of long payloads cheap.
const std::array<char, 65536> &bytesByCodeUnit()
{
    static const std::array<char, 65536> table = [] {
        std::array<char, 65536> bytes;
        bytes.fill('?');
        for (unsigned c = 0; c < 0x100; ++c) {
            if (c < 0x80 || c >= 0xA0)
                bytes[c] = static_cast<char>(c);
        }
        for (size_t i = 0; i < HighControlRange.size(); ++i)
            bytes[HighControlRange[i]] = static_cast<char>(0x80 + i);
        return bytes;
    }();
    return table;
}

QMutex unavailableMutex;
QSet<unsigned> unavailableCodePages;

} // namespace

namespace AnsiCodePage {

QString ToUnicode(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? HighControlRange[b - 0x80] : char16_t(b));
    }
    return text;
}

QByteArray FromUnicode(const QString &text)
{
    const std::array<char, 65536> &table = bytesByCodeUnit();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character outside the code page: one "?".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        *out++ = table[c.unicode()];
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

bool IsCodePageAvailable(unsigned codePage)
{
    QMutexLocker lock(&unavailableMutex);
    return !unavailableCodePages.contains(codePage);
}

void SetCodePageAvailableForTesting(unsigned codePage, bool available)
{
    QMutexLocker lock(&unavailableMutex);
    if (available)
        unavailableCodePages.remove(codePage);
    else
        unavailableCodePages.insert(codePage);
}

} // namespace AnsiCodePage
