/*
 * Prints unit sets in the bracket notation of regular expressions, for the dumps of the automata.
 */
#include "KXRangeSet.h"

#include <cwchar>

void KXPrintUnit(std::wostream& out, uint16_t unit) {
    // The brackets and the backslash would be misread inside a set, so they are escaped.
    if (unit >= 0x5B && unit <= 0x5D) {
        out << L'\\' << static_cast<wchar_t>(unit);
    } else if (unit >= 0x20 && unit <= 0xFF) {
        out << static_cast<wchar_t>(unit);
    } else {
        wchar_t text[8];
        std::swprintf(text, 8, L"\\x%04X", unsigned{unit});
        out << text;
    }
}

// Both ends are inclusive: a to b prints "ab", a to c prints "a-c".
void KXPrintUnitRun(std::wostream& out, uint16_t first, uint16_t last) {
    KXPrintUnit(out, first);
    if (last == first + 1) {
        KXPrintUnit(out, last);
    } else if (last > first) {
        out << L'-';
        KXPrintUnit(out, last);
    }
}

std::wostream& operator<<(std::wostream& out, const KXRangeSet<uint16_t>& set) {
    constexpr uint16_t kEnd = KXUWCharSet::kNoUnit;
    if (set.GetRangeCount() == 1 && set[0].from == 0 && set[0].to >= kEnd - 1) {
        return out << L'.';
    }
    out << L'[';
    // Large sets print as their gaps: ranges are half-open, so [0, a) and [d, kEnd) leave a to c
    // and give "[^a-c]".
    if (set.GetKeyLength() >= 0x8000) {
        out << L'^';
        uint16_t gapStart = 0;
        for (const auto& range : set) {
            if (gapStart < range.from) {
                KXPrintUnitRun(out, gapStart, static_cast<uint16_t>(range.from - 1));
            }
            gapStart = range.to;
        }
        if (gapStart < kEnd) {
            KXPrintUnitRun(out, gapStart, kEnd - 1);
        }
    } else {
        for (const auto& range : set) {
            KXPrintUnitRun(out, range.from, static_cast<uint16_t>(range.to - 1));
        }
    }
    return out << L']';
}
