#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

// Tells when something changes where a path will appear: the kernel's
// inotify on the path's folder, or on the nearest folder above it that
// exists (udev removes /dev/input/by-id with its last link). Nothing polls;
// the process sleeps until the folder changes.
class TPathWatcher : public QObject
{
    Q_OBJECT

public:
    // Raises Exception when inotify cannot be set up.
    explicit TPathWatcher(const QString &Path, QObject *parent = nullptr);
    ~TPathWatcher() override;

    // Watches the nearest existing folder of the path. Call it before each
    // look at the path, so that a change between the look and the wait is
    // not missed, and again after each Changed, as folders come and go.
    void Arm();

Q_SIGNALS:
    // Something was created, moved in, or changed its permissions in the
    // watched folder, or the folder itself went away.
    void Changed();

private:
    void Drain();

    QString m_path;
    int m_fd = -1;
    int m_watch = -1;
    QString m_watched;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
