#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>

// The two roots of the configuration store.
enum class RegistryRoot
{
    LocalMachine,
    CurrentUser
};

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
QString RegistryRootName(RegistryRoot root);

// Every error of the configuration store: wrong value types, unreadable or
// unwritable hive files, names that cannot be stored.
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

// Value types, numbered as the registry numbers them (hex(N) in a hive file).
namespace RegType {
constexpr uint32_t None = 0;
constexpr uint32_t String = 1;       // REG_SZ
constexpr uint32_t ExpandString = 2; // REG_EXPAND_SZ
constexpr uint32_t Binary = 3;       // REG_BINARY
constexpr uint32_t DWord = 4;        // REG_DWORD, little-endian
constexpr uint32_t MultiString = 7;  // REG_MULTI_SZ
constexpr uint32_t QWord = 11;       // REG_QWORD

// "REG_SZ", "REG_DWORD", ... or "type N" for a number without a name.
QString Name(uint32_t type);
} // namespace RegType

// One stored value: its type and its raw data, as the registry keeps them
// (strings as UTF-16LE with a terminating NUL, numbers little-endian).
struct TRegValue
{
    uint32_t Type = RegType::None;
    QByteArray Data;

    static TRegValue FromString(const QString &text);
    static TRegValue FromDWord(uint32_t number);

    bool IsString() const { return Type == RegType::String || Type == RegType::ExpandString; }
    bool IsDWord() const { return Type == RegType::DWord && Data.size() == 4; }
    // The text of a string value, up to its first NUL.
    QString StringText() const;
    uint32_t DWordNumber() const;

    friend bool operator==(const TRegValue &a, const TRegValue &b)
    {
        return a.Type == b.Type && a.Data == b.Data;
    }
};

// A key path without root: components joined by backslashes, no leading or
// trailing backslash ("SOFTWARE\Brindlecor\TallivexClient"). Empty for the
// root itself.
namespace RegKeyPath {
// Accepts a leading backslash (the path starts at the root) or none (the
// same key). Returns false for a path with an empty component.
bool Normalise(const QString &path, QString &normalised);
bool Equal(const QString &a, const QString &b);
// Whether `path` is `key` or lies below it.
bool IsAtOrBelow(const QString &path, const QString &key);
} // namespace RegKeyPath

// The values of one key by name; names compare without regard to letter case.
struct RegNameLess
{
    bool operator()(const QString &a, const QString &b) const
    {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }
};
using RegValueMap = std::map<QString, TRegValue, RegNameLess>;

// What a reader needs of a hive: which keys exist and their values, looked up
// by key path without regard to letter case in one step.
class TRegHiveIndex
{
public:
    bool KeyExists(const QString &keyPath) const { return m_keys.contains(Fold(keyPath)); }
    // Null when the key does not exist.
    const RegValueMap *Values(const QString &keyPath) const
    {
        const auto found = m_keys.constFind(Fold(keyPath));
        return found == m_keys.cend() ? nullptr : &found.value();
    }

private:
    friend class TRegHiveDocument;
    static QString Fold(const QString &keyPath)
    {
        // Key paths are nearly always ASCII: fold those without the Unicode tables.
        QString folded(keyPath.size(), Qt::Uninitialized);
        QChar *out = folded.data();
        for (const QChar c : keyPath) {
            if (c.unicode() >= 0x80)
                return keyPath.toCaseFolded();
            *out++ = c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 0x20) : c;
        }
        return folded;
    }

    // Every key a section names and every key above it; values by key.
    QHash<QString, RegValueMap> m_keys;
};

// One hive file in the .reg export syntax, line by line. Reading never fails:
// a line that does not parse is kept as it is and means nothing, and the
// values under a section header that does not parse (or names the other root)
// belong to no key. Editing touches only the lines of the value edited, so
// comments and lines this program does not understand survive a write.
class TRegHiveDocument
{
public:
    // An empty document: no keys.
    explicit TRegHiveDocument(RegistryRoot root);

    // Accepts UTF-8 with or without BOM, UTF-16LE and UTF-16BE with BOM;
    // bytes that are not UTF-8 are read as Windows-1252.
    static TRegHiveDocument Parse(RegistryRoot root, const QByteArray &fileBytes);
    static QString DecodeFileBytes(const QByteArray &fileBytes);
    // UTF-8 without BOM, with the line ends the file had.
    QByteArray ToFileBytes() const;

    // A key exists when a section names it or a key below it.
    bool KeyExists(const QString &keyPath) const;
    // The key's values; a name given twice keeps its last value.
    RegValueMap Values(const QString &keyPath) const;
    // Every key and its values, for readers that look up more than once.
    TRegHiveIndex Index() const;

    // A line that holds something yet gives no key and no value, so that
    // reading passes over it: what a typing mistake in the file looks like.
    struct TIgnoredLine
    {
        qsizetype Number = 0; // counting from 1
        QString Text;
        QString Reason;
    };
    // Blank lines, comments and the header line are not listed.
    QList<TIgnoredLine> IgnoredLines() const;

    // Adds a section for the key unless the key exists.
    void CreateKey(const QString &keyPath);
    // Replaces the last line of the value in place (dropping earlier ones) or
    // adds it to the key's last section, creating the section when needed.
    // Raises ERegistryException for a name that cannot be written.
    void SetValue(const QString &keyPath, const QString &name, const TRegValue &value);
    // Removes every line of the value; false when there was none.
    bool DeleteValue(const QString &keyPath, const QString &name);

    // The lines a value is written as (more than one for long hex data).
    static QStringList FormatValue(const QString &name, const TRegValue &value);
    static QString FormatSection(RegistryRoot root, const QString &keyPath);

private:
    enum class Kind
    {
        Other,
        Header,
        Section,
        Value
    };
    struct Entry
    {
        QStringList lines; // the physical lines, without line ends
        Kind kind = Kind::Other;
        bool valid = false;   // a section of this hive's root, or a value that parsed
        QString keyPath;      // sections
        QString name;         // values
        TRegValue value;      // values
        qsizetype owner = -1; // values: index of their section entry, -1 when none
    };

    void addPhysicalLines(const QStringList &lines);
    void relink();
    bool belongsTo(const Entry &entry, const QString &keyPath) const;
    qsizetype lastSectionOf(const QString &keyPath) const;
    qsizetype appendSection(const QString &keyPath);
    void ensureHeader();

    RegistryRoot m_root;
    QList<Entry> m_entries;
    QString m_lineEnd = QStringLiteral("\n");
};
