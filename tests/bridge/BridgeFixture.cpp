/*
 * Builds streams of Linux input_event records for the bridge tests, runs tallivex-reader-bridge as
 * a child process and drains an instance on the reader channel. TRecording keeps a clock in
 * milliseconds that Key, Type and Pause advance; each key becomes a scan, press and report, then 2
 * ms later a scan, release and report. TReaderProbe has to Register after every server start
 * before TakeAll sees anything. RunBridge goes through Start, Write, CloseInput and Finish, then
 * gathers exit code and output.
 */
#include "BridgeFixture.h"

#include <QThread>
#include <linux/input.h>

namespace {

// Only '0' to '9' may be passed; the digit's offset from '0' indexes the table.
uint16_t MainRowDigit(QChar Digit)
{
    static const uint16_t Codes[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    return Codes[Digit.unicode() - '0'];
}

uint16_t KeypadDigit(QChar Digit)
{
    static const uint16_t Codes[] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                     KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    return Codes[Digit.unicode() - '0'];
}

// Only A to F, in either case; the character is upper-cased and its offset from 'A' indexes the
// table.
uint16_t Letter(QChar Letter)
{
    static const uint16_t Codes[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F};
    return Codes[Letter.toUpper().unicode() - 'A'];
}

} // namespace

void TRecording::Add(int64_t TimeUs, uint16_t Type, uint16_t Code, int32_t Value)
{
    input_event event{};
    // Splits microseconds into seconds and the remainder: 1,500,250 µs gives 1 s and 500250 µs.
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(TimeUs / 1'000'000);
    event.input_event_usec = static_cast<decltype(event.input_event_usec)>(TimeUs % 1'000'000);
    event.type = Type;
    event.code = Code;
    event.value = Value;
    // Appends the record's bytes as they are, in the host's layout, the form a read from an event
    // device returns.
    m_bytes.append(reinterpret_cast<const char *>(&event), sizeof event);
}

// Takes milliseconds but stamps in microseconds; the release comes 2000 µs, that is 2 ms, after
// the press.
void TRecording::Stroke(uint16_t Code, int64_t TimeMs)
{
    const int64_t at = TimeMs * 1000;
    Add(at, EV_MSC, MSC_SCAN, 0x70000 + Code);
    Add(at, EV_KEY, Code, 1);
    Add(at, EV_SYN, SYN_REPORT, 0);
    Add(at + 2000, EV_MSC, MSC_SCAN, 0x70000 + Code);
    Add(at + 2000, EV_KEY, Code, 0);
    Add(at + 2000, EV_SYN, SYN_REPORT, 0);
}

// Strokes the key at the current time, then moves the clock StepMs on.
TRecording &TRecording::Key(uint16_t Code, int StepMs)
{
    Stroke(Code, m_nowMs);
    m_nowMs += StepMs;
    return *this;
}

TRecording &TRecording::Type(const QString &Text, int StepMs, bool Keypad)
{
    for (const QChar c : Text) {
        if (c.isDigit()) {
            Key(Keypad ? KeypadDigit(c) : MainRowDigit(c), StepMs);
        } else if (c == QLatin1Char('\n')) {
            Key(Keypad ? KEY_KPENTER : KEY_ENTER, StepMs);
        } else {
            // Shift goes down just before the letter and up just after it.
            Add(m_nowMs * 1000, EV_KEY, KEY_LEFTSHIFT, 1);
            Add(m_nowMs * 1000, EV_SYN, SYN_REPORT, 0);
            // With the clock at T: Shift down at T, the letter pressed at T+1 ms and released at
            // T+3 ms, Shift up at T+4 ms.
            Stroke(Letter(c), m_nowMs + 1);
            Add(m_nowMs * 1000 + 4000, EV_KEY, KEY_LEFTSHIFT, 0);
            Add(m_nowMs * 1000 + 4000, EV_SYN, SYN_REPORT, 0);
            m_nowMs += StepMs;
        }
    }
    return *this;
}

// Stamped with the current time; the clock does not move.
TRecording &TRecording::Raw(uint16_t Type, uint16_t Code, int32_t Value)
{
    Add(m_nowMs * 1000, Type, Code, Value);
    return *this;
}

TRecording &TRecording::Pause(int Ms)
{
    m_nowMs += Ms;
    return *this;
}

const QString TReaderProbe::Instance = QStringLiteral("reader-bridge-test::1.1");

void TReaderProbe::Register()
{
    GetActiveMessageServer()->RegisterInstance(ProxReaderChannel, Instance, QString());
}

// Fetches until an empty Kind says the queue is empty; a message without params is listed as its
// kind alone, otherwise as "SCAN_USER 3039|26".
QStringList TReaderProbe::TakeAll()
{
    const auto server = GetActiveMessageServer();
    QStringList messages;
    for (;;) {
        const TFetchedMessage message = server->FetchMessage(ProxReaderChannel, Instance);
        if (message.Kind.isEmpty())
            return messages;
        messages << (message.Params.isEmpty() ? message.Kind
                                              : message.Kind + QLatin1Char(' ') + message.Params);
    }
}

// Returns what has arrived even after the 30 s run out, possibly more than Count.
QStringList TReaderProbe::WaitFor(int Count)
{
    QStringList messages;
    WaitUntil(
        [&] {
            messages << TakeAll();
            return messages.size() >= Count;
        },
        30000);
    return messages;
}

// Kills the bridge only if it still runs and waits up to 10 s, so no process outlives a test.
TBridgeProcess::~TBridgeProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool TBridgeProcess::Start(const QStringList &Arguments)
{
    m_process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-reader-bridge"), Arguments);
    if (!m_process.waitForStarted(10000)) {
        Error = QStringLiteral("tallivex-reader-bridge did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

void TBridgeProcess::Write(const QByteArray &Bytes)
{
    m_process.write(Bytes);
    m_process.waitForBytesWritten(10000);
}

// Polls with 10 ms waits for up to 60 s; true only when the bridge ended by itself, not by a crash
// or a kill.
bool TBridgeProcess::Finish()
{
    return WaitUntil(
               [&] { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(10); },
               60000) &&
           m_process.exitStatus() == QProcess::NormalExit;
}

// Keeps all stderr read so far, so repeated calls and WaitForStderr see the whole text.
QString TBridgeProcess::Stderr()
{
    m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_stderr;
}

bool TBridgeProcess::WaitForStderr(const QString &Text)
{
    return WaitUntil([&] { return Stderr().contains(Text); }, 30000);
}

// When the bridge does not start, ExitCode stays -1 and Stderr holds the reason.
TBridgeRun RunBridge(const QStringList &Arguments, const QByteArray &Input)
{
    TBridgeProcess bridge;
    TBridgeRun run;
    if (!bridge.Start(Arguments)) {
        run.Stderr = bridge.Error;
        return run;
    }
    bridge.Write(Input);
    bridge.CloseInput();
    if (!bridge.Finish()) {
        run.Stderr = QStringLiteral("the bridge did not end within 60 s: ") + bridge.Stderr();
        return run;
    }
    run.ExitCode = bridge.ExitCode();
    run.Stdout = bridge.Stdout();
    run.Stderr = bridge.Stderr();
    return run;
}
