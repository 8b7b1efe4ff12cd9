#pragma once

#include "RegHiveDocument.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// A handle on one key of the configuration store, used the way a registry
// key is used: open, ask, read or write, close. Cheap to create; every open
// reads and parses the hive file anew, and what a key opened for reading
// shows is the hive as it stood at that moment. Each handle is used by one
// thread; any number of handles may be open at once, in this and in other
// processes.
//
// A missing hive file is a missing key; so is one this process may not read.
// Every other failure raises ERegistryException.
class TRegistryStore
{
public:
    explicit TRegistryStore(RegistryRoot root);

    RegistryRoot Root() const { return m_root; }
    QString HivePath() const { return m_hivePath; }

    // The path may start with a backslash (at the root) or not (the same key).
    // True when the key exists.
    bool OpenKeyReadOnly(const QString &keyPath);
    // For writing. False, with nothing changed, when the key does not exist
    // and canCreate is false, or when this process may not write the hive.
    // With canCreate the key is created at once.
    bool OpenKey(const QString &keyPath, bool canCreate);
    void CloseKey();
    bool IsKeyOpen() const { return m_open; }
    // "HKEY_LOCAL_MACHINE\SOFTWARE\..." of the open key.
    QString CurrentKeyName() const;

    // Value names compare without regard to letter case; an empty name is
    // the key's unnamed default value.
    bool ValueExists(const QString &name) const;
    std::optional<TRegValue> ReadValue(const QString &name) const;
    // A missing value reads as empty text. A value of a type other than
    // REG_SZ or REG_EXPAND_SZ is not converted: the read raises.
    QString ReadString(const QString &name) const;
    // The value must exist and be a REG_DWORD; otherwise the read raises.
    int32_t ReadInteger(const QString &name) const;
    // ReadInteger, then anything but 0 is true.
    bool ReadBool(const QString &name) const;
    // Any value as text: a string unchanged, a REG_DWORD as its signed
    // decimal digits, other data as upper-case hex digits, two per byte.
    // A missing value reads as empty text.
    QString ReadAsText(const QString &name) const;

    // Writes need a key opened with OpenKey. Each write is a locked
    // read-modify-write of the hive; writing a value that is already stored
    // leaves the file alone.
    void WriteBool(const QString &name, bool value);
    void WriteInteger(const QString &name, int32_t value);
    void WriteString(const QString &name, const QString &value);
    void WriteValue(const QString &name, const TRegValue &value);
    // False when there was no such value.
    bool DeleteValue(const QString &name);

private:
    void requireOpen() const;
    void requireWritable() const;
    QString displayName(const QString &name) const;

    RegistryRoot m_root;
    QString m_hivePath;
    QString m_keyPath;
    bool m_open = false;
    bool m_writable = false;
    // Shares the parsed hive's map for a key opened for reading (no copy per
    // open); a key opened for writing holds its own.
    std::shared_ptr<const RegValueMap> m_values;
};
