// Values that cross the data-access layer: a small tagged value (empty, null, boolean, 64-bit
// integer, double, timestamp, UTF-16 text), the OLE DB type codes that describe columns and
// parameters, and the HRESULT numbers that errors carry. Conversions to and from VARIANT belong to
// the callers.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvado {

namespace detail {
struct ValueAccess;
union Scalar {
    bool b;
    int64_t i;
    double d;
};
}  // namespace detail

class ValueView;

// A calendar date and time without a time zone, as the database stores it. Years 1 to 9999; no
// 32-bit range applies. `fraction` counts nanoseconds.
struct Timestamp {
    int32_t year = 1;
    uint32_t month = 1;
    uint32_t day = 1;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t fraction = 0;

    auto operator<=>(const Timestamp&) const = default;
    bool operator==(const Timestamp&) const = default;

    // "YYYY-MM-DD HH:MM:SS", with ".fff" (or more digits) when the fraction is not zero.
    std::u16string ToText() const;
    // Whether the fields name a real calendar date and time.
    bool IsValid() const;
};

enum class ValueKind { Empty, Null, Bool, Int, Double, Timestamp, Text };

class Value {
public:
    Value() = default;  // empty
    Value(bool b) : kind_(ValueKind::Bool) { n_.b = b; }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char16_t> && !std::same_as<T, char>) Value(T i)
        : kind_(ValueKind::Int) {
        n_.i = static_cast<int64_t>(i);
    }
    Value(double d) : kind_(ValueKind::Double) { n_.d = d; }
    Value(const Timestamp& t) : kind_(ValueKind::Timestamp), t_(t) {}
    Value(std::u16string s) : kind_(ValueKind::Text), text_(std::make_shared<std::u16string>(std::move(s))) {}
    Value(std::u16string_view s) : Value(std::u16string(s)) {}
    Value(const char16_t* s) : Value(std::u16string(s)) {}
    Value(const char*) = delete;  // texts are UTF-16; a narrow literal would turn into a bool
    // A copy of what the view shows, text included.
    explicit Value(const ValueView& view);

    static Value Null() {
        Value v;
        v.kind_ = ValueKind::Null;
        return v;
    }

    ValueKind Kind() const { return kind_; }
    bool IsEmpty() const { return kind_ == ValueKind::Empty; }
    bool IsNull() const { return kind_ == ValueKind::Null; }

    // Strict accessors: asking for another kind than the value holds throws DbError (type mismatch).
    bool AsBool() const;
    int64_t AsInt() const;
    double AsDouble() const;
    const Timestamp& AsTimestamp() const;
    const std::u16string& AsText() const;

    // A readable form for messages and tests: "Empty", "Null", "true", "42", "1.5", the timestamp's
    // text, or the text itself.
    std::u16string ToText() const;

    bool operator==(const Value& other) const;

private:
    friend struct detail::ValueAccess;
    friend class ValueView;
    ValueKind kind_ = ValueKind::Empty;
    detail::Scalar n_{.i = 0};
    Timestamp t_{};
    // Texts are shared between copies: rows and parameters copy values often and change none in place.
    // Only a text no copy shares is refilled, by the layer's row readers.
    std::shared_ptr<std::u16string> text_;
};

// A value seen where its holder keeps it: a text is the holder's characters, never copied, so a view
// lasts no longer than what it shows. Every Value is seen as one, at no cost; the layer's encoders
// read views, so that a caller's values reach the wire without an intermediate Value.
class ValueView {
public:
    ValueView() = default;  // empty
    ValueView(const Value& value) noexcept
        : kind_(value.kind_),
          n_(value.n_),
          t_(value.t_),
          text_(value.kind_ == ValueKind::Text ? std::u16string_view(*value.text_) : std::u16string_view()) {}
    explicit ValueView(bool b) noexcept : kind_(ValueKind::Bool) { n_.b = b; }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char>) explicit ValueView(T i) noexcept
        : kind_(ValueKind::Int) {
        n_.i = static_cast<int64_t>(i);
    }
    explicit ValueView(double d) noexcept : kind_(ValueKind::Double) { n_.d = d; }
    explicit ValueView(const Timestamp& t) noexcept : kind_(ValueKind::Timestamp), t_(t) {}
    explicit ValueView(std::u16string_view s) noexcept : kind_(ValueKind::Text), text_(s) {}
    explicit ValueView(const char16_t* s) noexcept : ValueView(std::u16string_view(s)) {}
    explicit ValueView(const std::u16string& s) noexcept : ValueView(std::u16string_view(s)) {}
    ValueView(const char*) = delete;

    static ValueView Null() noexcept {
        ValueView v;
        v.kind_ = ValueKind::Null;
        return v;
    }

    ValueKind Kind() const noexcept { return kind_; }
    bool IsNull() const noexcept { return kind_ == ValueKind::Null; }
    // Strict, as Value's: another kind than the view holds throws DbError (type mismatch).
    bool AsBool() const { return Require(ValueKind::Bool, u"a boolean").n_.b; }
    int64_t AsInt() const { return Require(ValueKind::Int, u"an integer").n_.i; }
    double AsDouble() const { return Require(ValueKind::Double, u"a double").n_.d; }
    const Timestamp& AsTimestamp() const { return Require(ValueKind::Timestamp, u"a timestamp").t_; }
    std::u16string_view AsText() const { return Require(ValueKind::Text, u"a text").text_; }

private:
    friend class Value;
    const ValueView& Require(ValueKind kind, const char16_t* wanted) const {
        if (kind_ != kind) {
            Mismatch(wanted);
        }
        return *this;
    }
    [[noreturn]] static void Mismatch(const char16_t* wanted);

    ValueKind kind_ = ValueKind::Empty;
    detail::Scalar n_{.i = 0};
    Timestamp t_{};
    std::u16string_view text_;
};

// OLE DB type codes (DBTYPE) as the schema rowsets report them in DATA_TYPE.
namespace dbtype {
inline constexpr int32_t Empty = 0, Null = 1, I2 = 2, I4 = 3, R4 = 4, R8 = 5, Cy = 6, Date = 7, BStr = 8,
                         Bool = 11, Variant = 12, Decimal = 14, I1 = 16, UI1 = 17, UI2 = 18, UI4 = 19,
                         I8 = 20, UI8 = 21, Guid = 72, Bytes = 128, Str = 129, WStr = 130, Numeric = 131,
                         DbDate = 133, DbTime = 134, DbTimestamp = 135;
// The code outside the table that an ODBC type without an OLE DB counterpart maps to.
inline constexpr int32_t Unknown = 255;
}  // namespace dbtype

// ODBC SQL type (with the column's signedness) to the OLE DB type code.
int32_t DbTypeFromSqlType(int32_t sqlType, bool isUnsigned = false);

// HRESULT numbers of the errors the layer raises itself; provider errors carry the number that
// their SQLSTATE maps to.
namespace hresult {
inline constexpr int32_t Fail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t ErrorsInCommand = static_cast<int32_t>(0x80040E14);       // syntax, unknown objects
inline constexpr int32_t IntegrityViolation = static_cast<int32_t>(0x80040E2F);    // constraint violated
inline constexpr int32_t AuthenticationFailed = static_cast<int32_t>(0x80040E4D);  // login refused
inline constexpr int32_t CantConvertValue = static_cast<int32_t>(0x80040E07);      // data conversion
inline constexpr int32_t Timeout = static_cast<int32_t>(0x80040E31);               // query time-out expired
inline constexpr int32_t TransactionExists = static_cast<int32_t>(0x8004D013);     // nested begin
inline constexpr int32_t NoTransaction = static_cast<int32_t>(0x8004D00E);         // commit without begin
inline constexpr int32_t InvalidArgument = static_cast<int32_t>(0x800A0BB9);       // adErrInvalidArgument
inline constexpr int32_t NoCurrentRecord = static_cast<int32_t>(0x800A0BCD);       // adErrNoCurrentRecord
inline constexpr int32_t IllegalOperation = static_cast<int32_t>(0x800A0C93);      // adErrIllegalOperation
inline constexpr int32_t FeatureNotAvailable = static_cast<int32_t>(0x800A0CB3);   // adErrFeatureNotAvailable
inline constexpr int32_t ItemNotFound = static_cast<int32_t>(0x800A0CC1);          // adErrItemNotFound
inline constexpr int32_t ObjectClosed = static_cast<int32_t>(0x800A0E78);          // adErrObjectClosed
inline constexpr int32_t ObjectOpen = static_cast<int32_t>(0x800A0E79);            // adErrObjectOpen
inline constexpr int32_t InvalidConnection = static_cast<int32_t>(0x800A0E7D);     // adErrInvalidConnection
inline constexpr int32_t TypeMismatch = static_cast<int32_t>(0x80020005);          // DISP_E_TYPEMISMATCH
}  // namespace hresult

// UTF-16 and UTF-8 for messages and file names; invalid sequences become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace orvado
