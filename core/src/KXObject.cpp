/*
 * Lets an interface object answer to its own id and no other, and gives the marshaling interfaces
 * their reference counts.
 */
#include "KXObject.h"

bool KXObjectI::IsKindOf(int id) const {
    return !QueryInterface(id).IsNull();
}

KXSmartPtr<KXObjectI> KXObjectI::QueryInterface(int id) const {
    if (id != GetIUID()) {
        return {};
    }
    // The cast lets a const object hand out a counted, non-const reference to itself.
    return KXSmartPtr<KXObjectI>(const_cast<KXObjectI*>(this));
}

uint32_t KXMarshalerI::AddRef() const {
    return ++count_;
}

uint32_t KXMarshalerI::Release() const {
    return KXReleaseCounted(count_, this);
}

uint32_t KXMarshalByValueI::AddRef() const {
    return ++count_;
}

uint32_t KXMarshalByValueI::Release() const {
    return KXReleaseCounted(count_, this);
}
