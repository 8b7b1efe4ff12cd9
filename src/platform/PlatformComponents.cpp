#include "PlatformComponents.h"

#include "ComClassRegistry.h"
#include "LoggingComponents.h"
#include "unitKSOLogging.h"

void RegisterPlatformComponents()
{
    RegisterComClass(LoggingComponentProgID, [] { return std::make_shared<TKSOLogging>(); });
}
