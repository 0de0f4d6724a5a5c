// orv-manager-strings SOURCE OUTPUT: turns the manager's string table source into the C++ table that
// GetLanguageString reads. The source is UTF-8, one entry a line: the id, a TAB, the text, with the
// escapes \r, \n, \t and \\; lines that begin with # and empty lines are skipped. The build stops,
// naming the line, at an id given twice, an id outside the manager's ranges, an id that must hold no
// text, a malformed line, an unknown escape, an empty text or bytes that are not UTF-8; the output
// is then left as it was, so that the next build tries again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// The ids between 2001 and 2192 that the manager has never given a text.
const std::set<int> kIdsWithoutText = {2028, 2029, 2031, 2032, 2038, 2040, 2042, 2128,
                                       2130, 2134, 2135, 2142, 2144, 2145, 2147, 2168};

bool InRange(long id) { return (id >= 1200 && id <= 1223) || (id >= 2001 && id <= 2299); }

struct Refusal {
    std::string reason;
};

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) {
            throw Refusal{"a backslash ends the text (write \\\\ for one)"};
        }
        switch (text[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            default: throw Refusal{std::string("unknown escape \\") + text[i]};
        }
    }
    return out;
}

// The code points of a UTF-8 text.
std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra)) {
            throw Refusal{"the text is not UTF-8"};
        }
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                throw Refusal{"the text is not UTF-8"};
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw Refusal{"the text is not UTF-8"};
        }
        out += cp;
        i += extra + 1;
    }
    return out;
}

// A u"" literal: printable ASCII as it stands, other ASCII in octal, everything else as a universal
// character name.
std::string Literal(const std::u32string& text) {
    std::string out = "u\"";
    for (const char32_t cp : text) {
        char buffer[16];
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x80) {
            std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned>(cp));
            out += buffer;
        } else {
            std::snprintf(buffer, sizeof buffer, "\\U%08X", static_cast<unsigned>(cp));
            out += buffer;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    std::map<int, std::u32string> table;
    std::map<int, int> lineOf;
    std::string line;
    int failures = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        try {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || tab == 0 ||
                !std::all_of(line.begin(), line.begin() + tab, [](char c) { return c >= '0' && c <= '9'; })) {
                throw Refusal{"expected an id, a TAB and the text"};
            }
            const long id = tab > 5 ? -1 : std::stol(line.substr(0, tab));
            if (!InRange(id)) {
                throw Refusal{"id " + line.substr(0, tab) + " lies outside 1200-1223 and 2001-2299"};
            }
            if (kIdsWithoutText.count(static_cast<int>(id))) {
                throw Refusal{"id " + std::to_string(id) + " holds no text"};
            }
            if (const auto before = lineOf.find(static_cast<int>(id)); before != lineOf.end()) {
                throw Refusal{"id " + std::to_string(id) + " is given twice (first on line " +
                              std::to_string(before->second) + ")"};
            }
            std::u32string text = DecodeUtf8(Unescape(line.substr(tab + 1)));
            if (text.empty()) {
                throw Refusal{"id " + std::to_string(id) + " has an empty text"};
            }
            table[static_cast<int>(id)] = std::move(text);
            lineOf[static_cast<int>(id)] = number;
        } catch (const Refusal& refusal) {
            std::fprintf(stderr, "%s:%d: %s\n", argv[1], number, refusal.reason.c_str());
            ++failures;
        }
    }
    if (failures) {
        return 1;
    }
    std::ostringstream out;
    out << "// Made by orv-manager-strings from ORVManagerStrings.txt at build time.\n"
           "#include \"UNTLanguage.h\"\n\n"
           "namespace {\n\nconstexpr ORVStringEntry kTable[] = {\n";
    for (const auto& [id, text] : table) {
        out << "    {" << id << ", " << Literal(text) << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const ORVStringEntry> ORVManagerStringTable() { return kTable; }\n";
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::fprintf(stderr, "%s: cannot be written\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
