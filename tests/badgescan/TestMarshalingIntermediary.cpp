/*
 * Tests TMarshalingIntermediary, which holds a marshaled packet for an interface ID and turns it
 * back into a reference with Unmarshal, raising EOleException on failure only when asked to.
 * Packets come from two kinds of sink: one in this process, packed by MarshalReaderEvents, and one
 * exported on the bus by TReaderEventsExport, which is called from another thread while the test
 * thread runs its events. The tests check the codes for missing, damaged and foreign packets, that
 * the position returns to 0 after every read, and that a sink is reached only while what
 * registered it lives.
 */
#include "BadgeScanFixture.h"
#include "unitMarshalingIntermediary.h"

#include <QTest>
#include <future>
#include <thread>

namespace {

// Unmarshals on another thread (as the message-server thread does) and
// calls the sink; the test thread keeps its events running meanwhile, since
// an exported sink answers on it.
QString CallFromAnotherThread(TMarshalingIntermediary &intermediary)
{
    // std::launch::async forces a new thread, so the call never runs on the test thread, which
    // must be free to answer an exported sink.
    auto result = std::async(std::launch::async, [&intermediary]() -> QString {
        try {
            ComObjectPtr object;
            intermediary.Unmarshal(true, object);
            const auto sink = ComAs<ITallivexReaderEvents>(object);
            sink->OnTallivexRead(26, 0x1F);
            return QStringLiteral("ok");
        } catch (const EOleException &error) {
            // The code and message are put into the text so that callers can match them, as
            // failingAndVanishedBusSinks does.
            return QStringLiteral("error %1: %2").arg(error.ErrorCode()).arg(error.Message());
        }
    });
    // The future is polled with a zero timeout so that WaitUntil keeps the test thread's events
    // going between checks.
    if (!WaitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        return QStringLiteral("the call did not come back");
    return result.get();
}

} // namespace

class TestMarshalingIntermediary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notSetUpAndNothingToUnmarshal_data()
    {
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // A default-constructed intermediary fails with -1000, and one set up with an interface
        // but no stream fails with -1001. Both report size 0 and the same position.
        QTest::newRow("not set up") << false << -1000
                                    << QStringLiteral("TMarshalingIntermediary not initialized properly");
        QTest::newRow("no stream") << true << -1001
                                   << QStringLiteral("TMarshalingIntermediary nothing to unmarshal");
    }
    void notSetUpAndNothingToUnmarshal()
    {
        QFETCH(bool, setUp);
        QFETCH(int, code);
        QFETCH(QString, message);
        std::unique_ptr<TMarshalingIntermediary> intermediary =
            setUp ? TMarshalingIntermediary::WithoutStream(IID_ITallivexReaderEvents)
                  : std::make_unique<TMarshalingIntermediary>();
        QCOMPARE(intermediary->GetSize(), 0);
        QCOMPARE(intermediary->GetPosition(), -2147483647);
        try {
            ComObjectPtr object;
            intermediary->Unmarshal(true, object);
            QFAIL("unmarshaling nothing succeeded");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), code);
            QCOMPARE(error.Message(), message);
            QCOMPARE(error.Source(), QStringLiteral("unitMarshalingIntermediary"));
        }
        // Without raising, the reference is left as it was.
        ComObjectPtr untouched = std::make_shared<TRecordingSink>();
        const ComObjectPtr before = untouched;
        // Compare damagedOrForeignPackets, where a failure without raising clears the reference
        // instead.
        intermediary->Unmarshal(false, untouched);
        QCOMPARE(untouched, before);
    }

    // The same packet gives a working reference every time, and the stream
    // is back at its start after each read.
    void repeatedUnmarshalOfAProcessSink()
    {
        const auto sink = std::make_shared<TRecordingSink>();
        const auto intermediary = MarshalReaderEvents(sink);
        QVERIFY(intermediary->GetSize() > 0);
        for (int round = 0; round < 2; ++round) {
            ComObjectPtr object;
            intermediary->Unmarshal(true, object);
            // Each read ends with the stream back at 0, so the next round reads the same packet
            // from its start.
            QCOMPARE(intermediary->GetPosition(), 0);
            ComAs<ITallivexReaderEvents>(object)->OnConnected();
        }
        // Two entries show that each unmarshaled reference reaches the one sink.
        QCOMPARE(sink->Events(), QStringList({QStringLiteral("connected"), QStringLiteral("connected")}));
    }

    void repeatedUnmarshalOfABusSink()
    {
        const auto sink = std::make_shared<TRecordingSink>();
        TReaderEventsExport sinkExport(sink);
        const auto intermediary = sinkExport.Intermediary();
        // The sink records OnTallivexRead(26, 0x1F) as "scan 26 1F".
        QCOMPARE(CallFromAnotherThread(*intermediary), QStringLiteral("ok"));
        QCOMPARE(CallFromAnotherThread(*intermediary), QStringLiteral("ok"));
        QCOMPARE(intermediary->GetPosition(), 0);
        QCOMPARE(sink->Events(), QStringList({QStringLiteral("scan 26 1F"), QStringLiteral("scan 26 1F")}));
    }

    // A sink's failure, and a sink that has gone, reach the caller as the
    // OLE error type.
    void failingAndVanishedBusSinks()
    {
        // The sink built with true refuses the read, and its text reaches the caller inside the
        // error message.
        auto sinkExport = std::make_unique<TReaderEventsExport>(std::make_shared<TRecordingSink>(true));
        const auto intermediary = sinkExport->Intermediary();
        QVERIFY(CallFromAnotherThread(*intermediary).contains(QLatin1String("The sink refuses scan 26 1F")));
        // The export is held in a unique_ptr so that it can be destroyed while the intermediary
        // and its packet remain.
        sinkExport.reset();
        QVERIFY(CallFromAnotherThread(*intermediary)
                    .startsWith(QStringLiteral("error %1").arg(HResult::RPC_E_DISCONNECTED_)));
    }

    void damagedOrForeignPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QUuid>("iid");
        QTest::addColumn<int>("code");
        const QByteArray good = MarshaledPacket::ForBusSink(QStringLiteral(":1.5"), QStringLiteral("/x"),
                                                            IID_ITallivexReaderEvents);
        QTest::newRow("empty") << QByteArray() << IID_ITallivexReaderEvents << HResult::E_INVALIDARG_;
        QTest::newRow("truncated") << good.left(good.size() - 3) << IID_ITallivexReaderEvents
                                   << HResult::E_INVALIDARG_;
        QTest::newRow("wrong magic") << QByteArray("XXXX") + good.mid(4) << IID_ITallivexReaderEvents
                                     << HResult::E_INVALIDARG_;
        // Keeps the first 22 bytes and appends four bytes that claim a huge text length, with no
        // text after them.
        QTest::newRow("huge text length") << good.left(22) + QByteArray("\xff\xff\xff\x7f", 4)
                                          << IID_ITallivexReaderEvents << HResult::E_INVALIDARG_;
        QTest::newRow("other interface asked")
            << good << QUuid(QStringLiteral("{00000000-0000-0000-C000-000000000046}"))
            << HResult::E_NOINTERFACE_;
        // The first 30 bytes of a packet for another process's sink, followed by eight bytes of
        // 0x01. This gives the same code as reaching a released sink.
        QTest::newRow("sink of another process")
            << MarshaledPacket::ForProcessSink(1, IID_ITallivexReaderEvents).left(30) + QByteArray(8, '\x01')
            << IID_ITallivexReaderEvents << static_cast<int>(0x800401FDu);
    }
    void damagedOrForeignPackets()
    {
        QFETCH(QByteArray, packet);
        QFETCH(QUuid, iid);
        QFETCH(int, code);
        TMarshalingIntermediary intermediary(packet, iid);
        try {
            ComObjectPtr object;
            intermediary.Unmarshal(true, object);
            QFAIL("a bad packet was unmarshaled");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), code);
        }
        QCOMPARE(intermediary.GetPosition(), 0);
        ComObjectPtr object = std::make_shared<TRecordingSink>();
        intermediary.Unmarshal(false, object);
        // Unlike an intermediary that was never set up, a bad packet read without raising sets the
        // reference to null.
        QVERIFY2(!object, "a failed unmarshal without raising left a reference");
    }

    // The sink stays registered as long as the intermediary that marshaled
    // it; after that its packet reaches nothing.
    void releasedProcessSinkIsNotReached()
    {
        auto intermediary = MarshalReaderEvents(std::make_shared<TRecordingSink>());
        // A second intermediary built from the same bytes reaches the sink only while the first
        // one, which registered it, still lives.
        TMarshalingIntermediary copy(intermediary->Packet(), IID_ITallivexReaderEvents);
        ComObjectPtr object;
        copy.Unmarshal(true, object);
        QVERIFY(object);
        intermediary.reset();
        try {
            copy.Unmarshal(true, object);
            QFAIL("a released sink was reached");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), static_cast<int32_t>(0x800401FDu));
        }
    }
};

QTEST_GUILESS_MAIN(TestMarshalingIntermediary)
#include "TestMarshalingIntermediary.moc"
