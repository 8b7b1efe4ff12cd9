#pragma once

#include <QString>
#include <memory>

// Stands in for a named kernel mutex as used to keep a program to one copy:
// an exclusive, non-blocking flock on a lock file. The holder keeps the lock
// until it lets go or the process ends (the kernel drops it when the process
// dies, however it dies). "The mutex exists" means another holder has it,
// in this process or another.
//
// Names: "Local\name" (or a name without a namespace) is per login session,
// "Global\name" is machine-wide; the namespace prefix is matched without
// regard to case, the rest is taken as it is. Lock files live in
//   Local:  $XDG_RUNTIME_DIR/brindlecor/, else /tmp/brindlecor-<uid>/ (0700);
//           $XDG_SESSION_ID, when set, is part of the file name;
//   Global: /run/lock/brindlecor/ (sticky, writable by all). If that folder
//           cannot be made, the lock raises a clear error: a private fallback
//           would not exclude other users, which is the point of Global.
//   $TALLIVEX_LOCK_DIR, when set, holds both kinds (tests use it).
// The name becomes a file name by percent-encoding every byte outside
// A-Z a-z 0-9 - . _ ~ (so distinct names never share a file); a very long
// name is replaced by its SHA-256.
class NamedMutex
{
public:
    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // Takes the mutex when no one holds it (Created() is then true), or
    // opens it without holding it when someone does. Raises Exception when
    // the lock folder or file cannot be used.
    static std::unique_ptr<NamedMutex> OpenOrCreate(const QString &Name);

    // Where the lock file of Name lives; raises as OpenOrCreate does when
    // its folder cannot be made.
    static QString LockFilePath(const QString &Name);

    bool Created() const { return m_created; }
    const QString &Path() const { return m_path; }

private:
    NamedMutex(int fd, bool created, QString path);

    int m_fd;
    bool m_created;
    QString m_path;
};
