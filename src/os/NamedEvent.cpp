/*
 * Gives processes a shared manual-reset event by name. The Windows-style name maps to a POSIX
 * shared-memory object holding a robust, process-shared mutex, a condition variable on the
 * monotonic clock and a signalled flag. Open either creates the object exclusively and initialises
 * it, or opens an existing one and waits briefly for its creator to finish setting it up. Set and
 * Reset change the flag under the mutex, with Set waking all waiters, and Wait sleeps on the
 * condition until the flag is set or the deadline passes. The instance that created the object
 * removes its name when destroyed.
 */
#include "NamedEvent.h"

#include "Exceptions.h"
#include "NamedEventLayout.h"

#include <QCryptographicHash>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString GlobalPrefix = QStringLiteral("Global\\");
const QString LocalPrefix = QStringLiteral("Local\\");
// Percent-encoded names longer than this are replaced by a hash, which keeps the length of the
// object name bounded.
constexpr qsizetype LongestEncodedName = 200;
// How long Set and Reset wait for a lock that a live process holds.
constexpr int ChangeLockMs = 2000;

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Adds a millisecond offset to the monotonic clock and carries nanoseconds into seconds. Example:
// 5 s and 900,000,000 ns plus 250 ms gives 6 s and 150,000,000 ns.
timespec MonotonicDeadline(int fromNowMs)
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(fromNowMs % 1000) * 1000000;
    timespec deadline = {};
    deadline.tv_sec = now.tv_sec + fromNowMs / 1000 + static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    return deadline;
}

uint32_t LoadAcquire(const uint32_t &value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

void StoreRelease(uint32_t &value, uint32_t newValue)
{
    __atomic_store_n(&value, newValue, __ATOMIC_RELEASE);
}

// Holds the event's mutex for one scope. A lock whose holder died is taken
// over and made consistent again: the flag it guards is one word, always
// whole, so there is nothing to repair.
class SharedLock
{
public:
    SharedLock(TNamedEventShared *shared, const timespec &deadline) : m_shared(shared)
    {
        int rc = ::pthread_mutex_clocklock(&shared->mutex, CLOCK_MONOTONIC, &deadline);
        // EOWNERDEAD means the lock was taken from a dead holder; marking the mutex consistent
        // keeps it usable for later lockers.
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(&shared->mutex);
            rc = 0;
        }
        // A timeout leaves Locked() false instead of throwing, so each caller decides what to do:
        // Set and Reset throw, and Wait reports Timeout.
        if (rc == ETIMEDOUT)
            return;
        if (rc != 0)
            throw Exception(QStringLiteral("Cannot lock the named event: %1").arg(SystemError(rc)));
        m_locked = true;
    }
    ~SharedLock()
    {
        if (m_locked)
            ::pthread_mutex_unlock(&m_shared->mutex);
    }
    SharedLock(const SharedLock &) = delete;
    SharedLock &operator=(const SharedLock &) = delete;

    bool Locked() const { return m_locked; }

private:
    TNamedEventShared *m_shared;
    bool m_locked = false;
};

// The condition variable uses the monotonic clock so that its deadlines agree with
// MonotonicDeadline and pthread_mutex_clocklock.
void InitialiseShared(TNamedEventShared *shared)
{
    pthread_mutexattr_t mutexAttributes;
    ::pthread_mutexattr_init(&mutexAttributes);
    ::pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    const int mutexRc = ::pthread_mutex_init(&shared->mutex, &mutexAttributes);
    ::pthread_mutexattr_destroy(&mutexAttributes);

    pthread_condattr_t condAttributes;
    ::pthread_condattr_init(&condAttributes);
    ::pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
    ::pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC);
    const int condRc = ::pthread_cond_init(&shared->changed, &condAttributes);
    ::pthread_condattr_destroy(&condAttributes);
    if (mutexRc != 0 || condRc != 0)
        throw Exception(QStringLiteral("Cannot set up the named event: %1")
                            .arg(SystemError(mutexRc != 0 ? mutexRc : condRc)));

    shared->signalled = 0;
    shared->layoutSize = sizeof(TNamedEventShared);
    // The magic word is written last, with release ordering, so a reader that sees it also sees
    // the initialised mutex, condition and flag; MapExisting treats a zero magic as still being
    // set up.
    StoreRelease(shared->magic, NamedEventMagic);
}

// Closes the descriptor at the end of its scope. The mapping stays valid after the close, so only
// the mapped pointer outlives Open.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

TNamedEventShared *Map(int fd, const QString &name)
{
    // Maps exactly one TNamedEventShared; every caller unmaps with the same size.
    void *address = ::mmap(nullptr, sizeof(TNamedEventShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        throw Exception(QStringLiteral("Cannot map the named event %1: %2").arg(name, SystemError(errno)));
    return static_cast<TNamedEventShared *>(address);
}

// An existing object is used only once it has the size and the marks of an
// event; a creator still setting it up gets a moment to finish.
TNamedEventShared *MapExisting(int fd, const QString &name, int setUpGraceMs)
{
    const timespec deadline = MonotonicDeadline(setUpGraceMs);
    for (;;) {
        struct stat info = {};
        if (::fstat(fd, &info) != 0)
            throw Exception(
                QStringLiteral("Cannot inspect the named event %1: %2").arg(name, SystemError(errno)));
        // A size of zero means the creator has not truncated the object yet, so that case waits;
        // any other wrong size is refused at once.
        const bool sizeRight = info.st_size == static_cast<off_t>(sizeof(TNamedEventShared));
        if (sizeRight) {
            TNamedEventShared *shared = Map(fd, name);
            if (LoadAcquire(shared->magic) == NamedEventMagic &&
                shared->layoutSize == sizeof(TNamedEventShared))
                return shared;
            // A right-sized object with a zero magic is still being initialised and is tried
            // again; any other mark is refused.
            const bool unmarked = LoadAcquire(shared->magic) == 0;
            ::munmap(shared, sizeof(TNamedEventShared));
            if (!unmarked)
                throw Exception(
                    QStringLiteral("The object of the named event %1 is not an event: refused").arg(name));
        } else if (info.st_size != 0) {
            throw Exception(
                QStringLiteral("The object of the named event %1 has the wrong size (%2 bytes): refused")
                    .arg(name)
                    .arg(info.st_size));
        }
        timespec now = {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            throw Exception(
                QStringLiteral("The object of the named event %1 was never set up: refused").arg(name));
        // Checks again every 10 ms until the grace deadline has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

// Example: Global\Foo becomes "/Global.Foo", while Local\Foo and plain Foo both become
// "/Local.<uid>.Foo", so each user has separate local events. Percent-encoding turns "/" into %2F,
// keeping the name one path component.
QByteArray NamedEventObjectName(const QString &EventName)
{
    QString object = EventName;
    QByteArray prefix;
    if (object.startsWith(GlobalPrefix, Qt::CaseInsensitive)) {
        object = object.mid(GlobalPrefix.size());
        prefix = QByteArrayLiteral("/Global.");
    } else {
        if (object.startsWith(LocalPrefix, Qt::CaseInsensitive))
            object = object.mid(LocalPrefix.size());
        prefix = QByteArrayLiteral("/Local.") + QByteArray::number(::getuid()) + '.';
    }
    QByteArray encoded = QUrl::toPercentEncoding(object, QByteArrayLiteral(":{}"));
    if (encoded.size() > LongestEncodedName)
        encoded = '#' + QCryptographicHash::hash(object.toUtf8(), QCryptographicHash::Sha256).toHex();
    return prefix + encoded;
}

TNamedEvent::TNamedEvent(QString name, QByteArray objectName, TNamedEventShared *shared, bool created)
    : m_name(std::move(name)), m_objectName(std::move(objectName)), m_shared(shared), m_created(created)
{}

TNamedEvent::~TNamedEvent()
{
    ::munmap(m_shared, sizeof(TNamedEventShared));
    // Only the creator removes the name; others just unmap. Processes that still map the object
    // keep using it after the unlink.
    if (m_created)
        ::shm_unlink(m_objectName.constData());
}

std::unique_ptr<TNamedEvent> TNamedEvent::OpenOrCreate(const QString &Name)
{
    return Open(Name, true, DefaultSetUpGraceMs);
}

std::unique_ptr<TNamedEvent> TNamedEvent::OpenExisting(const QString &Name, int SetUpGraceMs)
{
    return Open(Name, false, SetUpGraceMs);
}

std::unique_ptr<TNamedEvent> TNamedEvent::Open(const QString &Name, bool create, int setUpGraceMs)
{
    const QByteArray objectName = NamedEventObjectName(Name);
    // Creating and opening race with other processes doing the same or
    // removing the name; a few rounds settle it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_EXCL lets only one process become the creator; the others get EEXIST and fall through
        // to opening.
        if (create) {
            FileDescriptor fd(
                ::shm_open(objectName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd.Get() >= 0) {
                // The umask must not narrow who may open the event.
                if (::fchmod(fd.Get(), 0666) != 0 ||
                    ::ftruncate(fd.Get(), static_cast<off_t>(sizeof(TNamedEventShared))) != 0) {
                    // errno is saved before shm_unlink can change it, and the unlink lets a later
                    // attempt create the object afresh.
                    const int error = errno;
                    ::shm_unlink(objectName.constData());
                    throw Exception(
                        QStringLiteral("Cannot create the named event %1: %2").arg(Name, SystemError(error)));
                }
                TNamedEventShared *shared = nullptr;
                // If mapping or initialising fails, the half-built object is removed, so openers
                // do not wait on it until their grace runs out.
                try {
                    shared = Map(fd.Get(), Name);
                    InitialiseShared(shared);
                } catch (...) {
                    if (shared)
                        ::munmap(shared, sizeof(TNamedEventShared));
                    ::shm_unlink(objectName.constData());
                    throw;
                }
                return std::unique_ptr<TNamedEvent>(new TNamedEvent(Name, objectName, shared, true));
            }
            if (errno != EEXIST)
                throw Exception(
                    QStringLiteral("Cannot create the named event %1: %2").arg(Name, SystemError(errno)));
        }
        FileDescriptor fd(::shm_open(objectName.constData(), O_RDWR | O_CLOEXEC, 0));
        if (fd.Get() < 0) {
            // ENOENT after EEXIST means the name was removed in the meantime, so creation is tried
            // again; without create the event does not exist and null is returned.
            if (errno == ENOENT) {
                if (!create)
                    return nullptr;
                continue;
            }
            throw Exception(
                QStringLiteral("Cannot open the named event %1: %2").arg(Name, SystemError(errno)));
        }
        TNamedEventShared *shared = MapExisting(fd.Get(), Name, setUpGraceMs);
        return std::unique_ptr<TNamedEvent>(new TNamedEvent(Name, objectName, shared, false));
    }
    // Reached only after five rounds in which every attempt lost a race.
    throw Exception(
        QStringLiteral("Cannot create the named event %1: its name keeps changing hands").arg(Name));
}

void TNamedEvent::Set()
{
    SharedLock lock(m_shared, MonotonicDeadline(ChangeLockMs));
    if (!lock.Locked())
        throw Exception(
            QStringLiteral("Cannot set the named event %1: another process holds it").arg(m_name));
    // The flag stays raised until Reset, and the broadcast wakes every waiter, not just one.
    StoreRelease(m_shared->signalled, 1);
    ::pthread_cond_broadcast(&m_shared->changed);
}

void TNamedEvent::Reset()
{
    SharedLock lock(m_shared, MonotonicDeadline(ChangeLockMs));
    if (!lock.Locked())
        throw Exception(
            QStringLiteral("Cannot reset the named event %1: another process holds it").arg(m_name));
    StoreRelease(m_shared->signalled, 0);
}

bool TNamedEvent::IsSet()
{
    // Reads the flag without taking the lock, giving its value at the moment of reading.
    return LoadAcquire(m_shared->signalled) != 0;
}

IWaitableEvent::WaitResult TNamedEvent::Wait(int TimeoutMs)
{
    // A negative timeout counts as zero: the call only checks the flag, once it can get the lock.
    const timespec deadline = MonotonicDeadline(TimeoutMs < 0 ? 0 : TimeoutMs);
    SharedLock lock(m_shared, deadline);
    if (!lock.Locked())
        return WaitResult::Timeout;
    // The flag is checked again after each wake, so a spurious wakeup, or a Reset before this
    // waiter runs, keeps it waiting.
    while (LoadAcquire(m_shared->signalled) == 0) {
        const int rc = ::pthread_cond_timedwait(&m_shared->changed, &m_shared->mutex, &deadline);
        // A waiter woken with EOWNERDEAD holds the mutex again; the mutex is made consistent and
        // the wait goes on.
        if (rc == EOWNERDEAD) {
            ::pthread_mutex_consistent(&m_shared->mutex);
            continue;
        }
        if (rc == ETIMEDOUT)
            break;
        if (rc != 0)
            throw Exception(
                QStringLiteral("Cannot wait for the named event %1: %2").arg(m_name, SystemError(rc)));
    }
    // The flag is read once more after a timeout, so a Set that lands right at the deadline still
    // counts as Signaled.
    return LoadAcquire(m_shared->signalled) != 0 ? WaitResult::Signaled : WaitResult::Timeout;
}
