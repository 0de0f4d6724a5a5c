/*
 * Turns VBScript source text into a flat list of tokens ending in a NewLine and an End marker.
 * Tokenize runs a Lexer once over the text: Run skips blanks and joined lines, picks a token by
 * its first character, and hands numbers, radix literals and strings to helpers that advance the
 * same cursor. The cursor, line number and line start offset are shared by these methods, so
 * whichever consumes a line break must also update the line state. Bad input stops the scan by
 * throwing LexError with a code and a position. FoldName and SameName provide the case-insensitive
 * view of names.
 */
#include "VbsLexer.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace orvvbs {

namespace {

struct Keyword {
    std::u16string_view name;
    Tok kind;
};

// Entries must be lower case, because Run compares them with the output of FoldName. An entry with
// a capital letter would never match.
constexpr Keyword kKeywords[] = {
    {u"and", Tok::KwAnd},         {u"byref", Tok::KwByRef},     {u"byval", Tok::KwByVal},
    {u"call", Tok::KwCall},       {u"case", Tok::KwCase},       {u"class", Tok::KwClass},
    {u"const", Tok::KwConst},     {u"dim", Tok::KwDim},         {u"do", Tok::KwDo},
    {u"each", Tok::KwEach},       {u"else", Tok::KwElse},       {u"elseif", Tok::KwElseIf},
    {u"empty", Tok::KwEmpty},     {u"end", Tok::KwEnd},         {u"eqv", Tok::KwEqv},
    {u"erase", Tok::KwErase},     {u"exit", Tok::KwExit},       {u"false", Tok::KwFalse},
    {u"for", Tok::KwFor},         {u"function", Tok::KwFunction}, {u"goto", Tok::KwGoTo},
    {u"if", Tok::KwIf},           {u"imp", Tok::KwImp},         {u"in", Tok::KwIn},
    {u"is", Tok::KwIs},           {u"let", Tok::KwLet},         {u"loop", Tok::KwLoop},
    {u"me", Tok::KwMe},           {u"mod", Tok::KwMod},         {u"new", Tok::KwNew},
    {u"next", Tok::KwNext},       {u"not", Tok::KwNot},         {u"nothing", Tok::KwNothing},
    {u"null", Tok::KwNull},       {u"on", Tok::KwOn},           {u"option", Tok::KwOption},
    {u"or", Tok::KwOr},           {u"private", Tok::KwPrivate}, {u"public", Tok::KwPublic},
    {u"redim", Tok::KwReDim},     {u"select", Tok::KwSelect},   {u"set", Tok::KwSet},
    {u"sub", Tok::KwSub},         {u"then", Tok::KwThen},       {u"to", Tok::KwTo},
    {u"true", Tok::KwTrue},       {u"until", Tok::KwUntil},     {u"wend", Tok::KwWend},
    {u"while", Tok::KwWhile},     {u"with", Tok::KwWith},       {u"xor", Tok::KwXor},
};

// Besides ASCII letters, this takes every unit from 0xC0 up except the multiplication sign 0xD7
// and the division sign 0xF7. Surrogate halves therefore count as letters too, and such characters
// stay whole inside a name.
bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
// An underscore may continue a name but not start one, since Run enters the name branch through
// IsLetter.
bool IsNameChar(char16_t c) {
    return IsLetter(c) || IsDigit(c) || c == u'_';
}
// Line breaks are left out on purpose: they become tokens and advance the line count. 0xA0 is the
// no-break space.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == 0xA0 || c == 0x0B || c == 0x0C;
}

// Holds only a view of the source, so the text must outlive the scan. The cursor is never reset,
// so one instance serves for one Run.
class Lexer {
public:
    explicit Lexer(std::u16string_view text) : s_(text) {}

    std::vector<Token> Run() {
        std::vector<Token> out;
        // True at the start of the text and after a line break or colon, where a new statement can
        // begin.
        bool lineStart = true;
        while (true) {
            // Records whether the coming token is detached from the one before it; only the dot
            // token uses this. A statement start counts as detached even without a blank.
            bool spaced = lineStart;
            while (pos_ < s_.size()) {
                const char16_t c = s_[pos_];
                if (IsBlank(c)) {
                    ++pos_;
                    spaced = true;
                } else if (c == u'_' && ContinuationFollows()) {
                    spaced = true;
                } else {
                    break;
                }
            }
            if (pos_ >= s_.size())
                break;
            const char16_t c = s_[pos_];
            Token t;
            // The position is taken before anything is consumed, so a NewLine token reports the
            // line it ends, not the one it opens. Columns count from zero, lines from one.
            t.line = line_;
            t.column = static_cast<int32_t>(pos_ - lineStartPos_);
            lineStart = false;
            if (c == u'\'') {
                // The comment stops short of the line break, which the next pass turns into its
                // own NewLine token.
                SkipComment();
                continue;
            }
            if (c == u'\r' || c == u'\n') {
                NewLine();
                t.kind = Tok::NewLine;
                PushNewLine(out, t);
                lineStart = true;
                continue;
            }
            if (c == u':') {
                ++pos_;
                t.kind = Tok::Colon;
                out.push_back(t);
                lineStart = true;
                continue;
            }
            if (IsLetter(c)) {
                size_t b = pos_;
                while (pos_ < s_.size() && IsNameChar(s_[pos_]))
                    ++pos_;
                // The text keeps the spelling of the source, also for keywords; folding is used
                // only for the lookup. A name of 255 units passes, one of 256 throws.
                t.text.assign(s_.substr(b, pos_ - b));
                if (t.text.size() > 255)
                    throw LexError{1030, t.line, t.column};
                const std::u16string folded = FoldName(t.text);
                // The test is on the whole name, so "Rem" in any case starts a comment while
                // "remark" stays a name.
                if (folded == u"rem") {
                    SkipComment();
                    continue;
                }
                t.kind = Tok::Name;
                for (const Keyword& k : kKeywords) {
                    if (k.name == folded) {
                        t.kind = k.kind;
                        break;
                    }
                }
                out.push_back(std::move(t));
                continue;
            }
            // A bracketed name skips the keyword lookup, so [end] gives a Name with the text
            // "end". The brackets are dropped: in "[ab]" at offset 0 the closer is at 3, and two
            // units from offset 1 are taken.
            if (c == u'[') {
                const size_t close = CloserOnLine(u']');
                if (close == std::u16string_view::npos)
                    throw LexError{1007, t.line, t.column};
                t.kind = Tok::Name;
                t.text.assign(s_.substr(pos_ + 1, close - pos_ - 1));
                pos_ = close + 1;
                out.push_back(std::move(t));
                continue;
            }
            // This must come before the operator switch, so that ".5" is read as a number and not
            // as a Dot followed by 5.
            if (IsDigit(c) || (c == u'.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]))) {
                Number(t);
                out.push_back(std::move(t));
                continue;
            }
            if (c == u'&' && pos_ + 1 < s_.size()) {
                // Setting bit 0x20 folds H to h and O to o. A valid first digit is also required,
                // so "&hz" falls through and its & becomes the Amp operator.
                const char16_t k = s_[pos_ + 1] | 0x20;
                if ((k == u'h' || k == u'o') && pos_ + 2 < s_.size() &&
                    (k == u'h' ? std::isxdigit(s_[pos_ + 2] < 128 ? s_[pos_ + 2] : 0) != 0
                               : (s_[pos_ + 2] >= u'0' && s_[pos_ + 2] <= u'7'))) {
                    Radix(t, k == u'h' ? 16 : 8);
                    out.push_back(std::move(t));
                    continue;
                }
            }
            if (c == u'"') {
                String(t);
                out.push_back(std::move(t));
                continue;
            }
            // The text between the two signs is stored as it stands; whether it forms a real date
            // is not checked here.
            if (c == u'#') {
                const size_t close = CloserOnLine(u'#');
                if (close == std::u16string_view::npos)
                    throw LexError{1032, t.line, t.column};
                t.kind = Tok::Date;
                t.text.assign(s_.substr(pos_ + 1, close - pos_ - 1));
                pos_ = close + 1;
                out.push_back(std::move(t));
                continue;
            }
            ++pos_;
            // One unit of lookahead for the two-character operators, with 0 standing in at the end
            // of the text.
            const char16_t n = pos_ < s_.size() ? s_[pos_] : 0;
            switch (c) {
                case u'+': t.kind = Tok::Plus; break;
                case u'-': t.kind = Tok::Minus; break;
                case u'*': t.kind = Tok::Star; break;
                case u'/': t.kind = Tok::Slash; break;
                case u'\\': t.kind = Tok::Backslash; break;
                case u'^': t.kind = Tok::Caret; break;
                case u'&': t.kind = Tok::Amp; break;
                case u'=': t.kind = Tok::Eq; break;
                case u'(': t.kind = Tok::LParen; break;
                case u')': t.kind = Tok::RParen; break;
                case u',': t.kind = Tok::Comma; break;
                case u'.':
                    t.kind = Tok::Dot;
                    // False only when the dot directly follows a name, a closing parenthesis or
                    // Me, as in "a.b". In "f .b" or after an operator it is true, which lets the
                    // two readings of a dot be told apart.
                    t.dotAfterSpace = spaced || out.empty() ||
                                      (out.back().kind != Tok::Name && out.back().kind != Tok::RParen &&
                                       out.back().kind != Tok::KwMe);
                    break;
                case u'<':
                    if (n == u'>') {
                        ++pos_;
                        t.kind = Tok::Ne;
                    } else if (n == u'=') {
                        ++pos_;
                        t.kind = Tok::Le;
                    } else {
                        t.kind = Tok::Lt;
                    }
                    break;
                case u'>':
                    // Both "<>" and "><" give Ne.
                    if (n == u'=') {
                        ++pos_;
                        t.kind = Tok::Ge;
                    } else if (n == u'<') {
                        ++pos_;
                        t.kind = Tok::Ne;
                    } else {
                        t.kind = Tok::Gt;
                    }
                    break;
                default:
                    // Also reached by an underscore that neither continues a line nor belongs to a
                    // name.
                    throw LexError{1032, t.line, t.column};
            }
            out.push_back(std::move(t));
        }
        // The list ends in NewLine and then End even for empty text, so the last statement has a
        // terminator whether or not the source ends in a line break.
        Token end;
        end.kind = Tok::NewLine;
        end.line = line_;
        end.column = static_cast<int32_t>(pos_ - lineStartPos_);
        PushNewLine(out, end);
        end.kind = Tok::End;
        out.push_back(end);
        return out;
    }

private:
    // Folds a run of blank or comment-only lines into one NewLine. Only the last token is looked
    // at, so a colon in between keeps both breaks.
    static void PushNewLine(std::vector<Token>& out, const Token& t) {
        if (out.empty() || out.back().kind != Tok::NewLine)
            out.push_back(t);
    }

    // Expects the cursor on a CR or LF. CR LF is consumed as one break, or the line count would go
    // up twice.
    void NewLine() {
        if (s_[pos_] == u'\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\n')
            ++pos_;
        ++pos_;
        ++line_;
        lineStartPos_ = pos_;
    }

    // A '_' followed by blanks and a line break joins the next line to this one.
    bool ContinuationFollows() {
        // An underscore right after a name character does not continue the line. Names have
        // already taken in their own underscores, so this catches cases such as "1_".
        if (pos_ > 0 && IsNameChar(s_[pos_ - 1]))
            return false;
        size_t p = pos_ + 1;
        while (p < s_.size() && IsBlank(s_[p]))
            ++p;
        if (p < s_.size() && s_[p] != u'\r' && s_[p] != u'\n')
            return false;
        pos_ = p;
        if (pos_ < s_.size())
            NewLine();
        return true;
    }

    // The next `closer` after the current unit on the same line, else npos. Looks no further than
    // the line's end, so that a long line of such literals is read in linear time.
    size_t CloserOnLine(char16_t closer) const {
        for (size_t p = pos_ + 1; p < s_.size(); ++p) {
            if (s_[p] == closer)
                return p;
            if (s_[p] == u'\r' || s_[p] == u'\n')
                break;
        }
        return std::u16string_view::npos;
    }

    void SkipComment() {
        while (pos_ < s_.size() && s_[pos_] != u'\r' && s_[pos_] != u'\n')
            ++pos_;
    }

    // Reads digits, an optional fraction and an optional exponent. Either of the last two makes
    // the result Real, even for a whole value such as "1.0" or "1e3".
    void Number(Token& t) {
        const size_t b = pos_;
        bool real = false;
        while (pos_ < s_.size() && IsDigit(s_[pos_]))
            ++pos_;
        if (pos_ < s_.size() && s_[pos_] == u'.') {
            real = true;
            ++pos_;
            while (pos_ < s_.size() && IsDigit(s_[pos_]))
                ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
            // The exponent is tried with a separate index and taken only if a digit follows. In
            // "1e+" the cursor stays on the e, and the letter check below then throws.
            size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == u'+' || s_[p] == u'-'))
                ++p;
            if (p < s_.size() && IsDigit(s_[p])) {
                real = true;
                pos_ = p;
                while (pos_ < s_.size() && IsDigit(s_[pos_]))
                    ++pos_;
            }
        }
        // A letter touching the number is an error, reported at the letter and not at the start of
        // the number.
        if (pos_ < s_.size() && IsLetter(s_[pos_]))
            throw LexError{1025, line_, static_cast<int32_t>(pos_ - lineStartPos_)};
        std::string ascii;
        // The narrowing cast loses nothing, because only digits, a dot, a sign and e or E can be
        // in this range.
        for (size_t i = b; i < pos_; ++i)
            ascii += static_cast<char>(s_[i]);
        const double d = std::strtod(ascii.c_str(), nullptr);
        // strtod returns infinity for a value too large for a double, such as 1e999, and that
        // becomes an overflow error.
        if (!std::isfinite(d))
            throw LexError{1031, t.line, t.column};
        // 2147483647 is still an Integer token, while 2147483648 no longer fits 32 signed bits and
        // becomes Real.
        if (!real && d <= 2147483647.0) {
            t.kind = Tok::Integer;
            t.integer = static_cast<int64_t>(d);
        } else {
            t.kind = Tok::Real;
            t.real = d;
        }
    }

    // &H and &O literals: four hex digits at most are an Integer, so &HFFFF is -1.
    void Radix(Token& t, unsigned radix) {
        // Skips the & and the radix letter; Run has checked that at least one valid digit follows.
        pos_ += 2;
        uint64_t v = 0;
        size_t digits = 0;
        while (pos_ < s_.size()) {
            const char16_t c = s_[pos_];
            int d = -1;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f')
                d = (c | 0x20) - u'a' + 10;
            if (d < 0 || static_cast<unsigned>(d) >= radix)
                break;
            v = v * radix + static_cast<unsigned>(d);
            // Checking after each digit keeps v within 32 bits before the next multiplication, so
            // the 64-bit value cannot wrap however long the literal is.
            if (v > 0xFFFFFFFFu)
                throw LexError{1031, t.line, t.column};
            ++digits;
            ++pos_;
        }
        // A trailing & is the type character of a Long: &HFFFF& is 65535, &HFFFF alone -1.
        const bool isLong = pos_ < s_.size() && s_[pos_] == u'&';
        if (isLong)
            ++pos_;
        t.kind = Tok::Integer;
        // Leading zeros count for hex: &HFFFF is -1, but &H0FFFF has five digits and gives 65535
        // with wide set. Octal goes by value alone, so &O177777 is -1.
        if (!isLong && v <= 0xFFFF && (radix == 16 ? digits <= 4 : true)) {
            t.integer = static_cast<int16_t>(static_cast<uint16_t>(v));
        } else {
            // The 32 bits are reinterpreted as signed, so &HFFFFFFFF gives -1, here with wide set.
            t.integer = static_cast<int32_t>(static_cast<uint32_t>(v));
            t.wide = true;
        }
    }

    // Starts on the opening quote and stores the text without its outer quotes. The literal must
    // close on its own line; otherwise the error points to the opening quote.
    void String(Token& t) {
        ++pos_;
        while (true) {
            if (pos_ >= s_.size() || s_[pos_] == u'\r' || s_[pos_] == u'\n')
                throw LexError{1033, t.line, t.column};
            if (s_[pos_] == u'"') {
                // A doubled quote stands for one quote inside the text, so "a""b" yields a"b. It
                // must be tested before a single quote is taken as the end.
                if (pos_ + 1 < s_.size() && s_[pos_ + 1] == u'"') {
                    t.text += u'"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                break;
            }
            t.text += s_[pos_++];
        }
        t.kind = Tok::String;
    }

    std::u16string_view s_;
    size_t pos_ = 0;
    // Offset of the first unit of the current line; columns are the distance from here.
    size_t lineStartPos_ = 0;
    int32_t line_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::u16string_view text) {
    return Lexer(text).Run();
}

// Maps unit by unit, so the length never changes. Besides ASCII it lowers 0xC0 to 0xDE, where the
// small letter lies 32 higher: 0xC9 becomes 0xE9. 0xD7 is the multiplication sign and is left
// alone.
std::u16string FoldName(std::u16string_view name) {
    std::u16string s(name);
    for (char16_t& c : s) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c = static_cast<char16_t>(c + 32);
    }
    return s;
}

// Compares in place without building folded copies. The length test comes first, which also keeps
// b[i] in range in the loop; two empty names are equal.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace orvvbs
