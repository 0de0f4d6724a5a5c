// Unicode character data of the Basic Multilingual Plane: the reader of character database files
// (UnicodeData.txt format), the one-unit case mappings, and the base characters that accent-blind
// collation folds to.
//
// The case and base-character tables are generated at build time from the Unicode data that the system
// ships with (see core/gen).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class KXUnicode {
public:
    static constexpr uint32_t kUnitCount = 0x10000;

    // By the third field of a database line; any other text is So.
    enum class GeneralCategory : int {
        Mn,
        Mc,
        Me,
        Nd,
        Nl,
        No,
        Zs,
        Zl,
        Zp,
        Cc,
        Cf,
        Cs,
        Co,
        Cn,
        Lu,
        Ll,
        Lt,
        Lm,
        Lo,
        Pc,
        Pd,
        Ps,
        Pe,
        Pi,
        Pf,
        Po,
        Sm,
        Sc,
        Sk,
        So
    };
    // By the fifth field; any other text (AL, NSM, the embedding controls ...) is ON.
    enum class BidirectionalCategory : int { L, R, EN, ES, ET, AN, CS, B, S, WS, ON };
    // By the tag in angle brackets that opens the sixth field; any other tag is compat.
    enum class Compatibility : int {
        font,
        noBreak,
        initial,
        medial,
        final,
        isolated,
        circle,
        super,
        sub,
        vertical,
        wide,
        narrow,
        small,
        square,
        fraction,
        compat
    };

    struct CharSetInfo {
        std::string name;
        GeneralCategory generalCategory = GeneralCategory::So;
        int combiningClass = 0;
        BidirectionalCategory bidiCategory = BidirectionalCategory::ON;
        Compatibility compatibility = Compatibility::compat;
        // UTF-16: a character beyond the plane takes two units.
        std::vector<uint16_t> decomposition;
        int decimalDigitValue = 0;
        int digitValue = 0;
        // The leading integer of the field: 1/2 gives 1.
        int numericValue = 0;
        bool mirrored = false;
        std::string unicode10Name;
        std::string comment;
        // 0 when the field is empty, 0xFFFE for a unit that the file does not list.
        uint16_t upperCase = 0xFFFE;
        uint16_t lowerCase = 0xFFFE;
        uint16_t titleCase = 0xFFFE;
    };

    static GeneralCategory GetGeneralCategory(std::string_view text);
    static BidirectionalCategory GetBidirectionalCategory(std::string_view text);
    static Compatibility GetCompatibility(std::string_view text);

    static char16_t GetEquivalentChar(char16_t unit) noexcept { return glbEquivalentChar[unit]; }

    // Generated tables, indexed by UTF-16 unit. A unit without a mapping maps to itself.
    static const char16_t glbEquivalentChar[kUnitCount];
    static const char16_t glbUpperCase[kUnitCount];
    static const char16_t glbLowerCase[kUnitCount];
};

class KXUnicodeInfoReader {
public:
    // Resets the table, then fills the entries of the units that the file lists. False when the file
    // cannot be opened or ends in a line too long to be a database line (the entries read before it
    // stay filled).
    static bool Read(std::span<KXUnicode::CharSetInfo, KXUnicode::kUnitCount> table,
                     const std::string& fileName);

private:
    static void Reset(std::span<KXUnicode::CharSetInfo, KXUnicode::kUnitCount> table);
    // Each reads the field at the cursor and moves the cursor past it and past one semicolon.
    static long ReadLongValue(const char*& cursor);
    static unsigned long ReadHexValue(const char*& cursor);
    static std::string ReadStrValue(const char*& cursor);
};

// Simple (one unit to one unit) case mapping; a unit without a mapping comes back unchanged.
inline char16_t KXtowupper(char16_t unit) noexcept {
    return KXUnicode::glbUpperCase[unit];
}
inline char16_t KXtowlower(char16_t unit) noexcept {
    return KXUnicode::glbLowerCase[unit];
}

// Suspends the calling thread; 0 or less gives up the rest of its time slice.
void KXSleep(int32_t milliseconds);
