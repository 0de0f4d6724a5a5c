/*
 * Holds a value as a type code and a payload, and converts, compares, prints and checksums it. The
 * payload is a scalar, a bare pointer whose target the caller keeps alive, or a counted handler
 * shared between copies; type_ decides how it may be read, so the two must change together.
 * Conversions switch on type_, and date or time text that cannot be read goes to the adapter's
 * accumulated error while the caller gets a default. Texts made from numbers, dates and objects
 * lie in a per-thread ring of buffers and must be copied to be kept.
 */
#include "data/ORVData.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <memory>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>

#include "KXDateTimeEx.h"
#include "KXException.h"
#include "KXTimeZone.h"
#include "engine/ORVAdapter.h"
#include "model/ORVClass.h"
#include "model/ORVObject.h"
#include "model/ORVVector.h"
#include "status/ORVStatus.h"
#include "util/ORVCrc64.h"
#include "util/ORVTexts.h"

// ---- Type names ----------------------------------------------------------------------------------

const char16_t* ORVDatatype::GetName() const noexcept {
    return GetName(type_);
}

// The type code is the index into the table, so the names must stay in the order of the codes. A
// code outside the table gives question marks.
const char16_t* ORVDatatype::GetName(int32_t type) noexcept {
    static constexpr const char16_t* kNames[] = {u"Undefined", u"Boolean",   u"Integer",  u"Float",   u"DateTime",
                                                 u"Duration",  u"String",    u"BSTR",     u"ValueList",
                                                 u"ORVVector", u"ORVObject", u"UserType", u"Other",   u"Null"};
    return type >= 0 && type < static_cast<int32_t>(std::size(kNames)) ? kNames[type] : u"?????";
}

// ---- Payload -------------------------------------------------------------------------------------

const char16_t ORVInternalData::kHeldByPolicy[] = u"";
const char16_t ORVInternalData::kWallClock[] = u"";

ORVInternalData::ORVInternalData(ORVPtrHandler* policy) noexcept {
    // AssignPolicy clears the old payload before it stores the new one, so the value gets a
    // defined content first.
    value_.seconds = 0;
    AssignPolicy(policy);
}

// Copies share the handler; what it holds is not duplicated. The new reference is taken before the
// old one is released, so assigning a payload to itself, or to one with the same handler, cannot
// drop the last reference in between.
ORVInternalData& ORVInternalData::operator=(const ORVInternalData& other) noexcept {
    if (other.Allocated()) {
        other.value_.policy->AddRef();
    }
    Release();
    value_ = other.value_;
    typeName_ = other.typeName_;
    return *this;
}

// A payload without a handler has a pointer only if typeName_ is set; otherwise the result is
// null, so that a scalar's bits are not taken for an address.
void* ORVInternalData::DataPointer() const noexcept {
    if (Allocated()) {
        return value_.policy->GetPointer();
    }
    return typeName_ ? value_.pointer : nullptr;
}

// Hints that the handler's memory will soon be written, as it is when its reference count changes.
// Results do not depend on it.
void ORVInternalData::PrefetchPolicy() const noexcept {
    if (Allocated()) {
        __builtin_prefetch(value_.policy, 1);
    }
}

const char16_t* ORVInternalData::GetTypeName() const noexcept {
    return Allocated() ? value_.policy->GetUserTypeName() : typeName_;
}

// Stores the bare pointer without taking ownership, so the target must outlive this payload and
// its copies. A null type name is replaced because DataPointer reads a null typeName_ as the
// absence of a pointer.
void ORVInternalData::AssignPointer(void* pointer, const char16_t* typeName) noexcept {
    Clear();
    value_.pointer = pointer;
    typeName_ = typeName ? typeName : u"";
}

// The reference is added before Clear, since the handler may be the one this payload already
// holds, perhaps with its last reference.
void ORVInternalData::AssignPolicy(ORVPtrHandler* policy) noexcept {
    if (policy) {
        policy->AddRef();
    }
    Clear();
    if (policy) {
        value_.policy = policy;
        typeName_ = kHeldByPolicy;
    } else {
        // No payload: a null pointer.
        value_.pointer = nullptr;
        typeName_ = u"";
    }
}

// ---- Text to numbers -----------------------------------------------------------------------------

namespace {

bool IsBlank(char16_t unit) noexcept {
    return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
}

// _wtol and _wtoi64: white space, a sign, the longest run of digits; 0 without digits; clamped to the
// integer's range.
template <class Integer>
Integer ReadInteger(const char16_t* text) noexcept {
    while (IsBlank(*text)) {
        ++text;
    }
    const bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+') {
        ++text;
    }
    // Counted in the magnitude of the range's low end, which is one more than its high end.
    using Magnitude = std::make_unsigned_t<Integer>;
    // For 32 bits this is 2147483648, the magnitude of the lowest value.
    constexpr Magnitude kLimit = static_cast<Magnitude>(std::numeric_limits<Integer>::max()) + 1;
    Magnitude value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        const auto digit = static_cast<Magnitude>(*text - u'0');
        // Saturates at kLimit and stays there however many digits follow. For 32 bits, 214748364
        // followed by 8 gives exactly 2147483648; followed by 9 the test compares with 214748363
        // and the value is clamped before it can overflow.
        value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
    }
    if (negative) {
        // The lowest value has no positive counterpart in Integer, so it is returned by name and
        // not by negation.
        return value == kLimit ? std::numeric_limits<Integer>::min() : static_cast<Integer>(-static_cast<Integer>(value));
    }
    return value >= kLimit ? std::numeric_limits<Integer>::max() : static_cast<Integer>(value);
}

// wcstod with the C locale's decimal point: what strtod reads of the leading ASCII characters.
double ReadFloat(const char16_t* text) {
    // Copying stops at the first character outside ASCII, which also ends the number: 1.5 followed
    // by a euro sign reads as 1.5.
    std::string ascii;
    for (; *text > 0 && *text < 0x80; ++text) {
        ascii += static_cast<char>(*text);
    }
    // Created once for the process and never freed. Passing it to strtod_l leaves the locale of
    // the program as it is, which may use a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(ascii.c_str(), nullptr, cLocale);
}

// Truncated toward zero; NaN gives 0, values outside the target's range its nearest limit.
template <class Integer>
Integer Truncate(double value) noexcept {
    // The tests must precede the cast, because casting NaN or a value out of range to an integer
    // is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) {
        return std::numeric_limits<Integer>::min();
    }
    // As a double, the highest 64-bit value rounds up to 2^63, which does not fit the integer. The
    // comparison must therefore include equality.
    if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) {
        return std::numeric_limits<Integer>::max();
    }
    return static_cast<Integer>(value);
}

// A text the core's date and time parsers reject: the failure goes to the accumulated error.
void ReportUnreadable(const KXException& exception) {
    ORVAdapter::gAddError(ORVCoreExceptionStatus(__FILE__, __LINE__, exception));
}

// A calendar date or a time of day read by the core's parser (KXDateEx, KXTimeEx).
template <class Value>
Value ReadDateOrTime(const char16_t* text, const char16_t* kind, const Value& defaultValue) {
    Value value;
    if (value.FromString(KXString(text))) {
        return value;
    }
    // The exception is built only to carry the message and is not thrown; the caller gets
    // defaultValue and can find the failure in the accumulated error.
    ReportUnreadable(KXDateException(KXString(u"Invalid ") + kind + u": " + text));
    return defaultValue;
}

// Each thread converts into its own ring of buffers, reused in turn; a returned text stays readable
// until 20 further conversions on its thread.
constexpr uint32_t kRingSize = 20;
constexpr uint32_t kBufferUnits = 1024;

char16_t* NextSlot() {
    thread_local std::unique_ptr<char16_t[]> ring;
    thread_local uint32_t next = 0;
    if (!ring) {
        // Allocated at the thread's first conversion: 20 buffers of 1024 two-byte units, 40960
        // bytes, released when the thread ends.
        ring = std::make_unique<char16_t[]>(kRingSize * kBufferUnits);
    }
    char16_t* slot = ring.get() + next * kBufferUnits;
    // After slot 19 comes slot 0 again, and the text there is overwritten.
    next = (next + 1) % kRingSize;
    return slot;
}

const char16_t* Keep(const KXString& text) {
    char16_t* slot = NextSlot();
    // Longer texts are cut to 1023 units, which leaves room for the terminator.
    const uint32_t length = std::min(text.Length(), kBufferUnits - 1);
    std::char_traits<char16_t>::copy(slot, text.c_str(), length);
    slot[length] = 0;
    return slot;
}

// Numbers written by std::to_chars, which gives printf's "%ld" and "%lf" texts in the C locale
// without parsing a format.
const char16_t* KeepAscii(const char* text, const char* end) {
    // Each byte is widened to one UTF-16 unit, which is right for ASCII only.
    char16_t* slot = NextSlot();
    const size_t length = std::min<size_t>(static_cast<size_t>(end - text), kBufferUnits - 1);
    std::copy(text, text + length, slot);
    slot[length] = 0;
    return slot;
}

template <class... Args>
const char16_t* KeepFormatted(const char16_t* format, const Args&... args) {
    // The formatted string ends with this function, so its characters are copied into the ring
    // before the pointer is returned.
    KXString text;
    text.Format(format, args...);
    return Keep(text);
}

// The CRC taking each piece as it comes, in the form of ORVCrc64Gather.
struct DirectFeed {
    // Refers to the caller's CRC, which must outlive it. Add and Crc are what FeedValue needs from
    // either kind of feed.
    ORVCrc64& crc;
    void Add(const void* bytes, size_t length) noexcept { crc.Update(bytes, length); }
    ORVCrc64& Crc() noexcept { return crc; }
};

template <class Feed>
void AddLittleEndian(Feed& feed, uint64_t value, size_t bytes) {
    // Writes the lowest byte first on any machine: 0x0102 in two bytes becomes 02 01. At most 8
    // bytes fit the buffer.
    unsigned char buffer[8];
    for (size_t i = 0; i < bytes; ++i) {
        buffer[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    feed.Add(buffer, bytes);
}

// A text value's characters; the empty text without a payload.
const char16_t* TextOf(const ORVInternalData& payload) noexcept {
    const auto* text = static_cast<const char16_t*>(payload.DataPointer());
    return text ? text : u"";
}

// The type is tested before the cast, so a payload of another type is never read as an object. The
// shared invalid object stands in for a missing one and lets callers use the reference without a
// null test.
const ORVObject& ObjectOf(const ORVInternalData& payload, int32_t type) noexcept {
    static const ORVObject invalid;
    const void* held = type == ORV::ORVObject ? payload.DataPointer() : nullptr;
    return held ? *static_cast<const ORVObject*>(held) : invalid;
}

const ORVVector& VectorOf(const ORVInternalData& payload, int32_t type) noexcept {
    static const ORVVector empty;
    const void* held = type == ORV::ORVVector ? payload.DataPointer() : nullptr;
    return held ? *static_cast<const ORVVector*>(held) : empty;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

ORVData::ORVData(const KXDateTime& value) noexcept : type_(ORV::DateTime) {
    payload_.AssignSeconds(value.GetTime_t());
}

ORVData::ORVData(const KXDateEx& value) noexcept : type_(ORV::Date) {
    payload_.AssignInteger(value.AsInt());
}

ORVData::ORVData(const KXTimeEx& value) noexcept : type_(ORV::Time) {
    payload_.AssignInteger(value.AsInt());
}

// Builds a value of the given type from one number. Null needs no payload, and a type that cannot
// be made from a number, such as ORVObject, gives an Undefined value.
ORVData::ORVData(int64_t value, ORV::DataType type) noexcept : type_(type) {
    switch (type) {
    case ORV::Boolean:
        payload_.AssignBoolean(value != 0);
        break;
    case ORV::DateTime:
        payload_.AssignSeconds(value);
        break;
    case ORV::Integer:
        payload_.AssignInteger64(value);
        break;
    case ORV::Duration:
    case ORV::ValueList:
    case ORV::Date:
    case ORV::Time:
        // These types store 32 bits, so only the low half of a larger number is kept: 4294967297
        // becomes 1.
        payload_.AssignInteger(static_cast<int32_t>(value));
        break;
    case ORV::Float:
        payload_.AssignFloat(static_cast<double>(value));
        break;
    case ORV::Null:
        break;
    default:
        type_ = ORV::Undefined;
        break;
    }
}

// The text must end with a terminator, as its length is found by searching for it. Null gives an
// empty text.
ORVData::ORVData(const char16_t* text, ORV::AllocType alloc) : type_(ORV::String) {
    SetText(text, text ? static_cast<uint32_t>(std::char_traits<char16_t>::length(text)) : 0, alloc);
}

ORVData::ORVData(const char16_t* text, uint32_t length, ORV::AllocType alloc) : type_(ORV::String) {
    // The characters are copied whatever alloc says, so ORV::Reference does not tie the value to
    // the caller's buffer here.
    if (!text || length == 0) {
        SetText(nullptr, 0, ORV::Reference);
    } else {
        SetText(text, length, ORV::Duplicate);
    }
    // The copy has been made by now, so ownership is settled by freeing the buffer. It must come
    // from new[], and it is freed for an empty text too.
    if (alloc == ORV::TakeOwnership) {
        delete[] text;
    }
}

ORVData::ORVData(const KXString& text, ORV::AllocType alloc) : type_(ORV::String) {
    // The string's buffer is its own: the value may refer to it or copy it, never take it over.
    SetText(text.c_str(), text.Length(), alloc == ORV::TakeOwnership ? ORV::Duplicate : alloc);
}

ORVData::ORVData(const ORVInternalData& payload, ORV::DataType type) noexcept : type_(type), payload_(payload) {}

// The source becomes Undefined so that its emptied payload is not read under the old type.
ORVData::ORVData(ORVData&& other) noexcept : type_(other.type_), payload_(std::move(other.payload_)) {
    other.type_ = ORV::Undefined;
}

namespace {

template <class Held>
void AssignHeld(ORVInternalData& payload, const Held* held, ORV::AllocType alloc, const char16_t* typeName) {
    // By reference, the caller keeps the target alive and only the pointer is stored. In the other
    // modes a handler manages it, and a null pointer gets no handler, which makes IsNull true.
    if (alloc == ORV::Reference) {
        payload.AssignPointer(const_cast<Held*>(held), typeName);
    } else {
        payload.AssignPolicy(held ? ORVMakePtrHandler(const_cast<Held*>(held), 1, alloc, nullptr) : nullptr);
    }
}

}  // namespace

ORVData::ORVData(const ORVObject* object, ORV::AllocType alloc) : type_(ORV::ORVObject) {
    AssignHeld(payload_, object, alloc, ORVDatatype::GetName(ORV::ORVObject));
}

ORVData::ORVData(const ORVVector* vector, ORV::AllocType alloc) : type_(ORV::ORVVector) {
    AssignHeld(payload_, vector, alloc, ORVDatatype::GetName(ORV::ORVVector));
}

const ORVObject& ORVData::AsObject() const noexcept {
    return ObjectOf(payload_, type_);
}

const ORVVector& ORVData::AsVector() const noexcept {
    return VectorOf(payload_, type_);
}

ORVData::operator ORVObject() const {
    return AsObject();
}

ORVData::operator ORVVector() const {
    return AsVector();
}

// Ownership depends on asText: with it the characters are copied and bstr stays the caller's,
// without it the value takes bstr over. A null bstr gives an empty String value in both cases.
ORVData ORVData::FromBSTR(BSTR bstr, bool asText) {
    if (!bstr) {
        return ORVData(static_cast<const char16_t*>(nullptr));
    }
    if (asText) {
        return ORVData(static_cast<const char16_t*>(bstr), SysStringLen(bstr), ORV::Duplicate);
    }
    ORVData value;
    value.type_ = ORV::BSTR;
    value.payload_.AssignPolicy(
        ORVPtrHandlerTakeOwnership<ORVBSTRChar>::Make(reinterpret_cast<ORVBSTRChar*>(bstr), SysStringLen(bstr) + 1));
    return value;
}

namespace {

const KXTimeZone& LocalZone() {
    return KXDateTime::localTimeZone;
}

// The local wall clock of an instant, in seconds of that clock. GetOffset is UTC less local time.
int64_t WallOfInstant(int64_t instant) {
    // One hour ahead of UTC the offset is -3600, so instant 0 has the wall clock 3600, which is
    // 01:00.
    return instant - LocalZone().GetOffset(KXDateTime(instant));
}

// The instant the local zone's clocks show these fields at: the offset of the instant itself, found
// from a first guess, as mktime finds it. Fields the zone skips give the instant an hour on.
int64_t InstantOfWall(int64_t wall) {
    // The first lookup treats the wall clock as if it were an instant and may land on the wrong
    // side of a clock change. The second one asks for the offset at the guess, which lies close to
    // the real instant.
    const int64_t guess = wall + LocalZone().GetOffset(KXDateTime(wall));
    return wall + LocalZone().GetOffset(KXDateTime(guess));
}

}  // namespace

ORVData ORVData::FromLocalWallClock(int64_t wallSeconds) {
    const int64_t instant = InstantOfWall(wallSeconds);
    ORVData value;
    value.type_ = ORV::DateTime;
    // The round trip shows whether the zone ever displays these fields. If clocks jump from 02:00
    // to 03:00, then 02:30 leads to an instant shown as 03:30; the two differ, and the value keeps
    // the fields themselves so that 02:30 is not lost.
    if (WallOfInstant(instant) == wallSeconds) {
        value.payload_.AssignSeconds(instant);
    } else {
        value.payload_.AssignWallClock(wallSeconds);
    }
    return value;
}

int64_t ORVData::LocalWallClockSeconds() const {
    if (type_ == ORV::DateTime && payload_.IsWallClock()) {
        return payload_.AsSeconds();
    }
    return WallOfInstant(AsDateTime().GetTime_t());
}

// Code that needs an instant must come through here, because the seconds of a wall-clock payload
// count local time and not UTC.
int64_t ORVData::InstantSeconds() const {
    return payload_.IsWallClock() ? InstantOfWall(payload_.AsSeconds()) : payload_.AsSeconds();
}

ORVData ORVData::CreateUserType(void* pointerOrPolicy, ORV::AllocType alloc, const char16_t* typeName) {
    ORVData value;
    value.type_ = ORV::UserType;
    // alloc decides what pointerOrPolicy is: the object itself for ORV::Reference, an
    // ORVPtrHandler for Duplicate and TakeOwnership. The last two act alike and share the handler,
    // so passing an object pointer with them would be a wrong cast. With any other mode the value
    // is a null user type.
    if (alloc == ORV::Reference) {
        value.payload_.AssignPointer(pointerOrPolicy, typeName ? typeName : ORVDatatype::GetName(ORV::UserType));
    } else if (alloc == ORV::Duplicate || alloc == ORV::TakeOwnership) {
        value.payload_.AssignPolicy(static_cast<ORVPtrHandler*>(pointerOrPolicy));
    } else {
        value.payload_.AssignPolicy(nullptr);
    }
    return value;
}

void ORVData::SetText(const char16_t* text, uint32_t length, ORV::AllocType alloc) {
    // A null text becomes a static empty one, so a String value set here has a readable pointer
    // and does not count as null in IsNull.
    if (!text) {
        payload_.AssignPointer(const_cast<char16_t*>(u""), ORVDatatype::GetName(ORV::String));
    } else if (alloc == ORV::Reference) {
        payload_.AssignPointer(const_cast<char16_t*>(text), ORVDatatype::GetName(ORV::String));
    } else {
        // The count includes the terminator, on which Text and the conversions that read it rely.
        payload_.AssignPolicy(ORVMakePtrHandler(const_cast<char16_t*>(text), length + 1, alloc, nullptr));
    }
}

// ---- Queries -------------------------------------------------------------------------------------

const char16_t* ORVData::GetTypeName() const noexcept {
    switch (type_) {
    case ORV::String:
    case ORV::ORVVector:
    case ORV::ORVObject:
    case ORV::UserType:
        // The payload's own name wins, so that a user type can show its specific name; a missing
        // or empty one falls back to the name of the type code.
        if (const char16_t* name = payload_.GetTypeName(); name && *name) {
            return name;
        }
        [[fallthrough]];
    default:
        return ORVDatatype::GetName(type_);
    }
}

// Scalars are never null, not even when zero. Types held by pointer are null when the pointer is.
bool ORVData::IsNull() const noexcept {
    switch (type_) {
    case ORV::Undefined:
    case ORV::Other:
    case ORV::Null:
        return true;
    case ORV::String:
    case ORV::ORVVector:
    case ORV::ORVObject:
    case ORV::UserType:
        return payload_.DataPointer() == nullptr;
    default:
        return false;
    }
}

const void* ORVData::AsPointer() const noexcept {
    switch (type_) {
    case ORV::Boolean:
    case ORV::Integer:
    case ORV::Float:
    case ORV::DateTime:
    case ORV::Duration:
    case ORV::ValueList:
    case ORV::Date:
    case ORV::Time:
        // Points at the scalar in this value's own payload, so it is valid only while the value
        // exists, and what it shows changes with the value.
        return payload_.ScalarAddress();
    case ORV::String:
    case ORV::BSTR:
    case ORV::ORVVector:
    case ORV::ORVObject:
    case ORV::UserType:
        return payload_.DataPointer();
    default:
        return nullptr;
    }
}

const char16_t* ORVData::Text() const noexcept {
    return TextOf(payload_);
}

// ---- Conversions ---------------------------------------------------------------------------------

int32_t ORVData::ConvertToInteger(int32_t defaultValue) const {
    // defaultValue is used for Null alone; Undefined, vectors and objects give 0. An Integer
    // beyond 32 bits is clamped, so 5000000000 gives 2147483647.
    switch (type_) {
    case ORV::Boolean:
        return payload_.AsBoolean() ? 1 : 0;
    case ORV::Integer:
        return Clamped32(payload_.AsInteger64());
    case ORV::Duration:
    case ORV::ValueList:
    case ORV::Date:
    case ORV::Time:
        return payload_.AsInteger();
    case ORV::DateTime:
        return static_cast<int32_t>(InstantSeconds());
    case ORV::Float:
        return Truncate<int32_t>(payload_.AsFloat());
    case ORV::String:
    case ORV::BSTR:
        return ReadInteger<int32_t>(Text());
    case ORV::Null:
        return defaultValue;
    default:
        return 0;
    }
}

// Types whose range exceeds 32 bits are read here, and the rest go through ConvertToInteger. Null
// is answered before that, so the 0 passed on has no effect.
int64_t ORVData::AsInteger64(int64_t defaultValue) const {
    switch (type_) {
    case ORV::Integer:
        return payload_.AsInteger64();
    case ORV::DateTime:
        return InstantSeconds();
    case ORV::Float:
        return Truncate<int64_t>(payload_.AsFloat());
    case ORV::String:
    case ORV::BSTR:
        return ReadInteger<int64_t>(Text());
    case ORV::Null:
        return defaultValue;
    default:
        return ConvertToInteger(0);
    }
}

double ORVData::AsFloat(double defaultValue) const {
    switch (type_) {
    case ORV::Float:
        return payload_.AsFloat();
    case ORV::Integer:
        return static_cast<double>(payload_.AsInteger64());
    case ORV::DateTime:
        return static_cast<double>(InstantSeconds());
    case ORV::String:
    case ORV::BSTR:
        return ReadFloat(Text());
    case ORV::Null:
        return defaultValue;
    default:
        // Booleans, durations and the other 32-bit types pass through their integer form, which a
        // double holds exactly.
        return AsInteger(0);
    }
}

// Numbers count as seconds. Boolean, Null and the types held by pointer, except text, give
// defaultValue.
KXDateTime ORVData::AsDateTime(const KXDateTime& defaultValue) const {
    switch (type_) {
    case ORV::Integer:
        return KXDateTime(payload_.AsInteger64());
    case ORV::Duration:
    case ORV::ValueList:
        return KXDateTime(payload_.AsInteger());
    case ORV::DateTime:
        return KXDateTime(InstantSeconds());
    case ORV::Float:
        return KXDateTime(Truncate<int64_t>(payload_.AsFloat()));
    case ORV::String:
    case ORV::BSTR:
        // The text is read as local time. The exception is caught here so that a conversion does
        // not throw for bad input, and the failure is recorded instead.
        try {
            return KXDateTime(KXString(Text()), KXDateTime::localTimeZone);
        } catch (const KXException& exception) {
            ReportUnreadable(exception);
            return defaultValue;
        }
    case ORV::Date:
        return KXDateEx(payload_.AsInteger()).AsKXDateTime(KXDateTime::localTimeZone);
    case ORV::Time:
        // A time of day has no date, so it is joined with the null date before the local zone
        // turns it into an instant.
        return KXDateTimeEx(KXDateEx::null, KXTimeEx(payload_.AsInteger())).AsKXDateTime(KXDateTime::localTimeZone);
    default:
        return defaultValue;
    }
}

// A number is taken as the date's own integer code, the one a Date value stores, whereas
// AsDateTime takes the same number as seconds. Converting an Integer by one or the other thus
// gives unrelated days.
KXDateEx ORVData::AsDate(const KXDateEx& defaultValue) const {
    switch (type_) {
    case ORV::Integer:
        return KXDateEx(Clamped32(payload_.AsInteger64()));
    case ORV::Duration:
    case ORV::ValueList:
    case ORV::Date:
        return KXDateEx(payload_.AsInteger());
    case ORV::Float:
        return KXDateEx(Truncate<int32_t>(payload_.AsFloat()));
    case ORV::DateTime:
        return KXDateEx(KXDateTime(InstantSeconds()));
    case ORV::String:
    case ORV::BSTR:
        return ReadDateOrTime(Text(), u"date", defaultValue);
    case ORV::Time:
        // The date part of a time of day on the null date.
        return KXDateEx::null;
    default:
        return defaultValue;
    }
}

KXTimeEx ORVData::AsTime(const KXTimeEx& defaultValue) const {
    switch (type_) {
    case ORV::Integer:
        return KXTimeEx(Clamped32(payload_.AsInteger64()));
    case ORV::Duration:
    case ORV::ValueList:
    case ORV::Time:
        return KXTimeEx(payload_.AsInteger());
    // A Float is passed on as it is, without the truncation that AsDate applies.
    case ORV::Float:
        return KXTimeEx(payload_.AsFloat());
    case ORV::DateTime:
        return KXTimeEx(KXDateTime(InstantSeconds()));
    case ORV::String:
    case ORV::BSTR:
        return ReadDateOrTime(Text(), u"time", defaultValue);
    case ORV::Date:
        // The time part of a date at the null time.
        return KXTimeEx::null;
    default:
        return defaultValue;
    }
}

// How long the result lasts depends on the type: literals stay for good, the text of a String or
// BSTR lasts as long as its payload, and the rest lies in the ring of this thread. Callers that
// keep a text must copy it.
const char16_t* ORVData::AsCharP(const char16_t* defaultText) const {
    switch (type_) {
    case ORV::Undefined:
        return u"Undefined";
    case ORV::Boolean:
        return payload_.AsBoolean() ? u"1" : u"0";
    case ORV::Integer: {
        // A 64-bit number needs at most 20 characters, sign included. std::to_chars writes no
        // terminator, so KeepAscii gets the end as a pointer.
        char digits[24];
        return KeepAscii(digits, std::to_chars(digits, digits + sizeof digits, payload_.AsInteger64()).ptr);
    }
    case ORV::Duration:
    case ORV::ValueList: {
        char digits[16];
        return KeepAscii(digits, std::to_chars(digits, digits + sizeof digits, payload_.AsInteger()).ptr);
    }
    case ORV::Float: {
        // The largest double has 309 digits before the point.
        char digits[400];
        // Six decimals are written in each case, so 1.5 gives 1.500000. The longest text has a
        // sign, 309 digits, a point and 6 decimals, 317 characters in all.
        return KeepAscii(digits,
                         std::to_chars(digits, digits + sizeof digits, payload_.AsFloat(), std::chars_format::fixed, 6).ptr);
    }
    case ORV::DateTime:
        if (payload_.IsWallClock()) {
            // The fields it holds, in the text form of the local zone's.
            KXString text;
            KXDateTime(payload_.AsSeconds()).AsString(text, KXTimeZone());
            return Keep(text);
        }
        return Keep(ORVDateTimeText(KXDateTime(payload_.AsSeconds())));
    case ORV::String:
    case ORV::BSTR:
        // Points into the payload and uses no slot of the ring.
        return Text();
    case ORV::ORVVector: {
        const ORVVector& vector = AsVector();
        if (!vector.IsValid()) {
            return u"Invalid ORVVector";
        }
        if (vector.empty()) {
            return u"ORVVector[0]";
        }
        // The class of the first element names the whole vector, followed by the number of
        // elements. This is why the empty vector is answered before.
        const ORVClass* owner = vector.front().GetClassP();
        return KeepFormatted(u"%s[%d]", owner ? owner->GetName() : KXString(), static_cast<int32_t>(vector.size()));
    }
    case ORV::ORVObject: {
        const ORVObject& object = AsObject();
        if (!object.IsValid()) {
            return u"Invalid ORVObject";
        }
        const ORVClass& owner = *object.GetClassP();
        // Without a key the class name has to do. Otherwise the values of key 0 follow in
        // parentheses, as in Client(12).
        if (owner.GetNbKey() == 0) {
            return Keep(owner.GetName());
        }
        return KeepFormatted(u"%s(%s)", owner.GetName(), object.GetUniqueKey(0, u"-"));
    }
    case ORV::UserType:
        return KeepFormatted(u"Unable to convert %s", u"UserType");
    case ORV::Other:
        return u"Unhandled type";
    case ORV::Null:
        return defaultText ? defaultText : u"";
    case ORV::Date:
        return Keep(ORVDateText(KXDateEx(payload_.AsInteger())));
    case ORV::Time:
        return Keep(ORVTimeText(KXTimeEx(payload_.AsInteger())));
    default:
        return u"";
    }
}

std::u16string_view ORVData::TextView() const {
    // For other types the view points at the result of AsCharP and is bound by the life of the
    // ring's slot.
    if (!IsText()) {
        return AsCharP(u"");
    }
    // Text held by a handler takes its length from there and not from a search for the terminator.
    if (const ORVPtrHandler* policy = payload_.GetPolicy()) {
        const auto* units = static_cast<const char16_t*>(policy->GetPointer());
        return units ? std::u16string_view(units, policy->GetCount()) : std::u16string_view();
    }
    return Text();
}

// Quotes and escapes apply to text values only; a number is returned bare even when a quote is
// given.
KXString ORVData::AsString(const char16_t* defaultText, char16_t quote, char16_t escape) const {
    KXString text(type_ == ORV::Null ? defaultText : AsCharP(defaultText));
    if (quote == 0 || !IsText()) {
        return text;
    }
    // An escape of 0 puts the quotes around the text and leaves quotes inside it alone. 0xFFFF
    // means that inner quotes are doubled: with a single quote, it's becomes 'it''s'. Any other
    // character is put before each inner quote. The outer quotes are added last so that they are
    // not escaped themselves.
    if (escape != 0) {
        const char16_t quoteText[] = {quote, 0};
        const char16_t escaped[] = {escape == 0xFFFF ? quote : escape, quote, 0};
        text.Replace(quoteText, escaped);
    }
    return KXString(quote) + text + quote;
}

orvcom::Bstr ORVData::AsBSTR() const {
    if (type_ == ORV::BSTR) {
        return orvcom::Bstr(orvcom::BstrView(static_cast<BSTR>(payload_.DataPointer())));
    }
    // Null gives a Bstr without a string, which differs from an empty text.
    if (type_ == ORV::Null) {
        return orvcom::Bstr();
    }
    return orvcom::Bstr(AsCharP());
}

// Converting Null to a number gives the fallback passed here: -1 for Integer, Float and ValueList,
// 0 for Duration, false for Boolean. Types without a case give an Undefined value, by which Relate
// recognises that there is no conversion.
ORVData ORVData::As(ORV::DataType type) const {
    switch (type) {
    case ORV::Boolean:
        return ORVData(AsInteger(0) != 0);
    case ORV::Integer:
        return ORVData(AsInteger64(-1), ORV::Integer);
    case ORV::Float:
        return ORVData(AsFloat(-1.0));
    case ORV::DateTime:
        return ORVData(AsDateTime());
    case ORV::Date:
        return ORVData(AsDate());
    case ORV::Time:
        return ORVData(AsTime());
    case ORV::Duration:
        return ORVData(AsInteger(0), ORV::Duration);
    case ORV::ValueList:
        return ORVData(AsInteger(-1), ORV::ValueList);
    case ORV::String:
    case ORV::BSTR:
        // AsCharP may point into the ring, so the new value must copy the text. The result is a
        // String even when BSTR was asked for.
        return ORVData(AsCharP(), ORV::Duplicate);
    case ORV::Null:
        return ORVData(0, ORV::Null);
    case ORV::ORVVector:
        return ORVData(&AsVector(), ORV::Duplicate);
    case ORV::ORVObject:
        return ORVData(&AsObject(), ORV::Duplicate);
    default:
        return ORVData();
    }
}

// ---- Equality and order --------------------------------------------------------------------------

// Equality and order relate the same key of each type. Both first convert the right value to the
// left value's type when the types differ (a BSTR counts as a String); a type that cannot be converted
// to (vectors, objects, user types) relates to nothing. Undefined and Null always relate; ValueList,
// UserType and Other never do.
template <class Relation>
bool ORVData::Relate(const ORVData& right, const Relation& relation) const {
    const ORV::DataType type = GetType();
    // The left side decides how the two are compared, so swapping them can change the answer.
    // Integer 1 equals the text 1.0, which reads as 1, but the text 1.0 does not equal Integer 1,
    // which converts to the text 1.
    const ORVData converted = type == right.GetType() ? right : right.As(type);
    if (converted.GetType() != type) {
        return false;
    }
    switch (type) {
    case ORV::Undefined:
    case ORV::Null:
        return true;
    case ORV::Boolean:
        return relation(AsBoolean(), converted.AsBoolean());
    case ORV::Integer:
        return relation(AsInteger64(-1), converted.AsInteger64(-1));
    case ORV::Float:
        return relation(AsFloat(-1.0), converted.AsFloat(-1.0));
    case ORV::DateTime:
        // Two wall clocks are compared by the fields they show. If only one side is a wall clock,
        // both are compared as instants.
        if (payload_.IsWallClock() && converted.payload_.IsWallClock()) {
            return relation(payload_.AsSeconds(), converted.payload_.AsSeconds());
        }
        return relation(InstantSeconds(), converted.InstantSeconds());
    case ORV::Date:
    case ORV::Time:
        // Both sides have the same type by now, so their integer codes can be compared without
        // conversion.
        return relation(payload_.AsInteger(), converted.payload_.AsInteger());
    case ORV::Duration:
        return relation(AsInteger(0), converted.AsInteger(0));
    case ORV::String:
        return relation(AsString(), converted.AsString());
    default:
        return false;
    }
}

bool ORVData::operator==(const ORVData& right) const {
    return Relate(right, std::equal_to<>());
}

bool ORVData::operator<(const ORVData& right) const {
    return Relate(right, std::less<>());
}

// ---- Dump and checksum ---------------------------------------------------------------------------

void ORVData::Dump(std::wostream& stream) const {
    // Writes the content without its type name. A DateTime appears as an instant, even when it
    // holds a wall clock.
    switch (type_) {
    case ORV::Undefined:
        stream << L"Undefined";
        break;
    case ORV::Boolean:
        stream << (payload_.AsBoolean() ? 1 : 0);
        break;
    case ORV::Integer:
        stream << payload_.AsInteger64();
        break;
    case ORV::Duration:
    case ORV::ValueList:
        stream << payload_.AsInteger();
        break;
    case ORV::Float:
        stream << payload_.AsFloat();
        break;
    case ORV::DateTime:
        stream << KXDateTime(InstantSeconds());
        break;
    case ORV::Date:
        stream << KXDateEx(payload_.AsInteger());
        break;
    case ORV::Time:
        stream << KXTimeEx(payload_.AsInteger());
        break;
    case ORV::String:
    case ORV::BSTR:
        stream << Text();
        break;
    case ORV::ORVVector:
        stream << AsVector();
        break;
    case ORV::ORVObject:
        stream << AsObject();
        break;
    case ORV::UserType:
        // A handler can print what it holds; without one only the address is known.
        if (const ORVPtrHandler* policy = payload_.GetPolicy()) {
            policy->Dump(stream);
        } else {
            stream << payload_.DataPointer();
        }
        break;
    case ORV::Other:
        stream << L"Unhandled type";
        break;
    case ORV::Null:
        stream << L"Null";
        break;
    default:
        stream << L"????";
        break;
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVData& value) {
    value.Dump(stream);
    return stream;
}

namespace {

// A value's CRC bytes, to the CRC itself or gathered with those of the other values of a row.
template <class Feed>
void FeedValue(const ORVInternalData& payload, ORV::DataType type, Feed& feed) {
    // The type code and a scalar's little-endian bytes are added in one step.
    unsigned char bytes[9] = {static_cast<unsigned char>(type & 0xFF)};
    // Starts at 1 for the type code, which is all that Null, Undefined, Other and UserType
    // contribute.
    size_t length = 1;
    const auto scalar = [&](uint64_t value, size_t size) {
        if constexpr (std::endian::native == std::endian::little) {
            // Copies all 8 bytes at once, which fit behind the type code in the 9-byte buffer.
            // length then covers only size of them, so the excess is never fed. Both branches must
            // give the same bytes, or checksums would differ between machines.
            std::memcpy(bytes + 1, &value, sizeof value);
        } else {
            for (size_t i = 0; i < size; ++i) {
                bytes[1 + i] = static_cast<unsigned char>(value >> (8 * i));
            }
        }
        length = 1 + size;
    };
    switch (type) {
        case ORV::Boolean:
            scalar(payload.AsBoolean() ? 1 : 0, 1);
            break;
        case ORV::Duration:
        case ORV::ValueList:
        case ORV::Date:
        case ORV::Time:
            scalar(static_cast<uint32_t>(payload.AsInteger()), 4);
            break;
        case ORV::Integer:
        case ORV::DateTime: {
            if (type == ORV::DateTime && payload.IsWallClock()) {
                // Fields that name no instant: their seconds and a mark, unlike any instant's bytes.
                scalar(static_cast<uint64_t>(payload.AsSeconds()), 8);
                feed.Add(bytes, length);
                feed.Add("W", 1);
                return;
            }
            // 4 bytes within the 32-bit range, as the CRC files of 32-bit values hold them.
            const int64_t value = payload.AsInteger64();
            // With the type code, 2147483647 feeds 5 bytes and 2147483648 feeds 9. Changing this
            // would change the checksums of stored values.
            const bool fits32 = value >= std::numeric_limits<int32_t>::min() &&
                                value <= std::numeric_limits<int32_t>::max();
            scalar(static_cast<uint64_t>(value), fits32 ? 4 : 8);
            break;
        }
        case ORV::Float: {
            uint64_t bits;
            const double value = payload.AsFloat();
            // The bit pattern is fed, so 0.0 and -0.0 differ here although operator== finds them
            // equal.
            std::memcpy(&bits, &value, sizeof bits);
            scalar(bits, 8);
            break;
        }
        case ORV::String:
        case ORV::BSTR: {
            // Text has no fixed length and bypasses the buffer, so the type code must be added
            // before it.
            feed.Add(bytes, length);
            const char16_t* text = TextOf(payload);
            // The terminator is included and marks where the text ends. Characters after the first
            // terminator are not covered.
            const size_t units = std::char_traits<char16_t>::length(text) + 1;
            if constexpr (std::endian::native == std::endian::little) {
                // The units as they lie in memory are the UTF-16LE bytes: added in one step.
                feed.Add(text, units * sizeof(char16_t));
            } else {
                for (size_t i = 0; i < units; ++i) {
                    AddLittleEndian(feed, text[i], 2);
                }
            }
            return;
        }
        case ORV::ORVVector: {
            feed.Add(bytes, length);
            const ORVVector& vector = VectorOf(payload, type);
            if (!vector.IsValid()) {
                // An invalid vector feeds this in place of its size, which keeps it apart from an
                // empty one with size 0.
                AddLittleEndian(feed, 0xFFFFFFFFu, 4);
                return;
            }
            AddLittleEndian(feed, static_cast<uint32_t>(vector.size()), 4);
            for (const ORVObject& object : vector) {
                // Invalid elements count in the size above but add no bytes of their own.
                if (object.IsValid()) {
                    object.ComputeObjectCrc(feed.Crc());
                }
            }
            return;
        }
        case ORV::ORVObject: {
            const ORVObject& object = ObjectOf(payload, type);
            // The flag byte tells an invalid object from a valid one. It must be added before the
            // object writes its own data straight to the CRC.
            scalar(object.IsValid() ? 1 : 0, 1);
            feed.Add(bytes, length);
            if (object.IsValid()) {
                object.ComputeObjectCrc(feed.Crc());
            }
            return;
        }
        default:
            break;
    }
    feed.Add(bytes, length);
}

}  // namespace

void ORVData::ComputeCrc(ORVCrc64& crc) const {
    // One value alone: its few pieces go to the CRC directly.
    DirectFeed feed{crc};
    // type_ is passed as stored, so a BSTR and a String with the same characters give different
    // checksums.
    FeedValue(payload_, static_cast<ORV::DataType>(type_), feed);
}

void ORVData::ComputeCrc(ORVCrc64Gather& feed) const {
    FeedValue(payload_, static_cast<ORV::DataType>(type_), feed);
}

// For a payload kept apart from an ORVData: with the same type code it adds the same bytes as the
// value itself would.
void ORVData::ComputeCrc(const ORVInternalData& payload, ORV::DataType type, ORVCrc64Gather& feed) {
    FeedValue(payload, type, feed);
}
