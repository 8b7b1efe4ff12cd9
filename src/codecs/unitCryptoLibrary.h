#pragma once

// libgcrypt must be set up once per process before its first use. Every
// cipher and hash path calls this; after the first call it costs one atomic
// check. Throws Exception when the installed library is too old.
void InitialiseCryptoLibrary();

// Overwrites key material in a way the compiler may not drop.
void WipeBytes(void *bytes, unsigned long count) noexcept;
