// ORVProperty and ORVParameter: the named settings of adapters, connections, classes, deltas and
// services, and the named arguments of services. Both live in ORVCollection (ORVCollection.h).
//
//   ORVProperty timeout(u"Timeout", ORVData(30), ORVProperty::Read | ORVProperty::Write, u"Time-out");
//   ORVStatus status = timeout.Set(ORVData(u"45"));        // stored as the Integer 45
//
// ORVProperty::Set, in this order:
// - without the Write flag: error 3053 (the property's name as argument), the value unchanged;
// - with the Required flag, a null value or an empty text: error -1 "<text of 3065>: <name>";
// - with the Restrictive flag and a choice list, a value whose text matches no choice (without regard
//   to case): error -1 with the text of 3053 filled in with the name;
// - with the Mutable flag the value is stored as given; else it is converted to the type of the
//   current value (a BSTR counts as a String). A current value that is Undefined or Null takes the
//   value as given, so that nothing is dropped.
// Secure values are never written out in clear: ValueText shows "****"; Value still answers the value
// to the code that connects.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "status/ORVStatus.h"

class ORV_LIB_API ORVProperty {
public:
    enum Flags : uint32_t {
        Read = 1,
        Write = 2,
        Optional = 4,
        Required = 8,
        Secure = 16,
        Mutable = 32,
        Dynamic = 64,
        Restrictive = 128,
    };

    ORVProperty() = default;
    ORVProperty(const KXString& name, const ORVData& value, uint32_t flags, const KXString& caption = KXString());

    const KXString& Name() const noexcept { return name_; }
    const KXString& Caption() const noexcept { return caption_; }
    // Undefined unless the Read flag is set.
    ORVData Value() const { return IsReadable() ? value_ : ORVData(); }
    // The value's text, "****" for a Secure property.
    KXString ValueText() const;

    bool IsReadable() const noexcept { return flags_ & Read; }
    bool IsWritable() const noexcept { return flags_ & Write; }
    bool IsOptional() const noexcept { return flags_ & Optional; }
    bool IsMandatory() const noexcept { return !IsOptional(); }
    bool IsRequired() const noexcept { return flags_ & Required; }
    bool NullAllowed() const noexcept { return !IsRequired(); }
    bool IsSecure() const noexcept { return flags_ & Secure; }
    bool IsMutable() const noexcept { return flags_ & Mutable; }
    bool IsDynamic() const noexcept { return flags_ & Dynamic; }
    bool IsRestrictive() const noexcept { return flags_ & Restrictive; }
    uint32_t GetType() const noexcept { return flags_; }
    void SetType(uint32_t flags) noexcept { flags_ = flags; }

    const std::vector<KXString>& GetChoice() const noexcept { return choices_; }
    void SetChoice(const std::vector<KXString>& choices) { choices_ = choices; }
    bool HasChoice() const noexcept { return !choices_.empty(); }

    ORVStatus Set(const ORVData& value);

    // What lookups of an absent name answer: "_INVALID_PROPERTY", Undefined, flags 3.
    static const ORVProperty& gInvalidElement();

private:
    KXString name_;
    KXString caption_;
    ORVData value_;
    uint32_t flags_ = 0;
    std::vector<KXString> choices_;
};

class ORV_LIB_API ORVParameter {
public:
    // Directions; OptionalBit marks an optional parameter.
    enum Direction : int32_t { Unknown = 0, Input = 1, Output = 2, InputOutput = 3, ReturnValue = 4, OptionalBit = 8 };

    ORVParameter() = default;
    ORVParameter(const KXString& name, const ORVData& value, ORV::DataType type, int32_t direction);

    KXString Name() const { return name_; }
    int32_t GetDirection() const noexcept { return direction_; }
    ORV::DataType GetType() const noexcept { return type_; }
    ORVData Value() const { return value_; }
    // Stores the value as given, whatever its type.
    ORVStatus Set(const ORVData& value);
    // The names are equal (with regard to case).
    bool operator==(const ORVParameter& other) const { return name_ == other.name_; }

    // "in", "out", "inout", "ret" or "?" ("[in]" when optional) in 8 columns, the name in 32 and a
    // blank, the type name in 40 and a blank, then " = " and the value unless it is null; all left
    // aligned, no line feed.
    void Dump(std::wostream& stream) const;

    // What lookups of an absent name answer: "__InvalidParameter", Undefined, type 0, direction 1.
    static const ORVParameter& gInvalidElement();

private:
    KXString name_;
    int32_t direction_ = Unknown;
    ORV::DataType type_ = ORV::Undefined;
    ORVData value_;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVParameter& parameter);
