// The character database reader. The table generator of the build compiles this file as well, so the
// tables the library ships and the files users load are read by the same code.
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include "KXUnicode.h"

namespace {

// Lookup casts the index to the enum, so the order here must match GeneralCategory, and the last
// name, "So", also stands for unknown text.
constexpr std::string_view kGeneralCategories[] = {
    "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn", "Lu",
    "Ll", "Lt", "Lm", "Lo", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"};
constexpr std::string_view kBidirectionalCategories[] = {"L",  "R", "EN", "ES", "ET", "AN",
                                                         "CS", "B", "S",  "WS", "ON"};
constexpr std::string_view kCompatibilityTags[] = {
    "<font>", "<noBreak>",  "<initial>", "<medial>", "<final>", "<isolated>", "<circle>",   "<super>",
    "<sub>",  "<vertical>", "<wide>",    "<narrow>", "<small>", "<square>",   "<fraction>", "<compat>"};

// The value whose name is `text`; the last value of the list for any other text.
template <class Enum, size_t N>
Enum Lookup(std::string_view text, const std::string_view (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(N - 1);
}

// The longest line accepted; buffers have one more place for the zero. A carriage return at the
// line's end counts towards it.
constexpr size_t kMaxLine = 4095;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexDigitValue(char c) {
    // Expects a hex digit. The digits 0 to 9 lie below the letters, and | 0x20 turns capitals into
    // small letters: 'B' becomes 'b', which gives 1 + 10 = 11.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Past the rest of the field and its semicolon, so that a field holding more than it should does not
// shift the fields behind it.
void SkipField(const char*& cursor) {
    // Stops at the terminating zero without passing it, so the fields missing from a short line
    // read as empty or 0.
    while (*cursor && *cursor != ';') {
        ++cursor;
    }
    if (*cursor == ';') {
        ++cursor;
    }
}

// Reads one line of at most kMaxLine characters without its line end. Returns false at the end of the
// file; sets `tooLong` when the line does not fit.
bool ReadLine(FILE* file, char (&line)[kMaxLine + 1], bool& tooLong) {
    size_t n = 0;
    int c = getc_unlocked(file);
    // End of file counts just before the first character: an empty line still succeeds, and so
    // does a last line without a line end.
    if (c == EOF) {
        return false;
    }
    for (; c != EOF && c != '\n'; c = getc_unlocked(file)) {
        if (n == kMaxLine) {
            tooLong = true;
            return false;
        }
        line[n++] = static_cast<char>(c);
    }
    if (n > 0 && line[n - 1] == '\r') {
        --n;
    }
    line[n] = '\0';
    return true;
}

// Expects cp to be at most 0x10FFFF. For 0x1D11E the rest is 0xD11E, which gives D834 and DD1E.
void AppendUtf16(std::vector<uint16_t>& units, unsigned long cp) {
    if (cp <= 0xFFFF) {
        units.push_back(static_cast<uint16_t>(cp));
    } else {
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

uint16_t CaseMapping(unsigned long value) {
    // A mapping out of the plane cannot be held in one unit: no mapping.
    return value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

KXUnicode::GeneralCategory KXUnicode::GetGeneralCategory(std::string_view text) {
    return Lookup<GeneralCategory>(text, kGeneralCategories);
}

KXUnicode::BidirectionalCategory KXUnicode::GetBidirectionalCategory(std::string_view text) {
    return Lookup<BidirectionalCategory>(text, kBidirectionalCategories);
}

KXUnicode::Compatibility KXUnicode::GetCompatibility(std::string_view text) {
    return Lookup<Compatibility>(text, kCompatibilityTags);
}

void KXUnicodeInfoReader::Reset(std::span<KXUnicode::CharSetInfo, KXUnicode::kUnitCount> table) {
    for (auto& entry : table) {
        entry = KXUnicode::CharSetInfo();
    }
}

long KXUnicodeInfoReader::ReadLongValue(const char*& cursor) {
    const bool negative = *cursor == '-';
    if (negative || *cursor == '+') {
        ++cursor;
    }
    long value = 0;
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
        // Stops adding digits once the value reaches the int limit but still consumes them.
        // 99999999999 stops at 9999999999, which a 64-bit long holds, and is then cut to
        // 2147483647, so the callers' casts to int keep the value.
        if (value < std::numeric_limits<int>::max()) {
            value = value * 10 + (*cursor - '0');
        }
    }
    if (value > std::numeric_limits<int>::max()) {
        value = std::numeric_limits<int>::max();
    }
    SkipField(cursor);
    return negative ? -value : value;
}

unsigned long KXUnicodeInfoReader::ReadHexValue(const char*& cursor) {
    unsigned long value = 0;
    for (; IsHexDigit(*cursor); ++cursor) {
        // A value past 32 bits stops growing but stays large, so an overlong number cannot wrap
        // round to a small code point or case mapping.
        if (value <= 0xFFFFFFFF) {
            value = value * 16 + HexDigitValue(*cursor);
        }
    }
    SkipField(cursor);
    return value;
}

std::string KXUnicodeInfoReader::ReadStrValue(const char*& cursor) {
    const char* start = cursor;
    while (*cursor && *cursor != ';') {
        ++cursor;
    }
    std::string value(start, cursor);
    if (*cursor == ';') {
        ++cursor;
    }
    return value;
}

bool KXUnicodeInfoReader::Read(std::span<KXUnicode::CharSetInfo, KXUnicode::kUnitCount> table,
                               const std::string& fileName) {
    // Comes before the file is opened, so a failed open leaves a table of default entries and not
    // the former contents.
    Reset(table);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName.c_str(), "rb"), &std::fclose);
    if (!file) {
        return false;
    }
    char line[kMaxLine + 1];
    bool tooLong = false;
    while (ReadLine(file.get(), line, tooLong)) {
        const char* cursor = line;
        // A blank or comment line names no code point; it must not overwrite the entry of U+0000.
        if (!IsHexDigit(*cursor)) {
            continue;
        }
        const unsigned long codePoint = ReadHexValue(cursor);
        // Keeps the index within the table; code points beyond it are skipped without failing the
        // read.
        if (codePoint >= KXUnicode::kUnitCount) {
            continue;
        }
        KXUnicode::CharSetInfo& entry = table[codePoint];
        // The decomposition is appended to below, so a second line for the same code point must
        // start from an empty entry.
        entry = KXUnicode::CharSetInfo();
        // Each read consumes one field, so these statements must keep the order of the fields in
        // the line, even where a value is used later.
        entry.name = ReadStrValue(cursor);
        entry.generalCategory = KXUnicode::GetGeneralCategory(ReadStrValue(cursor));
        entry.combiningClass = static_cast<int>(ReadLongValue(cursor));
        entry.bidiCategory = KXUnicode::GetBidirectionalCategory(ReadStrValue(cursor));
        const std::string decomposition = ReadStrValue(cursor);
        entry.decimalDigitValue = static_cast<int>(ReadLongValue(cursor));
        entry.digitValue = static_cast<int>(ReadLongValue(cursor));
        const std::string numeric = ReadStrValue(cursor);
        const char* numericCursor = numeric.c_str();
        // Reading from a copy takes the leading integer of the field: "1/2" gives 1.
        entry.numericValue = static_cast<int>(ReadLongValue(numericCursor));
        entry.mirrored = ReadStrValue(cursor) == "Y";
        entry.unicode10Name = ReadStrValue(cursor);
        entry.comment = ReadStrValue(cursor);
        entry.upperCase = CaseMapping(ReadHexValue(cursor));
        entry.lowerCase = CaseMapping(ReadHexValue(cursor));
        entry.titleCase = CaseMapping(ReadHexValue(cursor));

        const char* d = decomposition.c_str();
        if (*d == '<') {
            const char* tagEnd = d;
            while (*tagEnd && *tagEnd != ' ') {
                ++tagEnd;
            }
            // For "<compat> 0020 0301" the view covers "<compat>" and d moves past the blank to
            // 0020; without a blank d stays at the terminating zero.
            entry.compatibility = KXUnicode::GetCompatibility(std::string_view(d, tagEnd - d));
            d = *tagEnd ? tagEnd + 1 : tagEnd;
        }
        while (IsHexDigit(*d)) {
            unsigned long value = 0;
            // The bound ends the loop as soon as the value leaves the Unicode range, so it cannot
            // overflow. The units appended before such a value are kept.
            for (; IsHexDigit(*d) && value <= 0x10FFFF; ++d) {
                value = value * 16 + HexDigitValue(*d);
            }
            if (value > 0x10FFFF) {
                break;
            }
            AppendUtf16(entry.decomposition, value);
            if (*d == ' ') {
                ++d;
            }
        }
    }
    // A line that is too long ends the loop like the end of the file does; the entries read before
    // it stay in the table.
    return !tooLong;
}

void KXSleep(int32_t milliseconds) {
    if (milliseconds <= 0) {
        // Zero and negative times give up the rest of the time slice without a sleep.
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}
