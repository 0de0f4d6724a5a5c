#include "engine/ORVAdapter.h"

#include "model/ORVConnection.h"
#include "model/ORVView.h"

ORVAdapter::ORVAdapter(const KXString& name) : ORVRegistrationClass(name), name_(name) {}

uint32_t ORVAdapter::Release() const {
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
