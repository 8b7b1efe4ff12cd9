/*
 * Tests TBase254Encoder, which makes bytes safe to carry in a line. Each byte in a fixed set (NUL,
 * the escape byte 0x01 itself, backspace, tab, LF, CR, blank, comma, Ctrl-Z) becomes 0x01 followed
 * by a code byte, and every other byte stands for itself. The tests pin each code and check that
 * Decode appends to its stream and tolerates malformed escapes. They also check the fixed error
 * messages, and round trips over long and random inputs.
 */
#include "Exceptions.h"
#include "UnitBase254Encoder.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Builds bytes from ints so that values above 0x7F can be listed plainly; each value is cast to
// its low eight bits.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// Decodes into a fresh array, so the result holds only the decoded bytes even though Decode
// appends.
QByteArray Decoded(const QByteArray &data)
{
    QByteArray stream;
    TBase254Encoder().Decode(data, stream);
    return stream;
}

// Bytes that must never appear in encoded output; 0x01 is absent because it appears as the escape
// byte.
const QByteArray LineBreakers = Bytes({0x00, 0x08, 0x09, 0x0A, 0x0D, 0x1A, 0x20, 0x2C});

} // namespace

class TestBase254Encoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every escaped byte with its code (comma and Ctrl-Z out of order),
    // mixed input, and bytes that stand for themselves.
    void encode_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // Trace: 0x00 becomes 01 01, 0x20 becomes 01 07, 0x2C becomes 01 0B, and 0x41 stays,
        // giving seven bytes.
        QTest::newRow("zero, blank, comma, A")
            << Bytes({0x00, 0x20, 0x2C, 0x41}) << Bytes({0x01, 0x01, 0x01, 0x07, 0x01, 0x0B, 0x41});
        QTest::newRow("0x00") << Bytes({0x00}) << Bytes({0x01, 0x01});
        QTest::newRow("0x01 escape byte") << Bytes({0x01}) << Bytes({0x01, 0x02});
        QTest::newRow("0x08") << Bytes({0x08}) << Bytes({0x01, 0x03});
        QTest::newRow("0x09 tab") << Bytes({0x09}) << Bytes({0x01, 0x04});
        QTest::newRow("0x0A line feed") << Bytes({0x0A}) << Bytes({0x01, 0x05});
        QTest::newRow("0x0D carriage return") << Bytes({0x0D}) << Bytes({0x01, 0x06});
        QTest::newRow("0x20 blank") << Bytes({0x20}) << Bytes({0x01, 0x07});
        QTest::newRow("0x2C comma") << Bytes({0x2C}) << Bytes({0x01, 0x0B});
        QTest::newRow("0x1A Ctrl-Z") << Bytes({0x1A}) << Bytes({0x01, 0x0C});
        QTest::newRow("unescaped controls and high bytes")
            << Bytes({0x02, 0x07, 0x0B, 0x0C, 0x1B, 0x7F, 0x80, 0xFF})
            << Bytes({0x02, 0x07, 0x0B, 0x0C, 0x1B, 0x7F, 0x80, 0xFF});
        // The literal is split because the 1 after \x07 would otherwise be read as part of the hex
        // escape.
        QTest::newRow("text") << QByteArray("GET 12345\r\n")
                              << QByteArray("GET\x01\x07"
                                            "12345\x01\x06\x01\x05");
    }

    void encode()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        TBase254Encoder encoder;
        QCOMPARE(encoder.Encode(plain), encoded);
        QCOMPARE(encoder.Encode(&plain), encoded);
        // Decoding empty data raises an error, so the empty row only checks encoding.
        if (!plain.isEmpty())
            QCOMPARE(Decoded(encoded), plain);
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("plain");
        // After an escape, a code that is not in the table yields the code byte itself.
        QTest::newRow("unlisted code stands for itself") << Bytes({0x01, 0x09}) << Bytes({0x09});
        QTest::newRow("unlisted codes 0x08, 0x0A, 0xFF")
            << Bytes({0x01, 0x08, 0x01, 0x0A, 0x01, 0xFF}) << Bytes({0x08, 0x0A, 0xFF});
        QTest::newRow("escaped zero code") << Bytes({0x01, 0x00}) << Bytes({0x00});
        // An escape at the very end decodes to a zero byte.
        QTest::newRow("trailing escape gives zero") << Bytes({0x41, 0x01}) << Bytes({0x41, 0x00});
        QTest::newRow("lone escape") << Bytes({0x01}) << Bytes({0x00});
        // The first pair gives 0x00, and the trailing escape gives another.
        QTest::newRow("escaped escape then trailing escape")
            << Bytes({0x01, 0x01, 0x01}) << Bytes({0x00, 0x00});
        QTest::newRow("raw blanks pass") << QByteArray("a b") << QByteArray("a b");
    }

    void decode()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, plain);
        QCOMPARE(Decoded(data), plain);
    }

    void decodeAppendsAtTheEnd()
    {
        QByteArray stream("head:");
        TBase254Encoder encoder;
        encoder.Decode(Bytes({0x41, 0x01, 0x07}), stream);
        encoder.Decode(Bytes({0x01, 0x0B}), &stream);
        QCOMPARE(stream, QByteArray("head:A ,"));
        // Data and stream may be the same array.
        QByteArray same = Bytes({0x42, 0x01, 0x07});
        // With the same array as data and stream, the original three bytes are decoded and
        // appended after themselves.
        encoder.Decode(same, same);
        QCOMPARE(same, Bytes({0x42, 0x01, 0x07, 0x42, 0x20}));
    }

    void errors_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("no stream to encode") << 0 << "Nothing to encode.  Stream was empty.";
        QTest::newRow("no stream to decode into") << 1 << "Decode not possible.  Stream is not valid.";
        QTest::newRow("empty data") << 2 << "Nothing to decode.  Data is empty.";
        // The stream is checked before the data, so a null stream wins over empty data.
        QTest::newRow("no stream checked before data") << 3 << "Decode not possible.  Stream is not valid.";
    }

    void errors()
    {
        QFETCH(int, call);
        QFETCH(QString, message);
        TBase254Encoder encoder;
        QByteArray stream("kept");
        try {
            switch (call) {
            case 0:
                (void)encoder.Encode(static_cast<const QByteArray *>(nullptr));
                break;
            case 1:
                encoder.Decode(QByteArray("x"), static_cast<QByteArray *>(nullptr));
                break;
            case 2:
                encoder.Decode(QByteArray(), stream);
                break;
            default:
                encoder.Decode(QByteArray(), static_cast<QByteArray *>(nullptr));
                break;
            }
            QFAIL("no error raised");
        } catch (const Exception &error) {
            QCOMPARE(error.Message(), message);
        }
        // A failed call must append nothing to the stream.
        QCOMPARE(stream, QByteArray("kept"));
    }

    // Long inputs cross any internal blocking without loss or shift.
    void acrossBlocks_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("3000 blanks") << QByteArray(3000, ' ');
        // The blank lands at index 1023 or 1024, putting its two-byte escape on either side of the
        // 1024-byte mark.
        QTest::newRow("1023 letters then a blank") << QByteArray(1023, 'a') + ' ';
        QTest::newRow("1024 letters then a blank") << QByteArray(1024, 'a') + ' ';
        QTest::newRow("2049 zero bytes") << QByteArray(2049, '\0');
    }

    void acrossBlocks()
    {
        QFETCH(QByteArray, plain);
        TBase254Encoder encoder;
        const QByteArray encoded = encoder.Encode(plain);
        // Only blanks and zeros are escaped in these inputs, so each adds one byte; for example,
        // 1024 letters and a blank encode to 1026 bytes.
        QCOMPARE(encoded.size(), plain.size() + plain.count(' ') + plain.count('\0'));
        QCOMPARE(Decoded(encoded), plain);
    }

    void randomRoundTrips()
    {
        // A fixed seed makes every round reproducible.
        QRandomGenerator random(0x254);
        TBase254Encoder encoder;
        for (int round = 0; round < 200; ++round) {
            // Sizes run from 1 to 4999, never empty, since decoding empty data throws.
            QByteArray plain(random.bounded(1, 5000), Qt::Uninitialized);
            for (char &byte : plain)
                byte = static_cast<char>(random.bounded(256));
            const QByteArray encoded = encoder.Encode(plain);
            for (char breaker : LineBreakers)
                QVERIFY2(!encoded.contains(breaker), qPrintable(QStringLiteral("round %1").arg(round)));
            // Each input byte takes at most two output bytes.
            QVERIFY(encoded.size() <= 2 * plain.size());
            QByteArray decoded;
            encoder.Decode(encoded, decoded);
            QCOMPARE(decoded, plain);
        }
    }

    // Any byte text decodes, to no more bytes than it has and no fewer than
    // half (every escape takes two bytes at most).
    void hostileInputDecodes()
    {
        QRandomGenerator random(0xBAD);
        TBase254Encoder encoder;
        for (int round = 0; round < 300; ++round) {
            QByteArray data(random.bounded(1, 3000), Qt::Uninitialized);
            // Odd rounds use only bytes below 16, dense in escapes and in unlisted codes.
            for (char &byte : data)
                byte = static_cast<char>(random.bounded(round % 2 ? 16 : 256));
            QByteArray decoded;
            encoder.Decode(data, decoded);
            QVERIFY(decoded.size() <= data.size());
            // Five escape bytes 01 01 01 01 01 decode to two pairs plus one trailing zero, which
            // is 3 bytes and equals (5+1)/2.
            QVERIFY(decoded.size() >= (data.size() + 1) / 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestBase254Encoder)
#include "TestBase254Encoder.moc"
