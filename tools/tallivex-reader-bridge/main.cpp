// tallivex-reader-bridge: a keyboard-wedge badge reader as the badge reader
// of the local message server. Reads the reader's input device (evdev),
// grabbed, and queues a scan for every card it types, and the reader's
// state as it comes and goes.

#include "BridgeOptions.h"
#include "MessageSender.h"
#include "ReaderBridge.h"
#include "SignalWatcher.h"
#include "TallivexVersion.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

// One whole line per call, so that lines from the two threads never mix.
void Report(const QString &line)
{
    const QByteArray text = QStringLiteral("tallivex-reader-bridge: %1\n").arg(line).toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallivex-reader-bridge"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLIVEX_VERSION));

    TBridgeOptions options;
    int exitCode = 0;
    if (!ParseBridgeOptions(QCoreApplication::arguments(), options, exitCode))
        return exitCode;

    TReaderMessageSender sender(options.HoldTime, &Report, options.Verbose);
    TReaderBridge bridge(options, sender, &Report);
    TSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &TSignalWatcher::Stop, &bridge, &TReaderBridge::Stop);
    QTimer::singleShot(0, &bridge, &TReaderBridge::Start);
    const int status = QCoreApplication::exec();

    // Every message gets its hold time; the bound only guards against a
    // server call that hangs beyond its own time-outs.
    if (!sender.WaitIdle(options.HoldTime + std::chrono::seconds(30)))
        Report(QStringLiteral("gave up waiting for the message server"));
    return status;
}
