#include "unitCryptoLibrary.h"

#include "Exceptions.h"

#include <cstring>
#include <gcrypt.h>
#include <mutex>

void InitialiseCryptoLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Another part of the process (a plug-in, a Qt back end) may have set
        // the library up already; initialising it twice is not allowed.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return;
        if (!gcry_check_version(GCRYPT_VERSION))
            throw Exception(
                QStringLiteral("The installed libgcrypt %1 is older than the %2 this program was "
                               "built with")
                    .arg(QString::fromLatin1(gcry_check_version(nullptr)), QStringLiteral(GCRYPT_VERSION)));
        // Secure memory needs mlock rights we do not have; key material is
        // wiped explicitly instead and cipher handles wipe themselves on close.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

void WipeBytes(void *bytes, unsigned long count) noexcept
{
    explicit_bzero(bytes, count);
}
