/*
 * Registers under StatusDisplayProgID a factory that returns a new TStatusDisplay on each call.
 */
#include "AppComponents.h"

#include "ComClassRegistry.h"
#include "LoggingComponents.h"
#include "unitStatusDisplay.h"

void RegisterAppComponents()
{
    RegisterComClass(StatusDisplayProgID, [] { return std::make_shared<TStatusDisplay>(); });
}
