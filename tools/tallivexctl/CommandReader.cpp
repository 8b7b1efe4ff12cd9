/*
 * Stands in for the badge reader on the local message server. The tap, attach and detach actions
 * each connect, queue one message of the matching kind for the reader channel's instances, and
 * print how many instances received it. The watch action instead runs a message-server thread
 * whose only subscriber prints every event delivered to it. It keeps running until a stop signal
 * or the thread's own end stops the event loop.
 */
#include "CtlCommand.h"
#include "CtlMessageServer.h"
#include "SignalWatcher.h"
#include "unitClientConfiguration.h"
#include "unitMarshalingIntermediary.h"
#include "unitTMessageThread.h"
#include "unitThreadedStringList.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTextStream>

namespace {

const QString CommandName = QStringLiteral("reader");
// How long, in milliseconds, the watcher waits for the message-server thread to finish after
// asking it to end.
constexpr int ThreadEndWaitMs = 10000;

// The watcher's own event sink: one line per event, as it arrives.
class TPrintingSink : public ITallivexReaderEvents
{
public:
    void OnConnected() override { Ctl::WriteStdout("reader attached\n"); }
    void OnDisconnected() override { Ctl::WriteStdout("reader detached\n"); }
    // The card ID is printed in upper-case hexadecimal and the bit count in decimal: card 0x1A2B
    // with 26 bits prints "scan card 1A2B bits 26".
    void OnTallivexRead(int32_t bitCount, uint64_t cardId) override
    {
        Ctl::WriteStdout(QStringLiteral("scan card %1 bits %2\n")
                             .arg(QString::number(cardId, 16).toUpper())
                             .arg(bitCount)
                             .toUtf8());
    }
};

// Queues one message and reports how many instances got it. Params is empty for attach and detach,
// so the printed text then shows the kind alone. When --instance is absent, an empty instance is
// passed on.
int Queue(const QString &kind, const QString &params, const QString &instance)
{
    try {
        const auto server = CtlMessageServer::Connect();
        const int queued = QueueForInstances(*server, ProxReaderChannel, instance, kind, params);
        // With kind K, params "1A2B|26" and two instances, this prints "Queued K 1A2B|26 for 2
        // instances."
        Ctl::PrintLine(QStringLiteral("Queued %1 for %2 instance%3.")
                           .arg(params.isEmpty() ? kind : kind + QLatin1Char(' ') + params)
                           .arg(queued)
                           .arg(queued == 1 ? QString() : QStringLiteral("s")));
    } catch (const std::exception &error) {
        return Ctl::Fail(CommandName, CtlMessageServer::ErrorText(error));
    }
    return CtlOk;
}

// Hosts a message-server thread whose subscriber list holds this program's
// own sink, exported on the bus and reached through an intermediary, so that
// every event takes the whole subscriber path.
int Watch()
{
    try {
        // The connection itself is discarded. The call only makes an unreachable server fail
        // before the thread is set up.
        CtlMessageServer::Connect();
        if (!IsMultiNotify())
            QTextStream(stderr)
                << "tallivexctl reader: MultiNotify is off, so this watcher only takes over an "
                   "instance that another program registered on the reader channel; set "
                   "\"MultiNotify\"=dword:00000001 under \\SOFTWARE\\Brindlecor\\TallivexClient "
                   "to watch as an instance of its own\n";
        TReaderEventsExport sinkExport(std::make_shared<TPrintingSink>());
        TThreadedStringList subscribers(QStringLiteral("RunReaderWatch"), true);
        subscribers.WriteLock();
        // The write lock guards the list while the sink's intermediary goes in. release() gives up
        // the unique pointer's hold on the intermediary as it is handed to the list.
        subscribers.AddObject(QStringLiteral("tallivexctl-reader-watch"),
                              sinkExport.Intermediary().release());
        subscribers.WriteUnLock();

        QCoreApplication *app = QCoreApplication::instance();
        // This callback runs when the thread ends. Quit is queued onto the application object
        // rather than called directly, so the event loop ends from its own thread.
        const TMessageThreadHandle thread = TMessageThread::Create(
            [app](TSelfOwningThread *) {
                QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
            },
            &subscribers, false, nullptr);
        TSignalWatcher signalWatcher;
        // A stop signal only ends the thread. The thread's end then quits the event loop through
        // the callback above.
        QObject::connect(&signalWatcher, &TSignalWatcher::Stop, app, [thread](int) { thread.Terminate(); });
        QTextStream(stderr) << "tallivexctl reader: watching the badge reader channel (Ctrl+C ends)\n";
        QCoreApplication::exec();
        // The thread is asked to end again here, so that it is told to stop however the loop
        // ended, before waiting at most ThreadEndWaitMs for it.
        thread.Terminate();
        if (!thread.WaitDone(ThreadEndWaitMs))
            return Ctl::Fail(CommandName, QStringLiteral("the message-server thread did not end"));
    } catch (const std::exception &error) {
        return Ctl::Fail(CommandName, CtlMessageServer::ErrorText(error));
    }
    return CtlOk;
}

} // namespace

// tallivexctl reader tap|attach|detach|watch: plays the badge reader's part
// on the local message server, or watches what a reader sends.
int RunReaderCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the badge reader on the local message server, or watches the reader channel.\n\n"
        "  tap CARD BITS   queue a badge scan (CARD in hexadecimal, BITS in decimal)\n"
        "  attach          queue \"reader attached\"\n"
        "  detach          queue \"reader detached\"\n"
        "  watch           print every scan, attach and detach until interrupted\n\n"
        "tap, attach and detach queue for every instance registered on the reader channel,\n"
        "or for the one named with --instance."));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("tap, attach, detach or watch"));
    const QCommandLineOption instance(
        QStringLiteral("instance"), QStringLiteral("Queue for this instance only."), QStringLiteral("NAME"));
    parser.addOption(instance);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, CommandName, arguments, exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    const QString action = positional.value(0);
    auto usage = [&](const QString &text) {
        return Ctl::Fail(CommandName, text + QStringLiteral(" (see --help)"), CtlUsage);
    };

    if (action == QLatin1String("tap")) {
        if (positional.size() != 3)
            return usage(QStringLiteral("tap takes CARD and BITS"));
        uint64_t card = 0;
        int32_t bits = 0;
        try {
            // A parse failure raises an Exception and becomes a usage error carrying its message.
            card = ParseCardID(positional[1]);
            bits = ParseBitCount(positional[2]);
        } catch (const Exception &error) {
            return usage(error.Message());
        }
        if (bits <= 0)
            return usage(QStringLiteral("BITS must be at least 1"));
        // The message parameter is CARD in upper-case hexadecimal, a bar, then BITS in decimal:
        // "tap 1a2b 26" gives "1A2B|26".
        return Queue(ScanUserKind,
                     QString::number(card, 16).toUpper() + QLatin1Char('|') + QString::number(bits),
                     parser.value(instance));
    }
    if (action == QLatin1String("attach") || action == QLatin1String("detach")) {
        if (positional.size() != 1)
            return usage(QStringLiteral("%1 takes no arguments").arg(action));
        return Queue(action == QLatin1String("attach") ? ConnectedKind : DisconnectedKind, QString(),
                     parser.value(instance));
    }
    if (action == QLatin1String("watch")) {
        // The --instance option only chooses where messages are queued, so watch refuses it.
        if (positional.size() != 1 || parser.isSet(instance))
            return usage(QStringLiteral("watch takes no arguments"));
        return Watch();
    }
    return usage(action.isEmpty() ? QStringLiteral("an action is missing")
                                  : QStringLiteral("unknown action '%1'").arg(action));
}
