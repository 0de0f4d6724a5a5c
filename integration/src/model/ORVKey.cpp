/*
 * Describes a key of a class as a list of attribute indexes, and a foreign key as such a list plus
 * the foreign class and the number of the key it refers to. The indexes are turned into attributes
 * through the owning class at each call, and the stream operators print both kinds.
 */
#include "model/ORVKey.h"

#include <ostream>

#include "model/ORVClass.h"

ORVKey::ORVKey(ORVClass& owner, const KXString& name, int32_t order, std::vector<uint32_t> attributes, bool internal)
    : owner_(&owner), name_(name), order_(order), internal_(internal), attributes_(std::move(attributes)) {}

ORVKey::~ORVKey() = default;

// The position counts within the key, the result within the class: for attributes {4, 2}, position
// 0 gives 4 and position 2 gives -1.
int32_t ORVKey::GetAttributeOrder(uint32_t i) const noexcept {
    return i < attributes_.size() ? static_cast<int32_t>(attributes_[i]) : -1;
}

ORVAttribute* ORVKey::GetAttributeP(uint32_t i) const {
    return i < attributes_.size() ? owner_->GetAttributeP(attributes_[i]) : nullptr;
}

ORVAttribute* ORVKey::GetAttributeP(const KXString& name) const {
    for (const uint32_t index : attributes_) {
        ORVAttribute* attribute = owner_->GetAttributeP(index);
        if (attribute && ORVNoCaseEqual(attribute->GetName(), name)) {
            return attribute;
        }
    }
    return nullptr;
}

ORVForeignKey::ORVForeignKey(ORVClass& owner, const KXString& name, int32_t order, std::vector<uint32_t> attributes,
                             const ORVClass& foreignClass, uint32_t foreignIndex)
    : ORVKey(owner, name, order, std::move(attributes), false),
      foreignClass_(const_cast<ORVClass*>(&foreignClass)),
      foreignIndex_(foreignIndex) {}

ORVForeignKey::~ORVForeignKey() = default;

ORVAttribute* ORVForeignKey::GetForeignAttributeP(uint32_t i) const {
    // The referenced key is looked up at each call, and a foreign class without a key of that
    // number gives nullptr.
    const ORVKey* referenced = foreignClass_->GetKeyP(foreignIndex_);
    return referenced ? referenced->GetAttributeP(i) : nullptr;
}

std::wostream& operator<<(std::wostream& stream, const ORVKey& key) {
    stream << key.GetName() << L'(';
    for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
        if (i > 0) {
            stream << L", ";
        }
        if (const ORVAttribute* attribute = key.GetAttributeP(i)) {
            stream << attribute->GetName();
        }
    }
    return stream << L')';
}

std::wostream& operator<<(std::wostream& stream, const ORVForeignKey& key) {
    // The cast picks the operator for ORVKey; without it this operator would call itself without
    // end.
    stream << static_cast<const ORVKey&>(key) << L" on " << key.GetForeignClass().GetName()
           << L" using unique index ";
    if (const ORVKey* referenced = key.GetForeignClass().GetKeyP(key.GetForeignIndex())) {
        stream << *referenced;
    }
    return stream;
}
