// The arguments of KXString::Format: each one carries its type, so that the formatter knows what it
// reads. A format text is often a catalogue text chosen at run time; when its items do not match the
// arguments (more items, other types), the result is wrong text and never a read past the arguments.
//
// Integers narrower than int are widened to int as in a C call; `long` counts as the 64-bit type it is
// here. 8-bit texts are UTF-8 (a byte that does not belong to a UTF-8 sequence is read as Latin-1).
// An argument refers to the caller's value, so the list lives no longer than the call it serves.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class KXString;

namespace KXFormatDetail {
// Character types are texts' units, not numbers; signed and unsigned char count as small numbers.
template <class T>
concept Character = std::same_as<T, char> || std::same_as<T, char8_t> || std::same_as<T, char16_t> ||
    std::same_as<T, char32_t> || std::same_as<T, wchar_t>;
}  // namespace KXFormatDetail

class KXFormatArg {
public:
    enum class Kind : uint8_t {
        Int32,
        UInt32,
        Int64,
        UInt64,
        Double,
        Unit,     // one UTF-16 unit
        Char,     // one 8-bit character
        Text,     // UTF-16 text, up to its first 0 unit; null prints (null)
        Text8,    // 8-bit text, up to its first 0 byte; null prints (null)
        String,   // a KXString, up to its first 0 unit
        Pointer,  // an address; %n writes the count so far through it when it is an int*
    };

    template <class T>
    requires(std::signed_integral<T> && !KXFormatDetail::Character<T>) KXFormatArg(T value)
    noexcept {
        if constexpr (sizeof(T) <= 4) {
            Set(Kind::Int32).i_ = value;
        } else {
            Set(Kind::Int64).i_ = value;
        }
    }
    template <class T>
    requires(std::unsigned_integral<T> && !KXFormatDetail::Character<T>) KXFormatArg(T value)
    noexcept {
        if constexpr (sizeof(T) < 4 || std::same_as<T, bool>) {
            Set(Kind::Int32).i_ = value;  // promoted to int, as a C call does
        } else if constexpr (sizeof(T) == 4) {
            Set(Kind::UInt32).u_ = value;
        } else {
            Set(Kind::UInt64).u_ = value;
        }
    }
    template <class T>
    requires std::is_enum_v<T> KXFormatArg(T value)
    noexcept : KXFormatArg(static_cast<std::underlying_type_t<T>>(value)) {}
    template <std::floating_point T>
    KXFormatArg(T value) noexcept {
        Set(Kind::Double).d_ = static_cast<double>(value);
    }
    KXFormatArg(char16_t unit) noexcept { Set(Kind::Unit).u_ = unit; }
    KXFormatArg(char c) noexcept { Set(Kind::Char).u_ = static_cast<unsigned char>(c); }

    KXFormatArg(const char16_t* text) noexcept { Set(Kind::Text).p_ = text; }
    KXFormatArg(const char* text) noexcept { Set(Kind::Text8).p_ = text; }
    KXFormatArg(const KXString& text) noexcept { Set(Kind::String).p_ = &text; }
    KXFormatArg(const std::u16string& text) noexcept { SetView(Kind::Text, text.data(), text.size()); }
    KXFormatArg(std::u16string_view text) noexcept { SetView(Kind::Text, text.data(), text.size()); }
    KXFormatArg(const std::string& text) noexcept { SetView(Kind::Text8, text.data(), text.size()); }
    KXFormatArg(std::string_view text) noexcept { SetView(Kind::Text8, text.data(), text.size()); }

    KXFormatArg(int* count) noexcept {
        Set(Kind::Pointer).p_ = count;
        countOut_ = count;
    }
    template <class T>
    requires(!KXFormatDetail::Character<std::remove_cv_t<T>>) KXFormatArg(T* pointer)
    noexcept { Set(Kind::Pointer).p_ = pointer; }
    KXFormatArg(std::nullptr_t) noexcept { Set(Kind::Pointer).p_ = nullptr; }

    Kind GetKind() const noexcept { return kind_; }
    int64_t GetInt() const noexcept { return i_; }
    uint64_t GetUInt() const noexcept { return u_; }
    double GetDouble() const noexcept { return d_; }
    const void* GetPointer() const noexcept { return p_; }
    // The length of a text given with one (std::u16string, std::string and their views), else npos.
    size_t GetLength() const noexcept { return length_; }
    int* GetCountOut() const noexcept { return countOut_; }

private:
    KXFormatArg& Set(Kind kind) noexcept {
        kind_ = kind;
        return *this;
    }
    void SetView(Kind kind, const void* data, size_t length) noexcept {
        Set(kind).p_ = data;
        length_ = length;
    }

    union {
        int64_t i_;
        uint64_t u_;
        double d_;
        const void* p_;
    };
    size_t length_ = std::string_view::npos;
    int* countOut_ = nullptr;
    Kind kind_ = Kind::Int32;
};

// An argument list already made, for functions that pass their arguments on.
using KXFormatArgs = std::span<const KXFormatArg>;
