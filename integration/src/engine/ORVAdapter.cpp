/*
 * Gives adapters their reference counting and the base answers about what they support: reading,
 * writing, batches, views and deltas are refused, while committing on errors and object CRCs are
 * granted.
 */
#include "engine/ORVAdapter.h"

ORVAdapter::ORVAdapter(const KXString& name) : name_(name) {}

ORVAdapter::~ORVAdapter() = default;

uint32_t ORVAdapter::Release() const {
    // The result of the decrement is kept in a local, because the member can no longer be read
    // once the object is deleted.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

bool ORVAdapter::vIsWritable() const {
    return false;
}
bool ORVAdapter::vIsReadable() const {
    return false;
}
bool ORVAdapter::vHasBatchSupport() const {
    return false;
}
bool ORVAdapter::vHasViewSupport() const {
    return false;
}
bool ORVAdapter::vCommitOnErrors() const {
    return true;
}
bool ORVAdapter::vHasDeltaSupport() const {
    return false;
}
bool ORVAdapter::vHasObjectCrcSupport() const {
    return true;
}

// Adapters register their connections with the registry; until then no connection is registered.
ORVConnection* ORVAdapter::GetConnectionP(const KXString& name) const {
    return gGetConnectionP(name);
}

ORVStatus ORVAdapter::Close(const KXString&) {
    return ORVErrorAt(__FILE__, __LINE__, 3030);
}

ORVConnection* ORVAdapter::gGetConnectionP(const KXString&) {
    return nullptr;
}
