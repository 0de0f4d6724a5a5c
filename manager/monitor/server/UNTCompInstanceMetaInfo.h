// The meta information of one component type, as the server gave it for the type's model instance:
// its classes (attributes, foreign keys, write keys) and services, read by index.
//
//   if (const TCompInstanceMetaInfo* info = server.FindOrLoadMetaInfo(typeId)) {
//       const int32_t orders = info->IndexOfClass(u"ORDERS"_s);       // -1 when absent
//       for (int32_t a = 0; orders >= 0 && a < info->AttributeCount(orders); ++a) { ... }
//   }
//
// The Get functions copy one record out. An index outside the counts throws std::out_of_range.
// IndexOfClass compares names exactly, case included.
#pragma once

#include <QString>

#include <cstdint>

#include "ORVServerMetaInfo.h"

class TCompInstanceMetaInfo {
public:
    TCompInstanceMetaInfo(int32_t compTypeId, int32_t compInstanceId, ORVMetaInfo info)
        : compTypeId_(compTypeId), compInstanceId_(compInstanceId), info_(std::move(info)) {}

    int32_t CompTypeId() const { return compTypeId_; }
    // The instance whose adapter was asked.
    int32_t CompInstanceId() const { return compInstanceId_; }
    const ORVMetaInfo& MetaInfo() const { return info_; }

    int32_t ClassCount() const { return info_.SizeClasses(); }
    ORVClassInfo GetClass(int32_t classIndex) const { return Class(classIndex); }
    int32_t IndexOfClass(const QString& name) const;
    int32_t AttributeCount(int32_t classIndex) const;
    ORVAttributeInfo GetAttribute(int32_t classIndex, int32_t attributeIndex) const;
    int32_t ForeignKeyCount(int32_t classIndex) const;
    ORVForeignKeyInfo GetForeignKey(int32_t classIndex, int32_t keyIndex) const;
    int32_t ServiceCount() const { return static_cast<int32_t>(info_.ServicesInfo.size()); }
    ORVServiceInfo GetService(int32_t serviceIndex) const;

private:
    const ORVClassInfo& Class(int32_t classIndex) const;

    int32_t compTypeId_;
    int32_t compInstanceId_;
    ORVMetaInfo info_;
};
