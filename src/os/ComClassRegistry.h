#pragma once

#include "ComObjects.h"

#include <QString>
#include <functional>

// The in-process class registry that stands in for creating automation
// objects by ProgID. The components the program ships are registered by
// explicit start-up calls; a site's own component may instead be a shared
// library named in the configuration store (see ComLibraryAbi.h), which takes
// precedence over a registered factory. ProgIDs compare without regard to case.

using ComClassFactory = std::function<ComObjectPtr()>;

// Registers (or replaces) the factory for a ProgID. Thread-safe.
void RegisterComClass(const QString &progId, ComClassFactory factory);
void UnregisterComClass(const QString &progId);

// Creates the object registered under the ProgID. A failure to resolve or
// create it raises EOleException with the failure's code, source and help
// context and the message "<failure text>, ProgID: \"<ProgID>\""; an unknown ProgID fails with
// CO_E_CLASSSTRING ("Invalid class string"). Errors a factory raises that are
// not OLE errors pass unchanged.
ComObjectPtr CreateComObjectByProgID(const QString &progId);
