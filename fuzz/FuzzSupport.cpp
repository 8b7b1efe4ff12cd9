/*
 * Prints a broken promise and aborts, and registers the codecs and transport encoder once per
 * process, however many inputs the harness runs.
 */
#include "FuzzSupport.h"

#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Fuzz {

void Fail(const char *promise, const QString &detail)
{
    std::fprintf(stderr, "\nBROKEN: %s\n", promise);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(detail.left(2000)));
    std::fflush(stderr);
    std::abort();
}

void InitCodecs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterAllCodecs();
        InitTransportEncoder();
    });
}

} // namespace Fuzz
