/*
 * Resolves a ProgID to a new object in two steps. A site library named under the Classes key for
 * that ProgID wins; otherwise a factory from the process-wide table registered at start-up is
 * called. The table is one function-local static behind one mutex, keyed by the case-folded
 * ProgID, so lookups ignore case. Every failure surfaces as EOleException, and the public entry
 * point throws it again with the ProgID added to the message, keeping the code, source and help
 * data.
 */
#include "ComClassRegistry.h"

#include "ComLibraryAbi.h"
#include "RegistryStore.h"

#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <array>

namespace {

// Holds the registered factories. Register, Unregister and Find all take the same mutex, so
// threads may register and create at the same time.
class ComClassTable
{
public:
    void Register(const QString &progId, ComClassFactory factory)
    {
        QMutexLocker lock(&m_mutex);
        // Case folding makes "A.B" and "a.b" one entry; insert replaces any factory already stored
        // for it.
        m_factories.insert(progId.toCaseFolded(), std::move(factory));
    }

    void Unregister(const QString &progId)
    {
        QMutexLocker lock(&m_mutex);
        m_factories.remove(progId.toCaseFolded());
    }

    // A copy, so that the factory runs outside the lock.
    ComClassFactory Find(const QString &progId) const
    {
        QMutexLocker lock(&m_mutex);
        // value() yields an empty std::function for an unknown ProgID, which CreateUnwrapped
        // reports as an invalid class string.
        return m_factories.value(progId.toCaseFolded());
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, ComClassFactory> m_factories;
};

// Constructed on first use, so registration calls made during static start-up still find it built.
ComClassTable &Table()
{
    static ComClassTable table;
    return table;
}

constexpr int32_t REGDB_E_READREGDB_ = static_cast<int32_t>(0x80040150u);

// The library a site configured for the ProgID, or empty when it has none.
QString SiteLibraryFor(const QString &progId)
{
    // A backslash would reach into another key.
    if (progId.isEmpty() || progId.contains(QLatin1Char('\\')))
        return QString();
    try {
        // Registry errors become an OLE error so that callers only ever see EOleException; a key
        // that cannot be opened means the site configured no library.
        TRegistryStore store(RegistryRoot::LocalMachine);
        if (!store.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Classes\\") + progId))
            return QString();
        // Surrounding blanks are dropped, so a value of only spaces counts as no library.
        return store.ReadString(QStringLiteral("Library")).trimmed();
    } catch (const ERegistryException &e) {
        throw EOleException(QStringLiteral("Could not read key from registry (%1)").arg(e.Message()),
                            REGDB_E_READREGDB_);
    }
}

ComObjectPtr CreateFromLibrary(const QString &libraryPath, const QString &progId)
{
    // The library is never unloaded: objects it made may outlive any handle.
    QLibrary library(libraryPath);
    if (!library.load())
        throw EOleException(QStringLiteral("DLL for class not found (%1)").arg(library.errorString()),
                            HResult::CO_E_DLLNOTFOUND_);
    // The export is looked up by name and cast to the contract signature declared in
    // ComLibraryAbi.h.
    const auto create =
        reinterpret_cast<TallivexCreateComObjectFunc>(library.resolve(TALLIVEX_COM_FACTORY_SYMBOL));
    if (!create)
        throw EOleException(QStringLiteral("Error in the DLL (%1 does not export %2)")
                                .arg(libraryPath, QLatin1String(TALLIVEX_COM_FACTORY_SYMBOL)),
                            HResult::CO_E_ERRORINDLL_);

    // A zeroed buffer of 1024 UTF-16 units, passed with its capacity, into which the library may
    // write its description.
    std::array<char16_t, 1024> errorText{};
    IComObject *raw = nullptr;
    const int32_t result =
        create(TALLIVEX_COM_ABI_VERSION, reinterpret_cast<const char16_t *>(progId.utf16()), &raw,
               errorText.data(), static_cast<uint32_t>(errorText.size()));
    // Ownership is taken before the result is checked, so an object handed back together with a
    // failure code is still deleted when the exception leaves.
    ComObjectPtr object(raw);
    if (result < 0) {
        // Forcing the last unit to NUL bounds fromUtf16 even when the library filled the whole
        // buffer without a terminator.
        errorText.back() = u'\0';
        throw EOleException(QString::fromUtf16(errorText.data()), result);
    }
    // A success code with a null object is reported as E_NOINTERFACE.
    if (!object)
        throw EOleException(QStringLiteral("No such interface supported"), HResult::E_NOINTERFACE_);
    return object;
}

ComObjectPtr CreateUnwrapped(const QString &progId)
{
    const QString libraryPath = SiteLibraryFor(progId);
    if (!libraryPath.isEmpty())
        return CreateFromLibrary(libraryPath, progId);

    // The factory is copied out of the table, so it runs without the table's lock held.
    const ComClassFactory factory = Table().Find(progId);
    if (!factory)
        throw EOleException(QStringLiteral("Invalid class string"), HResult::CO_E_CLASSSTRING_);
    ComObjectPtr object = factory();
    if (!object)
        throw EOleException(QStringLiteral("No such interface supported"), HResult::E_NOINTERFACE_);
    return object;
}

} // namespace

void RegisterComClass(const QString &progId, ComClassFactory factory)
{
    Table().Register(progId, std::move(factory));
}

void UnregisterComClass(const QString &progId)
{
    Table().Unregister(progId);
}

ComObjectPtr CreateComObjectByProgID(const QString &progId)
{
    try {
        return CreateUnwrapped(progId);
    } catch (const EOleException &e) {
        // Only OLE errors are wrapped again; other exceptions pass unchanged. Example: "Invalid
        // class string" for ProgID X becomes "Invalid class string, ProgID: "X"", and the new
        // message is normalised once more.
        throw EOleException(QStringLiteral("%1, ProgID: \"%2\"").arg(e.Message(), progId), e.ErrorCode(),
                            e.Source(), e.HelpFile(), e.HelpContext());
    }
}
