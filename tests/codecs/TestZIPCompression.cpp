/*
 * Tests TZIPCompression, which wraps data as a ZIP archive holding one raw-deflated member named
 * "data". Round trips cover empty to multi-mebibyte input, including calls that use the same array
 * as source and destination. writtenFields checks each header field against a stream made by zlib
 * directly at the expected settings. External readers must accept what Compress writes, and
 * Decompress must read archives written by Python's zipfile module in several layouts. The final
 * group patches one field of a good archive per row and expects Decompress to raise with a given
 * message and leave the destination untouched. The little-endian helpers and Layout locate the
 * fields that the patches change.
 */
#include "Exceptions.h"
#include "unitZIPCompression.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

namespace {

// Reads a little-endian field, as ZIP stores them; at + 1 must lie inside the array.
quint16 Get16(const QByteArray &bytes, qsizetype at)
{
    return quint16(uchar(bytes[at]) | (uchar(bytes[at + 1]) << 8));
}

// Low half first: the bytes 50 4B 03 04 read as 0x04034B50.
quint32 Get32(const QByteArray &bytes, qsizetype at)
{
    return quint32(Get16(bytes, at)) | (quint32(Get16(bytes, at + 2)) << 16);
}

// Writes the low byte first, matching Get16.
void Set16(QByteArray &bytes, qsizetype at, quint16 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void Set32(QByteArray &bytes, qsizetype at, quint32 value)
{
    Set16(bytes, at, quint16(value & 0xFFFF));
    Set16(bytes, at + 2, quint16(value >> 16));
}

// A seeded generator gives the same bytes on every run, so a failing row can be reproduced.
QByteArray RandomBytes(qsizetype count, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

// Text that compresses well followed by random bytes that do not.
QByteArray MixedBytes(qsizetype count)
{
    QByteArray text;
    // Repeats lines with small variations until half the size is reached, and left trims the last
    // line so the text part is exactly count / 2 bytes.
    for (int i = 0; text.size() < count / 2; ++i)
        text += "BADGE_ID=" + QByteArray::number(10000 + i) + ",NT_NAME=user" + QByteArray::number(i % 97) +
                ",NT_DOMAIN=WARD\r\n";
    // The random part takes the odd byte: count 5 gives 2 text bytes and 3 random ones.
    return text.left(count / 2) + RandomBytes(count - count / 2, 7);
}

// Random text over a small alphabet, then words from a small vocabulary: the
// compressed form depends on the deflate level and memory level, which random
// bytes and short texts do not show.
QByteArray SettingSensitiveBytes()
{
    QRandomGenerator generator(5);
    QByteArray bytes;
    // 65536 characters drawn only from 'a' and 'b'.
    for (int i = 0; i < 64 * 1024; ++i)
        bytes += char('a' + generator.bounded(2));
    QList<QByteArray> words;
    for (int i = 0; i < 300; ++i) {
        QByteArray word;
        // bounded(6) gives 0 to 5, so words have 2 to 7 letters, drawn from 'a' to 'h'.
        for (int length = 2 + int(generator.bounded(6)); length > 0; --length)
            word += char('a' + generator.bounded(8));
        words.append(word);
    }
    // 40000 words picked at random, each after a blank.
    for (int i = 0; i < 40000; ++i)
        bytes += ' ' + words[generator.bounded(qsizetype(words.size()))];
    return bytes;
}

// The deflate stream the wire format asks for, made with zlib directly.
QByteArray ReferenceRawDeflate(const QByteArray &source)
{
    z_stream stream{};
    // Level 9, 15-bit window with a negative sign for a raw stream without zlib header or trailer,
    // memory level 8: the settings writtenFields expects from Compress.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives room for the whole output, so a single deflate call with Z_FINISH can
    // finish the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(source.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(source.constData()));
    stream.avail_in = uInt(source.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    // Any result other than Z_STREAM_END gives an empty array, which the caller rejects.
    return result == Z_STREAM_END ? out : QByteArray();
}

// Uses a fresh compressor at the current write level; writeLevel restores the default before any
// check can end the slot.
QByteArray Compressed(const QByteArray &source)
{
    QByteArray archive;
    TZIPCompression().Compress(source, archive);
    return archive;
}

// Offsets inside an archive Compress wrote: local header at 0, the data
// behind the 30-byte header and the 4-byte name, then one directory entry
// and the end record.
struct Layout
{
    // The end record is the last 22 bytes. Its offset 16 holds the directory start, and the
    // directory entry's offset 20 holds the compressed size. Example: a 200-byte archive has its
    // end record at 178.
    explicit Layout(const QByteArray &archive)
        : endRecord(archive.size() - 22), directory(Get32(archive, endRecord + 16)),
          compressedSize(Get32(archive, directory + 20))
    {}
    static constexpr qsizetype data = 34;
    qsizetype endRecord;
    qsizetype directory;
    quint32 compressedSize;
};

// MS-DOS date: bits 9 to 15 are years since 1980, 5 to 8 the month, 0 to 4 the day. MS-DOS time:
// bits 11 to 15 the hour, 5 to 10 the minute, 0 to 4 the seconds halved. Example: time 0x6000 is
// 12:00:00.
QDateTime FromDosStamp(quint16 time, quint16 date)
{
    return QDateTime(QDate(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F),
                     QTime(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2));
}

struct ProcessResult
{
    // Stays false when the program could not be started.
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProcessResult Run(const QString &program, const QStringList &arguments)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    // A result with started false makes the caller fail, showing an empty stderr.
    if (!process.waitForStarted(30000))
        return result;
    result.started = true;
    // The tools get no input; closing stdin keeps any tool that reads it from waiting.
    process.closeWriteChannel();
    // After two minutes the process is killed and reaped, and the result keeps exit code -1.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash counts as -1, whatever code Qt would report.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which callers reject.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes archives with Python's zipfile module, another ZIP writer than ours.
const char *const ForeignWriter = R"PY(
import io, sys, zipfile
mode, content_path, archive_path = sys.argv[1:4]
content = open(content_path, 'rb').read()
D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
ut = b'UT\x05\x00\x01\x00\x00\x00\x00'

class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

def write(fp, members, comment=b''):
    with zipfile.ZipFile(fp, 'w') as z:
        for name, data, method, extra in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 12, 30, 0))
            info.compress_type = method
            info.extra = extra
            z.writestr(info, data)
        z.comment = comment

members = {
    'stored': [('data', content, S, b'')],
    'deflated': [('data', content, D, b'')],
    'among others': [('readme.txt', b'not this one', D, b''), ('data', content, D, b''),
                     ('zz', b'nor this one', S, b'')],
    'upper case': [('DATA', content, D, b'')],
    'first match wins': [('Data', content, D, b''), ('data', b'the second one', D, b'')],
    'extra field and comment': [('data', content, D, ut)],
    'data descriptor': [('data', content, D, b'')],
}[mode]
with open(archive_path, 'wb') as f:
    if mode == 'data descriptor':
        write(Unseekable(f), members)
    else:
        write(f, members, b'archive comment' if mode == 'extra field and comment' else b'')
)PY";

// Writes the bytes of member "data" from the archive named by the first argument raw to standard
// output, so the test can compare them with the source.
const char *const PythonExtract = "import sys, zipfile\n"
                                  "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('data'))\n";

// Empty when the tool is not found on the search path.
QString FindTool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

} // namespace

class TestZIPCompression : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compressionClass()
    {
        QCOMPARE(TZIPCompression().CompressionClass(), QStringLiteral("TZIPCompression"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("small text") << QByteArray("ID_USR=jdoe,ID_DOM=WARD,\"ID_COM=night shift\"");
        QByteArray allBytes;
        // 1024 bytes: every byte value, four times.
        for (int i = 0; i < 256 * 4; ++i)
            allBytes += char(i & 0xFF);
        QTest::newRow("every byte value") << allBytes;
        QTest::newRow("incompressible random") << RandomBytes(64 * 1024, 42);
        QTest::newRow("more than 1 MiB") << MixedBytes(1536 * 1024 + 17);
        // Long data is deflated in pieces on several threads.
        QTest::newRow("9 MiB, deflated in pieces") << MixedBytes(9 * 1024 * 1024 + 5);
        // Random data that deflate cannot shrink, long enough to be split into pieces.
        QTest::newRow("incompressible 6 MiB, in pieces") << RandomBytes(6 * 1024 * 1024, 7);
    }

    void roundTrip()
    {
        QFETCH(QByteArray, source);
        TZIPCompression zip;
        // Stale contents must be replaced, neither appended to nor taken as input.
        QByteArray archive("stale bytes that must go");
        zip.Compress(source, archive);
        QByteArray restored("stale bytes that must go");
        zip.Decompress(archive, restored);
        QCOMPARE(restored, source);

        // The same array as source and destination works too.
        QByteArray inPlace = source;
        // With source and destination the same array, the result must match the run with separate
        // arrays.
        zip.Compress(inPlace, inPlace);
        zip.Decompress(inPlace, inPlace);
        QCOMPARE(inPlace, source);
    }

    // A peer may deflate faster at a lower level: the archive reads the same,
    // and writing goes back to level 9 by default.
    void writeLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::newRow("fastest") << 1;
        QTest::newRow("zlib's default") << 6;
        QTest::newRow("out of range is clamped") << 42;
    }

    void writeLevel()
    {
        QFETCH(int, level);
        QByteArray source;
        // 20000 short items repeating every 977, text on which the deflate level changes the
        // output.
        for (int i = 0; i < 20000; ++i)
            source += "user" + QByteArray::number(i % 977) + ",";
        TZIPCompression zip;
        QByteArray atNine;
        zip.Compress(source, atNine);

        // The write level is static and shared by all instances, so it is reset straight after the
        // single Compress that uses it; a failing check below therefore cannot leave it changed
        // for other slots.
        TZIPCompression::SetWriteLevel(level);
        QByteArray archive;
        zip.Compress(source, archive);
        TZIPCompression::SetWriteLevel(TZIPCompression::DefaultWriteLevel);
        QByteArray restored;
        zip.Decompress(archive, restored);
        QCOMPARE(restored, source);
        // A level below 9 must change the bytes; for 42 no difference is required.
        if (level < 9)
            QVERIFY(archive != atNine);
        // After the reset, the default write level must read back as 9.
        QCOMPARE(TZIPCompression::WriteLevel(), 9);
    }

    void writtenFields_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("small text") << QByteArray("GET 12345");
        QTest::newRow("random") << RandomBytes(4096, 3);
        QTest::newRow("setting sensitive") << SettingSensitiveBytes();
    }

    void writtenFields()
    {
        QFETCH(QByteArray, source);
        // Times read before and after Compress bound the stamp it writes.
        QDateTime before = QDateTime::currentDateTime();
        const QByteArray archive = Compressed(source);
        const QDateTime after = QDateTime::currentDateTime();
        // MS-DOS stamps count whole seconds in steps of two.
        before = before.addMSecs(-before.time().msec()).addSecs(-(before.time().second() % 2));

        const QByteArray deflated = ReferenceRawDeflate(source);
        // An empty reference means zlib failed, and comparing against it would prove nothing.
        QVERIFY(!deflated.isEmpty());
        // CRC-32 of the whole source, started from 0.
        const auto crc =
            quint32(crc32(0, reinterpret_cast<const Bytef *>(source.constData()), uInt(source.size())));
        const auto compressed = quint32(deflated.size());
        const auto plain = quint32(source.size());
        // Local header 30 + name 4 + deflated data + directory entry 46 + name 4 + end record 22;
        // for example, 100 deflated bytes make a 206-byte archive.
        QCOMPARE(archive.size(), 30 + 4 + deflated.size() + 46 + 4 + 22);

        // Local header.
        QCOMPARE(Get32(archive, 0), 0x04034B50u);
        // Version needed 20, flags 0x0800 (bit 11 marks the name as UTF-8), and method 8 for
        // deflate.
        QCOMPARE(Get16(archive, 4), quint16(20));
        QCOMPARE(Get16(archive, 6), quint16(0x0800));
        QCOMPARE(Get16(archive, 8), quint16(8));
        const quint16 time = Get16(archive, 10);
        const quint16 date = Get16(archive, 12);
        const QDateTime stamp = FromDosStamp(time, date);
        // The stamp is read as local time and must fall between the start, rounded down to an even
        // second, and the end time.
        QVERIFY2(stamp.isValid() && before <= stamp && stamp <= after,
                 qPrintable(stamp.toString(Qt::ISODate) + " not within " + before.toString(Qt::ISODate) +
                            " .. " + after.toString(Qt::ISODate)));
        QCOMPARE(Get32(archive, 14), crc);
        QCOMPARE(Get32(archive, 18), compressed);
        QCOMPARE(Get32(archive, 22), plain);
        // Name length 4 and extra field length 0.
        QCOMPARE(Get16(archive, 26), quint16(4));
        QCOMPARE(Get16(archive, 28), quint16(0));
        QCOMPARE(archive.mid(30, 4), QByteArray("data"));

        // Raw deflate at level 9, 15-bit window, memory level 8, default strategy.
        QCOMPARE(archive.mid(34, deflated.size()), deflated);

        // Central directory entry.
        const qsizetype entry = 34 + deflated.size();
        QCOMPARE(Get32(archive, entry), 0x02014B50u);
        QCOMPARE(Get16(archive, entry + 4), quint16(20)); // made by 20, host system 0
        QCOMPARE(Get16(archive, entry + 6), quint16(20));
        QCOMPARE(Get16(archive, entry + 8), quint16(0x0800));
        QCOMPARE(Get16(archive, entry + 10), quint16(8));
        // The directory entry repeats the local header's time and date.
        QCOMPARE(Get16(archive, entry + 12), time);
        QCOMPARE(Get16(archive, entry + 14), date);
        QCOMPARE(Get32(archive, entry + 16), crc);
        QCOMPARE(Get32(archive, entry + 20), compressed);
        QCOMPARE(Get32(archive, entry + 24), plain);
        QCOMPARE(Get16(archive, entry + 28), quint16(4));
        // Extra field length, comment length, disk number and internal and external attributes are
        // all zero, and offset 42 gives the local header's position, 0.
        QCOMPARE(Get16(archive, entry + 30), quint16(0));
        QCOMPARE(Get16(archive, entry + 32), quint16(0));
        QCOMPARE(Get16(archive, entry + 34), quint16(0));
        QCOMPARE(Get16(archive, entry + 36), quint16(0));
        QCOMPARE(Get32(archive, entry + 38), 0u);
        QCOMPARE(Get32(archive, entry + 42), 0u);
        QCOMPARE(archive.mid(entry + 46, 4), QByteArray("data"));

        // End record.
        const qsizetype end = entry + 50;
        // End record: disk numbers 0, one entry on this disk and one in total, directory size 50
        // (46 plus the 4-byte name), directory start at entry, and no comment.
        QCOMPARE(Get32(archive, end), 0x06054B50u);
        QCOMPARE(Get16(archive, end + 4), quint16(0));
        QCOMPARE(Get16(archive, end + 6), quint16(0));
        QCOMPARE(Get16(archive, end + 8), quint16(1));
        QCOMPARE(Get16(archive, end + 10), quint16(1));
        QCOMPARE(Get32(archive, end + 12), 50u);
        QCOMPARE(Get32(archive, end + 16), quint32(entry));
        QCOMPARE(Get16(archive, end + 20), quint16(0));
    }

    void otherReadersAcceptWhatWeWrite_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("small text") << QByteArray("Badge data loaded.\r\n");
        QTest::newRow("mixed 200 KiB") << MixedBytes(200 * 1024);
        QTest::newRow("mixed 9 MiB, deflated in pieces") << MixedBytes(9 * 1024 * 1024 + 5);
    }

    void otherReadersAcceptWhatWeWrite()
    {
        QFETCH(QByteArray, source);
        const QString python = FindTool("python3");
        const QString unzip = FindTool("unzip");
        // Missing tools make the test fail instead of skipping it.
        QVERIFY2(!python.isEmpty() && !unzip.isEmpty(),
                 "python3 and unzip are needed (scripts/install-deps.sh)");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("archive.zip");
        QVERIFY(WriteFile(path, Compressed(source)));

        // python -m zipfile -t reads every member and checks its CRC.
        const ProcessResult pythonTest = Run(python, {"-m", "zipfile", "-t", path});
        QVERIFY2(pythonTest.started && pythonTest.exitCode == 0, pythonTest.err.constData());
        QVERIFY2(pythonTest.out.contains("Done testing") && !pythonTest.out.contains("corrupted"),
                 pythonTest.out.constData());

        const ProcessResult unzipTest = Run(unzip, {"-t", path});
        QVERIFY2(unzipTest.started && unzipTest.exitCode == 0,
                 QByteArray(unzipTest.out + unzipTest.err).constData());
        QVERIFY2(unzipTest.out.contains("No errors detected"), unzipTest.out.constData());

        // A second reader must extract exactly the source bytes.
        const ProcessResult extracted = Run(python, {"-c", PythonExtract, path});
        QVERIFY2(extracted.started && extracted.exitCode == 0, extracted.err.constData());
        QCOMPARE(extracted.out, source);
    }

    void readsArchivesOfOtherWriters_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("content");
        const QByteArray mixed = MixedBytes(20 * 1024);
        QTest::newRow("stored") << "stored" << mixed;
        QTest::newRow("stored empty") << "stored" << QByteArray();
        QTest::newRow("deflated") << "deflated" << mixed;
        QTest::newRow("deflated empty") << "deflated" << QByteArray();
        QTest::newRow("among other members") << "among others" << mixed;
        QTest::newRow("name in upper case") << "upper case" << mixed;
        QTest::newRow("first of two matching names") << "first match wins" << mixed;
        QTest::newRow("extra field and archive comment") << "extra field and comment" << mixed;
        QTest::newRow("sizes in a data descriptor") << "data descriptor" << mixed;
    }

    void readsArchivesOfOtherWriters()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, content);
        const QString python = FindTool("python3");
        QVERIFY2(!python.isEmpty(), "python3 is needed (scripts/install-deps.sh)");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString contentPath = dir.filePath("content.bin");
        const QString archivePath = dir.filePath("archive.zip");
        QVERIFY(WriteFile(contentPath, content));
        // Runs the ForeignWriter script, which writes content into an archive in the layout the
        // mode names; each mode must be a key of the script's table.
        const ProcessResult written = Run(python, {"-c", ForeignWriter, mode, contentPath, archivePath});
        QVERIFY2(written.started && written.exitCode == 0, written.err.constData());
        const QByteArray archive = ReadFile(archivePath);
        QVERIFY(!archive.isEmpty());
        // Bit 3 of the general flags means sizes and CRC follow the data in a descriptor; without
        // it this row would test nothing new.
        if (mode == "data descriptor")
            QVERIFY2(Get16(archive, 6) & 0x0008, "the writer put no data descriptor");

        QByteArray restored;
        // An Exception becomes a test failure that shows its message.
        try {
            TZIPCompression().Decompress(archive, restored);
        } catch (const Exception &error) {
            QFAIL(qPrintable(error.Message()));
        }
        QCOMPARE(restored, content);
    }

    void crcIsNotVerifiedOnReading()
    {
        const QByteArray source("ID_USR=jdoe");
        QByteArray archive = Compressed(source);
        const Layout layout(archive);
        // Inverting every bit makes the CRC surely wrong, and both copies are changed so the two
        // headers still agree.
        const quint32 wrongCrc = ~Get32(archive, 14);
        Set32(archive, 14, wrongCrc);
        Set32(archive, layout.directory + 16, wrongCrc);
        QByteArray restored;
        // Decompress returns the data despite the wrong CRC, so CRCs are not checked on reading.
        TZIPCompression().Decompress(archive, restored);
        QCOMPARE(restored, source);
    }

    void hostileInputFailsClearly_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("message");

        // 4096 random bytes; the size rows below declare 4000 and 4097, just around the real 4096.
        const QByteArray good = Compressed(RandomBytes(4096, 11));
        const Layout at(good);
        // Each row changes one thing in a good archive.
        const auto patched = [&good](auto change) {
            QByteArray archive = good;
            change(archive);
            return archive;
        };

        QTest::newRow("empty source") << QByteArray() << "Not a Zip archive: the data is empty";
        // Four bytes, fewer than the 22 of an end record.
        QTest::newRow("shorter than an end record") << QByteArray("PK\x05\x06", 4) << "too short";
        QTest::newRow("not an archive") << QByteArray(300, 'x') << "end of central directory";
        QTest::newRow("end record cut off") << good.left(good.size() - 10) << "end of central directory";
        // The directory offset in the kept record points at bytes that were cut away.
        QTest::newRow("only the end record kept")
            << good.right(22) << "Zip central directory lies outside the archive";
        QTest::newRow("wrong end signature")
            << patched([&](QByteArray &a) { a[at.endRecord + 3] = 0x07; }) << "end of central directory";
        // A comment length of 5 claims bytes past the end, so the last 22 bytes no longer read as
        // an end record.
        QTest::newRow("comment longer than the rest")
            << patched([&](QByteArray &a) { Set16(a, at.endRecord + 20, 5); }) << "end of central directory";
        QTest::newRow("directory offset outside")
            << patched([&](QByteArray &a) { Set32(a, at.endRecord + 16, 0x7FFFFFF0); }) << "lies outside";
        QTest::newRow("directory size outside")
            << patched([&](QByteArray &a) { Set32(a, at.endRecord + 12, quint32(a.size())); })
            << "lies outside";
        // The directory holds 46 + 4 bytes, room for one entry only.
        QTest::newRow("more entries than fit") << patched([&](QByteArray &a) {
            Set16(a, at.endRecord + 8, 2);
            Set16(a, at.endRecord + 10, 2);
        }) << "claims 2 entries, more than fit";
        // 0xFFFF in both counts is how Zip64 archives mark their counts, and the reader refuses
        // such archives by name.
        QTest::newRow("Zip64 entry count") << patched([&](QByteArray &a) {
            Set16(a, at.endRecord + 8, 0xFFFF);
            Set16(a, at.endRecord + 10, 0xFFFF);
        }) << "Zip64";
        QTest::newRow("spans several disks")
            << patched([&](QByteArray &a) { Set16(a, at.endRecord + 4, 1); }) << "several disks";
        // With no entries, the search for "data" finds nothing.
        QTest::newRow("no entries") << patched([&](QByteArray &a) {
            Set16(a, at.endRecord + 8, 0);
            Set16(a, at.endRecord + 10, 0);
        }) << "no member \"data\"";
        QTest::newRow("wrong directory signature") << patched([&](QByteArray &a) { a[at.directory] = 'Q'; })
                                                   << "Invalid Zip Central Directory signature";
        QTest::newRow("directory name overruns")
            << patched([&](QByteArray &a) { Set16(a, at.directory + 28, 0x7FFF); }) << "truncated";
        // Index 3 is the last 'a' of the directory name, which turns "data" into "date".
        QTest::newRow("member not named data")
            << patched([&](QByteArray &a) { a[at.directory + 46 + 3] = 'e'; }) << "no member \"data\"";
        // a[1] is the 'K' of the local header signature.
        QTest::newRow("wrong local signature")
            << patched([&](QByteArray &a) { a[1] = 'Q'; }) << "Invalid Zip Local Header signature";
        QTest::newRow("local header offset outside")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 42, quint32(a.size() + 100)); })
            << "lies outside";
        // Ten bytes before the end, a 30-byte local header cannot fit.
        QTest::newRow("local header runs past the end")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 42, quint32(a.size() - 10)); })
            << "lies outside";
        // Offset 26 is the local name length; 0xFFFF pushes the data start past the end.
        QTest::newRow("local name length overruns")
            << patched([&](QByteArray &a) { Set16(a, 26, 0xFFFF); }) << "lies outside";
        QTest::newRow("compressed size overruns")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 20, quint32(a.size())); })
            << "lies outside";
        // The first data byte 0xFF sets the reserved deflate block type, which zlib refuses.
        QTest::newRow("broken deflate stream")
            << patched([&](QByteArray &a) { a[Layout::data] = char(0xFF); }) << "cannot be inflated";
        // Half the compressed length cuts the stream before its final block.
        QTest::newRow("deflate stream ends early")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 20, at.compressedSize / 2); })
            << "ends early";
        // Method 0 (stored) keeps the deflated size, which differs from the plain 4096 bytes.
        QTest::newRow("stored with sizes that disagree")
            << patched([&](QByteArray &a) { Set16(a, at.directory + 10, 0); }) << "sizes disagree";
        QTest::newRow("unsupported method")
            << patched([&](QByteArray &a) { Set16(a, at.directory + 10, 12); }) << "compression method 12";
        // Bit 0 of the flags marks an encrypted member.
        QTest::newRow("encrypted member")
            << patched([&](QByteArray &a) { Set16(a, at.directory + 8, 0x0801); }) << "encrypted";
        // Declaring 4000 of the real 4096 bytes makes the inflated data overrun; declaring 4097
        // makes it fall one byte short.
        QTest::newRow("declared size too small")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 24, 4000); })
            << "beyond its declared size";
        QTest::newRow("declared size too large")
            << patched([&](QByteArray &a) { Set32(a, at.directory + 24, 4097); }) << "inflates to 4096 bytes";

        // 8 MiB of zeros deflate to very little; the member declares only 1000 bytes, and the
        // message must name that limit.
        QByteArray bomb = Compressed(QByteArray(8 * 1024 * 1024, '\0'));
        Set32(bomb, Layout(bomb).directory + 24, 1000);
        QTest::newRow("zip bomb declaring a small size") << bomb << "beyond its declared size of 1000 bytes";

        QByteArray huge = Compressed(QByteArray(1024 * 1024, '\0'));
        // A declared 300 MiB is more than the 256 MiB limit the row names.
        Set32(huge, Layout(huge).directory + 24, 300u * 1024 * 1024);
        QTest::newRow("member declaring more than 256 MiB") << huge << "more than the limit";

        QByteArray tiny = Compressed("abc");
        // 10 MiB is declared for the few compressed bytes of "abc", more than they can inflate to.
        Set32(tiny, Layout(tiny).directory + 24, 10u * 1024 * 1024);
        QTest::newRow("declared size the data cannot hold") << tiny << "can hold";
    }

    void hostileInputFailsClearly()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, message);
        // The destination must keep its contents when Decompress raises.
        QByteArray destination("untouched");
        try {
            TZIPCompression().Decompress(archive, destination);
            // QFAIL ends the slot by returning, not by raising, so the catch below never sees it.
            QFAIL("Decompress accepted the archive");
        } catch (const Exception &error) {
            QVERIFY2(error.Message().contains(message), qPrintable(error.Message()));
        }
        QCOMPARE(destination, QByteArray("untouched"));
    }
};

QTEST_GUILESS_MAIN(TestZIPCompression)
#include "TestZIPCompression.moc"
