#pragma once

#include <QByteArray>
#include <QString>

// The workstation's ANSI code page is Windows-1252. Byte text (keys, pipeline
// data, some configuration values) converts through these two functions.
namespace AnsiCodePage {

// 0x80-0x9F map to the 27 Windows-1252 characters; the five undefined bytes
// map to U+0081, U+008D, U+008F, U+0090 and U+009D; the rest is Latin-1.
QString ToUnicode(const QByteArray &bytes);

// Characters without a Windows-1252 byte become "?".
QByteArray FromUnicode(const QString &text);

constexpr unsigned AnsiCodePageId = 1252;
constexpr unsigned Utf8CodePageId = 65001;

// Whether a code page is installed. Always true here; tests switch single
// code pages off to reach the paths for a workstation that lacks them.
bool IsCodePageAvailable(unsigned codePage);
void SetCodePageAvailableForTesting(unsigned codePage, bool available);

} // namespace AnsiCodePage
