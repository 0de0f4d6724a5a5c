#include "KXRefCount.h"

// Out of line so that the tables of these classes live once, in the core library.
KXRefCountI::~KXRefCountI() = default;

uint32_t KXRefCount::AddRef() const {
    return ++count_;
}

uint32_t KXRefCount::Release() const {
    return KXReleaseCounted(count_, this);
}

uint32_t KXCollatorRefCount::AddRef() const {
    return ++count_;
}

uint32_t KXCollatorRefCount::Release() const {
    return KXReleaseCounted(count_, this);
}
