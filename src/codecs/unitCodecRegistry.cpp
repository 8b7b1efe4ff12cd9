/*
 * Keeps three name-to-class registries, for encryption, compression and hash methods, each a
 * vector of name and factory-pointer pairs sorted without regard to letter case, so that
 * registering, finding and checking a name all use a binary search. Each registry is a
 * function-local static created on first use. The New* templates give each concrete class a plain
 * factory function whose address is the stored "class". RegisterAllCodecs sets up libgcrypt and
 * then fills all three registries inside std::call_once.
 */
#include "unitCodecRegistry.h"

#include "Exceptions.h"
#include "unitCipherClasses.h"
#include "unitCryptoLibrary.h"
#include "unitHashClasses.h"
#include "unitNONECodecs.h"
#include "unitZIPCompression.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A sorted list of names, each carrying its class.
template<typename Class>
class TNameRegistry
{
public:
    // A null factory is dropped without error, so the registry never holds an entry that Find
    // would return as null.
    void Register(const QString &name, Class cls)
    {
        if (!cls)
            return;
        // Registration happens at start-up only; the lock merely keeps two
        // registering threads from corrupting the list.
        const std::lock_guard<std::mutex> guard(m_writeLock);
        // Inserting at the lower bound keeps the vector sorted, and the binary search in Find,
        // IsRegistered and LowerBound depends on that order.
        const auto at = LowerBound(name);
        if (at != m_entries.end() && Compare(at->first, name) == 0)
            return;
        m_entries.emplace(at, name, cls);
    }

    // Returns the factory pointer itself; each call through it creates a new instance, which the
    // caller owns.
    Class Find(const QString &name) const
    {
        const auto at = LowerBound(name);
        if (at == m_entries.end() || Compare(at->first, name) != 0)
            throw Exception(QStringLiteral("Invalid ID Specified:") + name);
        return at->second;
    }

    bool IsRegistered(const QString &name) const
    {
        const auto at = LowerBound(name);
        return at != m_entries.end() && Compare(at->first, name) == 0;
    }

    // The names come out in the vector's case-insensitive order, for example "BLOWFISH" before
    // "NONE" before "RIJNDAEL".
    QStringList Names() const
    {
        QStringList names;
        names.reserve(static_cast<qsizetype>(m_entries.size()));
        for (const auto &entry : m_entries)
            names.append(entry.first);
        return names;
    }

private:
    using Entry = std::pair<QString, Class>;

    // Ordering and equality both go through this one comparison, so sorting and duplicate
    // detection agree; for example "serpent" and "SERPENT" compare equal and share one entry.
    static int Compare(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive); }

    // Returns the first entry not less than name, or the end; callers still check Compare for 0
    // because this may be the next larger name.
    typename std::vector<Entry>::const_iterator LowerBound(const QString &name) const
    {
        return std::lower_bound(
            m_entries.cbegin(), m_entries.cend(), name,
            [](const Entry &entry, const QString &key) { return Compare(entry.first, key) < 0; });
    }

    // Sorted ascending by Compare, with no two names equal under it.
    std::vector<Entry> m_entries;
    // Taken only by Register; Find, IsRegistered and Names read the vector without it.
    std::mutex m_writeLock;
};

// Created on the first call, so any translation unit can register or look up names without relying
// on the order in which globals are initialised.
TNameRegistry<TEncryptionClass> &Encryptions()
{
    static TNameRegistry<TEncryptionClass> registry;
    return registry;
}

TNameRegistry<TCompressionClass> &Compressions()
{
    static TNameRegistry<TCompressionClass> registry;
    return registry;
}

TNameRegistry<THashClass> &Hashes()
{
    static TNameRegistry<THashClass> registry;
    return registry;
}

// Each instantiation is a separate function with the TEncryptionClass signature, so its address
// can be stored in the registry.
template<typename T>
std::unique_ptr<TBaseEncryption> NewEncryption()
{
    return std::make_unique<T>();
}

template<typename T>
std::unique_ptr<TBaseCompression> NewCompression()
{
    return std::make_unique<T>();
}

template<typename T>
std::unique_ptr<TBaseHash> NewHash()
{
    return std::make_unique<T>();
}

} // namespace

void RegisterEncryption(const QString &name, TEncryptionClass cls)
{
    Encryptions().Register(name, cls);
}

void RegisterCompression(const QString &name, TCompressionClass cls)
{
    Compressions().Register(name, cls);
}

void RegisterHash(const QString &id, THashClass cls)
{
    Hashes().Register(id, cls);
}

TEncryptionClass FindEncryption(const QString &name)
{
    return Encryptions().Find(name);
}

TCompressionClass FindCompression(const QString &name)
{
    return Compressions().Find(name);
}

THashClass FindHash(const QString &id)
{
    return Hashes().Find(id);
}

bool IsEncryptionRegistered(const QString &name)
{
    return Encryptions().IsRegistered(name);
}

bool IsCompressionRegistered(const QString &name)
{
    return Compressions().IsRegistered(name);
}

void ListEncryptions(QStringList &list)
{
    list = Encryptions().Names();
}

void ListCompressions(QStringList &list)
{
    list = Compressions().Names();
}

void ListHashes(QStringList &list)
{
    list = Hashes().Names();
}

void RegisterAllCodecs()
{
    static std::once_flag once;
    // If the lambda throws, for example from InitialiseCryptoLibrary, the flag stays unset, and a
    // later call runs the whole registration again.
    std::call_once(once, [] {
        // libgcrypt is set up before any method is registered, so a library that is too old fails
        // here rather than on first use.
        InitialiseCryptoLibrary();

        RegisterCompression(QStringLiteral("NONE"), &NewCompression<TNONECompression>);
        RegisterCompression(QStringLiteral("VCLZIP"), &NewCompression<TZIPCompression>);

        RegisterEncryption(QStringLiteral("NONE"), &NewEncryption<TNONEEncryption>);
        RegisterEncryption(QStringLiteral("RIJNDAEL"), &NewEncryption<TRijndaelEncryption>);
        RegisterEncryption(QStringLiteral("RIJNDAEL128"), &NewEncryption<TRijndael128Encryption>);
        RegisterEncryption(QStringLiteral("RIJNDAEL256"), &NewEncryption<TRijndael256Encryption>);
        RegisterEncryption(QStringLiteral("BLOWFISH"), &NewEncryption<TBlowfishEncryption>);
        RegisterEncryption(QStringLiteral("BLOWFISH256"), &NewEncryption<TBlowFish256Encryption>);
        RegisterEncryption(QStringLiteral("TWOFISH"), &NewEncryption<TTwoFishEncryption>);
        RegisterEncryption(QStringLiteral("SERPENT"), &NewEncryption<TSerpentEncryption>);

        // Hash methods are keyed by their HashID text, not by the names Name() returns.
        RegisterHash(TMD5Hash::HashID(), &NewHash<TMD5Hash>);
        RegisterHash(TWhirlpoolHash::HashID(), &NewHash<TWhirlpoolHash>);
    });
}
