#include "AnsiCodePage.h"
#include "WireProtocol.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QTest>

// tallivex-badge-server's data reply lines, read back the way clients of each
// protocol version read them: the line's text, then the payload pipeline.
class TestReplyEncoding : public QObject
{
    Q_OBJECT

private:
    // Every code unit below U+0100 (so every byte value of the line's code
    // page turns up), characters outside Windows-1252, a surrogate pair and
    // a lone surrogate, repeated so that compression has work to do.
    static QString awkwardText()
    {
        QString text;
        for (int round = 0; round < 50; ++round) {
            for (char16_t c = 0; c < 0x100; ++c)
                text.append(QChar(c));
            text.append(QStringView(u"\x20ac\x2122\x0153\x4e2d\xd83d\xde00\xdc00 <users/>\r\n"));
        }
        return text;
    }

    // A key with bytes of every range of the code page, the undefined ones too.
    static QByteArray awkwardKey() { return QByteArrayLiteral("K3y,\x81\x8d\x9d\x80\x9f\xa0\xff"); }

private Q_SLOTS:
    void initTestCase() { RegisterAllCodecs(); }

    void roundTrip_data()
    {
        QTest::addColumn<uint>("protocol");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");

        QTest::newRow("300 plain") << 300u << "NONE"
                                   << "NONE";
        QTest::newRow("300 RIJNDAEL256 VCLZIP") << 300u << "RIJNDAEL256"
                                                << "VCLZIP";
        QTest::newRow("300 BLOWFISH") << 300u << "BLOWFISH"
                                      << "NONE";
        QTest::newRow("202 SERPENT VCLZIP") << 202u << "SERPENT"
                                            << "VCLZIP";
        QTest::newRow("200 RIJNDAEL128") << 200u << "RIJNDAEL128"
                                         << "NONE";
        QTest::newRow("100 plain") << 100u << "NONE"
                                   << "NONE";
    }

    void roundTrip()
    {
        QFETCH(uint, protocol);
        QFETCH(QString, encryption);
        QFETCH(QString, compression);

        const WireProtocol::TSession session(protocol, {encryption, compression}, awkwardKey());
        const QString data = awkwardText();
        qsizetype characters = -1;
        const QByteArray line = session.EncodeReply(data, characters);

        // Nothing in it that would end or split the line.
        for (const char separator : {'\r', '\n', '\0', ' ', ','})
            QVERIFY2(!line.contains(separator), qPrintable(QStringLiteral("byte %1").arg(int(separator))));

        TIndyEncryptor pipeline(compression, encryption);
        if (WireProtocol::UsesUtf8Lines(protocol)) {
            const QString text = QString::fromUtf8(line);
            QCOMPARE(characters, text.size());
            QCOMPARE(pipeline.DeCrypt(text, AnsiCodePage::ToUnicode(awkwardKey())), data);
        } else {
            QCOMPARE(characters, line.size());
            QCOMPARE(pipeline.DeCrypt(line, awkwardKey()), AnsiCodePage::FromUnicode(data));
        }
    }

    void emptyData_data()
    {
        QTest::addColumn<uint>("protocol");
        QTest::newRow("300") << 300u;
        QTest::newRow("202") << 202u;
    }

    // No data is an empty line, which clients read as an empty reply.
    void emptyData()
    {
        QFETCH(uint, protocol);
        const WireProtocol::TSession session(
            protocol, {QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP")}, awkwardKey());
        qsizetype characters = -1;
        QCOMPARE(session.EncodeReply(QString(), characters), QByteArray());
        QCOMPARE(characters, 0);
        QCOMPARE(session.EncodeReply(QString()), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestReplyEncoding)
#include "TestReplyEncoding.moc"
