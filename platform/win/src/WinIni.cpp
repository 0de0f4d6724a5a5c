/*
 * Reads INI files into memory and answers Windows-style profile queries from them. Load decodes
 * the bytes to UTF-16 and splits them into sections with their entries in file order; the lookups
 * scan those lists without regard to case, and the first match wins. GetPrivateProfileStringW
 * loads the file anew on each call, picks a value, a name list or the default, and hands it to
 * CopyOut, which fits it to the caller's buffer.
 */
#include "WinIni.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "WinText.h"

namespace orvwin {

using detail::EqualNoCase;

namespace {

// Windows-1252 at 0x80..0x9F; the five holes map to the C1 controls as Windows maps them.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Picks the encoding in order: a UTF-16 byte order mark decides at once, then the text is tried as
// UTF-8 with or without its mark, and what FromUtf8 rejects is read as Windows-1252, where every
// byte has a character.
std::u16string Decode(const std::string& bytes) {
    std::u16string text;
    if (bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0)) {
        const bool little = bytes[0] == '\xFF';
        // Steps by whole pairs, so an odd last byte is dropped. Little-endian 41 00 gives 0x0041.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]);
            const auto b = static_cast<unsigned char>(bytes[i + 1]);
            text += static_cast<char16_t>(little ? a | b << 8 : a << 8 | b);
        }
        return text;
    }
    const std::string_view body = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? std::string_view(bytes).substr(3)
                                                                           : std::string_view(bytes);
    if (detail::FromUtf8(body, text)) {
        return text;
    }
    text.clear();
    for (const char c : body) {
        const auto b = static_cast<unsigned char>(c);
        // Only 0x80..0x9F need the table (0x80 gives U+20AC); other bytes equal their code point.
        text += b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
    return text;
}

std::u16string_view Trim(std::u16string_view s) {
    const auto blank = [](char16_t c) {
        // Includes the carriage return, which is what removes the CR of CRLF line ends after the
        // split at line feeds.
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
    };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Copies a value, or a list of NUL-ended names, by the rules of GetPrivateProfileString.
uint32_t CopyOut(std::u16string_view text, char16_t* buffer, uint32_t size, bool list) {
    if (!buffer || size == 0) {
        return 0;
    }
    if (!list) {
        // One place is kept for the NUL: with size 4, "abcdef" becomes "abc" and 3 is returned.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::copy_n(text.begin(), n, buffer);
        buffer[n] = 0;
        return static_cast<uint32_t>(n);
    }
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    // Each name in the list brings its own NUL, so one more closes it: "a", NUL, "b", NUL needs a
    // size of 5 and returns 4.
    if (text.size() + 1 <= size) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = 0;
        // An empty list has no name to supply the first of the two closing NULs.
        if (text.empty()) {
            buffer[1] = 0;
        }
        return static_cast<uint32_t>(text.size());
    }
    // A list cut short still ends with two NULs.
    std::copy_n(text.begin(), size - 2, buffer);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

}  // namespace

bool IniFile::Load(const std::string& path) {
    // Cleared first, so a failed load leaves no sections of an earlier file.
    sections_.clear();
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return false;
    }
    const std::u16string text = Decode(bytes);
    Section* current = nullptr;
    for (size_t start = 0; start <= text.size();) {
        // Without a further line feed, end becomes the text size and start moves past it, which
        // ends the loop.
        const size_t end = std::min(text.find(u'\n', start), text.size());
        const std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == u';') {
            continue;
        }
        if (line.front() == u'[') {
            // A missing bracket takes the rest of the line as the name; text after a closing
            // bracket is ignored.
            const size_t close = line.find(u']');
            sections_.push_back(
                {std::u16string(Trim(line.substr(1, close == line.npos ? line.npos : close - 1))), {}});
            // Taken anew after each push_back, which may move the sections and leave the old
            // pointer dangling.
            current = &sections_.back();
            continue;
        }
        const size_t eq = line.find(u'=');
        // Entries before the first section header and lines without an equals sign are dropped.
        if (!current || eq == line.npos) {
            continue;
        }
        std::u16string_view value = Trim(line.substr(eq + 1));
        // Strips one matching pair of quotes, so blanks inside them survive the trimming. The size
        // check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        current->entries.push_back({std::u16string(Trim(line.substr(0, eq))), std::u16string(value)});
    }
    return true;
}

// The returned pointer is valid until the next Load. Of sections with the same name only the first
// is ever found.
const IniFile::Section* IniFile::Find(std::u16string_view section) const {
    const auto it = std::find_if(sections_.begin(), sections_.end(),
                                 [&](const Section& s) { return EqualNoCase(s.name, Trim(section)); });
    return it == sections_.end() ? nullptr : &*it;
}

// A key present with an empty value gives an empty string, not nullopt, so the caller's default is
// not used for it.
std::optional<std::u16string> IniFile::Value(std::u16string_view section, std::u16string_view key) const {
    if (const Section* s = Find(section)) {
        for (const Entry& entry : s->entries) {
            if (EqualNoCase(entry.key, Trim(key))) {
                return entry.value;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::u16string> IniFile::Sections() const {
    std::vector<std::u16string> names;
    for (const Section& s : sections_) {
        // Lists a repeated name once, for the section that Find would return.
        if (Find(s.name) == &s) {
            names.push_back(s.name);
        }
    }
    return names;
}

std::vector<std::u16string> IniFile::Keys(std::u16string_view section) const {
    std::vector<std::u16string> names;
    if (const Section* s = Find(section)) {
        for (const Entry& entry : s->entries) {
            names.push_back(entry.key);
        }
    }
    return names;
}

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  char16_t* buffer, uint32_t size, const char16_t* fileName) {
    try {
        IniFile file;
        const bool loaded = fileName && file.Load(detail::ToUtf8(fileName));
        // A null section asks for the section names, whatever the key; a null key asks for the
        // keys of the section. A file that did not load gives an empty list.
        if (!section || !key) {
            std::u16string list;
            for (const std::u16string& name : section ? file.Keys(section) : file.Sections()) {
                list += name;
                list += u'\0';
            }
            return CopyOut(list, buffer, size, true);
        }
        if (loaded) {
            if (const auto value = file.Value(section, key)) {
                return CopyOut(*value, buffer, size, false);
            }
        }
        std::u16string_view fallback = defaultValue ? defaultValue : u"";
        // Only trailing spaces of the default are cut; tabs and leading spaces stay.
        while (!fallback.empty() && fallback.back() == u' ') {
            fallback.remove_suffix(1);
        }
        return CopyOut(fallback, buffer, size, false);
    } catch (const std::bad_alloc&) {
        return CopyOut(u"", buffer, size, false);
    }
}

}  // namespace orvwin
