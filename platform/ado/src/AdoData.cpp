// Result columns and parameters: how values are read from and bound to ODBC statements.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "AdoInternal.h"

namespace orvado::detail {

namespace {

// DescribeColumns uses this test and IsDateType to disregard the unsigned attribute on types where
// it means nothing.
bool IsCharType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

// Both the SQL_TYPE_* codes and the older SQL_DATE, SQL_TIME and SQL_TIMESTAMP are accepted, since
// a driver may report either set.
bool IsDateType(SQLSMALLINT t) {
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE ||
           t == SQL_TIME || t == SQL_TIMESTAMP;
}

// The bytes of a column from a driver with narrow functions, in pieces as long as it has more.
std::optional<std::string> ReadBytes(Statement& st, SQLUSMALLINT col) {
    std::string out(256, '\0');
    size_t length = 0;
    for (;;) {
        SQLLEN got = 0;
        // Repeated calls for the same column continue where the last one stopped, so each piece is
        // written straight after the `length` bytes already held, over the terminator of the piece
        // before.
        const SQLRETURN rc = SQLGetData(st.h, col, SQL_C_CHAR, out.data() + length,
                                        static_cast<SQLLEN>(out.size() - length), &got);
        // Nothing is left to fetch: what was gathered so far is the whole value, or an empty text
        // when this is the first call.
        if (rc == SQL_NO_DATA) {
            break;
        }
        st.Check(rc);
        if (got == SQL_NULL_DATA) {
            return std::nullopt;
        }
        // A piece that did not fit leaves room for the terminator only.
        const size_t room = out.size() - length - 1;
        // `got` counts the bytes that were left before this call, not those written. It is a
        // length to add only when the piece fitted.
        if (rc == SQL_SUCCESS || (got != SQL_NO_TOTAL && static_cast<size_t>(got) <= room)) {
            length += static_cast<size_t>(got);
            break;
        }
        length += room;
        // With 600 bytes in the column, the first call fills 255 and reports 600. The buffer then
        // grows to 255 + 600 - 255 + 1 = 601, and the second call fetches the last 345 bytes with
        // their terminator. Without a total the buffer doubles instead.
        out.resize(got != SQL_NO_TOTAL ? length + static_cast<size_t>(got) - room + 1 : 2 * out.size());
    }
    out.resize(length);
    return out;
}

// Text of a column, read in pieces as long as the driver has more. The SQLite driver hands over what
// it holds as UTF-8 bytes, decoded here: its own decoding drops bytes that are not UTF-8. `repaired`
// tells that such bytes became U+FFFD.
std::optional<std::u16string> ReadText(Statement& st, SQLUSMALLINT col, bool* repaired = nullptr) {
    if (st.cs->narrowText) {
        std::optional<std::string> bytes = ReadBytes(st, col);
        if (!bytes) {
            return std::nullopt;
        }
        std::u16string text;
        const bool whole = AssignUtf8(text, *bytes);
        if (repaired) {
            *repaired = !whole;
        }
        return text;
    }
    std::u16string out;
    char16_t small[256];
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(st.h, col, SQL_C_WCHAR, small, sizeof small, &ind);
    // As in ReadBytes, no data at the first call gives an empty text, while NULL gives nullopt.
    if (rc == SQL_NO_DATA) {
        return out;
    }
    st.Check(rc);
    if (ind == SQL_NULL_DATA) {
        return std::nullopt;
    }
    // The last place of `small` takes the terminator, so a cut first piece holds 255 characters.
    constexpr size_t kSmall = sizeof small / sizeof small[0] - 1;
    if (rc == SQL_SUCCESS) {
        // The indicator counts bytes and a UTF-16 unit takes two, hence the halving here and
        // below.
        out.assign(small, static_cast<size_t>(ind) / 2);
        return out;
    }
    out.assign(small, kSmall);
    for (;;) {
        // The rest in one piece when the driver says how long it is, else in growing pieces.
        const size_t chunk =
            ind != SQL_NO_TOTAL && ind > 0 ? static_cast<size_t>(ind) / 2 - kSmall + 1 : 64 * 1024;
        const size_t at = out.size();
        // The extra place is for the terminator. For 600 characters `ind` is 1200, so `chunk` is
        // 600 - 255 + 1 = 346 and the remaining 345 fit in one call.
        out.resize(at + chunk + 1);
        SQLLEN got = 0;
        rc = SQLGetData(st.h, col, SQL_C_WCHAR, out.data() + at, static_cast<SQLLEN>((chunk + 1) * 2), &got);
        if (rc == SQL_NO_DATA) {
            out.resize(at);
            return out;
        }
        st.Check(rc);
        if (rc == SQL_SUCCESS || (got != SQL_NO_TOTAL && static_cast<size_t>(got) / 2 <= chunk)) {
            out.resize(at + static_cast<size_t>(got) / 2);
            return out;
        }
        out.resize(at + chunk);
        // The length from the first call no longer describes what is left, so any further round
        // falls back to pieces of 64 * 1024 characters.
        ind = SQL_NO_TOTAL;
    }
}

// Each non-ASCII unit becomes one "?", which neither the number nor the timestamp readers accept,
// so such a text cannot pass for a number or a date by accident.
std::string Narrow(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace

// A number written as text: an integer when it is one (and `preferInt`), else a double; texts that
// are no number stay texts (SQLite keeps whatever was stored).
Value NumberFromText(std::u16string text, bool preferInt) {
    // Only the copy to be parsed is trimmed and narrowed; when no number is found, the caller's
    // text goes back with its blanks and non-ASCII characters intact.
    const std::string s = Narrow(Trim(text));
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (preferInt) {
        int64_t i = 0;
        auto [p, ec] = std::from_chars(b, e, i);
        // The whole text must be consumed. "12" gives the integer 12, "12.5" stops at the point
        // and goes on to the double, and 9223372036854775808 is out of range for int64_t and also
        // becomes a double.
        if (ec == std::errc() && p == e) {
            return Value(i);
        }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(b, e, d);
    // A partial match such as "12abc" stays a text, as does "+5", because from_chars takes no
    // leading plus sign.
    if (ec == std::errc() && p == e && !s.empty()) {
        return Value(d);
    }
    return Value(std::move(text));
}

// "YYYY-MM-DD[ HH:MM[:SS[.fraction]]]" (a "T" may stand for the blank), or "HH:MM[:SS[.fraction]]"
// alone, which lies on day 0 of OLE dates.
std::optional<Timestamp> ParseTimestamp(std::u16string_view text) {
    // The narrowed copy lives until the call returns, which is long enough because the result
    // holds no view into it.
    return ParseTimestamp(std::string_view(Narrow(text)));
}

namespace {

// The number of two digits at `p`; `digits` turns false when they are not both digits.
[[gnu::always_inline]] inline uint32_t TwoDigits(const unsigned char* p, bool& digits) {
    // The subtraction is unsigned, so a character below "0" wraps to a huge number and the one
    // comparison with 9 rejects characters on both sides of the digits.
    const uint32_t tens = p[0] - uint32_t{'0'};
    const uint32_t ones = p[1] - uint32_t{'0'};
    digits &= (tens <= 9) & (ones <= 9);
    return tens * 10 + ones;
}

// "YYYY-MM-DD HH:MM:SS[.fraction]", the layout the layer writes (AppendTimestampText), read at fixed
// places without a branch per digit; nullopt for any other text, which the general reading then takes.
std::optional<Timestamp> ParseWrittenTimestamp(std::string_view s) {
    constexpr size_t kLength = 19;
    // The length is checked first, so that the fixed positions read below all lie inside the text.
    // Anything after the 19 characters must begin with the point of a fraction.
    if (s.size() < kLength || (s.size() > kLength && s[kLength] != '.')) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':') {
        return std::nullopt;
    }
    bool digits = true;
    Timestamp t;
    t.year = static_cast<int32_t>(TwoDigits(p + 0, digits) * 100 + TwoDigits(p + 2, digits));
    t.month = TwoDigits(p + 5, digits);
    t.day = TwoDigits(p + 8, digits);
    t.hour = TwoDigits(p + 11, digits);
    t.minute = TwoDigits(p + 14, digits);
    t.second = TwoDigits(p + 17, digits);
    // The fields hold meaningless numbers when any character was not a digit, so they are judged
    // only after all of them have been read.
    if (!digits) {
        return std::nullopt;
    }
    // The fraction is counted in billionths of a second: ".25" adds 2 * 100000000 and 5 *
    // 10000000, giving 250000000. After nine digits `scale` is 0, so further digits are still
    // checked but add nothing.
    uint32_t scale = 100000000;
    for (size_t at = kLength + 1; at < s.size(); ++at, scale /= 10) {
        const uint32_t digit = p[at] - uint32_t{'0'};
        if (digit > 9) {
            return std::nullopt;
        }
        t.fraction += digit * scale;
    }
    return t;
}

}  // namespace

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
    // A text in the written layout is decided here, even when its values are out of range. Blanks
    // around it, a "T", a date alone or a time alone lead to the slower reading below.
    if (std::optional<Timestamp> written = ParseWrittenTimestamp(text)) {
        return written->IsValid() ? written : std::nullopt;
    }
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    const std::string_view s = text;
    Timestamp t;
    size_t at = 0;
    // Takes exactly `digits` digits and moves `at` past them, so "2024-3-05" fails on its month.
    // After a failure `at` may stand in the middle of a field, which is why the callers give up at
    // once.
    auto number = [&](size_t digits, uint32_t& out) {
        if (at + digits > s.size()) {
            return false;
        }
        out = 0;
        for (size_t k = 0; k < digits; ++k, ++at) {
            if (s[at] < '0' || s[at] > '9') {
                return false;
            }
            out = out * 10 + static_cast<uint32_t>(s[at] - '0');
        }
        return true;
    };
    // Moves on even when the character differs, so a false answer must end the parse too; at the
    // end of the text it answers false without reading.
    auto expect = [&](char c) { return at < s.size() && s[at++] == c; };
    // A colon in third place can only belong to a time alone. `at` stays 0, so the code for the
    // time below reads "14:07" from its beginning and the date stays 1899-12-30.
    if (s.size() >= 3 && s[2] == ':') {
        t = Timestamp{1899, 12, 30, 0, 0, 0, 0};
    } else {
        uint32_t year = 0;
        if (!number(4, year) || !expect('-') || !number(2, t.month) || !expect('-') || !number(2, t.day)) {
            return std::nullopt;
        }
        t.year = static_cast<int32_t>(year);
        if (at < s.size() && s[at] != ' ' && s[at] != 'T') {
            return std::nullopt;
        }
        if (at < s.size()) {
            ++at;
        }
    }
    if (at < s.size()) {
        if (!number(2, t.hour) || !expect(':') || !number(2, t.minute)) {
            return std::nullopt;
        }
        // The comma steps over the colon before the seconds are read; without a colon the seconds
        // keep their initial value.
        if (at < s.size() && s[at] == ':' && (++at, !number(2, t.second))) {
            return std::nullopt;
        }
        if (at < s.size() && s[at] == '.') {
            // Same scale as in ParseWrittenTimestamp: digits after the ninth are passed over
            // without effect.
            uint32_t scale = 100000000;
            for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10) {
                t.fraction += static_cast<uint32_t>(s[at] - '0') * scale;
            }
        }
    }
    // Anything left unread refuses the text, so one with a zone, such as "2024-03-05 14:07:09Z",
    // is no timestamp here.
    if (at != s.size() || !t.IsValid()) {
        return std::nullopt;
    }
    return t;
}

namespace {

// Both types count the fraction in billionths of a second, so it is copied without scaling.
Timestamp FromStruct(const SQL_TIMESTAMP_STRUCT& t) {
    return Timestamp{t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction};
}

// The column's SQL type chooses the C type to fetch. SQLite columns are fetched as text
// throughout, because a column's declared type does not bind what a row stores in it. Only the
// default branch reports through `repaired`.
Value ReadValue(Statement& st, SQLUSMALLINT col, const ColumnInfo& c, bool& repaired) {
    const bool sqlite = st.cs->dialect == DialectKind::SQLite;
    SQLLEN ind = 0;
    switch (c.sqlType) {
        case SQL_BIT: {
            if (sqlite) {
                auto text = ReadText(st, col);
                if (!text) {
                    return Value::Null();
                }
                // Only these spellings become booleans; any other stored value, such as "2", comes
                // back as the text it is.
                if (*text == u"1" || EqualsNoCase(*text, u"true")) {
                    return Value(true);
                }
                if (*text == u"0" || EqualsNoCase(*text, u"false")) {
                    return Value(false);
                }
                return Value(std::move(*text));
            }
            unsigned char b = 0;
            st.Check(SQLGetData(st.h, col, SQL_C_BIT, &b, 0, &ind));
            return ind == SQL_NULL_DATA ? Value::Null() : Value(b != 0);
        }
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT: {
            // An unsigned BIGINT can exceed int64_t, so it travels as text: 18446744073709551615
            // becomes a double, while values that fit stay integers. The smaller unsigned types
            // always fit the signed 64-bit fetch below.
            if (sqlite || (c.isUnsigned && c.sqlType == SQL_BIGINT)) {
                auto text = ReadText(st, col);
                return text ? NumberFromText(std::move(*text), true) : Value::Null();
            }
            SQLBIGINT i = 0;
            st.Check(SQLGetData(st.h, col, SQL_C_SBIGINT, &i, 0, &ind));
            return ind == SQL_NULL_DATA ? Value::Null() : Value(static_cast<int64_t>(i));
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            if (sqlite) {
                auto text = ReadText(st, col);
                // Integers are not preferred here, so "3" in a floating-point column gives the
                // double 3 and the column's values keep one kind.
                return text ? NumberFromText(std::move(*text), false) : Value::Null();
            }
            double d = 0;
            st.Check(SQLGetData(st.h, col, SQL_C_DOUBLE, &d, 0, &ind));
            return ind == SQL_NULL_DATA ? Value::Null() : Value(d);
        }
        case SQL_DECIMAL:
        case SQL_NUMERIC: {
            auto text = ReadText(st, col);
            // With no decimal digits declared, "42" becomes an integer; in a column with two,
            // "42.00" becomes a double. SQLite does not enforce the declared digits, so there each
            // value decides for itself.
            return text ? NumberFromText(std::move(*text), c.digits == 0 || sqlite) : Value::Null();
        }
        case SQL_TYPE_DATE:
        case SQL_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIME:
        case SQL_TIME: {
            if (sqlite) {
                // The SQLite driver turns a text it cannot read as a date into NULL; SQLite keeps
                // whatever was stored, and so does the layer.
                auto text = ReadText(st, col);
                if (!text) {
                    return Value::Null();
                }
                // A date is tried first, then a number: "2024-03-05" gives a timestamp, 20240305
                // an integer, and "soon" stays a text.
                if (auto t = ParseTimestamp(*text)) {
                    return Value(*t);
                }
                return NumberFromText(std::move(*text), true);
            }
            // A time is fetched in its own structure, which has no fraction, so the fraction is 0.
            if (c.sqlType == SQL_TYPE_TIME || c.sqlType == SQL_TIME) {
                SQL_TIME_STRUCT t{};
                st.Check(SQLGetData(st.h, col, SQL_C_TYPE_TIME, &t, sizeof t, &ind));
                // A time alone lies on day 0 of OLE dates.
                return ind == SQL_NULL_DATA ? Value::Null()
                                            : Value(Timestamp{1899, 12, 30, t.hour, t.minute, t.second, 0});
            }
            // Plain dates come this way too; the conversion to a timestamp sets their time to
            // midnight.
            SQL_TIMESTAMP_STRUCT t{};
            st.Check(SQLGetData(st.h, col, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &ind));
            return ind == SQL_NULL_DATA ? Value::Null() : Value(FromStruct(t));
        }
        default: {
            auto text = ReadText(st, col, &repaired);
            return text ? Value(std::move(*text)) : Value::Null();
        }
    }
}

}  // namespace

std::vector<ColumnInfo> DescribeColumns(Statement& st) {
    SQLSMALLINT count = 0;
    st.Check(SQLNumResultCols(st.h, &count));
    std::vector<ColumnInfo> columns(static_cast<size_t>(count));
    // ODBC numbers columns from 1 while the vector starts at 0. A statement without a result has a
    // count of 0 and gives an empty vector.
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        ColumnInfo& c = columns[i - 1];
        SQLSMALLINT nullable = 0;
        if (st.cs->narrowText) {
            std::string name(256, '\0');
            SQLSMALLINT length = 0;
            st.Check(SQLDescribeCol(st.h, i, reinterpret_cast<SQLCHAR*>(name.data()),
                                    static_cast<SQLSMALLINT>(name.size()), &length, &c.sqlType, &c.size,
                                    &c.digits, &nullable));
            // `length` is the full length of the name without its terminator, even when the name
            // was cut. A name of 300 bytes does not fit in 256, so the column is described again
            // with a buffer of 301.
            if (length >= static_cast<SQLSMALLINT>(name.size())) {
                name.assign(static_cast<size_t>(length) + 1, '\0');
                st.Check(SQLDescribeCol(st.h, i, reinterpret_cast<SQLCHAR*>(name.data()),
                                        static_cast<SQLSMALLINT>(name.size()), &length, &c.sqlType, &c.size,
                                        &c.digits, &nullable));
            }
            name.resize(static_cast<size_t>(length));
            c.name = FromUtf8(name);
        } else {
            std::u16string name(128, u'\0');
            SQLSMALLINT length = 0;
            st.Check(SQLDescribeColW(st.h, i, W(name), static_cast<SQLSMALLINT>(name.size()), &length,
                                     &c.sqlType, &c.size, &c.digits, &nullable));
            // The same second attempt as for narrow names, but counted in characters: a name of
            // 200 needs a buffer of 201.
            if (length >= static_cast<SQLSMALLINT>(name.size())) {
                name.assign(static_cast<size_t>(length) + 1, u'\0');
                st.Check(SQLDescribeColW(st.h, i, W(name), static_cast<SQLSMALLINT>(name.size()), &length,
                                         &c.sqlType, &c.size, &c.digits, &nullable));
            }
            name.resize(static_cast<size_t>(length));
            c.name = std::move(name);
        }
        SQLLEN isUnsigned = SQL_FALSE;
        // A driver that cannot answer this is no error: the result is not passed to Check, and the
        // column counts as signed.
        if (SQL_SUCCEEDED(SQLColAttributeW(st.h, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned))) {
            // ODBC reports SQL_TRUE for columns that are not numeric as well, so texts and dates
            // have to be excluded.
            c.isUnsigned = isUnsigned == SQL_TRUE && !IsCharType(c.sqlType) && !IsDateType(c.sqlType);
        }
        // Needs the final `sqlType` and `isUnsigned`, so it comes after both.
        c.dbType = DbTypeFromSqlType(c.sqlType, c.isUnsigned);
    }
    return columns;
}

void ReadRow(Statement& st, const std::vector<ColumnInfo>& columns, std::vector<Value>& row, TextRepairs* repairs) {
    row.resize(columns.size());
    // Columns are fetched from left to right because many drivers let SQLGetData go only forwards
    // within a row.
    for (size_t i = 0; i < columns.size(); ++i) {
        bool repaired = false;
        row[i] = ReadValue(st, static_cast<SQLUSMALLINT>(i + 1), columns[i], repaired);
        // ReadValue only ever sets the flag for a repaired text, so it starts at false for each
        // column. The count goes under the column's 0-based index, which `repairs` must have room
        // for.
        if (repaired && repairs) {
            repairs->Count(i);
        }
    }
}

void DescribeParameter(Statement& st, SQLUSMALLINT index, ParameterSlot& slot) {
    SQLSMALLINT nullable = 0;
    // A failure here is expected from some drivers and raises nothing; BindParameter then derives
    // the type from the value and does not look at the slot's type, size or digits.
    slot.described =
        SQL_SUCCEEDED(SQLDescribeParam(st.h, index, &slot.sqlType, &slot.size, &slot.digits, &nullable)) &&
        slot.sqlType != SQL_UNKNOWN_TYPE;
}

void RequireStorableText(ValueView value, size_t position) {
    // Values of other kinds pass unchecked, since only a text can carry a NUL character.
    if (value.Kind() == ValueKind::Text && value.AsText().find(u'\0') != std::u16string_view::npos) {
        Raise(hresult::InvalidArgument,
              u"Parameter " + FromAscii(std::to_string(position)) +
                  u" holds a text with a NUL character, which the database would cut off or refuse.",
              u"ADODB.Parameter");
    }
}

// ODBC stores the addresses given here and reads them at execution. The slot must therefore stay
// alive and in the same place until the statement has run, or be bound again.
void BindParameter(Statement& st, SQLUSMALLINT index, ParameterSlot& slot) {
    SQLSMALLINT cType = SQL_C_WCHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    const void* pointer = nullptr;
    SQLLEN length = 0;
    const Value& v = slot.value;
    // The driver's description of the parameter where it gave one, else the value's own type.
    auto typed = [&](SQLSMALLINT ownType, SQLULEN ownSize) {
        sqlType = slot.described ? slot.sqlType : ownType;
        size = slot.described ? slot.size : ownSize;
        digits = slot.described ? slot.digits : 0;
    };
    switch (v.Kind()) {
        case ValueKind::Empty:
        case ValueKind::Null:
            cType = SQL_C_WCHAR;
            typed(SQL_VARCHAR, 1);
            // A description may give a size of 0, which is raised to 1, as it is for texts.
            size = std::max<SQLULEN>(size, 1);
            slot.text.assign(1, u'\0');
            pointer = slot.text.data();
            length = 2;
            // The indicator alone makes the parameter NULL; the one-character buffer just provides
            // an address to bind.
            slot.indicator = SQL_NULL_DATA;
            break;
        case ValueKind::Bool:
            cType = SQL_C_BIT;
            typed(SQL_BIT, 1);
            slot.buf.b = v.AsBool() ? 1 : 0;
            pointer = &slot.buf.b;
            // Resets an SQL_NULL_DATA left by an earlier value. This must happen on every call,
            // since the early return below may skip the binding.
            slot.indicator = 0;
            break;
        case ValueKind::Int: {
            const int64_t i = v.AsInt();
            cType = SQL_C_SBIGINT;
            // The value is always handed over as 64 bits; its size only picks the declared type
            // when the driver described none. So 5 goes as SQL_INTEGER with 10 digits and
            // 3000000000 as SQL_BIGINT with 19.
            const bool small =
                i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
            typed(small ? SQL_INTEGER : SQL_BIGINT, small ? 10 : 19);
            slot.buf.i = i;
            pointer = &slot.buf.i;
            slot.indicator = 0;
            break;
        }
        case ValueKind::Double:
            cType = SQL_C_DOUBLE;
            typed(SQL_DOUBLE, 15);
            slot.buf.d = v.AsDouble();
            pointer = &slot.buf.d;
            slot.indicator = 0;
            break;
        case ValueKind::Timestamp: {
            const Timestamp& t = v.AsTimestamp();
            // Checked before the fields are narrowed to the 16-bit members of the ODBC structure,
            // where a value out of range could turn into a different date.
            if (!t.IsValid()) {
                Raise(hresult::InvalidArgument,
                      u"The timestamp " + t.ToText() + u" is not a valid date and time.", u"ADODB.Parameter");
            }
            cType = SQL_C_TYPE_TIMESTAMP;
            slot.buf.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(t.year),
                                               static_cast<SQLUSMALLINT>(t.month),
                                               static_cast<SQLUSMALLINT>(t.day),
                                               static_cast<SQLUSMALLINT>(t.hour),
                                               static_cast<SQLUSMALLINT>(t.minute),
                                               static_cast<SQLUSMALLINT>(t.second),
                                               t.fraction};
            // Unlike the other kinds, a timestamp takes the driver's description only when that is
            // a date type; a parameter described as text, for example, is still bound as a
            // timestamp.
            if (slot.described && IsDateType(slot.sqlType)) {
                sqlType = slot.sqlType;
                size = slot.size;
                digits = slot.digits;
            } else {
                sqlType = SQL_TYPE_TIMESTAMP;
                // Takes the fewest of 0, 3, 6 or 9 digits that lose nothing: 250000000 needs 3,
                // 123456000 needs 6, and 123456789 needs 9.
                digits =
                    t.fraction == 0 ? 0 : (t.fraction % 1000000 == 0 ? 3 : (t.fraction % 1000 == 0 ? 6 : 9));
                // The size is the length of the timestamp as text: 19 characters to the seconds,
                // plus the point and the digits, so 23 with three digits.
                size = digits == 0 ? 19 : 20 + static_cast<SQLULEN>(digits);
            }
            pointer = &slot.buf.ts;
            slot.indicator = 0;
            break;
        }
        case ValueKind::Text: {
            RequireStorableText(v, index);
            // The slot keeps its own copy because the driver reads the text later. When the copy
            // outgrows its buffer its address changes, and the comparison below then binds it
            // again.
            slot.text = v.AsText();
            const size_t n = slot.text.size();
            cType = SQL_C_WCHAR;
            if (slot.described && slot.sqlType != SQL_UNKNOWN_TYPE) {
                sqlType = slot.sqlType;
                digits = slot.digits;
            } else {
                sqlType = n > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            }
            // The whole text goes to the database, which refuses what does not fit.
            size = std::max<SQLULEN>({static_cast<SQLULEN>(n), slot.described ? slot.size : 0, 1});
            pointer = slot.text.data();
            // The buffer length includes the terminator and the indicator does not, both in bytes:
            // "abc" gives 8 and 6.
            length = static_cast<SQLLEN>((n + 1) * 2);
            slot.indicator = static_cast<SQLLEN>(n * 2);
            break;
        }
    }
    // The values themselves need no comparison, since the driver reads the buffer and the
    // indicator afresh at each execution. Neither the statement nor the index is compared, so a
    // slot must keep to one position of one statement while these fields stand.
    if (cType == slot.boundC && sqlType == slot.boundSql && size == slot.boundSize &&
        digits == slot.boundDigits && pointer == slot.boundPointer && length == slot.boundLength) {
        return;
    }
    st.Check(SQLBindParameter(st.h, index, SQL_PARAM_INPUT, cType, sqlType, size, digits,
                              const_cast<void*>(pointer), length, &slot.indicator));
    // Recorded only once Check has let the binding pass; after a failure the old entries remain,
    // and the next call does not take the new binding for done.
    slot.boundC = cType;
    slot.boundSql = sqlType;
    slot.boundSize = size;
    slot.boundDigits = digits;
    slot.boundPointer = pointer;
    slot.boundLength = length;
}

}  // namespace orvado::detail
