/*
 * Deletes through a unique_ptr, so deletion also follows a raising BeforeDestruction.
 */
#include "TObject.h"

#include <memory>

void TObject::Free(TObject *object)
{
    std::unique_ptr<TObject> owned(object);
    if (owned)
        owned->BeforeDestruction();
}
