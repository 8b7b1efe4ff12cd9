/*
 * Packs a payload into a ZIP archive with one member named "data" and unpacks it again. Compress
 * deflates the source, on several threads when it is long by joining sync-flushed pieces and
 * combining their CRC-32s, then writes the local header, one central directory entry and the end
 * record around the compressed bytes in a single buffer. Decompress finds the end record, walks
 * the central directory to the first entry named "data" in any case, checks its local header, and
 * then either copies stored bytes or inflates to exactly the declared size. The deflate level is
 * process-wide state in an atomic, and each DeflateStream reads it when it is constructed.
 */
#include "unitZIPCompression.h"

#include "Exceptions.h"
#include "ParallelWork.h"

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// Each record begins with one of these values, read little-endian by Get32 and compared before the
// record's fields are trusted.
constexpr quint32 LocalHeaderSignature = 0x04034B50;
constexpr quint32 CentralHeaderSignature = 0x02014B50;
constexpr quint32 EndRecordSignature = 0x06054B50;

// Fixed parts in bytes; each is followed by a variable name, extra field or comment whose length
// the record itself gives.
constexpr qsizetype LocalHeaderSize = 30;
constexpr qsizetype CentralHeaderSize = 46;
constexpr qsizetype EndRecordSize = 22;
constexpr qsizetype MaxCommentLength = 0xFFFF;

// 20 stands for version 2.0, the level deflate needs; the zero high byte of VersionMadeBy is the
// host system.
constexpr quint16 VersionNeeded = 20;
constexpr quint16 VersionMadeBy = 20; // host system 0 (MS-DOS) in the high byte
// Bit 11 declares the name as UTF-8; Decompress refuses members with bit 0, the encryption flag,
// set.
constexpr quint16 FlagUtf8Name = 0x0800;
constexpr quint16 FlagEncrypted = 0x0001;
// Only these two methods are read; Compress always writes MethodDeflated.
constexpr quint16 MethodStored = 0;
constexpr quint16 MethodDeflated = 8;

constexpr int RawWindowBits = -15; // negative: no zlib header or trailer
// zlib's default memory level.
constexpr int DeflateMemLevel = 8;

// Every deflated byte yields at most 1032 bytes; a member declaring more than
// its compressed data can hold is lying about its size.
constexpr quint64 MaxDeflateRatio = 1032;

// The only name Compress writes (4 bytes); Decompress matches it without regard to case.
const QByteArray MemberName = QByteArrayLiteral("data");

// Sizes of 0xFFFFFFFF mean "see the Zip64 extra field", which we neither write nor read.
constexpr quint64 Zip32Limit = 0xFFFFFFFFu;

// Little-endian, low byte first: 0x0800 becomes the bytes 00 08. The caller provides the two bytes
// of room.
void Put16(char *at, quint16 value)
{
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

// Same order over four bytes: 0x04034B50 becomes 50 4B 03 04.
void Put32(char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

quint16 Get16(const char *at)
{
    // Reading through uchar keeps a byte such as 0xFF at 255; a signed char would widen to -1 and
    // spoil the OR.
    const auto *b = reinterpret_cast<const uchar *>(at);
    return quint16(b[0] | (b[1] << 8));
}

quint32 Get32(const char *at)
{
    // Each byte is widened to quint32 before its shift, so the top byte's shift by 24 stays
    // unsigned.
    const auto *b = reinterpret_cast<const uchar *>(at);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

// The packed MS-DOS time and date words written into both headers.
struct DosStamp
{
    quint16 time = 0;
    quint16 date = 0;
};

// MS-DOS time and date of the local clock; the format covers 1980 to 2107.
DosStamp CurrentDosStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    DosStamp stamp;
    // Clocks before the format's first year get its earliest stamp: month 1, day 1, time 0.
    if (d.year() < 1980) {
        stamp.date = (1 << 5) | 1; // 1980-01-01 00:00:00
        return stamp;
    }
    // Clocks past the format's last year get the latest value it can hold: year offset 127, month
    // 12, day 31, 23:59:58.
    if (d.year() > 2107) {
        stamp.date = quint16((127 << 9) | (12 << 5) | 31);
        stamp.time = quint16((23 << 11) | (59 << 5) | 29);
        return stamp;
    }
    // Date bits: 9 to 15 hold the year minus 1980, 5 to 8 the month, 0 to 4 the day. A year offset
    // of 44, month 3, day 15 packs to 22528 + 96 + 15 = 22639.
    stamp.date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    // Time bits: 11 to 15 hold the hour, 5 to 10 the minute, 0 to 4 the seconds halved, since five
    // bits reach only 31. 14:30:59 packs to 28672 + 960 + 29 = 29661.
    stamp.time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return stamp;
}

// The fields local header and central directory entry share, from "version
// needed" through the extra field length.
void PutCommonFields(char *at, const DosStamp &stamp, quint32 crc, quint32 compressedSize,
                     quint32 uncompressedSize)
{
    // Writes 26 bytes at offsets 0 to 25 from at; the local header passes out+4 so they end at its
    // byte 30, and the central entry passes entry+6 so its comment length starts at byte 32.
    Put16(at + 0, VersionNeeded);
    Put16(at + 2, FlagUtf8Name);
    Put16(at + 4, MethodDeflated);
    Put16(at + 6, stamp.time);
    Put16(at + 8, stamp.date);
    Put32(at + 10, crc);
    Put32(at + 14, compressedSize);
    Put32(at + 18, uncompressedSize);
    // The name length, 4, must match the name bytes the callers copy behind each header.
    Put16(at + 22, quint16(MemberName.size()));
    Put16(at + 24, 0); // extra field length
}

// Owns a raw-deflate z_stream for its lifetime and ends it in the destructor. The level comes from
// WriteLevel at construction, so a later SetWriteLevel does not change a stream already built.
// Copying is deleted because two copies would end the same zlib state twice.
class DeflateStream
{
public:
    DeflateStream()
    {
        // m_stream starts zeroed, so its zalloc, zfree and opaque are null and zlib uses its
        // default allocator.
        if (deflateInit2(&m_stream, TZIPCompression::WriteLevel(), Z_DEFLATED, RawWindowBits, DeflateMemLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw Exception(QStringLiteral("Zip compression failed: the deflater cannot be initialised"));
    }
    ~DeflateStream() { deflateEnd(&m_stream); }
    DeflateStream(const DeflateStream &) = delete;
    DeflateStream &operator=(const DeflateStream &) = delete;

    z_stream *operator->() { return &m_stream; }
    z_stream *get() { return &m_stream; }

private:
    z_stream m_stream{};
};

// The raw-inflate counterpart of DeflateStream, with the same ownership and no copying.
class InflateStream
{
public:
    InflateStream()
    {
        if (inflateInit2(&m_stream, RawWindowBits) != Z_OK)
            throw Exception(QStringLiteral("Zip member \"data\" cannot be inflated: the inflater cannot be "
                                           "initialised"));
    }
    ~InflateStream() { inflateEnd(&m_stream); }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;

    z_stream *operator->() { return &m_stream; }
    z_stream *get() { return &m_stream; }

private:
    z_stream m_stream{};
};

[[noreturn]] void FailInflate(const char *zlibMessage, const QString &fallback)
{
    // zlib's own message is used when it set one; otherwise the caller's text explains the
    // failure.
    const QString reason = zlibMessage ? QString::fromLatin1(zlibMessage) : fallback;
    throw Exception(QStringLiteral("Zip member \"data\" cannot be inflated: ") + reason);
}

// Inflates exactly `declaredSize` bytes; the stream must end there.
QByteArray InflateMember(const char *data, quint32 compressedSize, quint64 declaredSize)
{
    QByteArray out;
    // The output gets the declared size up front and inflate writes straight into it. Decompress
    // has already capped declaredSize at MaxUncompressedSize, so both this size and the uInt
    // conversion below hold it.
    out.resize(qsizetype(declaredSize));

    InflateStream stream;
    stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream->avail_in = compressedSize;
    stream->next_out = reinterpret_cast<Bytef *>(out.data());
    stream->avail_out = uInt(declaredSize);

    int result = Z_OK;
    // All input and all output room are handed over at once; the loop repeats inflate until the
    // stream reports its end or the output is full.
    while (result != Z_STREAM_END && stream->avail_out > 0) {
        result = inflate(stream.get(), Z_NO_FLUSH);
        // These results mean the data can never inflate: a preset dictionary, corrupt bits, no
        // memory or a broken stream state.
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR ||
            result == Z_STREAM_ERROR)
            FailInflate(stream->msg, QStringLiteral("the deflate stream is invalid"));
        // Z_BUF_ERROR means no progress is possible, and Z_OK with no input left but output room
        // still free means the compressed bytes ran out before the stream's final block.
        if (result == Z_BUF_ERROR || (result == Z_OK && stream->avail_in == 0 && stream->avail_out > 0))
            throw Exception(QStringLiteral("Zip member \"data\" cannot be inflated: the deflate stream ends "
                                           "early"));
    }

    // The output filled up exactly, yet the end-of-stream marker may still wait in the input, so
    // one more call is made to reach it.
    if (result != Z_STREAM_END) {
        // The declared size is reached: the stream must end here without
        // yielding a single byte more.
        char spare = 0;
        // A single spare byte serves as a probe: if inflate writes into it, the member holds more
        // than it declares.
        stream->next_out = reinterpret_cast<Bytef *>(&spare);
        stream->avail_out = 1;
        result = inflate(stream.get(), Z_NO_FLUSH);
        if (stream->avail_out == 0)
            throw Exception(
                QStringLiteral("Zip member \"data\" inflates beyond its declared size of %1 bytes")
                    .arg(declaredSize));
        if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR ||
            result == Z_STREAM_ERROR)
            FailInflate(stream->msg, QStringLiteral("the deflate stream is invalid"));
        // Without the end marker here, the compressed bytes stop short of a complete stream.
        if (result != Z_STREAM_END)
            throw Exception(QStringLiteral("Zip member \"data\" cannot be inflated: the deflate stream ends "
                                           "early"));
    } else if (stream->avail_out != 0) {
        // The stream ended with room left: declared 100 with avail_out 30 reports 70 bytes
        // inflated against 100 declared.
        throw Exception(QStringLiteral("Zip member \"data\" inflates to %1 bytes but declares %2")
                            .arg(declaredSize - stream->avail_out)
                            .arg(declaredSize));
    }
    return out;
}

// The central directory fields Decompress needs from the matched entry.
struct MemberEntry
{
    quint16 flags = 0;
    quint16 method = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    quint32 localHeaderOffset = 0;
};

// The offset of the end record: searched backwards, since an archive comment
// of up to 64 KiB may follow it.
qsizetype FindEndRecord(const QByteArray &archive)
{
    const qsizetype size = archive.size();
    const char *bytes = archive.constData();
    // The record sits within its own 22 bytes plus at most a 65535-byte comment of the end. For a
    // 100-byte archive the search runs from offset 78 down to 0.
    const qsizetype lowest = qMax<qsizetype>(0, size - EndRecordSize - MaxCommentLength);
    for (qsizetype at = size - EndRecordSize; at >= lowest; --at) {
        if (Get32(bytes + at) != EndRecordSignature)
            continue;
        // A signature counts only if the comment length it declares fits in the bytes behind it;
        // otherwise the search keeps going backwards.
        const qsizetype commentLength = Get16(bytes + at + 20);
        if (at + EndRecordSize + commentLength <= size)
            return at;
    }
    // Also reached when no match fits anywhere in the window.
    throw Exception(QStringLiteral("Not a Zip archive: the end of central directory record is missing"));
}

MemberEntry FindDataMember(const QByteArray &archive)
{
    // FindEndRecord needs at least 22 bytes, so the size is checked before the search starts.
    if (archive.isEmpty())
        throw Exception(QStringLiteral("Not a Zip archive: the data is empty"));
    if (archive.size() < EndRecordSize)
        throw Exception(QStringLiteral("Not a Zip archive: the data is too short"));

    const char *bytes = archive.constData();
    const qsizetype endRecord = FindEndRecord(archive);
    const char *end = bytes + endRecord;
    // End record offsets: 4 this disk, 6 directory disk, 8 entries on this disk, 10 total entries,
    // 12 directory size, 16 directory offset.
    const quint16 thisDisk = Get16(end + 4);
    const quint16 directoryDisk = Get16(end + 6);
    const quint16 entriesOnDisk = Get16(end + 8);
    const quint16 entryCount = Get16(end + 10);
    const quint32 directorySize = Get32(end + 12);
    const quint32 directoryOffset = Get32(end + 16);

    // These all-ones values are Zip64 markers, and the real numbers would then sit in records this
    // code does not read.
    if (entryCount == 0xFFFF || directorySize == Zip32Limit || directoryOffset == Zip32Limit)
        throw Exception(QStringLiteral("Zip64 archives are not supported"));
    // Only a one-disk archive is accepted, so every entry lives in this buffer.
    if (thisDisk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount)
        throw Exception(QStringLiteral("Zip archives spanning several disks are not supported"));
    // The sum is taken in 64 bits so a huge offset cannot wrap; the directory must end at or
    // before the end record.
    if (quint64(directoryOffset) + directorySize > quint64(endRecord))
        throw Exception(QStringLiteral("Zip central directory lies outside the archive"));
    // Every entry needs at least 46 bytes: 3 entries claimed in 100 bytes (138 > 100) are refused
    // before the walk.
    if (quint64(entryCount) * CentralHeaderSize > directorySize)
        throw Exception(
            QStringLiteral("Zip central directory claims %1 entries, more than fit in its %2 bytes")
                .arg(entryCount)
                .arg(directorySize));

    const qsizetype directoryEnd = qsizetype(directoryOffset) + qsizetype(directorySize);
    qsizetype at = directoryOffset;
    // Each entry is bounded twice: its fixed part first, then with its name, extra and comment
    // lengths, so no read leaves the directory.
    for (int i = 0; i < entryCount; ++i) {
        if (at + CentralHeaderSize > directoryEnd)
            throw Exception(QStringLiteral("Zip central directory is truncated"));
        const char *entry = bytes + at;
        if (Get32(entry) != CentralHeaderSignature)
            throw Exception(QStringLiteral("Invalid Zip Central Directory signature"));
        const qsizetype nameLength = Get16(entry + 28);
        const qsizetype extraLength = Get16(entry + 30);
        const qsizetype commentLength = Get16(entry + 32);
        const qsizetype entrySize = CentralHeaderSize + nameLength + extraLength + commentLength;
        if (at + entrySize > directoryEnd)
            throw Exception(QStringLiteral("Zip central directory is truncated"));

        const QByteArrayView name(entry + CentralHeaderSize, nameLength);
        // The first entry whose name equals "data" in any case wins; later entries with the same
        // name are never looked at.
        if (name.compare(MemberName, Qt::CaseInsensitive) == 0) {
            MemberEntry member;
            // Central entry offsets: 8 flags, 10 method, 20 compressed size, 24 uncompressed size,
            // 42 local header offset.
            member.flags = Get16(entry + 8);
            member.method = Get16(entry + 10);
            member.compressedSize = Get32(entry + 20);
            member.uncompressedSize = Get32(entry + 24);
            member.localHeaderOffset = Get32(entry + 42);
            return member;
        }
        // Steps over the whole variable-length entry to the next one's signature.
        at += entrySize;
    }
    throw Exception(QStringLiteral("Zip archive has no member \"data\""));
}

} // namespace

namespace {
// Shared by all threads; it is atomic because any thread may set it while another compresses.
std::atomic<int> writeLevel{TZIPCompression::DefaultWriteLevel};
} // namespace

void TZIPCompression::SetWriteLevel(int level)
{
    // Out-of-range levels are pulled to the nearest valid one: 0 becomes 1 and 12 becomes 9.
    writeLevel = std::clamp(level, 1, 9);
}

int TZIPCompression::WriteLevel()
{
    return writeLevel;
}

QString TZIPCompression::CompressionClass() const
{
    return QStringLiteral("TZIPCompression");
}

namespace {

// A long text is deflated in pieces on several threads. Every piece but the
// last ends with a sync flush, which closes its blocks on a byte boundary
// without ending the stream, so the pieces joined are one valid deflate
// stream that any inflater reads as a whole.
constexpr qsizetype ParallelDeflateFrom = 4 * 1024 * 1024;
// The piece count is the size divided by this, so each piece holds at least 2 MiB; 5 MiB gives 2
// pieces of 2.5 MiB.
constexpr qsizetype MinimumPiece = 2 * 1024 * 1024;

// One slice of the source and its result: In points into the caller's buffer, which must outlive
// Deflate; Out and Crc are filled by Deflate.
struct TDeflatedPiece
{
    const char *In = nullptr;
    qsizetype InSize = 0;
    bool Last = false;
    QByteArray Out;
    quint32 Crc = 0;

    // Each piece runs on its own DeflateStream and takes a single deflate call, which succeeds
    // only if that call finishes the piece.
    void Deflate()
    {
        DeflateStream stream;
        // Room for the sync flush's empty block beyond what a finished
        // stream could take.
        const uLong bound = deflateBound(stream.get(), uLong(InSize)) + 64;
        Out.resize(qsizetype(bound));
        stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(In));
        stream->avail_in = uInt(InSize);
        stream->next_out = reinterpret_cast<Bytef *>(Out.data());
        stream->avail_out = uInt(bound);
        // Only the last piece ends the stream; the others stop at a sync flush so the next piece's
        // bytes continue the same stream.
        const int result = deflate(stream.get(), Last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done =
            Last ? result == Z_STREAM_END : result == Z_OK && stream->avail_in == 0 && stream->avail_out > 0;
        if (!done)
            throw Exception(QStringLiteral("Zip compression failed: deflate returned %1").arg(result));
        // Out was sized to the bound; it shrinks to the bytes actually written.
        Out.truncate(qsizetype(stream->total_out));
        // The CRC of this piece's input alone, starting from zlib's initial value; Compress joins
        // the pieces' CRCs afterwards.
        Crc = quint32(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(In), size_t(InSize)));
    }
};

std::vector<TDeflatedPiece> DeflateInPieces(const QByteArray &source)
{
    // The count is the size in 2 MiB units, at least 1 and at most the useful threads: 10 MiB with
    // 4 threads gives 5, held to 4.
    const qsizetype count =
        std::clamp<qsizetype>(source.size() / MinimumPiece, 1, qsizetype(UsefulThreadCount()));
    std::vector<TDeflatedPiece> pieces(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        // Multiplying before dividing spreads the remainder; a size of 10 in 3 pieces splits at 0,
        // 3, 6 and 10, and the pieces join without gap or overlap.
        const qsizetype begin = source.size() * i / count;
        const qsizetype end = source.size() * (i + 1) / count;
        TDeflatedPiece &piece = pieces[size_t(i)];
        piece.In = source.constData() + begin;
        piece.InSize = end - begin;
        piece.Last = i == count - 1;
    }
    // Each task writes only its own piece, so the pieces need no locking among themselves.
    RunInParallel(pieces.size(), [&pieces](std::size_t i) { pieces[i].Deflate(); });
    return pieces;
}

} // namespace

void TZIPCompression::Compress(const QByteArray &source, QByteArray &destination)
{
    // The 32-bit size fields cannot hold this much, and 0xFFFFFFFF itself is the Zip64 marker.
    if (quint64(source.size()) >= Zip32Limit)
        throw Exception(QStringLiteral("Zip compression failed: the data is too large for a Zip archive"));

    // Layout: local header and name (34 bytes), the compressed bytes, one central entry and name
    // (50 bytes), the end record (22 bytes), so trailerSize is 72.
    const qsizetype nameLength = MemberName.size();
    const qsizetype dataStart = LocalHeaderSize + nameLength;
    const qsizetype trailerSize = CentralHeaderSize + nameLength + EndRecordSize;
    QByteArray archive;
    quint64 compressedSize = 0;
    quint32 crc = 0;

    // The parallel path needs both a long source and more than one thread; otherwise a single
    // stream deflates it all.
    if (source.size() >= ParallelDeflateFrom && UsefulThreadCount() > 1) {
        const std::vector<TDeflatedPiece> pieces = DeflateInPieces(source);
        for (const TDeflatedPiece &piece : pieces)
            compressedSize += quint64(piece.Out.size());
        if (compressedSize >= Zip32Limit)
            throw Exception(
                QStringLiteral("Zip compression failed: the data is too large for a Zip archive"));
        // Here the compressed size is known in advance, so the archive is sized exactly.
        archive.resize(dataStart + qsizetype(compressedSize) + trailerSize);
        char *at = archive.data() + dataStart;
        // crc32_combine(a, b, lengthOfB) yields the CRC of the two inputs joined, so folding the
        // pieces in order gives the CRC of the whole source.
        crc = pieces.front().Crc;
        for (size_t i = 0; i < pieces.size(); ++i) {
            std::memcpy(at, pieces[i].Out.constData(), size_t(pieces[i].Out.size()));
            at += pieces[i].Out.size();
            if (i > 0)
                crc = quint32(crc32_combine(crc, pieces[i].Crc, z_off_t(pieces[i].InSize)));
        }
    } else {
        DeflateStream stream;
        // deflateBound is the most a Z_FINISH call can produce, so one call finishes the stream
        // when given this much room.
        const uLong bound = deflateBound(stream.get(), uLong(source.size()));
        if (quint64(bound) >= Zip32Limit)
            throw Exception(
                QStringLiteral("Zip compression failed: the data is too large for a Zip archive"));

        // Deflate straight into the archive, behind the local header; the
        // headers are filled in once the final sizes are known.
        archive.resize(dataStart + qsizetype(bound) + trailerSize);
        stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(source.constData()));
        stream->avail_in = uInt(source.size());
        stream->next_out = reinterpret_cast<Bytef *>(archive.data() + dataStart);
        stream->avail_out = uInt(bound);
        const int result = deflate(stream.get(), Z_FINISH);
        if (result != Z_STREAM_END)
            throw Exception(QStringLiteral("Zip compression failed: deflate returned %1").arg(result));
        // The compressed size is what deflate wrote; the bound's slack is cut off by the resize at
        // the end.
        compressedSize = stream->total_out;
        if (compressedSize >= Zip32Limit)
            throw Exception(
                QStringLiteral("Zip compression failed: the data is too large for a Zip archive"));
        crc = quint32(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(source.constData()),
                              source.size()));
    }
    char *out = archive.data();

    const DosStamp stamp = CurrentDosStamp();
    // Both values fit in 32 bits, since each was checked against Zip32Limit above.
    const auto packed = quint32(compressedSize);
    const auto plain = quint32(source.size());

    Put32(out, LocalHeaderSignature);
    PutCommonFields(out + 4, stamp, crc, packed, plain);
    std::memcpy(out + LocalHeaderSize, MemberName.constData(), size_t(nameLength));

    // The central directory begins right behind the compressed bytes.
    const qsizetype directoryOffset = dataStart + qsizetype(compressedSize);
    char *entry = out + directoryOffset;
    Put32(entry, CentralHeaderSignature);
    Put16(entry + 4, VersionMadeBy);
    PutCommonFields(entry + 6, stamp, crc, packed, plain);
    Put16(entry + 32, 0); // comment length
    Put16(entry + 34, 0); // disk number
    Put16(entry + 36, 0); // internal attributes
    Put32(entry + 38, 0); // external attributes
    // The only local header is at offset 0, the start of the archive.
    Put32(entry + 42, 0); // offset of the local header
    std::memcpy(entry + CentralHeaderSize, MemberName.constData(), size_t(nameLength));

    // The directory is the one 50-byte entry.
    const qsizetype directorySize = CentralHeaderSize + nameLength;
    char *end = entry + directorySize;
    // End record: disk numbers 0, one entry on this disk and in total, the directory's size and
    // offset, and no comment.
    Put32(end, EndRecordSignature);
    Put16(end + 4, 0);
    Put16(end + 6, 0);
    Put16(end + 8, 1);
    Put16(end + 10, 1);
    Put32(end + 12, quint32(directorySize));
    Put32(end + 16, quint32(directoryOffset));
    Put16(end + 20, 0);

    // Drops unused bound slack: a bound of 1000 with 600 bytes written leaves 34 + 600 + 50 + 22 =
    // 706 bytes.
    archive.resize(directoryOffset + directorySize + EndRecordSize);
    // Every check that can throw comes first, so the destination is replaced only by a complete
    // archive.
    destination.swap(archive);
}

void TZIPCompression::Decompress(const QByteArray &source, QByteArray &destination)
{
    // Decompress checks the member's flags, method and sizes, then its local header position, then
    // the size limits, before any byte is copied or inflated.
    const MemberEntry member = FindDataMember(source);

    if (member.flags & FlagEncrypted)
        throw Exception(QStringLiteral("Zip member \"data\" is encrypted, which is not supported"));
    if (member.method != MethodStored && member.method != MethodDeflated)
        throw Exception(
            QStringLiteral("Zip member \"data\" uses compression method %1, which is not supported")
                .arg(member.method));
    // Any all-ones value marks a Zip64 member, whose real numbers are not read here.
    if (member.compressedSize == Zip32Limit || member.uncompressedSize == Zip32Limit ||
        member.localHeaderOffset == Zip32Limit)
        throw Exception(QStringLiteral("Zip64 archives are not supported"));

    const char *bytes = source.constData();
    const quint64 size = quint64(source.size());
    // Positions are 64-bit so header plus length cannot wrap around.
    const quint64 header = member.localHeaderOffset;
    if (header + LocalHeaderSize > size)
        throw Exception(QStringLiteral("Zip member \"data\" lies outside the archive"));
    if (Get32(bytes + header) != LocalHeaderSignature)
        throw Exception(QStringLiteral("Invalid Zip Local Header signature"));
    // The local header's own name and extra lengths may differ from the
    // directory's; the data starts behind the local ones.
    const quint64 dataStart =
        header + LocalHeaderSize + Get16(bytes + header + 26) + Get16(bytes + header + 28);
    if (dataStart + member.compressedSize > size)
        throw Exception(QStringLiteral("Zip member \"data\" lies outside the archive"));

    const quint64 declared = member.uncompressedSize;
    // The limit is checked before any allocation made for the member.
    if (declared > quint64(MaxUncompressedSize))
        throw Exception(
            QStringLiteral("Zip member \"data\" declares %1 bytes, more than the limit of %2 bytes")
                .arg(declared)
                .arg(MaxUncompressedSize));

    const char *data = bytes + dataStart;
    QByteArray result;
    if (member.method == MethodStored) {
        // A stored member is its own data, so both sizes must be equal.
        if (member.compressedSize != member.uncompressedSize)
            throw Exception(
                QStringLiteral("Zip member \"data\" is stored but its sizes disagree (%1 and %2 bytes)")
                    .arg(member.compressedSize)
                    .arg(member.uncompressedSize));
        result = QByteArray(data, qsizetype(member.compressedSize));
    } else {
        // 100 compressed bytes may declare at most 100 × 1032 + 1024 = 104224 bytes.
        if (declared > quint64(member.compressedSize) * MaxDeflateRatio + 1024)
            throw Exception(
                QStringLiteral("Zip member \"data\" declares %1 bytes, more than its %2 compressed "
                               "bytes can hold")
                    .arg(declared)
                    .arg(member.compressedSize));
        result = InflateMember(data, member.compressedSize, declared);
    }
    // The destination changes only after the member was read in full.
    destination.swap(result);
}
