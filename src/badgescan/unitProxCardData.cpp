/*
 * Creates the object registered under the ProgID and casts it to ICardDataFactory.
 */
#include "unitProxCardData.h"

#include "ComClassRegistry.h"

std::shared_ptr<ICardDataFactory> CreateCardDataFactory(const QString &ProgID)
{
    return ComAs<ICardDataFactory>(CreateComObjectByProgID(ProgID));
}
