#pragma once

#include <QByteArray>
#include <QString>

// Input helpers shared by the codec commands (encode, decode, protect,
// unprotect, store-key).
namespace CtlCodec {

// Registers the codecs and builds the communications-type table, as the
// program does at start-up.
void InitCodecs();

// Strict UTF-8: false for bytes that are not UTF-8, instead of guessing.
bool DecodeUtf8(const QByteArray &bytes, QString &text);

// Text as byte text in the ANSI code page (Windows-1252); false when a
// character has no byte there (it would silently become '?').
bool ToCodePage(const QString &text, QByteArray &bytes);

// Wire texts never hold CR or LF (base-254 escapes them), so line ends after
// a pasted or echoed payload are dropped.
QByteArray WithoutTrailingLineEnds(QByteArray bytes);

} // namespace CtlCodec
