#pragma once

#include "unitCodecBase.h"

#include <QByteArray>
#include <QString>

// The "VCLZIP" compression: the payload travels as a ZIP archive holding one
// deflated member named "data". The badge server reads and writes the same
// container, so the field values Compress writes are part of the wire format.
class TZIPCompression : public TBaseCompression
{
public:
    TZIPCompression() = default;

    QString CompressionClass() const override;
    void Compress(const QByteArray &source, QByteArray &destination) override;
    void Decompress(const QByteArray &source, QByteArray &destination) override;

    // The most a member may inflate to; a larger member is refused rather
    // than allowed to exhaust memory.
    static constexpr qint64 MaxUncompressedSize = qint64(256) * 1024 * 1024;

    // The deflate level of every archive this process writes from now on.
    // The client always writes level 9; a peer may trade size for speed, as
    // every level inflates the same way.
    static constexpr int DefaultWriteLevel = 9;
    static void SetWriteLevel(int level);
    static int WriteLevel();
};
