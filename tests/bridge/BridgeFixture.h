#pragma once

// What the reader bridge's tests share: input event records as a reader or
// a person types them, the bridge run as a process, and an instance on the
// reader channel that collects what the bridge queues.

#include "BadgeScanFixture.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <linux/input-event-codes.h>

// Input event records as the kernel delivers them: for each key a scan code,
// the press, a report, the release and a report, with the times given.
class TRecording
{
public:
    // Presses one key now and releases it 2 ms later; the next key comes
    // StepMs after this one.
    TRecording &Key(uint16_t Code, int StepMs = 8);
    // Types Text from the current time on, one key every StepMs: digits
    // (main row, or keypad with Keypad), A to F (with Shift held, as
    // readers type capitals), '\n' for Enter (keypad Enter with Keypad).
    TRecording &Type(const QString &Text, int StepMs = 8, bool Keypad = false);
    // One record as it is, now: a key repeat, lost events ...
    TRecording &Raw(uint16_t Type, uint16_t Code, int32_t Value);
    // Lets time pass before the next key.
    TRecording &Pause(int Ms);
    const QByteArray &Bytes() const { return m_bytes; }

private:
    void Add(int64_t TimeUs, uint16_t Type, uint16_t Code, int32_t Value);
    void Stroke(uint16_t Code, int64_t TimeMs);

    QByteArray m_bytes;
    int64_t m_nowMs = 1'700'000'000'000;
};

// An instance registered on the reader channel, as a program that takes taps
// registers it; it takes the messages off its queue itself.
class TReaderProbe
{
public:
    static const QString Instance;
    // Registers (again, after a server restart).
    static void Register();
    // Every message queued for the instance so far, as "KIND" or "KIND PARAMS".
    static QStringList TakeAll();
    // Takes messages until Count have come, at most 30 s; what came.
    static QStringList WaitFor(int Count);
};

// tallivex-reader-bridge of this build, its stdin a pipe.
class TBridgeProcess
{
public:
    ~TBridgeProcess();
    bool Start(const QStringList &Arguments);
    void Write(const QByteArray &Bytes);
    void CloseInput() { m_process.closeWriteChannel(); }
    // Asks it to end (SIGTERM).
    void Terminate() { m_process.terminate(); }
    // Waits up to 60 s for the bridge to end; false when it did not.
    bool Finish();
    // Waits up to 30 s for a line of its stderr that contains Text.
    bool WaitForStderr(const QString &Text);
    QString Stderr();
    QString Stdout() { return QString::fromLocal8Bit(m_process.readAllStandardOutput()); }
    int ExitCode() const { return m_process.exitCode(); }
    QString Error;

private:
    QProcess m_process;
    QString m_stderr;
};

// Runs the bridge to its end with Arguments and Input on stdin.
struct TBridgeRun
{
    int ExitCode = -1;
    QString Stdout;
    QString Stderr;
};
TBridgeRun RunBridge(const QStringList &Arguments, const QByteArray &Input = {});
