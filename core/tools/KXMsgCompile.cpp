// kxmsgc: compiles a message catalogue source (UTF-8 text, one message a line) into a ".LAN" file.
//
//   kxmsgc [--language CODE] SOURCE OUTPUT      (--help shows the usage)
//
// The language, which chooses the code page of the texts, comes from the source's name
// ("ORVLibMsgFile.enu.txt" is "enu") unless it is given. The syntax of a source is described in
// messages/README.md. Any fault in the source stops the compiler with a message that names the line;
// the output is then left as it was.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KXStringConverter.h"
#include "KXTextInternal.h"
#include "MSGLibMessageSource.h"

namespace {

// Turns a text catalogue into one binary file: a four-byte record count followed by the records in
// source order. main reads the whole source, Compile walks its lines, and each message passes
// through ParseNumber, ParseText and Encode before it is appended. The language is settled first,
// since it decides the code page that Encode uses. A fault found on the way is thrown as a
// CompileError, which main alone catches and prints. The output is touched only after the whole
// source has compiled.
class CompileError {
public:
    CompileError(size_t line, std::string message) : line(line), message(std::move(message)) {}

    size_t line;  // 0 when the fault is not on one line
    std::string message;
};

constexpr uint32_t kLatin1 = 28591;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Above U+FFFF a character takes two units. U+1F600 less 0x10000 is 0xF600; its upper bits
        // 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// The message number at the start of the line; `rest` is what follows it.
int32_t ParseNumber(std::string_view line, size_t lineNumber, std::string_view& rest) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        value = value * 10 + static_cast<uint64_t>(line[i] - '0');
        // Checked after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit sum cannot overflow, however long the number is.
        if (value > 0xFFFFFFFFu) {
            throw CompileError(lineNumber, "message number out of range (0 to 4294967295)");
        }
        ++i;
    }
    // A number must be followed by a blank or by the end of the line. "12abc" is refused, while
    // "12" alone is a message with an empty text.
    if (i == 0 || (i < line.size() && !IsBlank(line[i]))) {
        throw CompileError(lineNumber, "bad message number: a line begins with a decimal number and a blank");
    }
    rest = line.substr(i);
    // Numbers above 2147483647 become negative ids with the same 32 bits: 4294967295 turns into
    // -1. Casting back to uint32_t, as the duplicate message does, restores the number as written.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The text after the number: blanks skipped, escapes replaced, UTF-8 checked.
std::u16string ParseText(std::string_view text, size_t lineNumber) {
    // Blanks before the text are dropped, so a message that has to begin with one writes it as \s.
    // Blanks at the end are kept.
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p == '\\') {
            // Must come before the switch, which reads the byte after the backslash.
            if (p + 1 == end) {
                throw CompileError(lineNumber, "a backslash ends the line: write \\\\ for a backslash");
            }
            switch (p[1]) {
                case '\\':
                    out += u'\\';
                    break;
                case 'n':
                    out += u'\n';
                    break;
                case 'r':
                    out += u'\r';
                    break;
                case 't':
                    out += u'\t';
                    break;
                case 's':
                    out += u' ';
                    break;
                default:
                    throw CompileError(lineNumber, std::string("unknown escape \\") +
                                                       static_cast<char>(p[1]) +
                                                       " (known: \\\\ \\n \\r \\t \\s)");
            }
            p += 2;
            continue;
        }
        // Encode passes the converted text on as a C string, which would end at a NUL.
        if (*p == 0) {
            throw CompileError(lineNumber, "a NUL character cannot be part of a message");
        }
        char32_t c;
        bool ok;
        const size_t length = KXText::ReadUtf8(p, end, c, ok);
        if (!ok) {
            throw CompileError(lineNumber, "the line is not valid UTF-8");
        }
        AppendUtf16(out, c);
        p += length;
    }
    return out;
}

// The text in the language's code page.
std::string Encode(const std::u16string& text, uint32_t codePage, size_t lineNumber) {
    if (codePage == kLatin1) {
        std::string bytes;
        for (const char16_t unit : text) {
            // The units up to 0xFF have the same values in ISO-8859-1, so each becomes one byte
            // unchanged. Surrogates lie above that limit, which means that characters beyond
            // U+FFFF are refused too.
            if (unit > 0xFF) {
                char message[96];
                std::snprintf(message, sizeof message,
                              "character U+%04X cannot be written in ISO-8859-1, this language's code page",
                              static_cast<unsigned>(unit));
                throw CompileError(lineNumber, message);
            }
            bytes += static_cast<char>(unit);
        }
        return bytes;
    }
    const KXSmartPtr<KXStringConverter> converter(new KXMbCodePageConverter(codePage));
    if (!converter->IsValid()) {
        throw CompileError(0,
                           "code page " + std::to_string(codePage) + " cannot be converted on this system");
    }
    const KXString source(text);
    std::string bytes;
    KXString back;
    // The bytes are converted back and compared with the source. That catches a character which
    // the converter replaced by a similar one or by a question mark without reporting an error.
    if (converter->ConvertFromUnicode(bytes, source).Bad() ||
        converter->ConvertToUnicode(back, bytes.c_str()).Bad() || !(back == source)) {
        throw CompileError(lineNumber, "a character cannot be written in code page " +
                                           std::to_string(codePage) + ", this language's code page");
    }
    return bytes;
}

// The code that names a catalogue's files and chooses its code page: "enu", "FRA", "es".
bool IsLanguageCode(const std::string& code) {
    if (code.size() < 2 || code.size() > 3) {
        return false;
    }
    for (const char c : code) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

// The language part of "<prefix>.<language>.txt".
std::string LanguageOfName(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole path is taken as
    // the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t last = name.rfind('.');
    // For "ORVLibMsgFile.enu.txt" the dots are at 13 and 17, which leaves the three characters
    // from 14, "enu". The test for 0 keeps last - 1 from wrapping around when the name begins with
    // its one dot.
    const size_t before =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
    const std::string language =
        before == std::string::npos ? std::string() : name.substr(before + 1, last - before - 1);
    if (!IsLanguageCode(language)) {
        throw CompileError(
            0, "cannot tell the language from the name (<prefix>.<language>.txt); give --language");
    }
    return language;
}

std::string Compile(const std::string& source, const std::string& language) {
    const uint32_t codePage =
        MessageFile::GetCodePage(KXString(std::u16string(language.begin(), language.end())));
    std::string_view rest(source);
    // A UTF-8 byte order mark would otherwise stand before the first number and make that line
    // fail.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        rest.remove_prefix(3);
    }
    std::map<int32_t, size_t> seen;
    std::string records;
    size_t lineNumber = 0;
    while (!rest.empty()) {
        // Counted before blank lines and comments are skipped, so that messages name the line an
        // editor shows.
        ++lineNumber;
        const size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // The last line may lack its newline; the rest is then used up completely, which ends the
        // loop.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) {
            ++first;
        }
        // A # starts a comment only as the first character that is not a blank. Further along it
        // belongs to the message text.
        if (first == line.size() || line[first] == '#') {
            continue;
        }
        std::string_view text;
        const int32_t id = ParseNumber(line.substr(first), lineNumber, text);
        // The map remembers the line of each number, so a duplicate can be reported with the place
        // of the first one. Its size is also the record count written below.
        const auto [previous, added] = seen.emplace(id, lineNumber);
        if (!added) {
            throw CompileError(lineNumber, "message " + std::to_string(static_cast<uint32_t>(id)) +
                                               " is already given on line " +
                                               std::to_string(previous->second));
        }
        MessageFile::AppendRecord(records, id, Encode(ParseText(text, lineNumber), codePage, lineNumber));
    }
    std::string file;
    const auto count = static_cast<uint32_t>(seen.size());
    // The count is written with its highest byte first: 258 gives the bytes 00 00 01 02. It stands
    // before the records but is known only after them, hence the separate string.
    for (int shift = 24; shift >= 0; shift -= 8) {
        file += static_cast<char>(count >> shift);
    }
    return file + records;
}

constexpr char kUsage[] =
    "usage: kxmsgc [--language CODE] SOURCE OUTPUT\n"
    "Compiles a message catalogue source (UTF-8 text, one message a line; messages/README.md) into a\n"
    "\".LAN\" file. CODE is a language of two or three letters (enu, fra, jpn, es); without it the\n"
    "language comes from the source's name, <catalogue>.<language>.txt.\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "kxmsgc: %s\n%s", problem.c_str(), kUsage);
    // Exit code 2 stands for a wrong command line, 1 for a failed compilation.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string language;
    std::vector<std::string> files;
    for (int next = 1; next < argc; ++next) {
        const std::string argument = argv[next];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--language") {
            if (next + 1 >= argc) {
                return Usage("--language needs a language code");
            }
            language = argv[++next];
            if (!IsLanguageCode(language)) {
                return Usage("unknown language '" + language + "': give a code of two or three letters");
            }
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Usage("unknown option " + argument);
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() != 2) {
        return Usage("give one SOURCE and one OUTPUT");
    }
    const std::string& sourcePath = files[0];
    const std::string& outputPath = files[1];
    try {
        std::ifstream in(sourcePath, std::ios::binary);
        if (!in) {
            throw CompileError(0, "cannot read the source: " + std::string(std::strerror(errno)));
        }
        std::ostringstream content;
        content << in.rdbuf();
        // A language given on the command line wins, and the source's name is then not examined at
        // all.
        if (language.empty()) {
            language = LanguageOfName(sourcePath);
        }
        const std::string file = Compile(content.str(), language);

        // Written aside and moved in place, so that a failure leaves no half file.
        const std::string temporary = outputPath + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
            // Closing flushes the buffer, so a full disk may show itself only here. The stream is
            // tested after it for that reason.
            out.close();
            if (!out) {
                std::remove(temporary.c_str());
                throw CompileError(0, "cannot write " + outputPath);
            }
        }
        if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
            // Saved before the temporary file is removed, since that call can change errno.
            const std::string reason = std::strerror(errno);
            std::remove(temporary.c_str());
            throw CompileError(0, "cannot write " + outputPath + ": " + reason);
        }
    } catch (const CompileError& error) {
        if (error.line) {
            std::fprintf(stderr, "kxmsgc: %s:%zu: %s\n", sourcePath.c_str(), error.line,
                         error.message.c_str());
        } else {
            std::fprintf(stderr, "kxmsgc: %s: %s\n", sourcePath.c_str(), error.message.c_str());
        }
        return 1;
    }
    return 0;
}
