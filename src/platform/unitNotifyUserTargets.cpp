/*
 * Finds a running program in the caller's login session by reading /proc, and picks out the
 * registered instance names that belong to one process. TakeProcessSnapshot lists the numeric
 * /proc entries in ascending ID order and gives each one an image name and a session flag.
 * FindProcessOnDesktop walks such a snapshot, supplied or taken fresh, for the first process that
 * matches. FilterInstancesByProcess works on name text alone.
 */
#include "unitNotifyUserTargets.h"

#include "unitDesktopNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <unistd.h>

namespace {

const QString ProcRoot = QStringLiteral("/proc");
// What the kernel reports for a process that belongs to no audit session.
constexpr quint64 NoAuditSession = 4294967295u;

// Reads at most 4096 bytes. A file that cannot be opened reads as empty, which the callers treat
// as having no value.
QByteArray ReadSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096);
}

// An empty or unparsable sessionid and the no-session value both give no session. When the caller
// has a session, such a process therefore counts as outside it.
std::optional<quint64> AuditSession(const QString &processDir)
{
    bool ok = false;
    const quint64 session = ReadSmallFile(processDir + QStringLiteral("/sessionid")).trimmed().toULongLong(&ok);
    if (!ok || session == NoAuditSession)
        return std::nullopt;
    return session;
}

std::optional<uid_t> RealUser(const QString &processDir)
{
    const QByteArray status = ReadSmallFile(processDir + QStringLiteral("/status"));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The Uid line holds four numbers after its tag, and the first is the real user ID:
        // "Uid:\t1000\t1000\t1000\t1000" gives 1000.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.value(0).toUInt(&ok);
        if (ok)
            return uid_t(uid);
    }
    return std::nullopt;
}

QString ImageNameOf(const QString &processDir)
{
    // An exe link that cannot be read gives an empty target, and the command name from comm then
    // stands in.
    QString target = QFile::symLinkTarget(processDir + QStringLiteral("/exe"));
    // An executable replaced while it runs reads as "<path> (deleted)".
    const QString deleted = QStringLiteral(" (deleted)");
    // "/usr/bin/usernotification (deleted)" becomes "/usr/bin/usernotification", whose file name
    // is "usernotification".
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    return QString::fromLocal8Bit(ReadSmallFile(processDir + QStringLiteral("/comm"))).trimmed();
}

QString WithoutExe(const QString &name)
{
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return name.chopped(4);
    return name;
}

} // namespace

QList<TProcessEntry> TakeProcessSnapshot()
{
    // The caller's own session is read once. When it has none, every process is judged instead by
    // comparing its real user ID with ours.
    const std::optional<quint64> ourSession = AuditSession(QStringLiteral("/proc/self"));
    const uid_t ourUser = getuid();

    QList<pid_t> ids;
    const QStringList entries = QDir(ProcRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const int id = entry.toInt(&ok);
        if (ok && id > 0)
            ids.append(pid_t(id));
    }
    // The directory listing comes sorted by name, so "10" would come before "9"; sorting the
    // parsed IDs gives the numeric order that the snapshot promises.
    std::sort(ids.begin(), ids.end());

    QList<TProcessEntry> snapshot;
    for (const pid_t id : ids) {
        const QString dir = ProcRoot + QLatin1Char('/') + QString::number(id);
        TProcessEntry process;
        process.ProcessID = id;
        process.ImageName = ImageNameOf(dir);
        if (process.ImageName.isEmpty())
            continue; // ended meanwhile
        if (ourSession)
            process.InCallersSession = AuditSession(dir) == ourSession;
        else
            process.InCallersSession = RealUser(dir) == ourUser;
        snapshot.append(process);
    }
    return snapshot;
}

bool SameImageName(const QString &A, const QString &B)
{
    return WithoutExe(A).compare(WithoutExe(B), Qt::CaseInsensitive) == 0;
}

pid_t FindProcessOnDesktop(const QString &Program, const QString &Desktop, const TProcessSnapshot &Snapshot)
{
    // The desktop is checked before any snapshot is taken, so a request for another desktop costs
    // no walk of /proc.
    const QString desktop = Desktop.isEmpty() ? GetThreadDesktopName() : Desktop;
    if (desktop.compare(GetThreadDesktopName(), Qt::CaseInsensitive) != 0)
        return 0;
    const QList<TProcessEntry> processes = Snapshot ? Snapshot() : TakeProcessSnapshot();
    for (const TProcessEntry &process : processes) {
        if (SameImageName(process.ImageName, Program) && process.InCallersSession)
            return process.ProcessID;
    }
    return 0;
}

QStringList FilterInstancesByProcess(const QString &ProcessText, const QStringList &Names)
{
    const QString separator = QStringLiteral("::");
    QStringList kept;
    for (const QString &name : Names) {
        // Names without a full stop are skipped even when they contain "::"; such names can match
        // only in the fallback below.
        if (!name.contains(QLatin1Char('.')))
            continue;
        const qsizetype colons = name.indexOf(separator);
        if (colons < 0)
            continue;
        const qsizetype start = colons + separator.size();
        // For "usernotification::1234.5678" with ProcessText "1234", start lands just after "::",
        // end lands at the full stop, and "1234" matches; this comparison is case-sensitive.
        qsizetype end = name.indexOf(QLatin1Char('.'), start);
        if (end < 0)
            end = name.size();
        const QString process = name.mid(start, end - start);
        if (!process.isEmpty() && process == ProcessText)
            kept.append(name);
    }
    // This runs only when no name matched by process: the first name equal to ProcessText,
    // regardless of case, is kept and the search stops there.
    if (kept.isEmpty()) {
        for (const QString &name : Names) {
            if (name.compare(ProcessText, Qt::CaseInsensitive) == 0) {
                kept.append(name);
                break;
            }
        }
    }
    return kept;
}
