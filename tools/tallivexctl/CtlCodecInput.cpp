/*
 * Registers the codecs and checks command input: strict UTF-8 decoding, a round-trip test for the
 * ANSI code page and trimming of trailing line ends.
 */
#include "CtlCodecInput.h"

#include "AnsiCodePage.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QStringDecoder>

namespace CtlCodec {

void InitCodecs()
{
    RegisterAllCodecs();
    InitTransportEncoder();
}

bool DecodeUtf8(const QByteArray &bytes, QString &text)
{
    // Stateless, so nothing carries over from one call to the next; hasError then reports any
    // invalid byte in this one buffer.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool ToCodePage(const QString &text, QByteArray &bytes)
{
    bytes = AnsiCodePage::FromUnicode(text);
    // A character with no byte in the code page comes back as something else, so the round trip no
    // longer equals the input.
    return AnsiCodePage::ToUnicode(bytes) == text;
}

QByteArray WithoutTrailingLineEnds(QByteArray bytes)
{
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

} // namespace CtlCodec
