// The payload pipeline against its raw stages, measured in the same run.
//
// For every encryption x compression pair and payload, encoding through
// TIndyEncryptor is compared with the sum of the stages done directly on the
// same bytes: zlib raw deflate at level 9 (for VCLZIP), the libgcrypt mode of
// the cipher over the bytes the cipher sees, and one base-254 pass over the
// bytes the encoder sees; decoding likewise with the inverse stages. The
// ratio shows what the pipeline costs beyond its stages (headers, CRC, key
// derivation, copies). Medians of repeated, interleaved runs.
//
// Usage: BenchPipeline [--quick] [--check] [--only PAIR] [--data text|random]
//   --quick  fewer repetitions
//   --check  exit 1 when a 1 MiB ratio is above the target
//   --only   one pair, for example TWOFISH,VCLZIP (to profile it)
//   --data   one kind of payload

#include "UnitBase254Encoder.h"
#include "unitBlockCipher.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitZIPCompression.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <gcrypt.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr double TargetRatio = 1.2;
constexpr qsizetype TargetSize = 1024 * 1024;
constexpr double BatchSeconds = 200e-6;

volatile qsizetype g_sink = 0;

// The CPU time of this thread: time spent waiting while other processes run
// on the shared cores is not counted, so a busy machine shifts both sides of
// a ratio alike.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per call, the work done `batch` times in a row so that the
// clock's own cost stays small beside quick calls.
double Seconds(const std::function<void()> &work, int batch = 1)
{
    const double start = ThreadSeconds();
    for (int i = 0; i < batch; ++i)
        work();
    return (ThreadSeconds() - start) / batch;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Text a server exchanges: user records and list replies with varying names
// and numbers, compressible the way real replies are.
QByteArray TextPayload(qsizetype size)
{
    static const char *const names[] = {"anna.mueller", "j.doe",  "kiosk-07",
                                        "b.okafor",     "li.wei", "r.garcia"};
    static const char *const domains[] = {"BRINDLECOR", "CLINIC-EAST", "WARD3"};
    QRandomGenerator random(20240517);
    QByteArray text;
    text.reserve(size + 256);
    while (text.size() < size) {
        const int pick = int(random.bounded(6));
        text += "BadgeID=" + QByteArray::number(random.bounded(10000000)) + "\r\nNTName=" + names[pick] +
                "\r\nNTDomain=" + domains[random.bounded(3)] + "\r\nUserName=" + names[(pick + 1) % 6] +
                "\r\nBitCount=26\r\nPINTime=2024-05-" + QByteArray::number(10 + random.bounded(20)) + " " +
                QByteArray::number(random.bounded(24)) + ":" + QByteArray::number(random.bounded(60)) +
                "\r\nSID=S-1-5-21-" + QByteArray::number(random.bounded(1000000000)) + "-" +
                QByteArray::number(random.bounded(100000)) + "\r\n";
    }
    text.truncate(size);
    return text;
}

QByteArray RandomPayload(qsizetype size)
{
    QRandomGenerator random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// --- the raw stages ---------------------------------------------------------

QByteArray RawDeflate(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

QByteArray RawInflate(const QByteArray &packed, qsizetype plainSize)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    QByteArray out(plainSize, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

// The cipher's key and initial vector, derived once outside the timing.
struct RawCipher
{
    TBlockCipherSetup setup{};
    std::array<unsigned char, 64> key{};
    std::array<unsigned char, 16> iv{};

    RawCipher(const TBlockCipherSetup &cipherSetup, const QByteArray &passphrase) : setup(cipherSetup)
    {
        gcry_md_hash_buffer(setup.keyDigest, key.data(), passphrase.constData(), size_t(passphrase.size()));
        if (!setup.zeroIV) {
            gcry_cipher_hd_t ecb = nullptr;
            gcry_cipher_open(&ecb, setup.algorithm, GCRY_CIPHER_MODE_ECB, 0);
            gcry_cipher_setkey(ecb, key.data(), size_t(setup.keySize));
            std::fill_n(iv.data(), setup.blockSize, 0xFF);
            gcry_cipher_encrypt(ecb, iv.data(), size_t(setup.blockSize), nullptr, 0);
            gcry_cipher_close(ecb);
        }
    }

    // The mode over the whole message: CFB-8, or CBC over the full blocks
    // and one block for the key stream of the tail.
    QByteArray Run(const QByteArray &input, bool encrypting) const
    {
        QByteArray out(input.size(), Qt::Uninitialized);
        const bool cfb = setup.mode == TChainingMode::CFB8;
        gcry_cipher_hd_t handle = nullptr;
        gcry_cipher_open(&handle, setup.algorithm, cfb ? GCRY_CIPHER_MODE_CFB8 : GCRY_CIPHER_MODE_CBC, 0);
        gcry_cipher_setkey(handle, key.data(), size_t(setup.keySize));
        gcry_cipher_setiv(handle, iv.data(), size_t(setup.blockSize));
        const size_t full =
            cfb ? size_t(input.size()) : size_t(input.size() - input.size() % setup.blockSize);
        auto *const outBytes = reinterpret_cast<unsigned char *>(out.data());
        const auto *const inBytes = reinterpret_cast<const unsigned char *>(input.constData());
        if (encrypting)
            gcry_cipher_encrypt(handle, outBytes, full, inBytes, full);
        else
            gcry_cipher_decrypt(handle, outBytes, full, inBytes, full);
        if (full < size_t(input.size())) {
            unsigned char stream[16] = {};
            gcry_cipher_encrypt(handle, stream, size_t(setup.blockSize), nullptr, 0);
            for (size_t i = full; i < size_t(input.size()); ++i)
                outBytes[i] = inBytes[i] ^ stream[i - full];
        }
        gcry_cipher_close(handle);
        return out;
    }
};

constexpr std::array<unsigned char, 256> EscapeCodes = [] {
    std::array<unsigned char, 256> codes{};
    codes[0x00] = 0x01;
    codes[0x01] = 0x02;
    codes[0x08] = 0x03;
    codes[0x09] = 0x04;
    codes[0x0A] = 0x05;
    codes[0x0D] = 0x06;
    codes[0x20] = 0x07;
    codes[0x2C] = 0x0B;
    codes[0x1A] = 0x0C;
    return codes;
}();

constexpr std::array<unsigned char, 256> PlainOfCode = [] {
    std::array<unsigned char, 256> plain{};
    for (int i = 0; i < 256; ++i)
        plain[size_t(i)] = static_cast<unsigned char>(i);
    for (int i = 0; i < 256; ++i) {
        if (EscapeCodes[size_t(i)] != 0)
            plain[EscapeCodes[size_t(i)]] = static_cast<unsigned char>(i);
    }
    return plain;
}();

QByteArray RawBase254Encode(const QByteArray &input)
{
    QByteArray out(input.size() * 2, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    auto *const start = o;
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (const unsigned char code = EscapeCodes[byte]) {
            *o++ = 0x01;
            *o++ = code;
        } else {
            *o++ = byte;
        }
    }
    out.truncate(o - start);
    return out;
}

QByteArray RawBase254Decode(const QByteArray &input)
{
    QByteArray out(input.size(), Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    auto *const start = o;
    const auto *in = reinterpret_cast<const unsigned char *>(input.constData());
    const qsizetype size = input.size();
    for (qsizetype i = 0; i < size;) {
        if (in[i] != 0x01) {
            *o++ = in[i++];
        } else {
            *o++ = PlainOfCode[i + 1 < size ? in[i + 1] : 0];
            i += 2;
        }
    }
    out.truncate(o - start);
    return out;
}

// The deflate stream inside a one-member archive of TZIPCompression.
QByteArray MemberData(const QByteArray &archive)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(archive.constData());
    const quint32 packed =
        quint32(bytes[18]) | quint32(bytes[19]) << 8 | quint32(bytes[20]) << 16 | quint32(bytes[21]) << 24;
    const qsizetype start = 30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
    return archive.mid(start, qsizetype(packed));
}

// --- one measurement ----------------------------------------------------------

struct Row
{
    QString pair;
    QString payload;
    qsizetype size = 0;
    int runs = 0;
    double encode = 0, encodeRaw = 0, encodeRatio = 0;
    double decode = 0, decodeRaw = 0, decodeRatio = 0;
};

Row Measure(const QString &encryption, const QString &compression, const QString &payloadName,
            const QByteArray &data, int repetitions, double minimumSeconds)
{
    const QByteArray key = "Transport-Key/1f3870be274f6c49b3e31a0c6728957f";
    const bool zip = compression == QStringLiteral("VCLZIP");
    const std::unique_ptr<TBaseEncryption> cipherObject = FindEncryption(encryption)();
    const auto *blockCipher = dynamic_cast<const TBlockCipherEncryption *>(cipherObject.get());

    // The bytes each stage sees, from the real classes once.
    QByteArray compressed = data;
    if (zip)
        TZIPCompression().Compress(data, compressed);
    QByteArray encrypted;
    FindEncryption(encryption)()->Encrypt(compressed, encrypted, key);
    const QByteArray encoded = TBase254Encoder().Encode(encrypted);
    const QByteArray deflated = zip ? MemberData(compressed) : QByteArray();
    QByteArray cipherBytes; // what the raw mode produces: bytes, not hex text
    std::unique_ptr<RawCipher> raw;
    if (blockCipher) {
        raw = std::make_unique<RawCipher>(blockCipher->Setup(), key);
        cipherBytes = raw->Run(compressed, true);
    }

    const auto pipelineEncode = [&] {
        g_sink = g_sink + TIndyEncryptor(compression, encryption).Encrypt(data, key).size();
    };
    const auto rawEncode = [&] {
        qsizetype n = 0;
        if (zip)
            n += RawDeflate(data).size();
        if (raw)
            n += raw->Run(compressed, true).size();
        n += RawBase254Encode(encrypted).size();
        g_sink = g_sink + n;
    };
    const auto pipelineDecode = [&] {
        g_sink = g_sink + TIndyEncryptor(compression, encryption).DeCrypt(encoded, key).size();
    };
    const auto rawDecode = [&] {
        qsizetype n = RawBase254Decode(encoded).size();
        if (raw)
            n += raw->Run(cipherBytes, false).size();
        if (zip)
            n += RawInflate(deflated, data.size()).size();
        g_sink = g_sink + n;
    };

    // Each repetition times the pipeline and its raw stages back to back, in
    // alternating order, and the ratio is taken per repetition: load from
    // other processes then hits both sides of a ratio alike.
    std::vector<double> encode, encodeRaw, decode, decodeRaw, encodeRatios, decodeRatios;
    // More repetitions for the quick rows, so every row runs long enough.
    const double oneRun =
        Seconds(pipelineEncode) + Seconds(rawEncode) + Seconds(pipelineDecode) + Seconds(rawDecode);
    const int batch = std::clamp(int(BatchSeconds / std::max(oneRun, 1e-9)), 1, 1000);
    const int runs =
        std::clamp(int(minimumSeconds / std::max(oneRun * batch, 1e-6)), repetitions, repetitions * 20);
    for (int rep = 0; rep < runs; ++rep) {
        const bool rawFirst = rep % 2 == 1;
        double pipelineTime = 0, rawTime = 0;
        if (rawFirst)
            rawTime = Seconds(rawEncode, batch);
        pipelineTime = Seconds(pipelineEncode, batch);
        if (!rawFirst)
            rawTime = Seconds(rawEncode, batch);
        encode.push_back(pipelineTime);
        encodeRaw.push_back(rawTime);
        encodeRatios.push_back(pipelineTime / rawTime);

        if (rawFirst)
            rawTime = Seconds(rawDecode, batch);
        pipelineTime = Seconds(pipelineDecode, batch);
        if (!rawFirst)
            rawTime = Seconds(rawDecode, batch);
        decode.push_back(pipelineTime);
        decodeRaw.push_back(rawTime);
        decodeRatios.push_back(pipelineTime / rawTime);
    }

    Row row;
    row.pair = encryption + QLatin1Char(',') + compression;
    row.payload = payloadName;
    row.size = data.size();
    row.runs = runs;
    row.encode = Median(encode);
    row.encodeRaw = Median(encodeRaw);
    row.encodeRatio = Median(encodeRatios);
    row.decode = Median(decode);
    row.decodeRaw = Median(decodeRaw);
    row.decodeRatio = Median(decodeRatios);
    return row;
}

QString SizeName(qsizetype size)
{
    return size >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(size / (1024 * 1024))
                               : QStringLiteral("%1 KiB").arg(size / 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const auto valueOf = [&](const QString &option) {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toUpper() : QString();
    };
    const QString onlyPair = valueOf(QStringLiteral("--only"));
    const QString onlyData = valueOf(QStringLiteral("--data")).toLower();

    RegisterAllCodecs();
    InitTransportEncoder();
    QStringList encryptions;
    ListEncryptions(encryptions);
    QStringList compressions;
    ListCompressions(compressions);

    struct SizeRuns
    {
        qsizetype size;
        int repetitions;
    };
    const std::vector<SizeRuns> sizes = {
        {1024, quick ? 21 : 101}, {64 * 1024, quick ? 5 : 21}, {TargetSize, quick ? 3 : 11}};

    std::printf(
        "BenchPipeline: TIndyEncryptor against the sum of its raw stages (thread CPU time, medians)\n");
    std::printf("ratio = median over the runs of pipeline time / raw stages time, each run timing both\n"
                "back to back; target at 1 MiB: <= %.2f\n\n",
                TargetRatio);
    std::printf("%-20s %-6s %7s %5s | %10s %10s %6s | %10s %10s %6s\n", "pair", "data", "size", "runs",
                "encode ms", "raw ms", "ratio", "decode ms", "raw ms", "ratio");

    int misses = 0;
    double worst = 0;
    QString worstRow;
    for (const QString &payloadName : {QStringLiteral("text"), QStringLiteral("random")}) {
        if (!onlyData.isEmpty() && payloadName != onlyData)
            continue;
        for (const SizeRuns &sizeRuns : sizes) {
            const QByteArray data = payloadName == QStringLiteral("text") ? TextPayload(sizeRuns.size)
                                                                          : RandomPayload(sizeRuns.size);
            for (const QString &encryption : std::as_const(encryptions)) {
                for (const QString &compression : std::as_const(compressions)) {
                    if (!onlyPair.isEmpty() && onlyPair != encryption + QLatin1Char(',') + compression)
                        continue;
                    const Row row = Measure(encryption, compression, payloadName, data, sizeRuns.repetitions,
                                            quick ? 0.1 : 0.6);
                    const double encodeRatio = row.encodeRatio;
                    const double decodeRatio = row.decodeRatio;
                    const bool atTarget = row.size == TargetSize;
                    const bool missed = atTarget && (encodeRatio > TargetRatio || decodeRatio > TargetRatio);
                    misses += missed ? 1 : 0;
                    if (atTarget && std::max(encodeRatio, decodeRatio) > worst) {
                        worst = std::max(encodeRatio, decodeRatio);
                        worstRow = row.pair + QLatin1Char(' ') + row.payload;
                    }
                    std::printf("%-20s %-6s %7s %5d | %10.3f %10.3f %6.2f | %10.3f %10.3f %6.2f%s\n",
                                qPrintable(row.pair), qPrintable(row.payload), qPrintable(SizeName(row.size)),
                                row.runs, row.encode * 1e3, row.encodeRaw * 1e3, encodeRatio,
                                row.decode * 1e3, row.decodeRaw * 1e3, decodeRatio, missed ? "  MISSED" : "");
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\n1 MiB: worst ratio %.2f (%s); %s\n", worst, qPrintable(worstRow),
                misses == 0 ? "every pair within the target" : "some pairs missed the target");
    return check && misses > 0 ? 1 : 0;
}
