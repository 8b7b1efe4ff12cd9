#pragma once

#include "RegHiveDocument.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// Where the two hive files live and how they are read and replaced.
namespace RegistryHiveFile {

// HKEY_LOCAL_MACHINE: /etc/brindlecor/machine.reg; HKEY_CURRENT_USER:
// $XDG_CONFIG_HOME/brindlecor/user.reg (default ~/.config). With
// TALLIVEX_CONFIG_DIR set, both live in that folder as machine.reg and
// user.reg. Looked up on every call, so a changed environment takes effect.
QString PathOf(RegistryRoot root);

// A hive larger than this is not a configuration file; reading refuses it.
constexpr qint64 MaximumSize = 16 * 1024 * 1024;

enum class ReadStatus
{
    Ok,
    Missing,
    AccessDenied
};

// Missing: no such file (a missing key for every reader). AccessDenied: the
// file may not be read, which a reader treats like a key it may not open.
// Any other failure (not a regular file, too large, I/O error) raises
// ERegistryException.
ReadStatus Read(const QString &path, QByteArray &bytes);

// Opens the hive and gives its keys and values (null unless the status is
// Ok). The file is opened on every call, so every change is seen; parsing is
// skipped when the open file is the very one parsed last time (same device,
// inode, size, modification and change times) and it had not been touched
// for a while before that parse, so a write within the file system's
// timestamp granularity can never be missed.
std::shared_ptr<const TRegHiveIndex> ReadIndexed(const QString &path, RegistryRoot root, ReadStatus &status);

// While one lives on a thread, that thread's reads see each hive as it stood
// at its first read in the scope: one look at the file for all of them
// instead of one per value. A command of the command client holds one, so
// that the ten or so settings it reads cost one file look-up, and all of
// them come from the same version of the file. Scopes nest; a write on the
// thread ends the snapshot of that hive. Created and destroyed on one thread.
class TReadSnapshot
{
public:
    TReadSnapshot();
    ~TReadSnapshot();
    TReadSnapshot(const TReadSnapshot &) = delete;
    TReadSnapshot &operator=(const TReadSnapshot &) = delete;

    // The next read of each hive looks at the file again (a work that
    // retries for a while sees an edit made meanwhile).
    void Refresh();

private:
    bool m_outermost;
};

// Whether this process may replace the hive: the folder (or, when it does
// not exist yet, the nearest existing parent) is writable.
bool CanWrite(const QString &path);

// The one write path. Under an exclusive lock on "<hive>.lock" it reads and
// parses the hive anew, runs edit, and, when edit returns true, writes the
// result to a temporary file in the same folder, syncs it and renames it over
// the hive; so concurrent writers never lose each other's values and readers
// see either the old or the new file. Creates the folder when needed. Returns
// the document as it stands afterwards. Raises ERegistryException on failure.
TRegHiveDocument Update(const QString &path, RegistryRoot root,
                        const std::function<bool(TRegHiveDocument &)> &edit);

} // namespace RegistryHiveFile
