// Reading SQL and connection-string text: statements, parameter marks, call escapes, the table of a
// simple SELECT, connection attributes and declared parameter types.
#include <cwctype>

#include "AdoInternal.h"

namespace orvado::detail {

namespace {

// Reads SQL and connection strings as UTF-16 text, without a full grammar. Most of the SQL reading
// rests on one scanner that steps over quoted parts and comments and hands the remaining positions
// to a callback, which splits lists, finds keywords, locates semicolons or numbers parameter
// marks. The statement parsers build on these helpers and accept a few narrow shapes; other text
// gives an empty optional, so the caller can tell "not this shape" from a result. A malformed
// parameter declaration raises instead. The functions share no state, so they can be called in any
// order.
bool IsIdentChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'$' || c >= 0x80;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Walks SQL text and calls `visit(position)` for every character outside quotes and comments;
// `visit` answers how many characters it consumed (0 = just this one).
template <typename Visit>
void ScanTopLevel(std::u16string_view sql, Visit visit) {
    size_t i = 0;
    while (i < sql.size()) {
        const char16_t c = sql[i];
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const char16_t close = c == u'[' ? u']' : c;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close) {
                    // A doubled closing quote is one character of the quoted text, so 'it''s' is
                    // skipped as a whole. A bracketed name has no such escape here and ends at its
                    // first "]".
                    if (close != u']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Steps past the closing quote. When the quote was never closed, the position ends up
            // beyond the text and the outer loop stops, so the rest counts as quoted.
            ++i;
        } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
            while (i < sql.size() && sql[i] != u'\n') {
                ++i;
            }
        } else if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
            const size_t end = sql.find(u"*/", i + 2);
            i = end == std::u16string_view::npos ? sql.size() : end + 2;
        } else {
            // A callback that answers more than 1 keeps the characters it consumed from being
            // visited; an answer of the text's size or more ends the scan.
            const size_t used = visit(i);
            i += used == 0 ? 1 : used;
        }
    }
}

// Splits at top-level commas, outside parentheses.
std::vector<std::u16string> SplitList(std::u16string_view text) {
    std::vector<std::u16string> items;
    int depth = 0;
    size_t start = 0;
    // Only commas at depth 0 split, so "a INT, b DECIMAL(10,2)" gives two items. Empty items are
    // kept, and an empty text gives one empty item; callers that allow an empty list must test for
    // it first.
    ScanTopLevel(text, [&](size_t i) -> size_t {
        if (text[i] == u'(') {
            ++depth;
        } else if (text[i] == u')') {
            --depth;
        } else if (text[i] == u',' && depth == 0) {
            items.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
        return 0;
    });
    items.push_back(Trim(text.substr(start)));
    return items;
}

// The position of a top-level keyword (a whole word, any case) at or after `from`, or npos.
size_t FindKeyword(std::u16string_view sql, std::u16string_view keyword, size_t from = 0) {
    size_t found = std::u16string_view::npos;
    int depth = 0;
    ScanTopLevel(sql, [&](size_t i) -> size_t {
        // The scan has no way to stop early, so once the word is found the next visit consumes the
        // whole length and ends it.
        if (found != std::u16string_view::npos) {
            return sql.size();
        }
        if (sql[i] == u'(') {
            ++depth;
        } else if (sql[i] == u')') {
            // The scan begins at 0 even when `from` is larger, because quotes, comments and
            // parentheses before `from` decide what is top level after it. The checks on both
            // neighbours keep "from" from matching inside "valid_from".
            --depth;
        } else if (depth == 0 && i >= from && i + keyword.size() <= sql.size() &&
                   EqualsNoCase(sql.substr(i, keyword.size()), keyword) &&
                   (i == 0 || !IsIdentChar(sql[i - 1])) &&
                   (i + keyword.size() == sql.size() || !IsIdentChar(sql[i + keyword.size()]))) {
            found = i;
        }
        return 0;
    });
    return found;
}

// A plain name: letters, digits and "_", not beginning with a digit.
bool IsIdentifier(std::u16string_view s) {
    if (s.empty() || (s[0] >= u'0' && s[0] <= u'9')) {
        return false;
    }
    for (char16_t c : s) {
        // IsIdentChar lets "$" through, so it is refused separately. Characters from 0x80 up pass
        // without a check that they are letters.
        if (!IsIdentChar(c) || c == u'$') {
            return false;
        }
    }
    return true;
}

// The length of the name at the front of `text`: parts joined by ".", each a plain name (not beginning
// with a digit) or one in double quotes with a quote inside doubled; 0 when none begins there.
size_t NameLength(std::u16string_view text) {
    // For main."a""b" the first part ends at 4, the dot moves on to 5, and the quoted part with
    // its doubled quote ends at 11, which is the result. For "t (a)" it is 1: what follows the
    // name is left for the caller to judge.
    size_t at = 0;
    for (;;) {
        const size_t start = at;
        if (at < text.size() && text[at] == u'"') {
            for (++at;; ++at) {
                if (at >= text.size()) {
                    return 0;  // not closed
                }
                if (text[at] == u'"') {
                    if (at + 1 < text.size() && text[at + 1] == u'"') {
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
            }
        } else {
            if (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
                return 0;
            }
            while (at < text.size() && IsIdentChar(text[at]) && text[at] != u'$') {
                ++at;
            }
        }
        // A part that took no characters means a missing name, as in "a." or "a..b", and spoils
        // the whole name rather than giving the length of its front.
        if (at == start) {
            return 0;
        }
        if (at >= text.size() || text[at] != u'.') {
            return at;
        }
        ++at;
    }
}

bool IsName(std::u16string_view s) {
    // The name must cover the whole text: "t x" has a name of length 1 at its front but is three
    // characters long, so a table with an alias is refused.
    return !s.empty() && NameLength(s) == s.size();
}

}  // namespace

std::vector<std::u16string> SplitStatements(std::u16string_view text) {
    // Comments go: the SQLite driver looks for ";" in them and refuses the statement.
    std::u16string body;
    // Everything before `copied` is already in `body` or was a comment. Quoted parts are only
    // stepped over here and go in unchanged with the next append.
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const char16_t close = c == u'[' ? u']' : c;
            for (++i; i < text.size(); ++i) {
                if (text[i] == close) {
                    if (close != u']' && i + 1 < text.size() && text[i + 1] == close) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
            ++i;
        } else if ((c == u'-' && i + 1 < text.size() && text[i + 1] == u'-') ||
                   (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*')) {
            size_t end = c == u'-' ? text.find(u'\n', i) : text.find(u"*/", i + 2);
            end = end == std::u16string_view::npos ? text.size() : end + (c == u'-' ? 0 : 2);
            body.append(text, copied, i - copied);
            body += u' ';
            copied = i = end;
        } else {
            ++i;
        }
    }
    body.append(text, copied, std::u16string_view::npos);
    std::vector<std::u16string> out;
    size_t start = 0;
    // Blank pieces are dropped, so "a;;b;" gives two statements and a text of comments alone gives
    // none.
    auto push = [&](size_t end) {
        std::u16string s = Trim(body.substr(start, end - start));
        if (!s.empty()) {
            out.push_back(std::move(s));
        }
    };
    ScanTopLevel(body, [&](size_t i) -> size_t {
        if (body[i] == u';') {
            push(i);
            start = i + 1;
        }
        return 0;
    });
    push(body.size());
    return out;
}

// The positions refer to the text as given, comments included, so a caller can cut that text at
// them. OneSqliteStatement does so and asks SQLite at each one whether the statement is complete.
std::vector<size_t> TopLevelSemicolons(std::u16string_view sql) {
    std::vector<size_t> semicolons;
    ScanTopLevel(sql, [&](size_t i) -> size_t {
        if (sql[i] == u';') {
            semicolons.push_back(i);
        }
        return 0;
    });
    return semicolons;
}

std::vector<Mark> FindMarks(std::u16string_view sql) {
    std::vector<Mark> marks;
    size_t next = 0;
    ScanTopLevel(sql, [&](size_t i) -> size_t {
        if (sql[i] != u'?') {
            return 0;
        }
        size_t j = i + 1;
        size_t number = 0;
        // Reading stops once the number reaches 100000, which bounds it to six significant digits
        // and keeps it from overflowing.
        while (j < sql.size() && sql[j] >= u'0' && sql[j] <= u'9' && number < 100000) {
            number = number * 10 + (sql[j] - u'0');
            ++j;
        }
        // A numbered mark becomes a zero-based index: "?3" at position 10 gives position 10,
        // length 2 and index 2.
        if (j > i + 1) {
            // "?0" names no parameter; it is kept as an out-of-range mark for the caller to refuse.
            marks.push_back(Mark{i, j - i, number == 0 ? static_cast<size_t>(-1) : number - 1});
        } else {
            marks.push_back(Mark{i, 1, next++});
        }
        return j - i;
    });
    return marks;
}

std::optional<CallEscape> ParseCallEscape(std::u16string_view sql) {
    const std::u16string text = Trim(sql);
    if (text.size() < 2 || text.front() != u'{' || text.back() != u'}') {
        return std::nullopt;
    }
    const std::u16string inner = Trim(std::u16string_view(text).substr(1, text.size() - 2));
    // The text is trimmed, so a lone "call" has four characters and is refused; the length test
    // also makes reading the fifth character valid.
    if (inner.size() < 5 || !EqualsNoCase(std::u16string_view(inner).substr(0, 4), u"call") ||
        !IsSpace(inner[4])) {
        return std::nullopt;
    }
    std::u16string_view rest = std::u16string_view(inner).substr(5);
    while (!rest.empty() && IsSpace(rest.front())) {
        rest.remove_prefix(1);
    }
    size_t n = 0;
    while (n < rest.size() && (IsIdentChar(rest[n]) || rest[n] == u'.')) {
        ++n;
    }
    CallEscape call;
    call.name = std::u16string(rest.substr(0, n));
    if (call.name.empty()) {
        return std::nullopt;
    }
    rest.remove_prefix(n);
    const std::u16string args = Trim(rest);
    // A procedure named without parentheses, or with empty ones, is a call with no marks.
    if (args.empty()) {
        return call;
    }
    if (args.front() != u'(' || args.back() != u')') {
        return std::nullopt;
    }
    const std::u16string list = Trim(std::u16string_view(args).substr(1, args.size() - 2));
    if (list.empty()) {
        return call;
    }
    for (const std::u16string& arg : SplitList(list)) {
        // Only a bare "?" counts as a mark. For {call p(?, 1)} the count goes up by one and the
        // literal clears `onlyMarks`; a numbered mark such as "?1" clears it too.
        if (arg == u"?") {
            ++call.marks;
        } else {
            call.onlyMarks = false;
        }
    }
    return call;
}

std::optional<SelectParts> ParseSingleTableSelect(std::u16string_view sql) {
    const std::u16string text = Trim(sql);
    // The word has to stand at position 0, so a text that opens with a comment or a parenthesis is
    // refused.
    if (FindKeyword(text, u"select") != 0) {
        return std::nullopt;
    }
    const size_t from = FindKeyword(text, u"from");
    if (from == std::u16string::npos) {
        return std::nullopt;
    }
    const size_t where = FindKeyword(text, u"where", from);
    // In "SELECT a FROM t WHERE id = 1" FROM is at 9 and WHERE at 16, so three characters from 13
    // are taken and trimmed to "t". Without a WHERE everything to the end is taken, and a trailing
    // ORDER BY then fails the name test.
    const std::u16string table = Trim(std::u16string_view(text).substr(
        from + 4, (where == std::u16string::npos ? text.size() : where) - from - 4));
    // One table, no joins, no grouping: the UPDATE must address exactly the rows that were read.
    if (!IsName(table)) {
        return std::nullopt;
    }
    SelectParts parts;
    parts.table = table;
    if (where != std::u16string::npos) {
        parts.condition = Trim(std::u16string_view(text).substr(where + 5));
        // The search sees only the top level, so these words are allowed inside a parenthesised
        // subquery of the condition.
        for (std::u16string_view clause : {u"group", u"order", u"having", u"union", u"limit"}) {
            if (FindKeyword(parts.condition, clause) != std::u16string::npos) {
                return std::nullopt;
            }
        }
    }
    return parts;
}

std::optional<PlainInsert> ParsePlainInsert(std::u16string_view sql) {
    const std::u16string text = Trim(sql);
    std::u16string_view rest(text);
    auto keyword = [&](std::u16string_view word) {
        // The word must be followed by a character that cannot continue it, so "VALUES(" matches
        // while "INTO" at the very end does not. On success `rest` moves past the word and its
        // blanks; on failure it stays where it was.
        if (rest.size() <= word.size() || !EqualsNoCase(rest.substr(0, word.size()), word) ||
            IsIdentChar(rest[word.size()])) {
            return false;
        }
        rest = std::u16string_view(rest).substr(word.size());
        while (!rest.empty() && IsSpace(rest.front())) {
            rest.remove_prefix(1);
        }
        return true;
    };
    // The text between a "(" at the front and the first ")" outside quoted names, with no other
    // parentheses, texts or remarks inside.
    auto parenthesised = [&](std::u16string& inside) {
        if (rest.empty() || rest.front() != u'(') {
            return false;
        }
        size_t close = 1;
        while (close < rest.size() && rest[close] != u')') {
            if (rest[close] == u'"') {
                // A quoted name is skipped whole, because it may hold a ")" that does not close
                // the list.
                const size_t quoted = NameLength(rest.substr(close));
                if (quoted == 0) {
                    return false;
                }
                close += quoted;
                continue;
            }
            if (std::u16string_view(u"('`[-/").find(rest[close]) != std::u16string_view::npos) {
                return false;
            }
            ++close;
        }
        if (close >= rest.size()) {
            return false;
        }
        inside = Trim(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        while (!rest.empty() && IsSpace(rest.front())) {
            rest.remove_prefix(1);
        }
        return true;
    };
    if (!keyword(u"insert") || !keyword(u"into")) {
        return std::nullopt;
    }
    const size_t n = NameLength(rest);
    PlainInsert insert;
    insert.table = std::u16string(rest.substr(0, n));
    rest.remove_prefix(n);
    while (!rest.empty() && IsSpace(rest.front())) {
        rest.remove_prefix(1);
    }
    std::u16string marks;
    // The conditions run left to right and each takes its part off the front of `rest`, so their
    // order is the order of the statement. Anything left over, such as a second row of values,
    // refuses it.
    if (insert.table.empty() || !parenthesised(insert.columns) || !keyword(u"values") ||
        !parenthesised(marks) || !rest.empty()) {
        return std::nullopt;
    }
    const std::vector<std::u16string> columns = SplitList(insert.columns);
    const std::vector<std::u16string> values = SplitList(marks);
    if (columns.size() != values.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        // With a bare "?" in every place and equal counts, the mark at position i belongs to the
        // column at position i.
        if (values[i] != u"?" || !IsName(columns[i])) {
            return std::nullopt;
        }
    }
    return insert;
}

ConnectionAttributes ParseConnectionString(std::u16string_view cs) {
    ConnectionAttributes out;
    size_t i = 0;
    while (i < cs.size()) {
        // A key ends at "=" or ";", so a key without "=" is kept with an empty value. Repeated
        // keys are all kept in order; AttributeOf takes the first that matches.
        size_t eq = i;
        while (eq < cs.size() && cs[eq] != u'=' && cs[eq] != u';') {
            ++eq;
        }
        std::u16string key = Trim(cs.substr(i, eq - i));
        std::u16string value;
        bool braced = false;
        i = eq;
        if (i < cs.size() && cs[i] == u'=') {
            ++i;
            while (i < cs.size() && IsSpace(cs[i])) {
                ++i;
            }
            if (i < cs.size() && cs[i] == u'{') {
                braced = true;
                ++i;
                while (i < cs.size()) {
                    // Inside braces ";" is plain text and "}}" stands for one "}": {a;b}}c} gives
                    // a;b}c. The value is not trimmed, and an unclosed brace takes the rest of the
                    // string.
                    if (cs[i] == u'}') {
                        if (i + 1 < cs.size() && cs[i + 1] == u'}') {
                            value += u'}';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    value += cs[i++];
                }
                // Whatever stands between the closing brace and the next ";" is dropped.
                while (i < cs.size() && cs[i] != u';') {
                    ++i;
                }
            } else {
                const size_t start = i;
                while (i < cs.size() && cs[i] != u';') {
                    ++i;
                }
                value = Trim(cs.substr(start, i - start));
            }
        }
        if (i < cs.size() && cs[i] == u';') {
            ++i;
        }
        if (!key.empty()) {
            out.push_back(ConnectionAttribute{std::move(key), std::move(value), braced});
        }
    }
    return out;
}

// Writes the form ParseConnectionString reads back unchanged: a}b becomes {a}}b}. Only the closing
// brace is doubled, since an opening one has no meaning inside.
std::u16string BraceQuote(std::u16string_view value) {
    std::u16string out = u"{";
    for (char16_t c : value) {
        out += c;
        if (c == u'}') {
            out += u'}';
        }
    }
    out += u'}';
    return out;
}

std::vector<ProcedureParameter> ParseParameterList(std::u16string_view text) {
    std::vector<ProcedureParameter> out;
    // SplitList would give one empty item for a blank text, which would then be refused as a bad
    // declaration.
    if (Trim(text).empty()) {
        return out;
    }
    for (const std::u16string& item : SplitList(text)) {
        size_t n = 0;
        // The name ends at the first blank and the rest is the type, so "price DECIMAL(10, 2)"
        // keeps its whole type. A trailing comma leaves an empty item, which is refused.
        while (n < item.size() && !IsSpace(item[n])) {
            ++n;
        }
        ProcedureParameter p{item.substr(0, n), Trim(std::u16string_view(item).substr(n))};
        if (!IsIdentifier(p.name) || p.type.empty()) {
            Raise(hresult::InvalidArgument,
                  u"The parameter declaration \"" + item + u"\" is not \"name type\".", u"ADODB.Connection");
        }
        out.push_back(std::move(p));
    }
    return out;
}

void SqlTypeOfDeclaration(std::u16string_view type, SQLSMALLINT& sqlType, SQLULEN& size,
                          SQLSMALLINT& digits) {
    const std::u16string upper = ToUpperAscii(Trim(type));
    std::u16string base = upper;
    // -1 stands for "not given". For "DECIMAL(10,2)" the scan reads 10 and 2; an argument that is
    // not a number leaves both at -1, and the defaults below apply.
    long first = -1;
    long second = -1;
    const size_t paren = upper.find(u'(');
    if (paren != std::u16string::npos) {
        base = Trim(std::u16string_view(upper).substr(0, paren));
        const std::string args = ToUtf8(std::u16string_view(upper).substr(paren + 1));
        std::sscanf(args.c_str(), "%ld , %ld", &first, &second);
    }
    auto has = [&](std::u16string_view part) { return base.find(part) != std::u16string::npos; };
    size = 0;
    digits = 0;
    // The tests look for parts of the name, so their order decides: BIGINT, SMALLINT and TINYINT
    // contain INT and must come before it, as TIMESTAMP and DATETIME must come before DATE and
    // TIME.
    if (has(u"BIGINT")) {
        sqlType = SQL_BIGINT;
    } else if (has(u"SMALLINT")) {
        sqlType = SQL_SMALLINT;
    } else if (has(u"TINYINT")) {
        sqlType = SQL_TINYINT;
    } else if (has(u"INT")) {
        sqlType = SQL_INTEGER;
    } else if (has(u"TEXT") || has(u"CLOB")) {
        sqlType = SQL_LONGVARCHAR;
        size = 65536;
    } else if (has(u"CHAR") || has(u"STRING")) {
        sqlType = SQL_VARCHAR;
        size = first > 0 ? static_cast<SQLULEN>(first) : 255;
    } else if (has(u"REAL") || has(u"FLOA") || has(u"DOUB")) {
        sqlType = SQL_DOUBLE;
        size = 15;
    } else if (has(u"NUMERIC") || has(u"DECIMAL")) {
        sqlType = SQL_NUMERIC;
        size = first > 0 ? static_cast<SQLULEN>(first) : 18;
        digits = static_cast<SQLSMALLINT>(second > 0 ? second : 0);
    } else if (has(u"BOOL") || has(u"BIT")) {
        sqlType = SQL_BIT;
        size = 1;
    } else if (has(u"TIMESTAMP") || has(u"DATETIME")) {
        sqlType = SQL_TYPE_TIMESTAMP;
        // 23 characters hold a date, a blank and a time with three decimals: 10 + 1 + 12.
        size = 23;
        digits = 3;
    } else if (has(u"DATE")) {
        sqlType = SQL_TYPE_DATE;
        size = 10;
    } else if (has(u"TIME")) {
        sqlType = SQL_TYPE_TIME;
        size = 8;
    } else if (has(u"BLOB") || has(u"BINARY")) {
        sqlType = SQL_LONGVARBINARY;
        size = 65536;
    } else {
        // An unknown or empty declaration is treated as text. SqliteSession picks how to read a
        // column's texts and blobs by this type, so a change here changes the values its callers
        // get.
        sqlType = SQL_VARCHAR;
        size = 255;
    }
}

}  // namespace orvado::detail
