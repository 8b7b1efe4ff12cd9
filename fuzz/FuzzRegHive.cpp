// The configuration store's hive files (.reg export syntax): any bytes
// parse; the file written back parses to the same keys and values; setting
// and deleting a value changes that value and nothing else.

#include "FuzzSupport.h"
#include "RegHiveDocument.h"

#include <QRegularExpression>

namespace {

// The key paths the file's section headers name under the root, as written.
QStringList SectionKeys(const QString &text, RegistryRoot root)
{
    static const QRegularExpression header(QStringLiteral("^[ \\t]*\\[([^\\]\\r\\n]*)\\]"),
                                           QRegularExpression::MultilineOption);
    const QString prefix = RegistryRootName(root) + QLatin1Char('\\');
    QStringList keys{QStringLiteral("SOFTWARE\\Brindlecor\\TallivexClient\\INDY")};
    for (auto it = header.globalMatch(text); it.hasNext() && keys.size() < 64;) {
        const QString path = it.next().captured(1);
        QString normalised;
        if (path.startsWith(prefix, Qt::CaseInsensitive) &&
            RegKeyPath::Normalise(path.mid(prefix.size()), normalised))
            keys.append(normalised);
    }
    return keys;
}

QString Described(const RegValueMap &values)
{
    QStringList lines;
    for (const auto &[name, value] : values)
        lines << QStringLiteral("\"%1\" type %2: %3")
                     .arg(name)
                     .arg(value.Type)
                     .arg(QString::fromLatin1(value.Data.toHex()));
    return lines.join(QLatin1Char('\n'));
}

// Compares every key's existence and values; edited, when given, is the key
// and value name an edit touched, which are left out.
void CheckSameKeys(const TRegHiveDocument &a, const TRegHiveDocument &b, const QStringList &keys,
                   const char *promise, const std::pair<QString, QString> *edited = nullptr)
{
    for (const QString &key : keys) {
        // Setting a value creates its key, and so the keys above it.
        const bool created = edited && RegKeyPath::IsAtOrBelow(edited->first, key);
        Fuzz::Check(created || a.KeyExists(key) == b.KeyExists(key), promise, key);
        RegValueMap left = a.Values(key);
        RegValueMap right = b.Values(key);
        if (edited && RegKeyPath::Equal(key, edited->first)) {
            left.erase(edited->second);
            right.erase(edited->second);
        }
        Fuzz::Check(left == right, promise,
                    key + QStringLiteral("\nbefore:\n") + Described(left) + QStringLiteral("\nafter:\n") +
                        Described(right));
    }
}

void Exercise(RegistryRoot root, const QByteArray &bytes)
{
    // Reading never fails: what does not parse means nothing.
    const TRegHiveDocument document = TRegHiveDocument::Parse(root, bytes);
    const QString text = TRegHiveDocument::DecodeFileBytes(bytes);
    const QStringList keys = SectionKeys(text, root);
    const QByteArray written = document.ToFileBytes();
    const TRegHiveDocument reread = TRegHiveDocument::Parse(root, written);
    CheckSameKeys(document, reread, keys, "the file written back holds the same keys and values");
    Fuzz::Check(reread.ToFileBytes() == written, "writing a file read back changes nothing");
    const TRegHiveIndex index = document.Index();
    for (const QString &key : keys) {
        const RegValueMap *values = index.Values(key);
        Fuzz::Check(index.KeyExists(key) == document.KeyExists(key), "the index knows the document's keys",
                    key);
        Fuzz::Check((values ? *values : RegValueMap()) == document.Values(key), "the index holds the values",
                    key);
    }

    // Edit the last key named with a value name taken from the input.
    const QString key = keys.last();
    const QString name = text.left(12);
    const TRegValue value = TRegValue::FromString(text.right(40));
    TRegHiveDocument edited = document;
    try {
        edited.SetValue(key, name, value);
    } catch (const ERegistryException &) {
        return; // a name no hive line can hold
    }
    const TRegHiveDocument afterSet = TRegHiveDocument::Parse(root, edited.ToFileBytes());
    const RegValueMap set = afterSet.Values(key);
    const auto found = set.find(name);
    Fuzz::Check(found != set.end() && found->second == value, "a value set reads back", name);
    const std::pair<QString, QString> edit{key, name};
    CheckSameKeys(document, afterSet, keys, "setting a value changes no other value", &edit);

    Fuzz::Check(edited.DeleteValue(key, name), "a value set can be deleted");
    const TRegHiveDocument afterDelete = TRegHiveDocument::Parse(root, edited.ToFileBytes());
    Fuzz::Check(!afterDelete.Values(key).contains(name), "a deleted value is gone", name);
    CheckSameKeys(document, afterDelete, keys, "deleting a value changes no other value", &edit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = Fuzz::Bytes(data, size);
    Exercise(RegistryRoot::LocalMachine, bytes);
    Exercise(RegistryRoot::CurrentUser, bytes);
    return 0;
}
