#pragma once

#include "unitCodecBase.h"

#include <QStringList>
#include <memory>

// Name-to-class registries of the encryption, compression and hash methods.
// Names compare without regard to letter case; the first registration of a
// name stays. They are filled once by RegisterAllCodecs() at start-up and only
// read afterwards, so lookups take no lock.

class TBaseHash;
using THashClass = std::unique_ptr<TBaseHash> (*)();

void RegisterEncryption(const QString &name, TEncryptionClass cls);
void RegisterCompression(const QString &name, TCompressionClass cls);
void RegisterHash(const QString &id, THashClass cls);

// Raise Exception("Invalid ID Specified:" + name) for an unregistered name.
TEncryptionClass FindEncryption(const QString &name);
TCompressionClass FindCompression(const QString &name);
THashClass FindHash(const QString &id);

bool IsEncryptionRegistered(const QString &name);
bool IsCompressionRegistered(const QString &name);

// Replace the list's contents with the registered names in sorted order.
void ListEncryptions(QStringList &list);
void ListCompressions(QStringList &list);
void ListHashes(QStringList &list);

// Registers every encryption, compression and hash method this program ships
// and sets up libgcrypt. Static libraries drop self-registering statics, so
// the program calls this once at start-up (tools and tests too). Calling it
// again, from any thread, does nothing.
void RegisterAllCodecs();
