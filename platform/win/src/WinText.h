// UTF-16 text helpers shared by the registry store and the INI reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvwin::detail {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// UTF-16 to UTF-8 for file names and messages; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// The same, appended to `out`.
void AppendUtf8(std::string& out, std::u16string_view text);
// Appends units all below 0x80, which are their own UTF-8 form, without the code point steps.
inline void AppendAscii(std::string& out, std::u16string_view ascii) {
    const size_t at = out.size();
    out.resize(at + ascii.size());
    for (size_t k = 0; k < ascii.size(); ++k) {
        out[at + k] = static_cast<char>(ascii[k]);
    }
}

// Strict UTF-8 to UTF-16: false at the first invalid sequence, whose byte offset goes to
// `badOffset` when given.
bool FromUtf8(std::string_view text, std::u16string& out, size_t* badOffset = nullptr);

// One UTF-16 unit in upper case, as names are compared without regard to case: a simple
// one-unit mapping, surrogates unchanged.
char16_t UpperUnit(char16_t unit);
// The same in lower case.
char16_t LowerUnit(char16_t unit);

// The form of a name under which case-blind comparison becomes plain comparison.
std::u16string FoldCase(std::u16string_view name);

bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace orvwin::detail
