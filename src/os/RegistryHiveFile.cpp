/*
 * Reads and replaces the hive files on disk. Reads open the file each time, check that it is a
 * regular file and load at most MaximumSize bytes. ReadIndexed adds two caches: a process-wide map
 * of parsed indexes by path, guarded by a mutex and reused only while the file's identity is
 * unchanged, and a per-thread snapshot that TReadSnapshot scopes create. Update is the only
 * writer: it takes a flock on a separate lock file, clears abandoned temporaries, parses the hive
 * anew, runs the edit and replaces the file through a synced temporary and a rename. It also drops
 * the calling thread's snapshot entry for that path.
 */
#include "RegistryHiveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A folder that, when set and non-empty, overrides both default hive locations in PathOf.
const char *const ConfigDirVariable = "TALLIVEX_CONFIG_DIR";

// Closes a file descriptor when it goes out of scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    // Closes any descriptor already held before taking the new one, so openHive and replaceFile
    // can reuse one holder.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives up ownership without closing, so a caller can close the descriptor itself and check
    // close's own result.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The caller passes errno as it stood at the failure, for example "Cannot write the configuration
// store /etc/brindlecor/machine.reg: " followed by the system text.
[[noreturn]] void raiseFileError(const QString &what, const QString &path, int error)
{
    throw ERegistryException(QStringLiteral("%1 the configuration store %2: %3")
                                 .arg(what, QDir::toNativeSeparators(path), qt_error_string(error)));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// A symbolic link to the hive is followed, so that the link survives a write.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return info.absoluteFilePath();
}

// write may accept fewer bytes than asked, so the loop resumes after the last byte written and
// retries on EINTR; empty input returns true at once.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Syncing the folder makes the rename itself durable; if the folder cannot be opened, the step is
// skipped silently.
void syncFolder(const QString &folder)
{
    FileDescriptor fd(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Shared by all threads, so two threads of one process never pick the same temporary name; the pid
// in the name keeps processes apart.
std::atomic<unsigned> temporaryCounter{0};

void replaceFile(const QString &target, const QByteArray &bytes)
{
    // The old hive's mode is read first, so the new file keeps its permission bits instead of
    // getting the creation mode of 0666 minus the umask.
    struct stat previous = {};
    const bool hadPrevious = ::stat(nativePath(target).constData(), &previous) == 0;

    QString temporary;
    FileDescriptor fd;
    // O_EXCL refuses a name that already exists; on EEXIST the next counter value is tried, and
    // any other error or the 102nd collision raises.
    for (int attempt = 0; fd.get() < 0; ++attempt) {
        temporary = QStringLiteral("%1.tmp-%2-%3").arg(target).arg(::getpid()).arg(temporaryCounter++);
        const int opened = ::open(nativePath(temporary).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (opened >= 0) {
            fd.reset(opened);
            break;
        }
        if (errno != EEXIST || attempt > 100)
            raiseFileError(QStringLiteral("Cannot write"), temporary, errno);
    }

    // Removes the temporary so that nothing is left beside the untouched hive, then reports the
    // error against the hive's path.
    auto fail = [&](int error) {
        ::unlink(nativePath(temporary).constData());
        raiseFileError(QStringLiteral("Cannot write"), target, error);
    };
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits that fchmod does not take.
    if (hadPrevious)
        ::fchmod(fd.get(), previous.st_mode & 07777);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        fail(errno);
    // Closed through release so the descriptor is closed exactly once and close's result is
    // checked as well.
    if (::close(fd.release()) != 0)
        fail(errno);
    // rename replaces the target in one step, so a reader opening the path gets either the
    // complete old file or the complete new one.
    if (::rename(nativePath(temporary).constData(), nativePath(target).constData()) != 0)
        fail(errno);
    syncFolder(QFileInfo(target).absolutePath());
}

// Temporaries exist only while their writer holds the lock: under the lock,
// any still there belongs to a writer that died mid-write (killed, or the
// machine went down) and would otherwise pile up beside the hive.
void removeAbandonedTemporaries(const QString &target)
{
    const QFileInfo hive(target);
    // Matches the names replaceFile gives its temporaries: "<hive name>.tmp-<pid>-<counter>".
    const QString prefix = hive.fileName() + QStringLiteral(".tmp-");
    QDir folder = hive.absoluteDir();
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (name.startsWith(prefix))
            ::unlink(nativePath(folder.filePath(name)).constData());
    }
}

} // namespace

namespace RegistryHiveFile {

// Example: with TALLIVEX_CONFIG_DIR=/srv/cfg/ the user hive is /srv/cfg/user.reg; a missing
// trailing slash is added and an existing one is not doubled.
QString PathOf(RegistryRoot root)
{
    const QString fileName =
        root == RegistryRoot::LocalMachine ? QStringLiteral("machine.reg") : QStringLiteral("user.reg");
    const QString configDir = qEnvironmentVariable(ConfigDirVariable);
    if (!configDir.isEmpty())
        return QString(configDir.endsWith(QLatin1Char('/')) ? configDir : configDir + QLatin1Char('/')) +
               fileName;
    if (root == RegistryRoot::LocalMachine)
        return QStringLiteral("/etc/brindlecor/machine.reg");
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/brindlecor/user.reg");
}

namespace {

// Opens the hive for reading and checks that it is a regular file.
ReadStatus openHive(const QString &path, FileDescriptor &fd, struct stat &info)
{
    // O_NONBLOCK: a FIFO put in place of the hive must not hang the reader.
    fd.reset(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOTDIR covers a path whose parent is a plain file; both cases count as a missing hive
        // rather than an error.
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadStatus::Missing;
        if (errno == EACCES || errno == EPERM)
            return ReadStatus::AccessDenied;
        raiseFileError(QStringLiteral("Cannot read"), path, errno);
    }
    if (::fstat(fd.get(), &info) != 0)
        raiseFileError(QStringLiteral("Cannot read"), path, errno);
    // A FIFO, directory or device at the hive's path is refused after opening, since the open
    // itself does not block on it.
    if (!S_ISREG(info.st_mode))
        throw ERegistryException(QStringLiteral("The configuration store %1 is not a regular file")
                                     .arg(QDir::toNativeSeparators(path)));
    return ReadStatus::Ok;
}

void readOpenHive(const QString &path, const FileDescriptor &fd, QByteArray &bytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            raiseFileError(QStringLiteral("Cannot read"), path, errno);
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // The size is checked after each 64 KiB chunk, so a file that keeps growing is stopped at
        // most one chunk past the limit.
        if (bytes.size() > MaximumSize)
            throw ERegistryException(QStringLiteral("The configuration store %1 is larger than %2 bytes")
                                         .arg(QDir::toNativeSeparators(path))
                                         .arg(MaximumSize));
    }
}

// Both modification and change times take part, so a chmod or a replacement by rename (new inode
// or ctime) also makes a cached parse unusable.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified = {};
    timespec changed = {};

    static FileIdentity Of(const struct stat &info)
    {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct ParsedHive
{
    FileIdentity identity;
    // The root is kept because the same bytes give a different index under the other root:
    // sections naming the other root hold no keys.
    RegistryRoot root;
    std::shared_ptr<const TRegHiveIndex> index;
};

// A file touched less than this before it was parsed may still change within
// one timestamp tick without its identity changing, so it is not reused.
constexpr time_t QuietSecondsBeforeReuse = 2;

std::mutex parsedHivesMutex;
std::map<QString, ParsedHive> parsedHives;

// Example: modified at second 100, changed at 101, parse started at 103: 103 - 101 = 2 >= 2, so
// the result may be cached; started at 102 it would not be.
bool quietSince(const FileIdentity &identity, const timespec &now)
{
    const time_t lastTouched = std::max(identity.modified.tv_sec, identity.changed.tv_sec);
    return now.tv_sec - lastTouched >= QuietSecondsBeforeReuse;
}

} // namespace

ReadStatus Read(const QString &path, QByteArray &bytes)
{
    // Cleared first, so bytes is empty whenever the status is Missing or AccessDenied.
    bytes.clear();
    FileDescriptor fd;
    struct stat info = {};
    const ReadStatus status = openHive(path, fd, info);
    if (status == ReadStatus::Ok)
        readOpenHive(path, fd, bytes);
    return status;
}

namespace {

// The hives a TReadSnapshot holds on this thread, by path.
struct SnapshotEntry
{
    RegistryRoot root;
    ReadStatus status;
    std::shared_ptr<const TRegHiveIndex> index;
};
struct Snapshot
{
    std::map<QString, SnapshotEntry> hives;
};
// Set only by the outermost TReadSnapshot on a thread; inner scopes share that one map.
thread_local Snapshot *currentSnapshot = nullptr;

std::shared_ptr<const TRegHiveIndex> readIndexedNow(const QString &path, RegistryRoot root,
                                                    ReadStatus &status);

} // namespace

// Only a scope that finds no snapshot on its thread creates one, and only that scope deletes it.
TReadSnapshot::TReadSnapshot() : m_outermost(currentSnapshot == nullptr)
{
    if (m_outermost)
        currentSnapshot = new Snapshot;
}

void TReadSnapshot::Refresh()
{
    // Clears the thread's whole snapshot, including entries read before an inner scope began.
    if (currentSnapshot)
        currentSnapshot->hives.clear();
}

TReadSnapshot::~TReadSnapshot()
{
    if (m_outermost) {
        delete currentSnapshot;
        currentSnapshot = nullptr;
    }
}

std::shared_ptr<const TRegHiveIndex> ReadIndexed(const QString &path, RegistryRoot root, ReadStatus &status)
{
    if (!currentSnapshot)
        return readIndexedNow(path, root, status);
    const auto found = currentSnapshot->hives.find(path);
    // A cached Missing or AccessDenied status is returned too, with its null index; an entry read
    // under the other root is read again and overwritten.
    if (found != currentSnapshot->hives.end() && found->second.root == root) {
        status = found->second.status;
        return found->second.index;
    }
    auto index = readIndexedNow(path, root, status);
    // Failed statuses are stored as well, so they stay stable for the whole scope; an exception
    // stores nothing.
    currentSnapshot->hives[path] = SnapshotEntry{root, status, index};
    return index;
}

namespace {

std::shared_ptr<const TRegHiveIndex> readIndexedNow(const QString &path, RegistryRoot root,
                                                    ReadStatus &status)
{
    auto reuse = [&](const struct stat &info) -> std::shared_ptr<const TRegHiveIndex> {
        std::lock_guard lock(parsedHivesMutex);
        const auto found = parsedHives.find(path);
        if (found != parsedHives.end() && found->second.root == root &&
            found->second.identity == FileIdentity::Of(info))
            return found->second.index;
        return nullptr;
    };

    // The file as it stands now: unchanged since the last parse, nothing more
    // to read. Any change (content, permissions, a new file) changes its
    // identity and takes the full path below.
    struct stat info = {};
    // Fast path: a stat without opening the file; if stat fails or finds no regular file, openHive
    // below reports the status or raises.
    if (::stat(nativePath(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (auto index = reuse(info)) {
            status = ReadStatus::Ok;
            return index;
        }
    }

    FileDescriptor fd;
    status = openHive(path, fd, info);
    if (status != ReadStatus::Ok)
        return nullptr;
    const FileIdentity identity = FileIdentity::Of(info);
    // Checked again with the identity of the opened descriptor, since the path may have been
    // replaced between the stat and the open.
    if (auto index = reuse(info))
        return index;

    // The time is taken before the read, so quietness is judged against a moment no later than the
    // bytes that were parsed.
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    QByteArray bytes;
    readOpenHive(path, fd, bytes);
    auto index = std::make_shared<const TRegHiveIndex>(TRegHiveDocument::Parse(root, bytes).Index());
    std::lock_guard lock(parsedHivesMutex);
    // A file touched too recently is not cached, and any older entry for the path is dropped.
    if (quietSince(identity, now))
        parsedHives[path] = ParsedHive{identity, root, index};
    else
        parsedHives.erase(path);
    return index;
}

} // namespace

bool CanWrite(const QString &path)
{
    // Walks up from a folder that does not exist yet to the nearest one that does; reaching the
    // root without finding one returns false.
    QString folder = QFileInfo(resolvedPath(path)).absolutePath();
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            return false;
        folder = parent;
    }
    // Creating the temporary and renaming it require both write and search permission on the
    // folder.
    return ::access(nativePath(folder).constData(), W_OK | X_OK) == 0;
}

TRegHiveDocument Update(const QString &path, RegistryRoot root,
                        const std::function<bool(TRegHiveDocument &)> &edit)
{
    // This thread reads what it writes from now on.
    if (currentSnapshot)
        currentSnapshot->hives.erase(path);
    // Resolving a symbolic link here makes the rename replace its target, so the link stays in
    // place.
    const QString target = resolvedPath(path);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw ERegistryException(QStringLiteral("Cannot create the folder %1 for the configuration store")
                                     .arg(QDir::toNativeSeparators(folder)));

    // The lock lives on a separate file because the hive's inode changes on every rename, so a
    // lock held on the hive would be left on the old file.
    const QByteArray lockPath = nativePath(target + QStringLiteral(".lock"));
    int opened = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // flock also works on a read-only descriptor, so a lock file that already exists but is not
    // writable can still serialise writers.
    if (opened < 0 && errno == EACCES)
        opened = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        raiseFileError(QStringLiteral("Cannot lock"), target, errno);
    FileDescriptor lock(opened);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            raiseFileError(QStringLiteral("Cannot lock"), target, errno);
    }
    removeAbandonedTemporaries(target);

    QByteArray bytes;
    const ReadStatus status = Read(target, bytes);
    // Writing over a hive that cannot be read would lose its contents, so this is raised rather
    // than treated as an empty hive.
    if (status == ReadStatus::AccessDenied)
        raiseFileError(QStringLiteral("Cannot read"), target, EACCES);
    TRegHiveDocument document =
        status == ReadStatus::Ok ? TRegHiveDocument::Parse(root, bytes) : TRegHiveDocument(root);
    // When edit returns false nothing is written, yet the parsed and edited document is still
    // returned.
    if (edit(document))
        replaceFile(target, document.ToFileBytes());
    // The lock goes when its descriptor is closed.
    return document;
}

} // namespace RegistryHiveFile
