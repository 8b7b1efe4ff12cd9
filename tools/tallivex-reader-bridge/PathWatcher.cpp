/*
 * Keeps up to two inotify directory watches on one non-blocking descriptor read through a
 * QSocketNotifier: one on the nearest existing folder of the path and one on the folder of its
 * resolved target when that differs. Arm recomputes both folders and moves a watch only when its
 * folder changed or its watch was lost. Drain reads every pending event, forgets watches the
 * kernel reports as IN_IGNORED, and emits Changed once per batch, after which the owner calls Arm
 * again.
 */
#include "PathWatcher.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QString NearestExistingFolder(const QString &path)
{
    QString folder = QFileInfo(path).absolutePath();
    // Climbs parent by parent and stops at the root: with /dev/input/by-id gone, a path inside it
    // yields /dev/input.
    while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

} // namespace

TPathWatcher::TPathWatcher(const QString &Path, QObject *parent)
    : QObject(parent), m_path(QFileInfo(Path).absoluteFilePath())
{
    // IN_NONBLOCK lets Drain's loop end on EAGAIN instead of blocking.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        throw Exception(QStringLiteral("cannot watch for %1: %2")
                            .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TPathWatcher::Drain);
}

TPathWatcher::~TPathWatcher()
{
    // The notifier goes first so it no longer watches the descriptor when that is closed.
    m_notifier.reset();
    ::close(m_fd);
}

void TPathWatcher::Arm()
{
    // IN_ATTRIB catches permission changes, the SELF events a watched folder that goes away, and
    // IN_ONLYDIR makes the watch fail on anything not a directory.
    constexpr uint32_t Mask =
        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    const QString folder = NearestExistingFolder(m_path);
    Watch(m_folderWatch, m_folder, folder, Mask);
    // The folder of what a link leads to (a file itself cannot be watched
    // without the read access that may be missing).
    const QString target = QFileInfo(m_path).canonicalFilePath();
    const QString targetFolder = target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
    // inotify gives one watch number per folder, so the same folder twice would share one watch
    // that removing either would end.
    Watch(m_targetWatch, m_target, targetFolder == folder ? QString() : targetFolder, Mask);
}

void TPathWatcher::Watch(int &Watch, QString &Watched, const QString &Target, uint32_t Mask)
{
    // Skips when the folder is unchanged and its watch is live, or when both are empty; a watch
    // Drain cleared to -1 is added again.
    if (Target == Watched && (Watch >= 0 || Target.isEmpty()))
        return;
    if (Watch >= 0)
        ::inotify_rm_watch(m_fd, Watch);
    Watch = -1;
    Watched = Target;
    if (Target.isEmpty())
        return;
    // On failure Watch stays -1 with Watched already set, so the next Arm for the same folder
    // tries again.
    Watch = ::inotify_add_watch(m_fd, QFile::encodeName(Target).constData(), Mask);
    if (Watch < 0)
        throw Exception(QStringLiteral("cannot watch %1 for %2: %3")
                            .arg(Target, m_path, QString::fromLocal8Bit(std::strerror(errno))));
}

void TPathWatcher::Drain()
{
    alignas(inotify_event) std::array<char, 4096> buffer{};
    bool changed = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        changed = true;
        // Events vary in length, a header plus len bytes of name: a 16-byte header with len 16
        // advances 32 bytes.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // The kernel dropped a watch with its file: the next Arm adds one.
            if ((event.mask & IN_IGNORED) && event.wd == m_folderWatch)
                m_folderWatch = -1;
            if ((event.mask & IN_IGNORED) && event.wd == m_targetWatch)
                m_targetWatch = -1;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    // One signal per drain, however many events it read.
    if (changed)
        Q_EMIT Changed();
}
