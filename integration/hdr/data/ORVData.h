// ORVData: the typed value of attributes, keys, properties, status contexts and script arguments.
//
//   ORVData count(42), name(u"Smith"), due(KXDateTime(1718000000));
//   int32_t n = name.AsInteger(-1);             // text is read as _wtol reads it: 0 here
//   const char16_t* text = due.AsCharP();       // "2024/06/10 06:13:20" in the local zone
//
// - A type code and a payload: scalars inline (a DateTime as the core's 64-bit seconds, never
//   clamped), pointer payloads referenced (AllocType Reference: the caller's data must outlive every
//   copy) or held by a shared ownership policy (ORVPtrHandler.h). Copies share the payload; a value
//   changes only by assignment.
// - GetType answers String for a BSTR. IsNull: Undefined, Other and Null, and pointer types without
//   a pointer; a String made from a null text is the empty text, not null; a BSTR is never null.
// - An Integer holds 64 bits. AsInteger answers 32 (a value beyond them is clamped to the nearest
//   32-bit limit, as a Float or a text beyond them is), AsInteger64 the whole value.
// - Conversions take a default. Text is read as numbers by the Windows run time's rules: AsInteger as
//   _wtol (leading white space, a sign, the longest run of digits, 0 when there is none, clamped to
//   32 bits; AsInteger64 as _wtoi64, clamped to 64 bits), AsFloat as wcstod with the C locale's
//   decimal point. Dates and times are read by the
//   core's parsers; a text they reject gives the default and adds a 3091 status (with "Detail" and
//   "Stack") to the accumulated error. Types without meaning in the target give the default, or 0
//   where the type is Undefined or another code without a value.
// - AsCharP returns the payload itself for text, else a text in one of 20 buffers of the calling
//   thread, reused in turn (valid until 20 further conversions on that thread), cut at 1,023
//   characters. Another thread's conversions never touch them.
// - As(type) converts to a new value; the default of DateTime, Date and Time is their null value
//   (the null moment 0, the null date, the null time), so that an unreadable text never becomes a
//   real date.
// - == and < follow the integration model's rules, which are not symmetric: when the types differ the
//   right value is converted to the left's type. ValueList, UserType and Other values are never equal
//   nor less; two Undefined or two Null values are always equal and always less. Never order a
//   container by these operators.
// - ComputeCrc feeds the value to a CRC-64 as the net-change CRC files expect (see ComputeCrc).
// - A DateTime is an instant. The wall-clock fields of a column without a zone become the instant
//   they name in the local zone (FromLocalWallClock); fields that the zone skips (the hour its clocks
//   spring forward) name no instant, and the value carries the fields themselves: it reads as the
//   instant the zone's clocks show for them (as mktime reads them), writes back the same fields
//   (LocalWallClockSeconds), shows them as its text and feeds a CRC of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <utility>

#include "ComObject.h"
#include "KXDateEx.h"
#include "KXDateTime.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVPtrHandler.h"

class ORVCrc64;
class ORVCrc64Gather;
class ORVObject;
class ORVVector;

namespace ORV {
enum DataType : int32_t {
    Undefined = 0,
    Boolean = 1,
    Integer = 2,
    Float = 3,
    DateTime = 4,
    Duration = 5,
    String = 6,
    BSTR = 7,
    ValueList = 8,
    ORVVector = 9,
    ORVObject = 10,
    UserType = 11,
    Other = 12,
    Null = 13,
    Date = 14,
    Time = 15,
};
}  // namespace ORV

// A type code with its name.
class ORV_LIB_API ORVDatatype {
public:
    constexpr ORVDatatype(int32_t type = ORV::Undefined) noexcept : type_(type) {}
    constexpr operator ORV::DataType() const noexcept { return static_cast<ORV::DataType>(type_); }
    // "Undefined" to "Null" for codes 0 to 13; "?????" for the others, Date and Time included.
    const char16_t* GetName() const noexcept;
    static const char16_t* GetName(int32_t type) noexcept;

private:
    int32_t type_;
};

// The payload of a value: a scalar, a raw pointer with its type name, or an ownership policy.
class ORV_LIB_API ORVInternalData {
public:
    ORVInternalData() noexcept { value_.seconds = 0; }
    // Takes one reference on the policy.
    explicit ORVInternalData(ORVPtrHandler* policy) noexcept;
    ORVInternalData(const ORVInternalData& other) noexcept : value_(other.value_), typeName_(other.typeName_) {
        if (Allocated()) {
            value_.policy->AddRef();
        }
    }
    // Takes the other's payload, reference included; the other is left the scalar 0.
    ORVInternalData(ORVInternalData&& other) noexcept : value_(other.value_), typeName_(other.typeName_) {
        other.value_.seconds = 0;
        other.typeName_ = nullptr;
    }
    ORVInternalData& operator=(const ORVInternalData& other) noexcept;
    // Inline: a row's values are moved several times on their way into an object.
    ORVInternalData& operator=(ORVInternalData&& other) noexcept {
        if (this != &other) {
            Release();
            value_ = other.value_;
            typeName_ = other.typeName_;
            other.value_.seconds = 0;
            other.typeName_ = nullptr;
        }
        return *this;
    }
    ~ORVInternalData() { Release(); }

    // Held by a policy.
    bool Allocated() const noexcept { return typeName_ == kHeldByPolicy; }
    // A DateTime of wall-clock fields that name no instant (AssignWallClock).
    bool IsWallClock() const noexcept { return typeName_ == kWallClock; }
    ORVPtrHandler* GetPolicy() const noexcept { return Allocated() ? value_.policy : nullptr; }
    // The payload pointer; null for scalars.
    void* DataPointer() const noexcept;
    // The name of a raw pointer's type, or of a policy's user type; null otherwise.
    const char16_t* GetTypeName() const noexcept;

    void AssignInteger(int32_t value) noexcept {
        Clear();
        value_.seconds = value;
    }
    void AssignInteger64(int64_t value) noexcept {
        Clear();
        value_.seconds = value;
    }
    void AssignSeconds(int64_t value) noexcept {
        Clear();
        value_.seconds = value;
    }
    // Wall-clock fields as seconds from 1970-01-01 00:00:00 of the same clock.
    void AssignWallClock(int64_t wallSeconds) noexcept {
        Clear();
        value_.seconds = wallSeconds;
        typeName_ = kWallClock;
    }
    void AssignFloat(double value) noexcept {
        Clear();
        value_.real = value;
    }
    void AssignBoolean(bool value) noexcept {
        Clear();
        value_.seconds = value ? 1 : 0;
    }
    // A raw pointer kept with its type name (AllocType Reference).
    void AssignPointer(void* pointer, const char16_t* typeName) noexcept;
    // Takes one reference on the policy.
    void AssignPolicy(ORVPtrHandler* policy) noexcept;
    void Clear() noexcept {
        Release();
        value_.seconds = 0;
        typeName_ = nullptr;
    }

    bool AsBoolean() const noexcept { return value_.seconds != 0; }
    // The low 32 bits: the whole value of the 32-bit types.
    int32_t AsInteger() const noexcept { return static_cast<int32_t>(value_.seconds); }
    int64_t AsInteger64() const noexcept { return value_.seconds; }
    int64_t AsSeconds() const noexcept { return value_.seconds; }
    double AsFloat() const noexcept { return value_.real; }
    // The address of the inline scalar.
    const void* ScalarAddress() const noexcept { return &value_; }
    // Fetches the policy's counter for writing ahead of a copy: a policy made on another thread is a
    // miss on that copy otherwise.
    void PrefetchPolicy() const noexcept;

private:
    // Marks a payload held by a policy in place of a type name.
    static const char16_t kHeldByPolicy[];
    // Marks wall-clock fields in place of a type name.
    static const char16_t kWallClock[];

    void Release() noexcept {
        if (Allocated()) {
            value_.policy->Release();
        }
    }

    // Booleans and 32-bit numbers are kept in the whole 64-bit word: every scalar is written at once.
    union {
        int64_t seconds;
        double real;
        void* pointer;
        ORVPtrHandler* policy;
    } value_;
    // A raw pointer's type name, kHeldByPolicy, kWallClock, or null for other scalars.
    const char16_t* typeName_ = nullptr;
};

class ORV_LIB_API ORVData {
public:
    ORVData() noexcept = default;
    ORVData(bool value) noexcept : type_(ORV::Boolean) { payload_.AssignBoolean(value); }
    ORVData(int value) noexcept : type_(ORV::Integer) { payload_.AssignInteger(value); }
    ORVData(double value) noexcept : type_(ORV::Float) { payload_.AssignFloat(value); }
    ORVData(const KXDateTime& value) noexcept;
    ORVData(const KXDateEx& value) noexcept;
    ORVData(const KXTimeEx& value) noexcept;
    // Boolean (value not 0), Integer and DateTime (the value), Duration, ValueList, Date, Time (its low
    // 32 bits), Float (the value as a double), Null; any other type gives Undefined.
    ORVData(int64_t value, ORV::DataType type) noexcept;
    // String; a null text is the empty text.
    ORVData(const char16_t* text, ORV::AllocType alloc = ORV::Duplicate);
    // String of `length` characters, always duplicated; with TakeOwnership the caller's buffer (from
    // new[]) is freed at once. A null text or length 0 is the empty text.
    ORVData(const char16_t* text, uint32_t length, ORV::AllocType alloc);
    // String; Reference points into the string's buffer, which must then outlive the value.
    ORVData(const KXString& text, ORV::AllocType alloc = ORV::Duplicate);
    // ORVObject and ORVVector: a copy of the handle or of the vector (Duplicate), the caller's one
    // taken over (TakeOwnership: made with new) or referenced (Reference: it must outlive the value).
    ORVData(const ORVObject* object, ORV::AllocType alloc);
    ORVData(const ORVVector* vector, ORV::AllocType alloc);
    // A value of the type sharing the payload.
    ORVData(const ORVInternalData& payload, ORV::DataType type) noexcept;
    ORVData(const ORVData& other) noexcept = default;
    // The other is left Undefined. Out of line: inlined into a vector's relocation, g++ 12 takes the
    // moved-from value's release for a write out of bounds (-Wstringop-overflow).
    ORVData(ORVData&& other) noexcept;
    ORVData& operator=(const ORVData& other) noexcept = default;
    ORVData& operator=(ORVData&& other) noexcept {
        if (this != &other) {
            type_ = other.type_;
            payload_ = std::move(other.payload_);
            other.type_ = ORV::Undefined;
        }
        return *this;
    }
    ~ORVData() = default;

    // asText: a String holding a copy of the characters. Otherwise a BSTR that takes the BSTR over and
    // frees it with SysFreeString at its last copy. A null BSTR gives the empty String.
    static ORVData FromBSTR(BSTR bstr, bool asText);
    // UserType. With Reference the pointer is kept raw with the type name; with Duplicate or
    // TakeOwnership it must be a policy (ORVMakePtrHandler), which the value then holds.
    static ORVData CreateUserType(void* pointerOrPolicy, ORV::AllocType alloc, const char16_t* typeName);
    // The DateTime of wall-clock fields in the local zone, given as seconds from 1970-01-01 00:00:00 of
    // the same clock: the instant they name, or the fields themselves where the zone skips them.
    static ORVData FromLocalWallClock(int64_t wallSeconds);
    // The wall-clock fields of a DateTime in the local zone, as FromLocalWallClock takes them: those it
    // carries, else its instant's.
    int64_t LocalWallClockSeconds() const;

    ORVDatatype GetType() const noexcept { return type_ == ORV::BSTR ? ORV::String : type_; }
    // The user type name of String, ORVVector, ORVObject and UserType values when one was given, else
    // the type's name.
    const char16_t* GetTypeName() const noexcept;
    int32_t GetAllocType() const noexcept { return 0; }
    const ORVInternalData& GetInternal() const noexcept { return payload_; }
    // The payload taken out; the value is left Undefined.
    ORVInternalData TakeInternal() noexcept {
        type_ = ORV::Undefined;
        return std::move(payload_);
    }
    bool IsNull() const noexcept;
    // Scalars: the address of the inline value; pointer types: the payload; else null.
    const void* AsPointer() const noexcept;

    int32_t AsInteger(int32_t defaultValue = 0) const {
        return type_ == ORV::Integer ? Clamped32(payload_.AsInteger64()) : ConvertToInteger(defaultValue);
    }
    // As AsInteger, with the whole 64 bits of an Integer, a DateTime's seconds and a text read as _wtoi64.
    int64_t AsInteger64(int64_t defaultValue = 0) const;
    double AsFloat(double defaultValue = 0.0) const;
    bool AsBoolean() const { return AsInteger(0) != 0; }
    int32_t AsDuration(int32_t defaultValue = 0) const { return AsInteger(defaultValue); }
    KXDateTime AsDateTime(const KXDateTime& defaultValue = KXDateTime()) const;
    KXDateEx AsDate(const KXDateEx& defaultValue = KXDateEx::null) const;
    KXTimeEx AsTime(const KXTimeEx& defaultValue = KXTimeEx::null) const;
    // Null gives the default; see the table in ORVData.cpp for the others.
    const char16_t* AsCharP(const char16_t* defaultText = u"") const;
    // A String's or BSTR's characters with their length: a text may hold a NUL, where AsCharP ends.
    // Other types: AsCharP's text.
    std::u16string_view TextView() const;
    // Null gives the default, else AsCharP. With a quote, texts are put between quotes; each quote
    // inside is first preceded by the escape (0xFFFF: the quote itself, so quotes double; 0: none).
    KXString AsString(const char16_t* defaultText = u"", char16_t quote = 0, char16_t escape = 0xFFFF) const;
    // A BSTR: a copy; Null: empty; else AsCharP.
    orvcom::Bstr AsBSTR() const;
    // The object or vector held; else a shared invalid object, a shared empty valid vector.
    const ORVObject& AsObject() const noexcept;
    const ORVVector& AsVector() const noexcept;
    // A new value of the type; see the file comment for the defaults.
    ORVData As(ORV::DataType type) const;

    // Explicit, so that a comparison with a number or a text never has two meanings.
    explicit operator bool() const { return AsInteger(0) != 0; }
    explicit operator int32_t() const { return AsInteger(-1); }
    explicit operator double() const { return AsFloat(-1.0); }
    explicit operator const char16_t*() const { return AsCharP(); }
    explicit operator KXString() const { return AsString(); }
    explicit operator KXDateTime() const { return AsDateTime(); }
    explicit operator KXDateEx() const { return AsDate(); }
    explicit operator KXTimeEx() const { return AsTime(); }
    explicit operator orvcom::Bstr() const { return AsBSTR(); }
    explicit operator ORVObject() const;
    explicit operator ORVVector() const;

    bool operator==(const ORVData& right) const;
    bool operator!=(const ORVData& right) const { return !(*this == right); }
    bool operator<(const ORVData& right) const;

    void Dump(std::wostream& stream) const;
    // Feeds the low byte of the type code, then: Boolean 1 byte; Duration, ValueList, Date, Time 4
    // bytes little-endian; Integer and DateTime 4 bytes when the value fits 32 bits signed (the form CRC
    // files of 32-bit systems hold), else 8; Float the 8 IEEE bytes; String and BSTR the UTF-16LE units with the
    // terminator; the other types nothing more.
    void ComputeCrc(ORVCrc64& crc) const;
    // The same bytes added to the pieces of a row.
    void ComputeCrc(ORVCrc64Gather& feed) const;
    // The bytes of ORVData(payload, type), without making the value.
    static void ComputeCrc(const ORVInternalData& payload, ORV::DataType type, ORVCrc64Gather& feed);

private:
    // A DateTime's instant in seconds.
    int64_t InstantSeconds() const;
    static int32_t Clamped32(int64_t value) noexcept {
        return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    int32_t ConvertToInteger(int32_t defaultValue) const;
    template <class Relation>
    bool Relate(const ORVData& right, const Relation& relation) const;
    bool IsText() const noexcept { return type_ == ORV::String || type_ == ORV::BSTR; }
    const char16_t* Text() const noexcept;
    void SetText(const char16_t* text, uint32_t length, ORV::AllocType alloc);

    int32_t type_ = ORV::Undefined;
    ORVInternalData payload_;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVData& value);
