/*
 * Implements a registry-key handle over a hive file. A read-only open shares one key's map inside
 * a parsed, indexed hive. A writable open reads the file, checks or creates the key under a locked
 * update, then copies that key's values. Every read looks in m_values, the snapshot taken at open
 * or after this handle's last write. Every write goes through RegistryHiveFile::Update with a
 * callback that returns false to leave the file untouched, then refreshes m_values from the
 * returned document. requireOpen and requireWritable gate every value call, and CloseKey undoes an
 * open.
 */
#include "RegistryStore.h"

#include "RegistryHiveFile.h"

TRegistryStore::TRegistryStore(RegistryRoot root) : m_root(root), m_hivePath(RegistryHiveFile::PathOf(root))
{}

bool TRegistryStore::OpenKeyReadOnly(const QString &keyPath)
{
    // Closing first means a failed open leaves the handle closed rather than still showing the
    // previous key.
    CloseKey();
    QString key;
    if (!RegKeyPath::Normalise(keyPath, key))
        return false;
    RegistryHiveFile::ReadStatus status;
    // The status is not examined here: any outcome that yields no index, or no map for the key,
    // makes the open return false.
    const auto index = RegistryHiveFile::ReadIndexed(m_hivePath, m_root, status);
    const RegValueMap *values = index ? index->Values(key) : nullptr;
    if (!values)
        return false;
    m_keyPath = key;
    // Aliasing constructor: m_values points at the key's map inside the index while keeping the
    // whole index alive, so the map outlives this call without a copy.
    m_values = std::shared_ptr<const RegValueMap>(index, values);
    m_open = true;
    return true;
}

bool TRegistryStore::OpenKey(const QString &keyPath, bool canCreate)
{
    CloseKey();
    QString key;
    if (!RegKeyPath::Normalise(keyPath, key) || !RegistryHiveFile::CanWrite(m_hivePath))
        return false;
    QByteArray bytes;
    const RegistryHiveFile::ReadStatus status = RegistryHiveFile::Read(m_hivePath, bytes);
    // Any status other than Ok or AccessDenied starts from an empty document of this root, so a
    // key can be created in a hive file that is not there yet.
    if (status == RegistryHiveFile::ReadStatus::AccessDenied)
        return false;
    TRegHiveDocument document = status == RegistryHiveFile::ReadStatus::Ok
                                    ? TRegHiveDocument::Parse(m_root, bytes)
                                    : TRegHiveDocument(m_root);
    if (!document.KeyExists(key)) {
        if (!canCreate)
            return false;
        // The key is checked again under the update's lock, because another handle may have
        // created it since the unlocked read; returning false then leaves the file as it is.
        document = RegistryHiveFile::Update(m_hivePath, m_root, [&key](TRegHiveDocument &current) {
            if (current.KeyExists(key))
                return false;
            current.CreateKey(key);
            return true;
        });
    }
    m_keyPath = key;
    // A writable key holds its own copy, since each write replaces m_values.
    m_values = std::make_shared<const RegValueMap>(document.Values(key));
    m_open = true;
    m_writable = true;
    return true;
}

void TRegistryStore::CloseKey()
{
    m_open = false;
    m_writable = false;
    m_keyPath.clear();
    m_values.reset();
}

QString TRegistryStore::CurrentKeyName() const
{
    const QString root = RegistryRootName(m_root);
    // With root name "HKEY_LOCAL_MACHINE" and key path "SOFTWARE\X" this gives
    // "HKEY_LOCAL_MACHINE\SOFTWARE\X"; an empty key path gives the root name alone.
    return m_keyPath.isEmpty() ? root : root + QLatin1Char('\\') + m_keyPath;
}

QString TRegistryStore::displayName(const QString &name) const
{
    return name.isEmpty() ? QStringLiteral("(Default)") : name;
}

void TRegistryStore::requireOpen() const
{
    if (!m_open)
        throw ERegistryException(QStringLiteral("No key of the configuration store is open"));
}

void TRegistryStore::requireWritable() const
{
    requireOpen();
    if (!m_writable)
        throw ERegistryException(QStringLiteral("The key %1 is open for reading only").arg(CurrentKeyName()));
}

bool TRegistryStore::ValueExists(const QString &name) const
{
    requireOpen();
    return m_values->find(name) != m_values->end();
}

std::optional<TRegValue> TRegistryStore::ReadValue(const QString &name) const
{
    requireOpen();
    const auto found = m_values->find(name);
    if (found == m_values->end())
        return std::nullopt;
    return found->second;
}

QString TRegistryStore::ReadString(const QString &name) const
{
    const std::optional<TRegValue> value = ReadValue(name);
    if (!value)
        return QString();
    // Unlike ReadAsText, a REG_DWORD or binary value is rejected here rather than converted.
    if (!value->IsString())
        throw ERegistryException(QStringLiteral("Invalid data type for '%1' in %2: %3 where text is expected")
                                     .arg(displayName(name), CurrentKeyName(), RegType::Name(value->Type)));
    return value->StringText();
}

int32_t TRegistryStore::ReadInteger(const QString &name) const
{
    const std::optional<TRegValue> value = ReadValue(name);
    if (!value)
        throw ERegistryException(
            QStringLiteral("The value '%1' does not exist in %2").arg(displayName(name), CurrentKeyName()));
    if (!value->IsDWord()) {
        // A REG_DWORD that IsDWord rejects is named with its byte count, for example "REG_DWORD of
        // 2 bytes", so the message tells it apart from a wrong type.
        const QString found = value->Type == RegType::DWord
                                  ? QStringLiteral("REG_DWORD of %1 bytes").arg(value->Data.size())
                                  : RegType::Name(value->Type);
        throw ERegistryException(
            QStringLiteral("Invalid data type for '%1' in %2: %3 where REG_DWORD is expected")
                .arg(displayName(name), CurrentKeyName(), found));
    }
    // The stored unsigned number is reinterpreted, so 0xFFFFFFFF reads as -1.
    return static_cast<int32_t>(value->DWordNumber());
}

bool TRegistryStore::ReadBool(const QString &name) const
{
    return ReadInteger(name) != 0;
}

QString TRegistryStore::ReadAsText(const QString &name) const
{
    const std::optional<TRegValue> value = ReadValue(name);
    if (!value)
        return QString();
    if (value->IsString())
        return value->StringText();
    if (value->IsDWord())
        return QString::number(static_cast<int32_t>(value->DWordNumber()));
    // For example, the bytes 0x0a 0xff read as "0AFF".
    return QString::fromLatin1(value->Data.toHex().toUpper());
}

void TRegistryStore::WriteBool(const QString &name, bool value)
{
    WriteValue(name, TRegValue::FromDWord(value ? 1 : 0));
}

void TRegistryStore::WriteInteger(const QString &name, int32_t value)
{
    // The reverse of ReadInteger's cast: -1 is stored as 0xFFFFFFFF and reads back as -1.
    WriteValue(name, TRegValue::FromDWord(static_cast<uint32_t>(value)));
}

void TRegistryStore::WriteString(const QString &name, const QString &value)
{
    WriteValue(name, TRegValue::FromString(value));
}

void TRegistryStore::WriteValue(const QString &name, const TRegValue &value)
{
    requireWritable();
    const TRegHiveDocument document =
        RegistryHiveFile::Update(m_hivePath, m_root, [this, &name, &value](TRegHiveDocument &current) {
            // Comparing against the value stored under the lock lets an unchanged write return
            // false, so Update leaves the file alone.
            const RegValueMap values = current.Values(m_keyPath);
            const auto found = values.find(name);
            if (found != values.end() && found->second == value)
                return false;
            current.SetValue(m_keyPath, name, value);
            return true;
        });
    // m_values is refreshed from the document Update returned, so later reads through this handle
    // see the value just written.
    m_values = std::make_shared<const RegValueMap>(document.Values(m_keyPath));
}

bool TRegistryStore::DeleteValue(const QString &name)
{
    requireWritable();
    bool removed = false;
    const TRegHiveDocument document =
        RegistryHiveFile::Update(m_hivePath, m_root, [this, &name, &removed](TRegHiveDocument &current) {
            // removed is captured by reference to carry the callback's result out; when no such
            // value exists it is false and the file is not rewritten.
            removed = current.DeleteValue(m_keyPath, name);
            return removed;
        });
    m_values = std::make_shared<const RegValueMap>(document.Values(m_keyPath));
    return removed;
}
