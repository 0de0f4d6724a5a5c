// The one order of names in the data model: attribute, key, view, property, class and adapter names
// compare without regard to case, as the Windows run time's _wcsicmp does in the C locale.
//
//   std::map<KXString, int, ORVNoCase> index;   // "Name" and "NAME" are one key
//
// - The letters A to Z fold to a to z; the folded units then compare by their values. Nothing else
//   folds: "_" (0x5F) sorts before every letter, so "A_" comes before "AB", and non-ASCII letters
//   compare as they are ("Ä" and "ä" differ).
// - Users see this order in listings that come out of name indexes.
#pragma once

#include <cstdint>
#include <cwctype>
#include <string>
#include <string_view>

#include "KXString.h"
#include "ORVLibExport.h"

// Negative, 0 or positive, as _wcsicmp. Null texts count as empty.
ORV_LIB_API int32_t ORVNoCaseCompare(const char16_t* a, const char16_t* b) noexcept;

inline bool ORVNoCaseLess(const KXString& a, const KXString& b) noexcept {
    return ORVNoCaseCompare(a.c_str(), b.c_str()) < 0;
}
inline bool ORVNoCaseEqual(const KXString& a, const KXString& b) noexcept {
    return ORVNoCaseCompare(a.c_str(), b.c_str()) == 0;
}

// The comparator of name maps and sets.
struct ORVNoCase {
    bool operator()(const KXString& a, const KXString& b) const noexcept { return ORVNoCaseLess(a, b); }
};

// Appends the text lower-cased and without blanks and tabs: texts that a database's case-blind
// collation or padded columns may find equal fold alike, so a comparison in memory knows when only
// the database can answer.
// Writes the folded text at `out`, which has room for the whole text, and answers its end.
inline char16_t* ORVLooselyFoldInto(char16_t* out, std::u16string_view text) {
    for (const char16_t c : text) {
        if (c != u' ' && c != u'\t') {
            *out++ = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
        }
    }
    return out;
}
inline void ORVAppendLooselyFolded(std::u16string& folded, std::u16string_view text) {
    const size_t at = folded.size();
    folded.resize(at + text.size());
    folded.resize(static_cast<size_t>(ORVLooselyFoldInto(folded.data() + at, text) - folded.data()));
}
