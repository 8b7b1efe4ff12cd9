#include "NamedMutex.h"

#include "Exceptions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString LocalPrefix = QStringLiteral("Local\\");
const QString GlobalPrefix = QStringLiteral("Global\\");
const QByteArray GlobalFolder = QByteArrayLiteral("/run/lock/brindlecor");
constexpr qsizetype LongestEncodedName = 160;

struct ParsedName
{
    bool global = false;
    QString object;
};

ParsedName Parse(const QString &name)
{
    if (name.startsWith(GlobalPrefix, Qt::CaseInsensitive))
        return {true, name.mid(GlobalPrefix.size())};
    if (name.startsWith(LocalPrefix, Qt::CaseInsensitive))
        return {false, name.mid(LocalPrefix.size())};
    return {false, name};
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Percent-encoding is one-to-one and leaves no slash, so no name can reach
// outside the folder or share another name's file. '#' never survives the
// encoding, which keeps the hashed form apart from every encoded one.
QString SafeFileName(const QString &text)
{
    const QByteArray encoded = QUrl::toPercentEncoding(text);
    if (encoded.size() <= LongestEncodedName)
        return QString::fromLatin1(encoded);
    return QLatin1Char('#') +
           QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool IsRealDirectory(const QByteArray &path, struct stat &info)
{
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder only this user may enter, made if missing. A folder of that name
// that is not ours (someone else's, or a link) is refused.
void EnsurePrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw Exception(QStringLiteral("Cannot create the lock folder %1: %2")
                            .arg(QString::fromLocal8Bit(path), SystemError(errno)));
    struct stat info = {};
    if (!IsRealDirectory(path, info) || info.st_uid != ::getuid())
        throw Exception(QStringLiteral("The lock folder %1 is not a folder of this user")
                            .arg(QString::fromLocal8Bit(path)));
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        throw Exception(QStringLiteral("Cannot restrict the lock folder %1: %2")
                            .arg(QString::fromLocal8Bit(path), SystemError(errno)));
}

// The machine-wide folder: every user creates lock files in it, and the
// sticky bit keeps them from removing each other's.
void EnsureSharedFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 01777) == 0) {
        // mkdir honours the umask; the folder must be writable by all.
        if (::chmod(path.constData(), 01777) != 0)
            throw Exception(QStringLiteral("Cannot open the lock folder %1 to all users: %2")
                                .arg(QString::fromLocal8Bit(path), SystemError(errno)));
    } else if (errno != EEXIST) {
        throw Exception(
            QStringLiteral("Cannot create the lock folder %1 for the system-wide instance lock: %2")
                .arg(QString::fromLocal8Bit(path), SystemError(errno)));
    }
    struct stat info = {};
    if (!IsRealDirectory(path, info))
        throw Exception(
            QStringLiteral("The lock folder %1 is not a folder").arg(QString::fromLocal8Bit(path)));
}

QString LocalFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    if (runtime.startsWith('/') && IsRealDirectory(runtime, info)) {
        const QByteArray folder = runtime + "/brindlecor";
        EnsurePrivateFolder(folder);
        return QString::fromLocal8Bit(folder);
    }
    const QByteArray folder = "/tmp/brindlecor-" + QByteArray::number(::getuid());
    EnsurePrivateFolder(folder);
    return QString::fromLocal8Bit(folder);
}

QString LockFolder(bool global)
{
    const QString overridden = qEnvironmentVariable("TALLIVEX_LOCK_DIR");
    if (!overridden.isEmpty()) {
        if (!QDir().mkpath(overridden))
            throw Exception(QStringLiteral("Cannot create the lock folder %1").arg(overridden));
        return overridden;
    }
    if (global) {
        EnsureSharedFolder(GlobalFolder);
        return QString::fromLocal8Bit(GlobalFolder);
    }
    return LocalFolder();
}

QString LockFileName(const ParsedName &name)
{
    if (name.global)
        return QStringLiteral("global-") + SafeFileName(name.object) + QStringLiteral(".lock");
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    QString fileName = QStringLiteral("local-");
    if (!session.isEmpty())
        fileName += QStringLiteral("s") + SafeFileName(session) + QStringLiteral("-");
    return fileName + SafeFileName(name.object) + QStringLiteral(".lock");
}

} // namespace

NamedMutex::NamedMutex(int fd, bool created, QString path)
    : m_fd(fd), m_created(created), m_path(std::move(path))
{}

NamedMutex::~NamedMutex()
{
    if (m_created)
        ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

QString NamedMutex::LockFilePath(const QString &Name)
{
    const ParsedName name = Parse(Name);
    return LockFolder(name.global) + QLatin1Char('/') + LockFileName(name);
}

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(const QString &Name)
{
    const bool global = Parse(Name).global;
    const QString path = LockFilePath(Name);
    const QByteArray file = QFile::encodeName(path);
    // Others only need to open the file to try the lock, so reading is enough.
    const mode_t mode = global ? 0644 : 0600;

    // The descriptor is not passed on to programs this one starts: a child
    // holding it would keep the lock after this process has gone.
    int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0)
        (void)::fchmod(fd, mode);
    else if (errno == EEXIST)
        fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw Exception(QStringLiteral("Cannot open the lock file %1: %2").arg(path, SystemError(errno)));

    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EWOULDBLOCK) {
        const int error = errno;
        ::close(fd);
        throw Exception(QStringLiteral("Cannot lock the lock file %1: %2").arg(path, SystemError(error)));
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, result == 0, path));
}
