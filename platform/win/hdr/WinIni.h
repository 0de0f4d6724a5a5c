// Windows private profile files ("[section]" lines followed by "key=value" lines), such as the
// settings file beside the libraries, read as GetPrivateProfileString reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvwin {

class IniFile {
public:
    // Reads the whole file: UTF-8 (with or without a byte-order mark), UTF-16 with a byte-order
    // mark, or else Windows-1252 as files written on Windows are. '\' separates folders like '/'.
    // false when the file cannot be read.
    bool Load(const std::string& path);

    // The value of `key` in `section`: names match without regard to case, the first section and
    // the first key of a name count, blanks around the value are dropped and so is one pair of
    // quotes around it.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

    // The names of the sections, and of the keys of a section, in file order.
    std::vector<std::u16string> Sections() const;
    std::vector<std::u16string> Keys(std::u16string_view section) const;

private:
    struct Entry {
        std::u16string key;
        std::u16string value;
    };
    struct Section {
        std::u16string name;
        std::vector<Entry> entries;
    };
    const Section* Find(std::u16string_view section) const;

    std::vector<Section> sections_;
};

// As Windows: copies the value (else `defaultValue`, without trailing blanks) into `buffer`,
// cutting it to `size` - 1 units, and returns the number of units copied. A null `key` lists the
// section's keys, a null `section` the sections, each ended by a NUL and the list by another.
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                  char16_t* buffer, uint32_t size, const char16_t* fileName);

}  // namespace orvwin
