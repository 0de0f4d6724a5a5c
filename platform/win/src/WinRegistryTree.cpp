/*
 * Looks up and adds keys and values in an in-memory registry tree, and converts such a tree to
 * UTF-8 text and back. A value keeps its data as raw bytes beside a type number, so the writer
 * first tests whether the bytes fit a readable form and falls back to hexadecimal. Writing
 * recurses through the keys and emits full paths; reading goes line by line, where a [path] line
 * selects the current key and the value lines after it add to that key. Both directions share the
 * byte layout built by TextBytes and ListBytes: UTF-16 units, low byte first, with closing NULs. A
 * change to an escape or a data form must be made on both sides, or written text will not read
 * back.
 */
#include "WinRegistryTree.h"

#include "WinText.h"

namespace orvwin::detail {

// The map is keyed by the folded name, so the lookup ignores case and costs one fold of the
// argument. The result still belongs to this key; nullptr means there is no such subkey.
Key* Key::Sub(std::u16string_view subName) const {
    const auto it = subkeys.find(FoldCase(subName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

// Finds or creates in one step. The folded name is the map key while `name` keeps the spelling of
// the first caller, so adding "Foo" and then "FOO" gives one subkey named "Foo". `created` may be
// null when the caller does not care which case occurred.
Key& Key::AddSub(std::u16string_view subName, bool* created) {
    auto [it, inserted] = subkeys.try_emplace(FoldCase(subName));
    if (inserted) {
        it->second = std::make_unique<Key>();
        it->second->name = subName;
    }
    if (created) {
        *created = inserted;
    }
    // The subkey is a separate heap object, so this reference stays good while further subkeys are
    // added; StoreParser relies on that for its current key.
    return *it->second;
}

// A linear scan that ignores case. An empty name finds the default value, which is stored with an
// empty name. The result points at the entry inside `values`, not at a copy.
const Value* Key::FindValue(std::u16string_view valueName) const {
    for (const Value& value : values) {
        if (EqualNoCase(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

Value* Key::FindValue(std::u16string_view valueName) {
    // Reuses the const search. The cast back is allowed because `this` is not const here; the
    // const was added just for the call.
    return const_cast<Value*>(static_cast<const Key*>(this)->FindValue(valueName));
}

namespace {

// Low byte first, whatever the byte order of the machine: 0x20AC becomes AC 20. Units() undoes
// exactly this.
void AppendUnit(std::vector<uint8_t>& bytes, char16_t unit) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
}

// The data as UTF-16 units; false when its length is odd.
bool Units(const std::vector<uint8_t>& data, std::u16string& units) {
    if (data.size() % 2 != 0) {
        return false;
    }
    // Empty data passes with no units, so callers that need a closing NUL must test for emptiness
    // before they look at the last unit.
    units.resize(data.size() / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return true;
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u < 0xDC00;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u < 0xE000;
}

}  // namespace

// The closing NUL belongs to the data: "a" gives 61 00 00 00, and an empty text gives 00 00.
// AsText expects this form.
std::vector<uint8_t> TextBytes(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * text.size() + 2);
    for (const char16_t unit : text) {
        AppendUnit(bytes, unit);
    }
    AppendUnit(bytes, 0);
    return bytes;
}

// Entries "a" and "b" give the units a, NUL, b, NUL, NUL. An empty list gives a single NUL, while
// a list of one empty entry gives two, and AsList tells these apart.
std::vector<uint8_t> ListBytes(const std::vector<std::u16string>& list) {
    std::vector<uint8_t> bytes;
    for (const std::u16string& entry : list) {
        for (const char16_t unit : entry) {
            AppendUnit(bytes, unit);
        }
        AppendUnit(bytes, 0);
    }
    AppendUnit(bytes, 0);
    return bytes;
}

// ---- Writing ----
//
// Data that the readable forms cannot carry exactly (a text without its closing NUL, a list
// without its final empty entry, a number that is not four bytes) is written as hex(type), so that
// every value comes back byte for byte.

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexUnit(std::string& out, char16_t unit) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

// Writes the text as UTF-8; `escape` writes the units it wants escaped and says so.
template <class Escape>
void AppendText(std::string& out, std::u16string_view text, Escape escape) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A proper surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600. Pairs bypass `escape`, so a surrogate that reaches it is a lone one, which
        // UTF-8 cannot express and which both callers therefore escape.
        if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (!escape(out, u)) {
            AppendUtf8(out, u);
        }
    }
}

struct Escape {
    char16_t unit;
    const char* text;
};
constexpr Escape kEscapes[] = {
    {u'\\', "\\\\"}, {u'"', "\\\""}, {u'\n', "\\n"}, {u'\r', "\\r"}, {u'\t', "\\t"}};

void AppendQuoted(std::string& out, std::u16string_view text) {
    out += '"';
    AppendText(out, text, [](std::string& o, char16_t u) {
        for (const Escape& e : kEscapes) {
            if (e.unit == u) {
                o += e.text;
                return true;
            }
        }
        // Control characters without a short form in kEscapes, and lone surrogates. Escaping line
        // breaks and controls keeps a value on one line, which the line-based reader depends on.
        if (u < 0x20 || u == 0x7F || (u >= 0xD800 && u < 0xE000)) {
            o += "\\u";
            AppendHexUnit(o, u);
            return true;
        }
        return false;
    });
    out += '"';
}

// A key name inside a [path]: '\' cannot occur in it, ']' needs no escape because the path ends at
// the line's last ']'.
void AppendKeyName(std::string& out, std::u16string_view name) {
    AppendText(out, name, [](std::string& o, char16_t u) {
        if (u >= 0xD800 && u < 0xE000) {
            o += "%u";
            AppendHexUnit(o, u);
            return true;
        }
        // These units are below 0x80, so two digits are enough and the escaped byte is valid UTF-8
        // by itself. '%' must be escaped too, as it starts an escape: "50%" is written 50%25.
        if (u < 0x20 || u == 0x7F || u == u'%') {
            o += '%';
            o += kHex[u >> 4];
            o += kHex[u & 0xF];
            return true;
        }
        return false;
    });
}

void AppendBytes(std::string& out, const std::vector<uint8_t>& data) {
    // Three characters a byte: two digits and a comma.
    out.reserve(out.size() + 3 * data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) {
            out += ',';
        }
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
    }
}

// A text ended by its one NUL.
bool AsText(const std::vector<uint8_t>& data, std::u16string& text) {
    // Units() has already refused an odd length. Data without a closing NUL is refused here,
    // because TextBytes would add one on reading and the value would grow by two bytes.
    if (!Units(data, text) || text.empty() || text.back() != 0) {
        return false;
    }
    text.pop_back();
    // A NUL inside the text also sends the value to the hexadecimal form.
    return text.find(u'\0') == std::u16string::npos;
}

// Entries each ended by a NUL, then one more NUL (a lone NUL: no entries).
bool AsList(const std::vector<uint8_t>& data, std::vector<std::u16string>& list) {
    std::u16string units;
    if (!Units(data, units) || units.empty() || units.back() != 0) {
        return false;
    }
    // Takes off the list's final NUL. What remains must be empty or end with the NUL of the last
    // entry.
    units.pop_back();
    if (units.empty()) {
        return true;
    }
    if (units.back() != 0) {
        return false;
    }
    // Takes off the last entry's own NUL, so the remaining NULs are pure separators: a, NUL, b
    // splits into "a" and "b". If nothing is left, the loop still yields one empty entry, which is
    // right for data of two NULs.
    units.pop_back();
    size_t start = 0;
    for (;;) {
        const size_t end = units.find(u'\0', start);
        list.emplace_back(
            units.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Picks the most readable form that reads back to the same bytes. The AsText and AsList tests are
// part of the conditions, so data that fails them falls through to the last branch, which also
// serves types without a readable form.
void AppendValue(std::string& out, const Value& value) {
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    std::u16string text;
    std::vector<std::u16string> list;
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && AsText(value.data, text)) {
        if (value.type == REG_EXPAND_SZ) {
            out += "expand:";
        }
        AppendQuoted(out, text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        out += "dword:";
        // The bytes are stored low byte first but the number is printed high byte first: 2a 00 00
        // 00 becomes 0000002a.
        for (int i = 3; i >= 0; --i) {
            out += kHex[value.data[i] >> 4];
            out += kHex[value.data[i] & 0xF];
        }
    } else if (value.type == REG_MULTI_SZ && AsList(value.data, list)) {
        out += "multi:";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) {
                out += ',';
            }
            AppendQuoted(out, list[i]);
        }
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        AppendBytes(out, value.data);
    } else {
        out += "hex(";
        bool digits = false;
        for (int shift = 28; shift >= 0; shift -= 4) {
            const unsigned digit = (value.type >> shift) & 0xF;
            // Drops leading zeros but keeps the last digit, so type 0 prints as hex(0) and type 16
            // as hex(10).
            digits = digits || digit != 0 || shift == 0;
            if (digits) {
                out += kHex[digit];
            }
        }
        out += "):";
        AppendBytes(out, value.data);
    }
    out += '\n';
}

// A key without values is written only when no subkey line brings it into being.
void AppendKey(std::string& out, const Key& key, std::string& path, bool isRoot) {
    // With A holding only a subkey B, the single line [A\B] is enough, since reading it creates A
    // on the way. An empty key without subkeys needs its own line or it would be lost. The root
    // exists anyway, so it is written, as [], just when it has values.
    if (isRoot ? !key.values.empty() : !key.values.empty() || key.subkeys.empty()) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const Value& value : key.values) {
            AppendValue(out, value);
        }
    }
    for (const auto& [folded, sub] : key.subkeys) {
        // `path` is one buffer shared by the whole recursion. Cutting it back to `mark` after each
        // subkey restores the parent's path for the next sibling.
        const size_t mark = path.size();
        // The root has no name, so paths start without a backslash; the reader would refuse the
        // empty first name.
        if (!isRoot) {
            path += '\\';
        }
        AppendKeyName(path, sub->name);
        AppendKey(out, *sub, path, false);
        path.resize(mark);
    }
}

}  // namespace

std::string WriteStoreText(const Key& root, std::string_view title) {
    std::string out = "; ORV registry store: ";
    // The title becomes part of a comment line, so it must not contain a line break: the rest
    // would be read as data.
    out += title;
    out +=
        ". UTF-8 text.\n"
        "; [path\\of\\key] starts a key; one value a line follows: \"name\"=data, @ for the default value.\n"
        "; data: \"text\"  expand:\"text\"  dword:0000002a  multi:\"a\",\"b\"  hex:00,ff  "
        "hex(5):00,00,00,2a\n"
        "; In quotes \\\\ \\\" \\n \\r \\t \\uXXXX are escapes, in key paths %XX and %uXXXX.\n"
        "; Every change rewrites this file: comments are not kept.\n";
    std::string path;
    AppendKey(out, root, path, true);
    return out;
}

// ---- Reading ----

namespace {

// Gives -1 for anything else, including the '\0' that Peek() returns at the end of a line, so
// digit loops stop there without a test of their own.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A cursor parser for a single run: the line number and error are not reset. It keeps views into
// the caller's text, which must outlive it. The Parse methods return false through Fail(), which
// records the line and reason, and the first failure ends the run.
class StoreParser {
public:
    explicit StoreParser(std::string_view text) : text_(text) {}

    bool Parse(Key& root, std::string& error) {
        // A UTF-8 byte order mark, which editors may put in front, would otherwise count as the
        // start of the first line.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            text_.remove_prefix(3);
        }
        Key* current = nullptr;
        size_t start = 0;
        bool ok = true;
        while (ok) {
            // When no line break is left, find() gives npos and min() turns that into the end of
            // the text, so a last line without a line break is read too.
            const size_t end = std::min(text_.find('\n', start), text_.size());
            line_ = text_.substr(start, end - start);
            // Accepts lines ended by CR LF as well.
            if (!line_.empty() && line_.back() == '\r') {
                line_.remove_suffix(1);
            }
            ++lineNo_;
            pos_ = 0;
            SkipBlanks();
            if (AtEnd() || Peek() == ';' || Peek() == '#') {
                // blank or comment
            } else if (Peek() == '[') {
                ok = ParseKeyLine(root, current);
            } else if (!current) {
                ok = Fail("a value before the first [key] line");
            } else {
                ok = ParseValueLine(*current);
            }
            if (end == text_.size()) {
                break;
            }
            start = end + 1;
        }
        error = error_;
        return ok;
    }

private:
    bool Fail(const std::string& reason) {
        error_ = "line " + std::to_string(lineNo_) + ": " + reason;
        return false;
    }
    bool AtEnd() const { return pos_ >= line_.size(); }
    // Yields '\0' at the end, so callers can compare without a bounds check.
    char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
    void SkipBlanks() {
        while (!AtEnd() && (line_[pos_] == ' ' || line_[pos_] == '\t')) {
            ++pos_;
        }
    }

    // A case-blind keyword such as "dword:".
    bool Match(std::string_view word) {
        // `word` must be in lower case, as only the line's letters are folded. The cursor moves on
        // a full match alone, so failed tests can be chained one after another.
        if (line_.size() - pos_ < word.size()) {
            return false;
        }
        for (size_t i = 0; i < word.size(); ++i) {
            const char c = line_[pos_ + i];
            if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != word[i]) {
                return false;
            }
        }
        pos_ += word.size();
        return true;
    }

    // One to `maxDigits` hexadecimal digits.
    bool ParseHex(uint32_t& number, size_t maxDigits, const char* what) {
        number = 0;
        size_t digits = 0;
        for (; !AtEnd() && HexValue(Peek()) >= 0; ++pos_, ++digits) {
            // Checked before the digit is added, so a ninth digit in a dword is an error and not a
            // silent overflow. Fewer digits are fine: "2a" gives 42. `maxDigits` must not exceed
            // 8, the capacity of `number`.
            if (digits == maxDigits) {
                return Fail(std::string("too many digits in ") + what);
            }
            number = number << 4 | static_cast<uint32_t>(HexValue(Peek()));
        }
        return digits ? true : Fail(std::string("hexadecimal digits expected for ") + what);
    }

    bool AppendUtf8Run(std::string& raw, std::u16string& out, const char* where) {
        std::u16string part;
        if (!FromUtf8(raw, part)) {
            return Fail(std::string("text that is not UTF-8 in ") + where);
        }
        out += part;
        raw.clear();
        return true;
    }

    // A quoted text with its escapes; `allowNul` for value data only.
    bool ParseQuoted(std::u16string& out, bool allowNul, const char* where) {
        // The cursor must stand on the opening quote; on success it is left just past the closing
        // one.
        ++pos_;
        out.clear();
        std::string raw;
        for (;;) {
            if (AtEnd()) {
                return Fail(std::string("no closing quote in ") + where);
            }
            const char c = line_[pos_++];
            if (c == '"') {
                break;
            }
            if (c != '\\') {
                raw += c;
                continue;
            }
            const char e = Peek();
            ++pos_;
            switch (e) {
                case '\\':
                    raw += '\\';
                    break;
                case '"':
                    raw += '"';
                    break;
                case 'n':
                    raw += '\n';
                    break;
                case 'r':
                    raw += '\r';
                    break;
                case 't':
                    raw += '\t';
                    break;
                case 'u': {
                    if (!AppendUtf8Run(raw, out, where)) {
                        return false;
                    }
                    // Exactly four digits: the text may go on with more.
                    uint32_t unit = 0;
                    for (int i = 0; i < 4; ++i, ++pos_) {
                        if (HexValue(Peek()) < 0) {
                            return Fail("a \\u escape needs four hexadecimal digits");
                        }
                        unit = unit << 4 | static_cast<uint32_t>(HexValue(Peek()));
                    }
                    out += static_cast<char16_t>(unit);
                    break;
                }
                default:
                    return Fail(std::string("an unknown escape in ") + where);
            }
        }
        if (!AppendUtf8Run(raw, out, where)) {
            return false;
        }
        if (!allowNul && out.find(u'\0') != std::u16string::npos) {
            return Fail(std::string("a NUL character in ") + where);
        }
        return true;
    }

    bool ParseKeyName(std::string_view text, std::u16string& name) {
        name.clear();
        std::string raw;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                raw += text[i];
                continue;
            }
            // The %u form needs five more characters after the '%'. It cannot be mistaken for %XX,
            // because 'u' is not a hexadecimal digit.
            if (i + 5 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U') &&
                HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0 && HexValue(text[i + 4]) >= 0 &&
                HexValue(text[i + 5]) >= 0) {
                if (!AppendUtf8Run(raw, name, "a key name")) {
                    return false;
                }
                name += static_cast<char16_t>(HexValue(text[i + 2]) << 12 | HexValue(text[i + 3]) << 8 |
                                              HexValue(text[i + 4]) << 4 | HexValue(text[i + 5]));
                i += 5;
            } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
                // A byte, not a character: it joins the UTF-8 run, so %c3%a9 decodes to one
                // letter.
                raw += static_cast<char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
                i += 2;
            } else {
                return Fail("a % in a key name that is not %XX or %uXXXX");
            }
        }
        if (!AppendUtf8Run(raw, name, "a key name")) {
            return false;
        }
        if (name.empty()) {
            return Fail("an empty key name in a key path");
        }
        if (name.find(u'\0') != std::u16string::npos) {
            return Fail("a NUL character in a key name");
        }
        // Counted in UTF-16 units, so a character outside the basic plane counts as two.
        if (name.size() > kMaxKeyNameLength) {
            return Fail("a key name longer than 255 characters");
        }
        return true;
    }

    bool ParseKeyLine(Key& root, Key*& current) {
        // The last ']' closes the path, so a name may contain ']' itself. Only blanks may follow
        // it.
        const size_t close = line_.rfind(']');
        if (close == std::string_view::npos || close <= pos_) {
            return Fail("a [key] line without its closing ]");
        }
        if (line_.find_first_not_of(" \t", close + 1) != std::string_view::npos) {
            return Fail("text after the ] of a [key] line");
        }
        const std::string_view path = line_.substr(pos_ + 1, close - pos_ - 1);
        Key* key = &root;
        size_t depth = 0;
        // An empty path skips the loop and selects the root, matching the [] that AppendKey
        // writes. A doubled, leading or trailing backslash gives an empty name, which ParseKeyName
        // refuses.
        for (size_t start = 0; !path.empty();) {
            const size_t slash = path.find('\\', start);
            std::u16string name;
            if (!ParseKeyName(path.substr(start, slash == std::string_view::npos ? slash : slash - start),
                              name)) {
                return false;
            }
            if (++depth > kMaxKeyDepth) {
                return Fail("keys nested deeper than 512 levels");
            }
            // Creates missing parents along the way and reuses existing keys, so a path that
            // appears twice, even in different case, goes on filling the same key.
            key = &key->AddSub(name);
            if (slash == std::string_view::npos) {
                break;
            }
            start = slash + 1;
        }
        current = key;
        return true;
    }

    // Items separated by commas up to the end of the line; `item` reads one.
    template <class Item>
    bool ParseCommaList(Item item, const char* separatorError) {
        // An empty list is valid: "hex:" means no bytes and "multi:" no entries. `item` must leave
        // the cursor just after what it read.
        SkipBlanks();
        while (!AtEnd()) {
            if (!item()) {
                return false;
            }
            SkipBlanks();
            if (AtEnd()) {
                break;
            }
            if (Peek() != ',') {
                return Fail(separatorError);
            }
            ++pos_;
            SkipBlanks();
        }
        return true;
    }

    bool ParseBytes(std::vector<uint8_t>& data) {
        return ParseCommaList(
            [&] {
                uint32_t byte = 0;
                if (!ParseHex(byte, 2, "a byte")) {
                    return false;
                }
                data.push_back(static_cast<uint8_t>(byte));
                return true;
            },
            "bytes must be separated by commas");
    }

    // Builds the value apart from the tree and adds it as the last step, so a faulty line leaves
    // `key` unchanged.
    bool ParseValueLine(Key& key) {
        Value value;
        if (Peek() == '@') {
            ++pos_;
        } else if (Peek() == '"') {
            if (!ParseQuoted(value.name, false, "a value name")) {
                return false;
            }
            if (value.name.empty()) {
                return Fail("an empty value name (the default value is written @)");
            }
            if (value.name.size() > kMaxValueNameLength) {
                return Fail("a value name longer than 16383 characters");
            }
        } else {
            return Fail("a line that is neither a [key] nor a \"value\"=");
        }
        SkipBlanks();
        if (Peek() != '=') {
            return Fail("a value name without = after it");
        }
        ++pos_;
        SkipBlanks();
        const bool expandable = Match("expand:");
        // Match() has already moved past "expand:", so both text forms meet here at the quote.
        if (expandable || Peek() == '"') {
            SkipBlanks();
            if (Peek() != '"') {
                return Fail("a quoted text expected after expand:");
            }
            std::u16string text;
            if (!ParseQuoted(text, true, "a text value")) {
                return false;
            }
            value.type = expandable ? REG_EXPAND_SZ : REG_SZ;
            value.data = TextBytes(text);
        } else if (Match("dword:")) {
            SkipBlanks();
            uint32_t number = 0;
            if (!ParseHex(number, 8, "a dword")) {
                return false;
            }
            value.type = REG_DWORD;
            // Low byte first, the reverse of the printed order: 0000002a is stored as 2a 00 00 00.
            value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                          static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        } else if (Match("multi:")) {
            std::vector<std::u16string> list;
            const bool listed = ParseCommaList(
                [&] {
                    if (Peek() != '"') {
                        return Fail("a quoted text expected in a multi: list");
                    }
                    // Reads straight into the new entry at the end of the list.
                    return ParseQuoted(list.emplace_back(), false, "a list entry");
                },
                "list entries must be separated by commas");
            if (!listed) {
                return false;
            }
            value.type = REG_MULTI_SZ;
            value.data = ListBytes(list);
        } else if (Match("hex:")) {
            value.type = REG_BINARY;
            if (!ParseBytes(value.data)) {
                return false;
            }
        } else if (Match("hex(")) {
            // The type number is taken as given, so a known type can carry data of an unusual
            // length, such as a REG_DWORD of three bytes written as hex(4).
            if (!ParseHex(value.type, 8, "a value type")) {
                return false;
            }
            if (!Match("):")) {
                return Fail("hex(type) must be followed by :");
            }
            if (!ParseBytes(value.data)) {
                return false;
            }
        } else {
            return Fail("a value that is none of \"text\", expand:, dword:, multi:, hex: or hex(type):");
        }
        SkipBlanks();
        // Blanks may follow a value but a comment may not; comments need their own line.
        if (!AtEnd()) {
            return Fail("text after the value");
        }
        // The search ignores case, so "Path" and "PATH" collide, as do two @ lines. It also
        // catches repeats from an earlier [key] line for the same key.
        if (key.FindValue(value.name)) {
            return Fail("a value given twice in one key");
        }
        key.values.push_back(std::move(value));
        return true;
    }

    std::string_view text_;
    std::string_view line_;
    size_t pos_ = 0;
    size_t lineNo_ = 0;
    std::string error_;
};

}  // namespace

// Adds to whatever `root` already holds. On failure `error` names the line, and `root` may keep
// keys and values read before it, so a caller wanting all or nothing should read into a fresh
// tree. On success `error` is emptied.
bool ReadStoreText(std::string_view text, Key& root, std::string& error) {
    return StoreParser(text).Parse(root, error);
}

}  // namespace orvwin::detail
