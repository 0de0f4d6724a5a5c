#include "model/ORVConnection.h"

#include "model/ORVClass.h"

ORVConnection::ORVConnection(ORVAdapter& adapter, const KXString& name) : name_(name), adapter_(&adapter) {}

ORVConnection::~ORVConnection() = default;

uint32_t ORVConnection::Release() const {
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

bool ORVConnection::vIsReadable() const {
    return adapter_->vIsReadable();
}
bool ORVConnection::vIsWritable() const {
    return adapter_->vIsWritable();
}
bool ORVConnection::vHasDeltaSupport() const {
    return adapter_->vHasDeltaSupport();
}

ORVClass* ORVConnection::GetClassP(const KXString& name, bool make) const {
    if (const auto found = classes_.find(name); found != classes_.end()) {
        return found->second.GetPtr();
    }
    if (!make) {
        return nullptr;
    }
    auto* self = const_cast<ORVConnection*>(this);
    // Held from here on, so that an invalid class is destroyed when the holder goes.
    KXSmartPtr<ORVClass> made(self->vNewClass(name));
    if (made.IsNull() || !made->IsValid()) {
        return nullptr;
    }
    self->AddClass(*made);
    return made.GetPtr();
}

void ORVConnection::AddClass(ORVClass& added) {
    classes_[added.GetName()] = KXSmartPtr<ORVClass>(&added);
}

ORVStatus ORVConnection::ClearClasses() {
    ORVStatus result;
    for (auto& [name, owned] : classes_) {
        const ORVStatus status = owned->Disconnect();
        if (!status.IsOk()) {
            result.Add(status);
        }
    }
    // Moved out first: a class released here may release others through its objects.
    auto classes = std::move(classes_);
    classes_.clear();
    classes.clear();
    return result;
}
