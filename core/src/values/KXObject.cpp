/*
 * Answers interface queries by comparing ids, with IsKindOf relying entirely on QueryInterface.
 */
#include "KXObject.h"

bool KXObjectI::IsKindOf(int id) const {
    return !QueryInterface(id).IsNull();
}

KXSmartPtr<KXObjectI> KXObjectI::QueryInterface(int id) const {
    if (id != GetIUID()) {
        return {};
    }
    return KXSmartPtr<KXObjectI>(const_cast<KXObjectI*>(this));
}
