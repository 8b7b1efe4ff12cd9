#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <memory>

// Tells when something changes where a path will appear: the kernel's
// inotify on the path's folder, or on the nearest folder above it that
// exists (udev removes /dev/input/by-id with its last link), and on the
// folder of what the path leads to while it exists (a device node whose
// access list may be set after its link appears, at login). Nothing polls; the process sleeps
// until something changes.
class TPathWatcher : public QObject
{
    Q_OBJECT

public:
    // Raises Exception when inotify cannot be set up.
    explicit TPathWatcher(const QString &Path, QObject *parent = nullptr);
    ~TPathWatcher() override;

    // Watches the nearest existing folder of the path, and the folder of the
    // file the path leads to, if any. Call it before each
    // look at the path, so that a change between the look and the wait is
    // not missed, and again after each Changed, as folders come and go.
    void Arm();

Q_SIGNALS:
    // Something was created, moved in, or changed its permissions in the
    // watched folders, or a folder itself went away.
    void Changed();

private:
    void Drain();
    // Moves one watch to Target (none when it is empty).
    void Watch(int &Watch, QString &Watched, const QString &Target, uint32_t Mask);

    QString m_path;
    int m_fd = -1;
    int m_folderWatch = -1;
    QString m_folder;
    int m_targetWatch = -1;
    QString m_target;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
