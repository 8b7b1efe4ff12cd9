#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGINT and SIGTERM into a quit of the event loop, through a pipe the
// signal handler writes to, so that the server shuts down in order.
class TSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TSignalWatcher(QObject *parent = nullptr);
    ~TSignalWatcher() override;

Q_SIGNALS:
    void Stop(int signalNumber);

private:
    static void Handle(int signalNumber);
    void Drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
