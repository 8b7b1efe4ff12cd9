#pragma once

#include "unitLockingObject.h"

#include <QByteArray>

// Escapes the bytes that would break a blank-separated text line (zero, line
// ends, blank, comma, tab, backspace, Ctrl-Z and the escape byte 0x01
// itself) as 0x01 followed by a code byte, and turns such text back.
// Byte arrays stand for the streams. One instance serves one thread at a
// time; the class takes no lock of its own.
class TBase254Encoder : public TLockObject
{
public:
    TBase254Encoder() = default;

    // The whole content of Stream, encoded. Empty content gives empty text.
    QByteArray Encode(const QByteArray &Stream) const;
    // The same; a null stream raises "Nothing to encode.  Stream was empty.".
    QByteArray Encode(const QByteArray *Stream) const;

    // Appends the decoded bytes of Data to the end of Stream. Empty Data
    // raises "Nothing to decode.  Data is empty.". Any byte text decodes:
    // an unknown code byte stands for itself, and an escape byte at the very
    // end stands for 0x00.
    void Decode(const QByteArray &Data, QByteArray &Stream) const;
    // The same; a null stream raises "Decode not possible.  Stream is not valid.".
    void Decode(const QByteArray &Data, QByteArray *Stream) const;
};
