#include "unitWindowsVersion.h"

#include "RegistryStore.h"

#include <initializer_list>

namespace {

struct ReleaseTest
{
    // Every text must occur in the product name.
    std::initializer_list<const char16_t *> texts;
    const char16_t *name;
};

// The order matters: "Windows Server 2008 R2" must be "08" before " 10" or a
// later test can see it, and "Server" tests come before the desktop names.
// U+00AE is the registered sign some releases write after "Server".
constexpr ReleaseTest ReleaseTests[] = {
    {{u"Windows 2000"}, u"2K"},
    {{u"Server 2003"}, u"03"},
    {{u"Server (R) 2008"}, u"08"},
    {{u"Server 2008"}, u"08"},
    {{u"Server \u00AE 2008"}, u"08"},
    {{u"Server 2012"}, u"12"},
    {{u"Server 2016"}, u"16"},
    {{u"Server (R) 2012"}, u"12"},
    {{u"Server \u00AE 2012"}, u"12"},
    {{u"Windows XP"}, u"XP"},
    {{u"Vista"}, u"WV"},
    {{u"Windows 7"}, u"W7"},
    {{u"Windows 8"}, u"W8"},
    {{u"Windows 10"}, u"W10"},
    {{u" 10"}, u"W10"},
    {{u"Server", u"2008"}, u"08"},
    {{u"Server", u"2012"}, u"12"},
    {{u"Server", u"2016"}, u"16"},
    // Only the lower-case word: "Windows Embedded Standard" is not matched.
    {{u"embedded"}, u"W7"},
};

bool ContainsAll(const QString &productName, std::initializer_list<const char16_t *> texts)
{
    for (const char16_t *text : texts) {
        if (!productName.contains(QString::fromUtf16(text), Qt::CaseSensitive))
            return false;
    }
    return true;
}

} // namespace

QString GetWindowsProductName()
{
    try {
        TRegistryStore store(RegistryRoot::LocalMachine);
        if (!store.OpenKeyReadOnly(QStringLiteral("\\Software\\Microsoft\\Windows NT\\CurrentVersion")))
            return QString();
        return store.ReadString(QStringLiteral("ProductName"));
    } catch (...) {
        // A value of another type, or a hive that cannot be read: the release
        // is unknown, which every caller handles.
        return QString();
    }
}

QString WindowsVersionNameOf(const QString &ProductName)
{
    for (const ReleaseTest &test : ReleaseTests) {
        if (ContainsAll(ProductName, test.texts))
            return QString::fromUtf16(test.name);
    }
    return QStringLiteral("Unknown");
}

QString GetWindowsVersionName()
{
    return WindowsVersionNameOf(GetWindowsProductName());
}

bool IsWindowsXP()
{
    return GetWindowsVersionName() == QLatin1String("XP");
}
