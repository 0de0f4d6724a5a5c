/*
 * Looks up records of a component type's meta information by index, with each index checked before
 * use. Attribute and foreign key lookups go through the class lookup first, so a wrong class index
 * throws before the inner index is looked at.
 */
#include "UNTCompInstanceMetaInfo.h"

#include <stdexcept>
#include <string>

namespace {

// Answers a reference into `items`, which must outlive it. Index 3 of 3 items throws with the text
// "class index 3 of 3".
template <class T>
const T& At(const std::vector<T>& items, int32_t index, const char* what) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) {
        throw std::out_of_range(std::string(what) + " index " + std::to_string(index) + " of " +
                                std::to_string(items.size()));
    }
    return items[static_cast<size_t>(index)];
}

}  // namespace

const ORVClassInfo& TCompInstanceMetaInfo::Class(int32_t classIndex) const {
    // Stands in when there is no class list, so that every index throws instead of following a
    // null; static because At takes it by reference.
    static const std::vector<ORVClassInfo> none;
    return At(info_.ClassesInfo ? *info_.ClassesInfo : none, classIndex, "class");
}

// Answers the first match. ClassesInfo is dereferenced only inside the loop, so ClassCount must be
// 0 where it is not set.
int32_t TCompInstanceMetaInfo::IndexOfClass(const QString& name) const {
    const std::u16string wanted = name.toStdU16String();
    for (int32_t i = 0; i < ClassCount(); ++i) {
        if ((*info_.ClassesInfo)[static_cast<size_t>(i)].Name == wanted) {
            return i;
        }
    }
    return -1;
}

int32_t TCompInstanceMetaInfo::AttributeCount(int32_t classIndex) const {
    return static_cast<int32_t>(Class(classIndex).AttributesInfo.size());
}

ORVAttributeInfo TCompInstanceMetaInfo::GetAttribute(int32_t classIndex, int32_t attributeIndex) const {
    return At(Class(classIndex).AttributesInfo, attributeIndex, "attribute");
}

int32_t TCompInstanceMetaInfo::ForeignKeyCount(int32_t classIndex) const {
    return static_cast<int32_t>(Class(classIndex).ForeignKeysInfo.size());
}

ORVForeignKeyInfo TCompInstanceMetaInfo::GetForeignKey(int32_t classIndex, int32_t keyIndex) const {
    return At(Class(classIndex).ForeignKeysInfo, keyIndex, "foreign key");
}

ORVServiceInfo TCompInstanceMetaInfo::GetService(int32_t serviceIndex) const {
    return At(info_.ServicesInfo, serviceIndex, "service");
}
