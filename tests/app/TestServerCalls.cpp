// The helper that runs the window's server calls off the user-interface
// thread: a waiting workflow gets the work's result or error as if it had
// called itself, while timers, posted events and paints go on, user input is
// swallowed and the busy pointer shows; started calls report back later;
// abandoning ends a wait at once and stops the work.

#include "AbortSignal.h"
#include "Exceptions.h"
#include "TcpConnection.h"
#include "unitServerCalls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// What a wait may take on a busy machine; a wait that hangs fails with a message instead.
constexpr int BoundMs = 30000;

// Lets work on another thread wait until the test opens it.
class TGate
{
public:
    // Sets the flag under the mutex before notifying, so a waiter that tests the predicate cannot
    // miss the opening. notify_all wakes every waiter.
    void Open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    // False when it was not opened within the bound.
    bool WaitOpen()
    {
        std::unique_lock lock(m_mutex);
        // The predicate returns true at once if Open came first and ignores spurious wakeups.
        // wait_for gives false only when the bound passes with the gate still closed.
        return m_opened.wait_for(lock, std::chrono::milliseconds(BoundMs), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    // Once set, the flag is never cleared, so a gate opens only once.
    bool m_open = false;
};

// Runs step on this thread, from the event loop, as soon as a wait is in
// progress: how a test looks at the world while a workflow waits.
void DuringTheWait(const std::function<void()> &step)
{
    // The zero-time timer is queued now. Because the test calls Wait right after, the event loop
    // that runs the step is the one active during the wait. qApp as context runs the step on the
    // main thread.
    QTimer::singleShot(0, qApp, step);
}

// A loopback listener that takes connections and never answers.
class TSilentServer
{
public:
    // Listens on a free loopback port. If listening fails, the port reads 0, which the tests check
    // before using it.
    TSilentServer() { m_server.listen(QHostAddress::LocalHost); }
    quint16 Port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// Reads a line from the silent server: only an abort ends it in time.
QString ReadFromSilentServer(quint16 port)
{
    TcpConnection connection;
    try {
        // The read is given ten times BoundMs, so a wait that ends within the bound shows an abort
        // stopped it.
        connection.Connect(QStringLiteral("127.0.0.1"), port, TcpAddressFamily::IPv4, BoundMs);
        connection.ReadLine(100, 10 * BoundMs);
    } catch (const EOperationAborted &) {
        // Only an abort is turned into "abandoned"; any other exception passes on to the caller.
        return QStringLiteral("abandoned");
    }
    return QStringLiteral("read");
}

class TPaintCounter final : public QWidget
{
public:
    int Paints = 0;

protected:
    // Counts paint events. The test resets the count to tell whether a repaint happened during the
    // wait.
    void paintEvent(QPaintEvent *) override { ++Paints; }
};

} // namespace

class TestServerCalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitReturnsTheResultOfWorkOnAnotherThread()
    {
        TServerCalls calls;
        const Qt::HANDLE caller = QThread::currentThreadId();
        // Wait hands back the work's own value, here a pair unpacked by a structured binding.
        const auto [answer, worker] =
            calls.Wait([] { return std::pair(QStringLiteral("GET reply"), QThread::currentThreadId()); });
        QCOMPARE(answer, QStringLiteral("GET reply"));
        // The work ran on a thread other than the caller's.
        QVERIFY(worker != caller);
        QVERIFY(!calls.Waiting());
        // Running may fall to 0 only after the worker thread finishes, so the test polls for it.
        QTRY_COMPARE_WITH_TIMEOUT(calls.Running(), 0, BoundMs);
    }

    void waitRaisesTheErrorOfTheWork_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("OLE error keeps its code") << "ole";
        QTest::newRow("our own error") << "own";
        QTest::newRow("a standard error") << "std";
    }

    void waitRaisesTheErrorOfTheWork()
    {
        QFETCH(QString, kind);
        TServerCalls calls;
        QString caught;
        try {
            // The work is declared to return int but always throws, so Wait can only end with an
            // error.
            calls.Wait([kind]() -> int {
                if (kind == QLatin1String("ole"))
                    throw EOleException(QStringLiteral("Error Message"), -21000);
                if (kind == QLatin1String("own"))
                    throw Exception(QStringLiteral("Connection refused"));
                throw std::runtime_error("bad_alloc or alike");
            });
            caught = QStringLiteral("nothing");
        } catch (const EOleException &error) {
            // The handler order puts the OLE handler first, so an OLE error keeps its code -21000
            // along with its message.
            caught = QStringLiteral("ole %1 %2").arg(error.ErrorCode()).arg(error.Message());
        } catch (const Exception &error) {
            caught = QStringLiteral("own ") + error.Message();
        } catch (const std::exception &error) {
            caught = QStringLiteral("std ") + QString::fromUtf8(error.what());
        }
        const QString expected = kind == QLatin1String("ole")   ? QStringLiteral("ole -21000 Error Message")
                                 : kind == QLatin1String("own") ? QStringLiteral("own Connection refused")
                                                                : QStringLiteral("std bad_alloc or alike");
        QCOMPARE(caught, expected);
        // The busy pointer is removed even when Wait ends in an error.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // The window stays alive while it waits: timers fire, posted events
    // arrive, widgets repaint, and the pointer shows the hourglass.
    void theEventLoopRunsWhileAWorkflowWaits()
    {
        TServerCalls calls;
        TPaintCounter widget;
        widget.resize(100, 100);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        TGate gate;
        int paintsDuringTheWait = 0;
        int ticks = 0;
        Qt::CursorShape pointer = Qt::ArrowCursor;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // The first tick records the pointer shape and asks for a repaint. A later tick that
            // sees a paint opens the gate, which ends the work and so the wait.
            if (++ticks == 1) {
                pointer = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape()
                                                            : Qt::ArrowCursor;
                widget.Paints = 0;
                widget.update();
            } else if (widget.Paints > 0) {
                paintsDuringTheWait = widget.Paints;
                gate.Open();
            }
        });
        timer.start(5);
        // The work blocks on the gate, so Wait returns only after at least two ticks and a paint
        // have happened inside it.
        const bool opened = calls.Wait([&gate] { return gate.WaitOpen(); });
        QVERIFY2(opened, "no timer tick and repaint happened while the workflow waited");
        QVERIFY(ticks >= 2);
        QVERIFY(paintsDuringTheWait > 0);
        QCOMPARE(pointer, Qt::WaitCursor);
        // The override pointer is gone once Wait returns.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void userInputIsSwallowedWhileAWorkflowWaits()
    {
        TServerCalls calls;
        QWidget window;
        auto *edit = new QLineEdit(&window);
        auto *button = new QPushButton(QStringLiteral("&Save"), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(button);
        window.show();
        // The window must be active, not just exposed, for key clicks to reach the focused edit.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy clicked(button, &QPushButton::clicked);
        edit->setFocus();

        TGate gate;
        DuringTheWait([&] {
            // Typing, the Alt+S mnemonic and a mouse click are all sent while Wait runs.
            QTest::keyClicks(edit, QStringLiteral("typed"));
            QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
            QTest::mouseClick(button, Qt::LeftButton);
            gate.Open();
        });
        QVERIFY(calls.Wait([&gate] { return gate.WaitOpen(); }));
        // None of that input reached the widgets.
        QCOMPARE(edit->text(), QString());
        QCOMPARE(clicked.count(), 0);

        // Once the wait is over, input reaches the window again.
        QTest::keyClicks(edit, QStringLiteral("ok"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(edit->text(), QStringLiteral("ok"));
        QCOMPARE(clicked.count(), 1);
    }

    void stepsAfterWaitsRunOnceNoWaitIsInProgress()
    {
        TServerCalls calls;
        QStringList order;
        // With no wait running, AfterWaits runs the step at once.
        calls.AfterWaits([&] { order << QStringLiteral("at once"); });
        QCOMPARE(order, QStringList({"at once"}));

        // The work ends only once the steps have been handed over, while the
        // workflow still waits.
        TGate gate;
        DuringTheWait([&] {
            calls.AfterWaits([&] { order << QStringLiteral("first"); });
            calls.AfterWaits([&] { order << QStringLiteral("second"); });
            gate.Open();
        });
        QVERIFY(calls.Wait([&gate] { return gate.WaitOpen(); }));
        order << QStringLiteral("workflow goes on");
        // The handed-over steps run later from the event loop, after the workflow's own next line
        // and in the order given, so the test polls for them.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, BoundMs);
        QCOMPARE(order, QStringList({"at once", "workflow goes on", "first", "second"}));
    }

    void startedCallReportsOnThisThread_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answer") << false;
        QTest::newRow("error") << true;
    }

    void startedCallReportsOnThisThread()
    {
        QFETCH(bool, fails);
        TServerCalls calls;
        std::optional<QString> reported;
        Qt::HANDLE reportedOn = nullptr;
        // Start returns before reporting. The report receives a TServerCallResult whose Value()
        // gives the work's value or raises its error.
        calls.Start(
            [fails]() -> uint32_t {
                if (fails)
                    throw Exception(QStringLiteral("Connection refused"));
                return 300;
            },
            [&](const TServerCallResult<uint32_t> &result) {
                reportedOn = QThread::currentThreadId();
                try {
                    reported = QString::number(result.Value());
                } catch (const Exception &error) {
                    reported = error.Message();
                }
            });
        QVERIFY(!reported); // never from inside Start
        QTRY_VERIFY2_WITH_TIMEOUT(reported.has_value(), "the started call did not report back", BoundMs);
        QCOMPARE(*reported, fails ? QStringLiteral("Connection refused") : QStringLiteral("300"));
        // The report runs on the thread that called Start.
        QCOMPARE(reportedOn, QThread::currentThreadId());
    }

    void startedCallReportsOnlyAfterAWorkflowsWait()
    {
        TServerCalls calls;
        std::atomic<bool> startedWorkDone{false};
        bool reported = false;
        bool reportedDuringTheWait = false;
        calls.Start(
            [&startedWorkDone] {
                startedWorkDone = true;
                return 1;
            },
            [&](const TServerCallResult<int> &) { reported = true; });
        TGate gate;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Once the started work is done, give its report every chance to arrive.
            if (startedWorkDone) {
                // Processing events here, inside the wait, gives a queued report every chance to
                // arrive. reported staying false shows the report is held back until the wait
                // ends.
                QCoreApplication::processEvents();
                reportedDuringTheWait = reported;
                gate.Open();
            }
        });
        poll.start(5);
        QVERIFY(calls.Wait([&gate] { return gate.WaitOpen(); }));
        QVERIFY(!reportedDuringTheWait);
        QTRY_VERIFY2_WITH_TIMEOUT(reported, "the started call did not report after the wait", BoundMs);
    }

    void abandoningEndsTheWaitAtOnceAndStopsTheWork()
    {
        TSilentServer server;
        QVERIFY(server.Port() != 0);
        TServerCalls calls;
        // The shared pointer keeps the counter alive for the work even if the work outlives this
        // function.
        auto workEnded = std::make_shared<std::atomic<int>>(0);
        // AbandonAll is queued so that it runs once Wait is under way.
        DuringTheWait([&] { calls.AbandonAll(); });
        QElapsedTimer clock;
        clock.start();
        QString outcome;
        try {
            calls.Wait([port = server.Port(), workEnded] {
                const QString read = ReadFromSilentServer(port);
                *workEnded = read == QLatin1String("abandoned") ? 1 : 2;
                return read;
            });
            outcome = QStringLiteral("returned");
        } catch (const std::exception &) {
            outcome = QStringLiteral("a std::exception");
        } catch (const EServerCallAbandoned &) {
            outcome = QStringLiteral("abandoned");
        }
        QCOMPARE(outcome, QStringLiteral("abandoned"));
        // The wait ended well before the read's own time limit.
        QVERIFY2(clock.elapsed() < BoundMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!calls.Waiting());
        // The work was told to stop, and did.
        QTRY_COMPARE_WITH_TIMEOUT(workEnded->load(), 1, BoundMs);
    }

    void destructionStopsStartedCallsWithoutReports()
    {
        TSilentServer server;
        QVERIFY(server.Port() != 0);
        auto workEnded = std::make_shared<std::atomic<bool>>(false);
        bool reported = false;
        QElapsedTimer clock;
        {
            // Holding the object in a scope makes it destroyed at the closing brace.
            auto calls = std::make_unique<TServerCalls>();
            calls->Start(
                [port = server.Port(), workEnded] {
                    const QString read = ReadFromSilentServer(port);
                    *workEnded = true;
                    return read;
                },
                [&reported](const TServerCallResult<QString> &) { reported = true; });
            // The clock starts just before destruction, so elapsed time measures the destructor
            // alone.
            clock.start();
        }
        QVERIFY2(clock.elapsed() < BoundMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY2_WITH_TIMEOUT(workEnded->load(), "the started work did not stop", BoundMs);
        // Any queued report would be delivered here, yet none arrives for a destroyed object.
        QCoreApplication::processEvents();
        QVERIFY(!reported);
    }
};

QTEST_MAIN(TestServerCalls)
#include "TestServerCalls.moc"
