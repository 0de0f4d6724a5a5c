/*
 * Looks up settings in an INI-style text file by scanning it anew for each request, and packs
 * values into comma-separated text. The typed getters go through Find, which rewinds the shared
 * stream, seeks the section and then the key; nothing is cached, and a lookup moves the stream
 * even though it is const. With no file open, the getters return their defaults.
 */
#include "KXConfig.h"

#include <string>

#include "KXFile.h"
#include "KXTextInternal.h"

namespace {

KXString ToString(std::wstring_view wide) {
    KXString text;
    KXText::PutWide(wide.data(), wide.size(), [&](char16_t unit) { text += unit; });
    return text;
}

// Words of a line as the C library's strtok finds them: each call skips the separators it is given,
// takes the word up to the next separator and consumes that one separator.
class Words {
public:
    explicit Words(std::wstring_view line) : line_(line) {}

    bool Next(std::wstring_view separators, std::wstring_view& word) {
        const size_t begin = line_.find_first_not_of(separators, position_);
        if (begin == std::wstring_view::npos) {
            position_ = line_.size();
            return false;
        }
        // The end is clamped because npos means that the word runs to the end of the line.
        const size_t end = std::min(line_.find_first_of(separators, begin), line_.size());
        word = line_.substr(begin, end - begin);
        position_ = end < line_.size() ? end + 1 : end;
        return true;
    }

private:
    std::wstring_view line_;
    size_t position_ = 0;
};

}  // namespace

KXConfig::KXConfig() : stream_(false) {}

KXConfig::KXConfig(const KXString& fileName) : fileName_(fileName), stream_(false) {
    if (KXFile::Exists(fileName)) {
        stream_.open(fileName, std::ios::in);
    }
}

KXConfig::~KXConfig() = default;

bool KXConfig::Open(const KXString& fileName) {
    if (stream_.is_open()) {
        stream_.close();
    }
    if (!KXFile::Exists(fileName)) {
        // By now the former file is closed, so after a failed Open lookups give defaults rather
        // than old values.
        fileName_.Clear();
        return false;
    }
    fileName_ = fileName;
    stream_.open(fileName, std::ios::in);
    return stream_.is_open();
}

bool KXConfig::Find(const KXString& section, const KXString& key, KXString& value) const {
    if (!stream_.is_open()) {
        return false;
    }
    // An earlier search may have run to the end and left the fail bit set, with which seekg and
    // getline would do nothing.
    stream_.clear();
    stream_.seekg(0);
    std::wstring line;
    for (;;) {
        if (!std::getline(stream_, line)) {
            return false;
        }
        if (line.empty() || line[0] != L'[') {
            continue;
        }
        std::wstring_view name;
        Words(std::wstring_view(line).substr(1)).Next(L"]", name);
        if (ToString(name).IsEqual(section, KXString::kIgnoreCase)) {
            break;
        }
    }
    for (;;) {
        if (!std::getline(stream_, line)) {
            return false;
        }
        if (!line.empty() && line[0] == L';') {
            continue;
        }
        Words words(line);
        std::wstring_view word;
        if (!words.Next(L" \t=", word)) {
            continue;
        }
        // The next header ends the search. Only the first section of a given name is looked at.
        if (word[0] == L'[') {
            return false;
        }
        if (!ToString(word).IsEqual(key, KXString::kIgnoreCase)) {
            continue;
        }
        if (!words.Next(L" =\t", word)) {
            return false;
        }
        // Runs of blanks inside a value shrink to one space: "k = a   b" gives "a b".
        std::wstring joined(word);
        while (words.Next(L" \t", word)) {
            joined += L' ';
            joined += word;
        }
        value = ToString(joined);
        return true;
    }
}

KXString KXConfig::GetString(const KXString& section, const KXString& key,
                             const KXString& defaultValue) const {
    KXString value;
    return Find(section, key, value) ? value : defaultValue;
}

int32_t KXConfig::GetLong(const KXString& section, const KXString& key, int32_t defaultValue) const {
    KXString value;
    return Find(section, key, value) ? value.AsLong() : defaultValue;
}

bool KXConfig::GetBool(const KXString& section, const KXString& key, bool defaultValue) const {
    KXString value;
    if (!Find(section, key, value)) {
        return defaultValue;
    }
    // The default stands in only for an absent value. A present one that matches none of these
    // words is false.
    return value.IsEqual(u"1", KXString::kIgnoreCase) || value.IsEqual(u"yes", KXString::kIgnoreCase) ||
           value.IsEqual(u"true", KXString::kIgnoreCase);
}

void KXCommaSeparatedValues::Put(const KXString& value) {
    // The comma goes in front of a further value, so the text never ends in one that Put added
    // itself.
    if (!text_.IsNull()) {
        text_ += u',';
    }
    text_ += value;
}

void KXCommaSeparatedValues::Put(int value) {
    KXString text;
    text.Format(u"%d", value);
    Put(text);
}

// Takes the first value off the front: "a,b,c" returns "a" and leaves "b,c". The last value
// empties the text, after which calls return empty strings.
KXString KXCommaSeparatedValues::Get() {
    const uint32_t comma = text_.Find(u',');
    if (comma == KXString::npos) {
        KXString value = text_;
        text_.Clear();
        return value;
    }
    KXString value = text_.SubStr(0, comma);
    text_.Remove(0, comma + 1);
    return value;
}
