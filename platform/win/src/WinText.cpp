/*
 * Converts text between UTF-16 and UTF-8 and compares names without regard to case. Encoding
 * cannot reject its input: an unpaired surrogate becomes U+FFFD. Decoding is strict and stops at
 * the first malformed sequence. Case mapping works on one UTF-16 unit at a time through a single
 * shared locale, so a folded name keeps its length and FoldCase and EqualNoCase agree on which
 * names are the same.
 */
#include "WinText.h"

#include <locale.h>
#include <wctype.h>

namespace orvwin::detail {

// The range of cp is not checked here, so the caller must replace surrogates first, as the
// overload below does. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // Runs of ASCII, the usual content of business texts, go without the code point steps.
        size_t ascii = i;
        while (ascii < size && text[ascii] < 0x80) {
            ++ascii;
        }
        if (ascii > i) {
            AppendAscii(out, text.substr(i, ascii - i));
            i = ascii;
            continue;
        }
        const char16_t u = text[i];
        // The bounds test must come before the read of text[i + 1]. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // Skips the low surrogate; the step at the end of the loop then skips the high one.
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
        ++i;
    }
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // Exact for ASCII; other text needs more bytes and lets the string grow.
    out.reserve(text.size());
    AppendUtf8(out, text);
    return out;
}

// On failure `out` keeps the units decoded before the bad sequence, and `badOffset`, if given,
// receives the byte offset where that sequence starts. On success `badOffset` is left untouched;
// empty text is valid.
bool FromUtf8(std::string_view text, std::u16string& out, size_t* badOffset) {
    // No text has more UTF-16 units than UTF-8 bytes: the units are written in place, then cut.
    out.resize(text.size());
    char16_t* const first = out.data();
    char16_t* at = first;
    size_t i = 0;
    bool valid = true;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            *at++ = static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        size_t length;
        char32_t cp;
        // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
        // rejected as overlong.
        char32_t minimum;
        if ((b0 & 0xE0) == 0xC0) {
            length = 2, cp = b0 & 0x1F, minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3, cp = b0 & 0x0F, minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            length = 4, cp = b0 & 0x07, minimum = 0x10000;
        } else {
            // A stray continuation byte or a lead byte from F8 up; length 0 makes it invalid
            // below.
            length = 0, cp = 0, minimum = 0;
        }
        // A sequence cut off by the end of the text fails here, before its missing bytes are read.
        valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            valid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, encoded surrogates and code points past U+10FFFF are not UTF-8.
        valid = valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
        if (!valid) {
            if (badOffset) {
                *badOffset = i;
            }
            break;
        }
        if (cp >= 0x10000) {
            *at++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *at++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *at++ = static_cast<char16_t>(cp);
        }
        i += length;
    }
    out.resize(static_cast<size_t>(at - first));
    return valid;
}

namespace {

// The C.UTF-8 locale knows the case mappings of the whole Basic Multilingual Plane whatever
// locale the program runs under; without it only ASCII letters fold.
locale_t CaseLocale() {
    // Made once, on first use, and kept; if that fails, the null stays and MapCase returns
    // non-ASCII units unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// One unit to upper or lower case by the C.UTF-8 tables; ASCII directly, surrogates unchanged.
char16_t MapCase(char16_t unit, bool upper) {
    if (unit < 0x80) {
        if (upper) {
            return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
        }
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 0x20) : unit;
    }
    if (unit >= 0xD800 && unit < 0xE000) {
        return unit;
    }
    const locale_t locale = CaseLocale();
    if (!locale) {
        return unit;
    }
    const wint_t mapped =
        upper ? towupper_l(static_cast<wint_t>(unit), locale) : towlower_l(static_cast<wint_t>(unit), locale);
    // A mapping that does not fit one unit is dropped, which keeps the text's length.
    return mapped < 0x10000 ? static_cast<char16_t>(mapped) : unit;
}

}  // namespace

char16_t UpperUnit(char16_t unit) {
    return MapCase(unit, true);
}

char16_t LowerUnit(char16_t unit) {
    return MapCase(unit, false);
}

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& unit : folded) {
        unit = UpperUnit(unit);
    }
    return folded;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding never changes the length, so names of different lengths cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Comparing the raw units first spares equal ones the case look-up.
        if (a[i] != b[i] && UpperUnit(a[i]) != UpperUnit(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace orvwin::detail
