// What the main process tells a client of one component instance's connection: its classes (with
// attributes, foreign keys and the keys by which objects are written) and its services (with
// parameters). The structures are the client's and the server's alike; across the interface they
// travel as one VARIANT.
//
//   ORVMetaInfo info;                                   // filled by the server
//   orvcom::Variant wire;
//   ORVMetaInfoToVariant(info, &wire);                  // the server's out parameter
//   ORVMetaInfo received;
//   if (SUCCEEDED(ORVMetaInfoFromVariant(wire, received))) { ... }   // the client's copy
//
// The VARIANT: each structure is a one-dimensional VARIANT array (lower bound 0) of its fields in
// the order below, the counts included; an array of structures is an array of those. Texts are
// VT_BSTR, counts and enumerations VT_I4, the two booleans (Abstract, Asynchronous) and their
// fillers VT_I2 1 or 0. A missing array is VT_EMPTY, an allocated empty one an array of 0:
//
//   ORVMetaInfo          SizeClasses, ClassesInfo, SizeServices, ServicesInfo
//   ORVClassInfo         Name, Level, Type, Abstract, Filler, Access, Capability, AttributeSize,
//                        AttributesInfo, ForeignKeySize, ForeignKeysInfo, WriteKeySize, WriteKeysInfo
//   ORVAttributeInfo     Name, Type, Access, VectorClass
//   ORVForeignKeyInfo    Name, ForeignClass
//   ORVWriteKeyInfo      Title, Name, Type, ParentIndex
//   ORVServiceInfo       Name, Asynchronous, Filler, NbParameters, ParamsInfo
//   ORVServiceParamInfo  Name, Value, Type, Direction
//
// - Only the class array may be there and empty (the connection listed classes, none of them
//   shown); every other empty array travels as VT_EMPTY.
// - Reading refuses with E_INVALIDARG anything of another shape: a field of another type, a
//   structure with another number of fields, a count that differs from its array, a boolean other
//   than 0 or 1. The target is left as it was on every failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ORVServerLib.h"

struct ORVAttributeInfo {
    enum AccessBits : int32_t { cAttrRead = 1, cAttrWrite = 2 };

    std::u16string Name;
    std::u16string Type;  // the attribute's type name
    // Readable, plus writable when the attribute is not foreign.
    int32_t Access = 0;
    std::u16string VectorClass;  // empty when the attribute has none

    bool operator==(const ORVAttributeInfo&) const = default;
};

struct ORVForeignKeyInfo {
    std::u16string Name;
    std::u16string ForeignClass;

    bool operator==(const ORVForeignKeyInfo&) const = default;
};

// One node of the tree by which objects of the class are written (its keys and foreign keys).
struct ORVWriteKeyInfo {
    std::u16string Title;  // the node's text in the tree
    std::u16string Name;   // the key's or foreign key's name, or the attribute's full name
    std::u16string Type;   // an attribute's type name, else empty
    // 0 under the class itself, else 1 + the index of the parent node in the same list.
    int32_t ParentIndex = 0;

    bool operator==(const ORVWriteKeyInfo&) const = default;
};

struct ORVClassInfo {
    enum ClassType : int32_t {
        cMainClass = 1,
        cSubClass = 2,
        cAllConcreteClass = 3,
        cView = 4,
        cAllClass = 7,
        cInternalClass = 8,
        cInternalView = 16,
    };
    enum CapabilityBits : int32_t {
        cIteratorSupport = 1,
        cOrderBySupport = 2,
        cPerformantCustomIteratorSupport = 4,
        cNetChangeIteratorSupport = 8,
        cFilterSupport = 16,
        cFastCountSupport = 32,
    };

    std::u16string Name;
    int32_t Level = 0;
    int32_t Type = 0;
    bool Abstract = false;
    int32_t Access = 0;  // ORVAttributeInfo::AccessBits
    int32_t Capability = 0;
    std::vector<ORVAttributeInfo> AttributesInfo;
    std::vector<ORVForeignKeyInfo> ForeignKeysInfo;
    std::vector<ORVWriteKeyInfo> WriteKeysInfo;

    bool operator==(const ORVClassInfo&) const = default;
};

struct ORVServiceParamInfo {
    enum DirectionBits : int32_t {
        cParamUnknown = 0,
        cParamInput = 1,
        cParamOutput = 2,
        cParamInputOutput = 3,
        cParamReturnValue = 4,
        cParamOptional = 8,
    };

    std::u16string Name;
    std::u16string Value;  // the value as text, empty when there is none
    int32_t Type = 0;      // the DataTypeEnum of the library's COM interface
    int32_t Direction = 0;

    bool operator==(const ORVServiceParamInfo&) const = default;
};

struct ORVServiceInfo {
    std::u16string Name;
    bool Asynchronous = false;
    std::vector<ORVServiceParamInfo> ParamsInfo;

    bool operator==(const ORVServiceInfo&) const = default;
};

struct ORVMetaInfo {
    // None when the connection listed no class; empty when it listed only classes that are not shown.
    std::optional<std::vector<ORVClassInfo>> ClassesInfo;
    std::vector<ORVServiceInfo> ServicesInfo;

    int32_t SizeClasses() const noexcept {
        return ClassesInfo ? static_cast<int32_t>(ClassesInfo->size()) : 0;
    }
    bool operator==(const ORVMetaInfo&) const = default;
};

// The VARIANT of the structure; `out` is cleared first. E_POINTER for a null `out`, E_OUTOFMEMORY.
ORV_SERVER_PS_API HRESULT ORVMetaInfoToVariant(const ORVMetaInfo& info, VARIANT* out);
// The structure of the VARIANT; E_INVALIDARG for another shape, `info` unchanged then.
ORV_SERVER_PS_API HRESULT ORVMetaInfoFromVariant(const VARIANT& in, ORVMetaInfo& info);
