/*
 * Reads the version block that an ELF file carries as text in its .orv_version section.
 * ORVReadVersionBlock opens the file, lets ReadSection find the section through the header, the
 * section table and the section names, cuts the bytes at the first NUL and gives the text to
 * Parse. Parse takes the two fixed versions from the lines ahead of the first language header and
 * files later lines under the latest header. Offsets and lengths from the file reach the stream
 * only through FileReader::Read, which checks them against the file's size.
 */
#include "engine/ORVVersionBlock.h"

#include <elf.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "util/ORVTexts.h"

namespace {

constexpr char kSectionName[] = ".orv_version";
// Far beyond any real block; a section that claims more is no version block.
constexpr uint64_t kMaxSection = 1 << 20;

KXString Utf8(std::string_view text) {
    KXString result;
    result.SetFromUTF8(std::string(text));
    return result;
}

std::optional<std::array<uint16_t, 4>> ParseVersion(std::string_view text) {
    std::array<uint16_t, 4> version{};
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    for (size_t i = 0; i < version.size(); ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') {
                return std::nullopt;
            }
            ++cursor;
        }
        const auto [next, error] = std::from_chars(cursor, end, version[i]);
        if (error != std::errc()) {
            return std::nullopt;
        }
        cursor = next;
    }
    if (cursor != end) {
        return std::nullopt;
    }
    return version;
}

// "[040904E4]": language and code page.
std::optional<std::pair<uint16_t, uint16_t>> ParseTranslation(std::string_view line) {
    if (line.size() != 10 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    uint16_t language = 0;
    uint16_t codePage = 0;
    const char* text = line.data() + 1;
    // Comparing the end pointers demands that all four digits were used; from_chars alone would
    // accept "04x9" and stop after two. "[040904E4]" gives language 0x0409 and code page 0x04E4.
    if (std::from_chars(text, text + 4, language, 16).ptr != text + 4 ||
        std::from_chars(text + 4, text + 8, codePage, 16).ptr != text + 8) {
        return std::nullopt;
    }
    return std::make_pair(language, codePage);
}

// Reads pieces of a file, every one checked against the file's length first.
class FileReader {
public:
    explicit FileReader(const std::string& path) : stream_(path, std::ios::binary) {
        if (stream_) {
            stream_.seekg(0, std::ios::end);
            const auto end = stream_.tellg();
            valid_ = end >= 0;
            size_ = valid_ ? static_cast<uint64_t>(end) : 0;
        }
        error_ = errno;
    }
    bool IsOpen() const { return valid_; }
    int Error() const { return error_; }
    uint64_t Size() const { return size_; }
    // Subtracting avoids a sum that could wrap: with size 100, offset 90 and length 20, 20 <= 10
    // is false. An offset beyond the size is turned away before the subtraction.
    bool Fits(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool Read(uint64_t offset, void* target, uint64_t length) {
        if (!Fits(offset, length)) {
            return false;
        }
        // A short read leaves the stream's fail state set, and a later seek would then do nothing.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(static_cast<char*>(target), static_cast<std::streamsize>(length));
        return static_cast<uint64_t>(stream_.gcount()) == length;
    }

private:
    std::ifstream stream_;
    bool valid_ = false;
    uint64_t size_ = 0;
    int error_ = 0;
};

// The section's bytes, or the cause why there are none.
bool ReadSection(FileReader& file, std::string& bytes, const char*& cause) {
    Elf64_Ehdr header;
    if (!file.Read(0, &header, sizeof header)) {
        cause = "not an ELF file";
        return false;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        cause = "not an ELF file";
        return false;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        cause = "not an ELF file for this machine";
        return false;
    }
    // Set ahead of the checks that share it. cause thus holds text even when the function returns
    // true, so it has a meaning only after false.
    cause = "the ELF section headers lie outside the file";
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        return false;
    }
    Elf64_Shdr first;
    if (!file.Read(header.e_shoff, &first, sizeof first)) {
        return false;
    }
    // Counts too large for the header sit in the first section header.
    const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    const uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // Dividing the size bounds count first, so count * sizeof(Elf64_Shdr) cannot overflow in the
    // next test. A count of zero fails too, since no namesIndex is below it.
    if (count > file.Size() / sizeof(Elf64_Shdr) || !file.Fits(header.e_shoff, count * sizeof(Elf64_Shdr)) ||
        namesIndex >= count) {
        return false;
    }
    std::vector<Elf64_Shdr> sections(count);
    if (!file.Read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) {
        return false;
    }
    const Elf64_Shdr& namesSection = sections[namesIndex];
    std::string names(namesSection.sh_type == SHT_NOBITS ? 0 : namesSection.sh_size, '\0');
    if (!file.Read(namesSection.sh_offset, names.data(), names.size())) {
        cause = "the ELF section names lie outside the file";
        return false;
    }
    for (const Elf64_Shdr& section : sections) {
        // An offset past the name table, or a name without a closing NUL, rules out just that
        // section.
        if (section.sh_name >= names.size()) {
            continue;
        }
        const size_t nameEnd = names.find('\0', section.sh_name);
        if (nameEnd == std::string::npos ||
            std::string_view(names).substr(section.sh_name, nameEnd - section.sh_name) != kSectionName) {
            continue;
        }
        // A SHT_NOBITS section states a size but has no bytes in the file.
        if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxSection) {
            cause = "the version section is not readable";
            return false;
        }
        bytes.resize(section.sh_size);
        if (!file.Read(section.sh_offset, bytes.data(), bytes.size())) {
            cause = "the version section lies outside the file";
            return false;
        }
        return true;
    }
    cause = "the file has no version section";
    return false;
}

}  // namespace

const KXString* ORVVersionBlock::StringTable::Find(const char16_t* key) const {
    // The first entry wins when a name occurs twice. The pointer leads into strings and holds only
    // while that vector is unchanged.
    for (const auto& [name, value] : strings) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

KXString ORVVersionBlock::StringTable::Value(const char16_t* key) const {
    const KXString* value = Find(key);
    return value ? *value : KXString();
}

ORVVersionBlock ORVVersionBlock::Parse(std::string_view text) {
    ORVVersionBlock block;
    std::optional<std::array<uint16_t, 4>> file;
    std::optional<std::array<uint16_t, 4>> product;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // npos needs its own case: npos + 1 wraps to 0, and the last line would be read forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (const auto translation = ParseTranslation(line)) {
            block.tables.push_back(StringTable{translation->first, translation->second, {}});
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them: "Note=a=b" gives the
        // value "a=b".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // After a language header, FileVersion and ProductVersion are plain strings of that table
        // and no longer set the fixed versions.
        if (!block.tables.empty()) {
            block.tables.back().strings.emplace_back(Utf8(key), Utf8(value));
        } else if (key == "FileVersion") {
            file = ParseVersion(value);
        } else if (key == "ProductVersion") {
            product = ParseVersion(value);
        }
    }
    // One unreadable or absent version is enough to leave hasFixed and both arrays as they were
    // constructed.
    if (file && product) {
        block.hasFixed = true;
        block.fileVersion = *file;
        block.productVersion = *product;
    }
    return block;
}

KXString ORVVersionText(const std::array<uint16_t, 4>& version) {
    KXString text;
    text.Format(u"%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    return text;
}

bool ORVReadVersionBlock(const KXString& path, ORVVersionBlock& block, KXString& cause) {
    FileReader file(path.AsUTF8());
    if (!file.IsOpen()) {
        cause = ORVWin32ErrorText(file.Error() != 0 ? file.Error() : EIO);
        return false;
    }
    std::string bytes;
    const char* problem = nullptr;
    if (!ReadSection(file, bytes, problem)) {
        cause = Utf8(problem);
        return false;
    }
    // The compiler pads the text with its terminating NUL.
    const size_t end = bytes.find('\0');
    block = ORVVersionBlock::Parse(std::string_view(bytes).substr(0, end));
    return true;
}
