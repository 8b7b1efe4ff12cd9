/*
 * Opens a path as a source of kernel input event records and reads them without blocking. Open
 * takes a regular file or pipe as a recording with no further checks; a character device must
 * answer the evdev version query and report Enter or keypad Enter before it is grabbed. Each
 * failure fills TOpenFailure with a message and whether waiting could help. Read appends whole
 * records to the caller's vector, carries a cut trailing record in m_partial to the next call, and
 * turns end of data or a read error into Ended for recordings and Gone for devices.
 */
#include "InputSource.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Errors after which the same path may open later: it is not there (yet),
// or its permissions are not set up (yet).
bool MayChange(int error)
{
    // Every other errno counts as final, so a waiting bridge gives up on it instead of sleeping on
    // a path that cannot become usable.
    return error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO || error == EACCES ||
           error == EPERM;
}

bool TestBit(const unsigned long *bits, unsigned bit)
{
    constexpr unsigned PerLong = 8 * sizeof(unsigned long);
    // The bit index picks a word, then a bit within it: with a 64-bit long, KEY_ENTER (28) is bit
    // 28 of word 0 and KEY_KPENTER (96) is bit 32 of word 1.
    return (bits[bit / PerLong] >> (bit % PerLong)) & 1UL;
}

// Checks that an open character device is a keyboard the bridge can use, and
// returns its name; fills Failure otherwise.
bool CheckKeyboard(int fd, const QString &path, QString &name, TOpenFailure &Failure)
{
    int version = 0;
    // Only evdev nodes answer this query; any other character device fails here.
    if (::ioctl(fd, EVIOCGVERSION, &version) != 0) {
        Failure = {QStringLiteral("%1 is not an input device").arg(path), false};
        return false;
    }
    // One bit per key code up to KEY_MAX, zeroed so bits the kernel leaves unfilled read as absent
    // keys.
    std::array<unsigned long, KEY_MAX / (8 * sizeof(unsigned long)) + 1> keys{};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) < 0 ||
        (!TestBit(keys.data(), KEY_ENTER) && !TestBit(keys.data(), KEY_KPENTER))) {
        Failure = {QStringLiteral("%1 is an input device without an Enter key, not a keyboard-wedge reader")
                       .arg(path),
                   false};
        return false;
    }
    // The buffer is zeroed and the kernel is given one byte less than its size, so the name always
    // stays terminated.
    std::array<char, 256> text{};
    if (::ioctl(fd, EVIOCGNAME(text.size() - 1), text.data()) >= 0)
        name = QString::fromUtf8(text.data()).trimmed();
    // Covers both a failed name query and a blank name.
    if (name.isEmpty())
        name = QStringLiteral("input device");
    return true;
}

} // namespace

std::unique_ptr<TInputSource> TInputSource::Open(const QString &Path, TOpenFailure &Failure)
{
    const QByteArray path = QFile::encodeName(Path);
    // O_NONBLOCK lets Read return EAGAIN rather than block the event loop; O_CLOEXEC keeps the
    // descriptor, and with it the grab, out of child processes.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before building strings, which may change it.
        const int error = errno;
        Failure = {QStringLiteral("cannot open %1: %2").arg(Path, ErrnoText(error)), MayChange(error)};
        return nullptr;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        Failure = {QStringLiteral("cannot examine %1: %2").arg(Path, ErrnoText(errno)), false};
        ::close(fd);
        return nullptr;
    }
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))
        return std::unique_ptr<TInputSource>(
            new TInputSource(fd, TKind::Recording, QStringLiteral("recording")));
    if (!S_ISCHR(info.st_mode)) {
        Failure = {QStringLiteral("%1 is neither an input device nor a file of input events").arg(Path),
                   false};
        ::close(fd);
        return nullptr;
    }

    QString name;
    if (!CheckKeyboard(fd, Path, name, Failure)) {
        ::close(fd);
        return nullptr;
    }
    // EVIOCGRAB with 1 makes this descriptor the device's sole reader until it is closed; EBUSY
    // means another descriptor holds the grab already.
    if (::ioctl(fd, EVIOCGRAB, 1) != 0) {
        const int error = errno;
        Failure = {error == EBUSY ? QStringLiteral("%1 is grabbed by another program").arg(Path)
                                  : QStringLiteral("cannot grab %1: %2").arg(Path, ErrnoText(error)),
                   false};
        ::close(fd);
        return nullptr;
    }
    // Times that a change of the wall clock cannot disturb; a kernel that
    // cannot keeps its default, which serves as well between two keys.
    int clock = CLOCK_MONOTONIC;
    ::ioctl(fd, EVIOCSCLOCKID, &clock);
    return std::unique_ptr<TInputSource>(new TInputSource(fd, TKind::Device, name));
}

TInputSource::~TInputSource()
{
    // Closing releases the grab.
    ::close(m_fd);
}

TInputSource::TReadStatus TInputSource::Read(std::vector<input_event> &Events, QString &Reason)
{
    constexpr qsizetype RecordSize = sizeof(input_event);
    // At most 64 records per call; anything left stays readable, so the notifier fires again.
    std::array<char, 64 * sizeof(input_event)> buffer{};
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    if (got < 0) {
        const int error = errno;
        // Nothing ready yet or a signal cut the read short: both are More, and the caller waits
        // for the next notification.
        if (error == EAGAIN || error == EINTR)
            return TReadStatus::More;
        Reason = ErrnoText(error);
        // A device read error is Gone, so the bridge waits for the device again; for a recording
        // it is simply the end.
        return m_kind == TKind::Device ? TReadStatus::Gone : TReadStatus::Ended;
    }
    if (got == 0) {
        Reason = m_kind == TKind::Device ? QStringLiteral("the device ended") : QStringLiteral("end of file");
        return m_kind == TKind::Device ? TReadStatus::Gone : TReadStatus::Ended;
    }
    // Whole records are taken and the rest kept: with 24-byte records, 50 bytes yield two records
    // and keep 2 bytes, which a later read of 22 bytes completes into a third.
    m_partial.append(buffer.data(), got);
    const qsizetype whole = m_partial.size() / RecordSize;
    for (qsizetype i = 0; i < whole; ++i) {
        input_event event;
        std::memcpy(&event, m_partial.constData() + i * RecordSize, RecordSize);
        Events.push_back(event);
    }
    m_partial.remove(0, whole * RecordSize);
    return TReadStatus::More;
}
