// Schema rowsets with the OLE DB column names and type codes, read through the ODBC catalogue
// functions (and, for procedures on SQLite, from the layer's own catalogue).
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "AdoInternal.h"

namespace orvado::detail {

namespace {

using Rows = std::vector<std::vector<Value>>;
using Arg = std::optional<std::u16string>;

constexpr char16_t kSource[] = u"ADODB.Connection";

// An argument of an ODBC catalogue call, in both forms; a null pointer stands for "any".
class CArg {
public:
    // Keeps its own copy of the text in both encodings, so the pointers from Wide and Narrow hold
    // only while this object lives. An absent Arg leaves both strings empty, and present_ is what
    // tells it from text that is empty.
    CArg(const Arg& a) : present_(a.has_value()) {
        if (a) {
            wide_ = *a;
            narrow_ = ToUtf8(*a);
        }
    }
    SQLWCHAR* Wide() { return present_ ? W(wide_) : nullptr; }
    SQLCHAR* Narrow() { return present_ ? reinterpret_cast<SQLCHAR*>(narrow_.data()) : nullptr; }
    // Both strings end in a null character, so SQL_NTS lets the driver find the end itself and no
    // length has to be worked out per encoding. A null pointer goes with length 0.
    SQLSMALLINT Len() const { return present_ ? SQL_NTS : 0; }

private:
    bool present_;
    std::u16string wide_;
    std::string narrow_;
};

// Runs one catalogue call on a statement of its own and copies the whole result into memory before
// returning. Callers can therefore start further catalogue calls while they loop over the rows, as
// Indexes and ForeignKeys do.
Rows Catalogue(const std::shared_ptr<ConnectionState>& cs, const std::function<SQLRETURN(SQLHSTMT)>& call) {
    Statement st(cs);
    const SQLRETURN rc = call(st.h);
    Rows rows;
    // Tested ahead of Check, so that a call which finds nothing is an empty result and is not
    // handed on as a return code to be judged.
    if (rc == SQL_NO_DATA) {
        return rows;
    }
    st.Check(rc);
    const std::vector<ColumnInfo> columns = DescribeColumns(st);
    for (SQLRETURN f = SQLFetch(st.h); f != SQL_NO_DATA; f = SQLFetch(st.h)) {
        st.Check(f);
        rows.emplace_back();
        ReadRow(st, columns, rows.back());
        // Drivers may answer with fewer columns than the callers read. Padding each row to at
        // least 20 values makes fixed positions up to row[19] valid; the highest one used here is
        // row[18]. Code that reads further right must raise this number.
        rows.back().resize(std::max<size_t>(rows.back().size(), 20));
    }
    return rows;
}

// A catalogue function called in the text form the driver takes, `narrow` or its wide twin: each name
// argument goes as a pointer and its length, `options` follow the names unchanged.
template <typename Narrow, typename Wide, size_t N, typename... Options>
Rows Catalogue(const std::shared_ptr<ConnectionState>& cs, Narrow narrow, Wide wide, const Arg (&names)[N],
               Options... options) {
    // Capturing by reference is enough because the other overload invokes the function before it
    // returns and does not keep it.
    return Catalogue(cs, [&](SQLHSTMT h) {
        const auto call = [&]<size_t... I>(std::index_sequence<I...>) {
            // The converted names live in this array until the driver call below has returned.
            // Built inside the tuples instead, the buffers behind the pointers would be gone too
            // early.
            std::array<CArg, N> c{names[I]...};
            // Flattens everything into one argument list: the handle, then a pointer and length
            // per name, then the options. Four names for SQLTables give 1 + 4 * 2 = 9 arguments;
            // three names and two options for SQLStatistics give 1 + 3 * 2 + 2 = 9 as well. A
            // wrong number of names fails to compile, since std::apply must match the ODBC
            // signature.
            return cs->narrowText
                       ? std::apply(narrow,
                                    std::tuple_cat(std::tuple(h), std::tuple(c[I].Narrow(), c[I].Len())...,
                                                   std::tuple(options...)))
                       : std::apply(wide,
                                    std::tuple_cat(std::tuple(h), std::tuple(c[I].Wide(), c[I].Len())...,
                                                   std::tuple(options...)));
        };
        return call(std::make_index_sequence<N>());
    });
}

// Null and non-text values read as empty text, so callers can compare and sort without testing the
// kind first.
std::u16string TextOf(const Value& v) {
    return v.Kind() == ValueKind::Text ? v.AsText() : std::u16string();
}
// Drivers differ in the kind they use for numeric catalogue columns, so integers, doubles and
// digits in text are all accepted. A double loses its fraction; null and the remaining kinds give
// `otherwise`. Pass a default that is no valid code wherever 0 has a meaning of its own, as
// RuleText does.
int64_t IntOf(const Value& v, int64_t otherwise = 0) {
    if (v.Kind() == ValueKind::Int) {
        return v.AsInt();
    }
    if (v.Kind() == ValueKind::Double) {
        return static_cast<int64_t>(v.AsDouble());
    }
    if (v.Kind() == ValueKind::Text) {
        // std::stoll throws when the text has no leading number or the number is out of range.
        // Both cases fall through to the default, so one odd catalogue value does not end the
        // whole rowset.
        try {
            return std::stoll(ToUtf8(v.AsText()));
        } catch (...) {
        }
    }
    return otherwise;
}
// Catalogue and schema names: a driver's empty text means "none".
Value NameOf(const Value& v) {
    return v.Kind() == ValueKind::Text && !v.AsText().empty() ? v : Value::Null();
}
// Keeps "not reported" apart from zero, which IntOf alone would merge. Text that is not a number
// still becomes 0 here, because IntOf runs with its standard default.
Value IntOrNull(const Value& v) {
    return v.IsNull() || v.IsEmpty() ? Value::Null() : Value(IntOf(v));
}

// Builds the column descriptions of a rowset. The order of the list is the contract: each function
// below pushes its row values in the same order, so a column added here needs its value at the
// same place in push_back. Only WStr and Bool get an SQL type of their own; dbType carries the
// exact type for the others.
std::vector<ColumnInfo> Columns(std::initializer_list<std::pair<const char16_t*, int32_t>> list) {
    std::vector<ColumnInfo> out;
    for (const auto& [name, type] : list) {
        ColumnInfo c;
        c.name = name;
        c.dbType = type;
        c.sqlType = type == dbtype::WStr ? SQL_WVARCHAR : (type == dbtype::Bool ? SQL_BIT : SQL_INTEGER);
        out.push_back(std::move(c));
    }
    return out;
}

// What a caller's restrictions mean on this connection.
class Scope {
public:
    // Holds references to the connection state and the restrictions, so a Scope must not outlive
    // either. Too many restrictions raise an error, while too few are fine because Given treats a
    // missing slot as unrestricted.
    Scope(const ConnectionState& cs, const Restrictions& r, size_t slots) : cs_(cs), r_(r) {
        if (r.size() > slots) {
            Raise(hresult::InvalidArgument,
                  u"The schema rowset takes at most " + FromAscii(std::to_string(slots)) + u" restrictions.",
                  kSource);
        }
    }
    // A slot beyond the end, an unset slot and empty text all mean "no restriction". Empty text
    // must not get through to the driver, since ODBC takes an empty catalogue or schema name as
    // "objects that have none", not as "any".
    Arg Given(size_t slot) const {
        return slot < r_.size() && r_[slot] && !r_[slot]->empty() ? r_[slot] : std::nullopt;
    }
    Arg Catalog(size_t slot) const { return cs_.hasCatalogs ? Given(slot) : std::nullopt; }
    // The order is the given schema, then the connection's default, then none. With a default of
    // "dbo" and an empty slot the answer is "dbo", so an unrestricted request lists one schema and
    // not the whole database. On a connection without schemas a given one is ignored.
    Arg Schema(size_t slot) const {
        if (!cs_.hasSchemas) {
            return std::nullopt;
        }
        if (Arg g = Given(slot)) {
            return g;
        }
        return cs_.defaultSchema.empty() ? std::nullopt : Arg(cs_.defaultSchema);
    }
    // A name as a catalogue pattern: "_" and "%" stand for themselves.
    Arg Pattern(const Arg& a) const {
        // Without an escape text the name goes out as it is, and an underscore in it can match any
        // character. This is one reason why the rowset functions compare the returned rows with
        // the restriction again.
        if (!a || cs_.searchEscape.empty()) {
            return a;
        }
        std::u16string out;
        for (char16_t c : *a) {
            // Characters of the escape text need escaping too, or they would alter the meaning of
            // what follows them. With "\" as the escape, MY_TAB becomes MY\_TAB and A\B becomes
            // A\\B. Apply this once only, and only to arguments that ODBC reads as patterns.
            if (c == u'_' || c == u'%' || cs_.searchEscape.find(c) != std::u16string::npos) {
                out += cs_.searchEscape;
            }
            out += c;
        }
        return out;
    }
    // Whether a row's schema is the one the rowset lists (the given one, else the default).
    bool SchemaMatches(size_t slot, const Value& v) const {
        // A schema that is not text counts as empty, so a row without a schema fails as soon as
        // one is wanted. Where Schema gives none, every row passes.
        const Arg want = Schema(slot);
        return !want || EqualsNoCase(v.Kind() == ValueKind::Text ? v.AsText() : std::u16string(), *want);
    }
    // Whether a value passes the restriction of a slot (names compare without regard to case).
    bool Matches(size_t slot, const Value& v) const {
        // Values that are not text are compared through their text form, which lets numeric
        // columns such as the procedure type be restricted by the same rule as names.
        const Arg g = Given(slot);
        return !g || EqualsNoCase(v.Kind() == ValueKind::Text ? v.AsText() : v.ToText(), *g);
    }

private:
    const ConnectionState& cs_;
    const Restrictions& r_;
};

// Decides which types carry a character and an octet length. For the others DescribeType leaves
// both columns null, even if the driver reports a size.
bool IsCharOrBinary(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return true;
        default:
            return false;
    }
}

// Decides which types report NUMERIC_PRECISION. The driver's size column means digits for these
// types and characters or bytes for strings, so one number lands in different output columns.
bool IsNumeric(SQLSMALLINT t) {
    switch (t) {
        case SQL_DECIMAL:
        case SQL_NUMERIC:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_TINYINT:
        case SQL_BIGINT:
            return true;
        default:
            return false;
    }
}

// Accepts the ODBC 3 codes and the older ODBC 2 codes, as a driver may report either set.
bool IsDate(SQLSMALLINT t) {
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE ||
           t == SQL_TIME || t == SQL_TIMESTAMP;
}

// DATA_TYPE and the size columns of a column or parameter.
struct TypeColumns {
    // A value is null where it does not apply to the type: a character column has no precision,
    // and an integer column has no length and no scale.
    Value dataType, maxLength, octetLength, precision, scale, datetimePrecision;
};

// Turns the driver's raw type columns into the OLE DB ones. `size`, `digits` and `sqlType` are
// taken by value because the SQLite branch may replace them before anything is derived from them.
TypeColumns DescribeType(const ConnectionState& cs, SQLSMALLINT sqlType, const std::u16string& typeName,
                         Value size, Value digits, Value octets) {
    if (cs.dialect == DialectKind::SQLite) {
        // The SQLite driver reports NUMERIC(p,s) as a double with odd sizes; the declaration says what it is.
        const std::u16string upper = ToUpperAscii(typeName);
        // rfind with position 0 tests for a prefix without searching the rest of the text. The
        // parenthesis is required because a bare NUMERIC states no precision or scale, and the
        // driver's own answer then stands.
        if ((upper.rfind(u"NUMERIC", 0) == 0 || upper.rfind(u"DECIMAL", 0) == 0) &&
            upper.find(u'(') != std::u16string::npos) {
            SQLULEN p = 0;
            SQLSMALLINT s = 0;
            SqlTypeOfDeclaration(typeName, sqlType, p, s);
            // Overwrites whatever code the parser stored, so that the later tests see an exact
            // numeric type. If NUMERIC(10,2) is parsed as p = 10 and s = 2, the result is
            // SQL_NUMERIC with precision 10 and scale 2.
            sqlType = upper[0] == u'D' ? SQL_DECIMAL : SQL_NUMERIC;
            size = Value(static_cast<int64_t>(p));
            digits = Value(static_cast<int64_t>(s));
        }
    }
    // The SQL type code does not tell signed from unsigned, but the type name can: "int unsigned"
    // sets the flag for the type lookup below.
    const bool isUnsigned = ToUpperAscii(typeName).find(u"UNSIGNED") != std::u16string::npos;
    TypeColumns t;
    t.dataType = Value(static_cast<int64_t>(DbTypeFromSqlType(sqlType, isUnsigned)));
    t.maxLength = IsCharOrBinary(sqlType) ? IntOrNull(size) : Value::Null();
    t.octetLength = IsCharOrBinary(sqlType) ? IntOrNull(octets) : Value::Null();
    t.precision = IsNumeric(sqlType) ? IntOrNull(size) : Value::Null();
    // Uses IntOf and not IntOrNull, so an exact numeric whose driver reports no digits has scale
    // 0. Approximate and integer types have a null scale.
    t.scale = sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC ? Value(IntOf(digits)) : Value::Null();
    t.datetimePrecision = IsDate(sqlType) ? IntOrNull(digits) : Value::Null();
    return t;
}

// A column's or parameter's IS_NULLABLE text where the driver gives one, else its NULLABLE code.
bool Nullable(const Value& isNullable, const Value& nullable) {
    const std::u16string text = ToUpperAscii(TextOf(isNullable));
    // Text other than YES means not nullable. When the code decides, only SQL_NO_NULLS gives
    // false, so an unknown or missing code counts as nullable.
    return text.empty() ? IntOf(nullable, SQL_NULLABLE_UNKNOWN) != SQL_NO_NULLS : text == u"YES";
}

// Catalogue and schema stay as the driver returned them, possibly null or empty. Users convert
// them with ArgOf or TextOf before passing them on or comparing them.
struct TableName {
    Value catalog, schema;
    std::u16string name;
};

// Tables (and views) in a catalogue and schema, for the rowsets whose ODBC call needs a table name.
std::vector<TableName> ListTables(const std::shared_ptr<ConnectionState>& cs, const Arg& catalog,
                                  const Arg& schema, const Scope& scope, bool viewsToo) {
    const Arg types = viewsToo ? Arg(u"'TABLE','VIEW'") : Arg(u"'TABLE'");
    const Arg schemaPattern = scope.Pattern(schema);
    const Rows rows = Catalogue(cs, SQLTables, SQLTablesW, {catalog, schemaPattern, std::nullopt, types});
    std::vector<TableName> out;
    for (const auto& row : rows) {
        const std::u16string name = TextOf(row[2]);
        const std::u16string type = ToUpperAscii(TextOf(row[3]));
        if (name.empty() || (type != u"TABLE" && type != u"VIEW")) {
            continue;
        }
        // Hides the layer's own procedure table, so its columns, indexes and keys do not turn up
        // in rowsets that were asked for without a table name.
        if (cs->dialect == DialectKind::SQLite && EqualsNoCase(name, kProcedureTable)) {
            continue;
        }
        out.push_back(TableName{row[0], row[1], name});
    }
    return out;
}

// Makes a driver's value usable as an argument again. Null and empty text become an absent
// argument, hence a null pointer, and not an empty string that ODBC would read as "without a
// schema".
Arg ArgOf(const Value& v) {
    return v.Kind() == ValueKind::Text && !v.AsText().empty() ? Arg(v.AsText()) : std::nullopt;
}

// The restriction slots are catalogue, schema, table name and table type. The driver call narrows
// the result, and the loop then checks schema, name and type once more.
Recordset Tables(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 4);
    const Arg catalog = scope.Catalog(0);
    const Arg schema = scope.Pattern(scope.Schema(1));
    const Arg table = scope.Pattern(scope.Given(2));
    Arg types = scope.Given(3);
    // The driver takes a list of quoted types, so a bare TABLE is sent as 'TABLE'.
    if (types && types->find(u'\'') == std::u16string::npos) {
        types = u"'" + *types + u"'";
    }
    const Rows rows = Catalogue(cs, SQLTables, SQLTablesW, {catalog, schema, table, types});
    std::deque<std::vector<Value>> out;
    for (const auto& row : rows) {
        Value type = row[3];
        // The layer's procedure catalogue is no table of the application.
        if (cs->dialect == DialectKind::SQLite && EqualsNoCase(TextOf(row[2]), kProcedureTable)) {
            // Must happen before the type filter below. A request for TABLE then drops this row,
            // because its type no longer matches, while a request without a type still lists it as
            // a system table.
            type = Value(u"SYSTEM TABLE");
        }
        if (!scope.SchemaMatches(1, row[1]) || !scope.Matches(2, row[2]) || !scope.Matches(3, type)) {
            continue;
        }
        // The nulls fill columns for which SQLTables has no counterpart: the GUID, the property id
        // and the two dates.
        out.push_back({NameOf(row[0]), NameOf(row[1]), row[2], type, Value::Null(), row[4], Value::Null(),
                       Value::Null(), Value::Null()});
    }
    return MakeRowset(cs,
                      Columns({{u"TABLE_CATALOG", dbtype::WStr},
                               {u"TABLE_SCHEMA", dbtype::WStr},
                               {u"TABLE_NAME", dbtype::WStr},
                               {u"TABLE_TYPE", dbtype::WStr},
                               {u"TABLE_GUID", dbtype::Guid},
                               {u"DESCRIPTION", dbtype::WStr},
                               {u"TABLE_PROPID", dbtype::UI4},
                               {u"DATE_CREATED", dbtype::Date},
                               {u"DATE_MODIFIED", dbtype::Date}}),
                      std::move(out));
}

Recordset ColumnsRowset(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 4);
    const Arg catalog = scope.Catalog(0);
    // Kept in both forms, because ListTables wants the plain name and escapes it itself, while
    // SQLColumns wants the pattern.
    const Arg schema = scope.Schema(1);
    const Arg schemaPattern = scope.Pattern(schema);
    const Arg column = scope.Pattern(scope.Given(3));
    Rows rows;
    if (const Arg table = scope.Given(2)) {
        const Arg tablePattern = scope.Pattern(table);
        rows = Catalogue(cs, SQLColumns, SQLColumnsW, {catalog, schemaPattern, tablePattern, column});
    } else {
        // Every column of the schema's tables and views, and only of those: unrestricted, some drivers
        // list index relations and system tables too.
        std::set<std::pair<std::u16string, std::u16string>> known;
        // Upper case on both sides lets the two driver calls differ in letter case. A missing
        // schema becomes empty text in the set as well as in the lookup, so drivers without
        // schemas still find their tables.
        for (const TableName& t : ListTables(cs, catalog, schema, scope, true)) {
            known.emplace(ToUpperAscii(TextOf(t.schema)), ToUpperAscii(t.name));
        }
        // One call for all tables, thinned out afterwards, saves a round trip per table.
        rows = Catalogue(cs, SQLColumns, SQLColumnsW, {catalog, schemaPattern, Arg(u"%"), column});
        std::erase_if(rows, [&](const std::vector<Value>& row) {
            return !known.contains({ToUpperAscii(TextOf(row[1])), ToUpperAscii(TextOf(row[2]))});
        });
    }
    // One run of rows per table, in name order, whatever order the driver answers in.
    std::stable_sort(rows.begin(), rows.end(), [](const std::vector<Value>& a, const std::vector<Value>& b) {
        return std::make_tuple(TextOf(a[0]), TextOf(a[1]), TextOf(a[2])) <
               std::make_tuple(TextOf(b[0]), TextOf(b[1]), TextOf(b[2]));
    });
    std::deque<std::vector<Value>> out;
    for (const auto& row : rows) {
        if (!scope.SchemaMatches(1, row[1]) || !scope.Matches(2, row[2]) || !scope.Matches(3, row[3])) {
            continue;
        }
        // Positions follow the SQLColumns result counted from 0: 4 is the type code, 5 the type
        // name, 6 the size, 8 the decimal digits and 15 the octet length. Position 7, the buffer
        // length, is passed over.
        const TypeColumns t = DescribeType(*cs, static_cast<SQLSMALLINT>(IntOf(row[4])), TextOf(row[5]),
                                           row[6], row[8], row[15]);
        const bool nullable = Nullable(row[17], row[10]);
        // A driver may report an explicit DEFAULT NULL as the bare word NULL, which is treated as
        // having no default. A string default spelled NULL keeps its quotes in the catalogue text
        // and so does not match.
        const bool hasDefault = !row[12].IsNull() && !EqualsNoCase(TextOf(row[12]), u"NULL");
        out.push_back({NameOf(row[0]), NameOf(row[1]), row[2], row[3], IntOrNull(row[16]), Value(hasDefault),
                       hasDefault ? row[12] : Value::Null(), Value(nullable), t.dataType, t.maxLength,
                       t.octetLength, t.precision, t.scale, t.datetimePrecision, row[11]});
    }
    return MakeRowset(cs,
                      Columns({{u"TABLE_CATALOG", dbtype::WStr},
                               {u"TABLE_SCHEMA", dbtype::WStr},
                               {u"TABLE_NAME", dbtype::WStr},
                               {u"COLUMN_NAME", dbtype::WStr},
                               {u"ORDINAL_POSITION", dbtype::UI4},
                               {u"COLUMN_HASDEFAULT", dbtype::Bool},
                               {u"COLUMN_DEFAULT", dbtype::WStr},
                               {u"IS_NULLABLE", dbtype::Bool},
                               {u"DATA_TYPE", dbtype::UI2},
                               {u"CHARACTER_MAXIMUM_LENGTH", dbtype::UI4},
                               {u"CHARACTER_OCTET_LENGTH", dbtype::UI4},
                               {u"NUMERIC_PRECISION", dbtype::UI2},
                               {u"NUMERIC_SCALE", dbtype::I2},
                               {u"DATETIME_PRECISION", dbtype::UI4},
                               {u"DESCRIPTION", dbtype::WStr}}),
                      std::move(out));
}

// Slots are catalogue, schema, index name, index type and table. ODBC reports indexes per table,
// so the work runs table by table: fetch the index rows, fetch the primary key, order the rows,
// find the index that backs the key, then filter and emit.
Recordset Indexes(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 5);
    const Arg catalog = scope.Catalog(0);
    const Arg schema = scope.Schema(1);
    std::vector<TableName> tables;
    if (const Arg table = scope.Given(4)) {
        tables.push_back(TableName{catalog ? Value(*catalog) : Value::Null(),
                                   schema ? Value(*schema) : Value::Null(), *table});
    } else {
        tables = ListTables(cs, catalog, schema, scope, false);
    }
    std::deque<std::vector<Value>> out;
    for (const TableName& t : tables) {
        const Arg tCatalog = cs->hasCatalogs ? ArgOf(t.catalog) : std::nullopt;
        const Arg tSchema = cs->hasSchemas ? ArgOf(t.schema) : std::nullopt;
        // Passed without escaping, because SQLStatistics and SQLPrimaryKeys take the table as a
        // plain name. An escape character would become part of the name and nothing would be
        // found.
        const Arg tName(t.name);
        // SQL_INDEX_ALL asks for non-unique indexes as well. SQL_QUICK allows the driver to leave
        // out cardinality and pages when they are not at hand, and those columns then come out
        // null.
        Rows rows = Catalogue(cs, SQLStatistics, SQLStatisticsW, {tCatalog, tSchema, tName},
                              SQLUSMALLINT{SQL_INDEX_ALL}, SQLUSMALLINT{SQL_QUICK});
        // A SQL_TABLE_STAT row describes the table itself and has no index name or column, so it
        // would show up as a nameless index.
        std::erase_if(rows, [](const std::vector<Value>& row) {
            return IntOf(row[6]) == SQL_TABLE_STAT || TextOf(row[5]).empty();
        });
        Rows keyRows = Catalogue(cs, SQLPrimaryKeys, SQLPrimaryKeysW, {tCatalog, tSchema, tName});
        // Position 4 is the sequence within the key. The driver may answer in another order, and
        // the comparison with the index columns below depends on key order.
        std::stable_sort(keyRows.begin(), keyRows.end(),
                         [](const auto& a, const auto& b) { return IntOf(a[4]) < IntOf(b[4]); });
        std::vector<std::u16string> keyColumns;
        for (const auto& k : keyRows) {
            keyColumns.push_back(ToUpperAscii(TextOf(k[3])));
        }
        // Unique indexes first, each index's columns together and in order.
        std::map<std::u16string, size_t> firstSeen;
        for (const auto& row : rows) {
            // Numbers the indexes by first appearance. The size is read before the insertion, and
            // a repeated name changes nothing: IX_B, IX_B, IX_A gives IX_B 0 and IX_A 1.
            firstSeen.emplace(TextOf(row[5]), firstSeen.size());
        }
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
            // Position 3 is the non-unique flag and false sorts before true, which puts unique
            // indexes first. The number from firstSeen then holds each index together, and
            // position 7 orders its columns. Every name is already in the map, so the lookups add
            // nothing during the sort.
            const auto ka = std::make_tuple(IntOf(a[3]) != 0, firstSeen[TextOf(a[5])], IntOf(a[7]));
            const auto kb = std::make_tuple(IntOf(b[3]) != 0, firstSeen[TextOf(b[5])], IntOf(b[7]));
            return ka < kb;
        });
        std::map<std::u16string, std::vector<std::u16string>> columnsOf;
        for (const auto& row : rows) {
            // Relies on the sort above: the columns are appended in index order, which makes each
            // list directly comparable with keyColumns.
            columnsOf[TextOf(row[5])].push_back(ToUpperAscii(TextOf(row[8])));
        }
        std::u16string primary;
        for (const auto& row : rows) {
            // SQLStatistics does not say which index belongs to the primary key, so it is
            // inferred: the first unique index with the same columns in the same order. For a key
            // on (ORDER_ID, LINE_NO), a unique index on (LINE_NO, ORDER_ID) does not qualify. A
            // table without a key has no such index.
            if (IntOf(row[3]) == 0 && !keyColumns.empty() && columnsOf[TextOf(row[5])] == keyColumns) {
                primary = TextOf(row[5]);
                break;
            }
        }
        for (const auto& row : rows) {
            // Filtering waits until the primary index is known, so restricting the index name
            // cannot change which index is marked as primary.
            if (!scope.Matches(2, row[5]) || !scope.Matches(3, Value(IntOf(row[6])))) {
                continue;
            }
            const int64_t type = IntOf(row[6]);
            const std::u16string order = TextOf(row[9]);
            // One row per index column. The index catalogue repeats the table's, as the driver
            // reports none for indexes. TYPE is 2 for hashed, 4 for other and 1 for the rest;
            // COLLATION is 1 for ascending ("A"), 2 for descending ("D") and null when the driver
            // gives no order.
            out.push_back(
                {NameOf(row[0]), NameOf(row[1]), row[2], NameOf(row[0]), NameOf(row[4]), row[5],
                 Value(!primary.empty() && TextOf(row[5]) == primary), Value(IntOf(row[3]) == 0),
                 Value(type == SQL_INDEX_CLUSTERED),
                 Value(
                     static_cast<int64_t>(type == SQL_INDEX_HASHED ? 2 : (type == SQL_INDEX_OTHER ? 4 : 1))),
                 IntOrNull(row[7]), row[8],
                 order == u"A" ? Value(int64_t{1}) : (order == u"D" ? Value(int64_t{2}) : Value::Null()),
                 IntOrNull(row[10]), IntOrNull(row[11]), row[12]});
        }
    }
    return MakeRowset(cs,
                      Columns({{u"TABLE_CATALOG", dbtype::WStr},
                               {u"TABLE_SCHEMA", dbtype::WStr},
                               {u"TABLE_NAME", dbtype::WStr},
                               {u"INDEX_CATALOG", dbtype::WStr},
                               {u"INDEX_SCHEMA", dbtype::WStr},
                               {u"INDEX_NAME", dbtype::WStr},
                               {u"PRIMARY_KEY", dbtype::Bool},
                               {u"UNIQUE", dbtype::Bool},
                               {u"CLUSTERED", dbtype::Bool},
                               {u"TYPE", dbtype::UI2},
                               {u"ORDINAL_POSITION", dbtype::UI4},
                               {u"COLUMN_NAME", dbtype::WStr},
                               {u"COLLATION", dbtype::I2},
                               {u"CARDINALITY", dbtype::UI8},
                               {u"PAGES", dbtype::I4},
                               {u"FILTER_CONDITION", dbtype::WStr}}),
                      std::move(out));
}

Value RuleText(const Value& v) {
    // The default of -1 matters: SQL_CASCADE is 0, so with the usual default a missing rule would
    // be reported as CASCADE. RESTRICT and NO ACTION share one text.
    switch (IntOf(v, -1)) {
        case SQL_CASCADE:
            return Value(u"CASCADE");
        case SQL_SET_NULL:
            return Value(u"SET NULL");
        case SQL_SET_DEFAULT:
            return Value(u"SET DEFAULT");
        case SQL_RESTRICT:
        case SQL_NO_ACTION:
            return Value(u"NO ACTION");
        default:
            return Value::Null();
    }
}

// Slots 0 to 2 describe the referenced table and slots 3 to 5 the referencing one. Which tables
// are named decides how the driver is asked; the loop afterwards applies the schema and table
// restrictions to whatever came back.
Recordset ForeignKeys(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 6);
    const Arg pkCatalog = scope.Catalog(0);
    // Uses Given and not Schema, so the default schema is not imposed on the referenced side. A
    // key that points into another schema stays visible, while the referencing side does fall back
    // to the default.
    const Arg pkSchema = cs->hasSchemas ? scope.Given(1) : std::nullopt;
    const Arg pkTable = scope.Given(2);
    const Arg fkCatalog = scope.Catalog(3);
    const Arg fkSchema = scope.Schema(4);
    Rows rows;
    // Appends the result of one driver call to `rows`, so a single call and a call per table end
    // in the same loop. The names go unescaped, since SQLForeignKeys takes plain names and not
    // patterns.
    auto call = [&](const Arg& pc, const Arg& ps, const Arg& pt, const Arg& fc, const Arg& fs,
                    const Arg& ft) {
        Rows found = Catalogue(cs, SQLForeignKeys, SQLForeignKeysW, {pc, ps, pt, fc, fs, ft});
        rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    };
    if (const Arg fkTable = scope.Given(5)) {
        call(pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable);
    } else if (pkTable) {
        // Here the referenced table is the one being looked up, so its schema does fall back to
        // the default. The referencing side is left open and is narrowed by SchemaMatches further
        // down.
        call(pkCatalog, pkSchema ? pkSchema : scope.Schema(1), pkTable, std::nullopt, std::nullopt,
             std::nullopt);
    } else {
        // The drivers need a table name: ask per referencing table.
        for (const TableName& t : ListTables(cs, fkCatalog, fkSchema, scope, false)) {
            call(std::nullopt, std::nullopt, std::nullopt, cs->hasCatalogs ? ArgOf(t.catalog) : std::nullopt,
                 cs->hasSchemas ? ArgOf(t.schema) : std::nullopt, Arg(t.name));
        }
    }
    std::deque<std::vector<Value>> out;
    for (const auto& row : rows) {
        // This bool hides the Arg of the same name declared above. Matches looks only at a given
        // restriction, so without one every referenced schema passes.
        const bool pkSchema = !cs->hasSchemas || scope.Matches(1, row[1]);
        if (!pkSchema || !scope.SchemaMatches(4, row[5]) || !scope.Matches(2, row[2]) ||
            !scope.Matches(5, row[6])) {
            continue;
        }
        Value deferrability = Value::Null();
        // Maps the ODBC codes to 1 for initially deferred, 2 for initially immediate and 3 for not
        // deferrable. A missing or unknown code leaves the column null.
        switch (IntOf(row[13], -1)) {
            case SQL_INITIALLY_DEFERRED:
                deferrability = Value(int64_t{1});
                break;
            case SQL_INITIALLY_IMMEDIATE:
                deferrability = Value(int64_t{2});
                break;
            case SQL_NOT_DEFERRABLE:
                deferrability = Value(int64_t{3});
                break;
        }
        // The names of the two keys change places: the driver puts the foreign key's name at 11
        // and the primary key's at 12, while the rowset lists the primary key's first.
        out.push_back({NameOf(row[0]), NameOf(row[1]), row[2], row[3], NameOf(row[4]), NameOf(row[5]), row[6],
                       row[7], IntOrNull(row[8]), RuleText(row[9]), RuleText(row[10]), NameOf(row[12]),
                       NameOf(row[11]), deferrability});
    }
    return MakeRowset(cs,
                      Columns({{u"PK_TABLE_CATALOG", dbtype::WStr},
                               {u"PK_TABLE_SCHEMA", dbtype::WStr},
                               {u"PK_TABLE_NAME", dbtype::WStr},
                               {u"PK_COLUMN_NAME", dbtype::WStr},
                               {u"FK_TABLE_CATALOG", dbtype::WStr},
                               {u"FK_TABLE_SCHEMA", dbtype::WStr},
                               {u"FK_TABLE_NAME", dbtype::WStr},
                               {u"FK_COLUMN_NAME", dbtype::WStr},
                               {u"ORDINAL", dbtype::UI4},
                               {u"UPDATE_RULE", dbtype::WStr},
                               {u"DELETE_RULE", dbtype::WStr},
                               {u"PK_NAME", dbtype::WStr},
                               {u"FK_NAME", dbtype::WStr},
                               {u"DEFERRABILITY", dbtype::I2}}),
                      std::move(out));
}

bool NameMatches(const Scope& scope, size_t slot, const Value& name) {
    const Arg g = scope.Given(slot);
    if (!g) {
        return true;
    }
    // A numbered version ("NAME;1") belongs to its procedure.
    const std::u16string text = TextOf(name);
    // The length test comes first and keeps the index in range. For the restriction GetOrder,
    // "GetOrder;1" has a semicolon at position 8 and its first 8 characters match; "GetOrders" has
    // an "s" there and fails.
    return EqualsNoCase(text, *g) || (text.size() > g->size() && text[g->size()] == u';' &&
                                      EqualsNoCase(text.substr(0, g->size()), *g));
}

void RequireProcedures(const ConnectionState& cs) {
    // SQLite passes although its driver reports no procedures, because the layer keeps a catalogue
    // of its own that ListProcedures reads.
    if (!cs.hasProcedures && cs.dialect != DialectKind::SQLite) {
        Raise(hresult::FeatureNotAvailable,
              u"Object or provider is not capable of performing requested operation.", kSource);
    }
}

Recordset Procedures(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 4);
    RequireProcedures(*cs);
    std::deque<std::vector<Value>> out;
    if (cs->dialect == DialectKind::SQLite) {
        for (const ProcedureDefinition& p : ListProcedures(cs)) {
            // The type is fixed at 2, the same number the driver branch yields for an ordinary
            // procedure. Catalogue and schema restrictions have no effect here, as both columns
            // are null.
            if (NameMatches(scope, 2, Value(p.name)) && scope.Matches(3, Value(int64_t{2}))) {
                out.push_back({Value::Null(), Value::Null(), Value(p.name), Value(int64_t{2}), Value(p.body),
                               Value::Null(), Value::Null(), Value::Null()});
            }
        }
    } else {
        const Arg catalog = scope.Catalog(0);
        const Arg schema = scope.Pattern(scope.Schema(1));
        const Arg name = scope.Given(2) ? scope.Pattern(scope.Given(2)) : Arg(u"%");
        // The driver lists a trigger's function with the procedures, though nothing can call it.
        std::set<std::pair<std::u16string, std::u16string>> triggers;
        if (cs->dialect == DialectKind::PostgreSQL) {
            for (const auto& row : Catalogue(cs, [](SQLHSTMT h) {
                     // A writable array, since SQLExecDirect takes a non-const pointer. The query
                     // goes through the Catalogue overload for a free call, which reads its rows
                     // like those of a catalogue function.
                     static char sql[] =
                         "SELECT n.nspname::text, p.proname::text FROM pg_catalog.pg_proc p JOIN "
                         "pg_catalog.pg_namespace n ON n.oid = p.pronamespace WHERE p.prorettype = "
                         "'pg_catalog.trigger'::pg_catalog.regtype";
                     return SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
                 })) {
                triggers.emplace(ToUpperAscii(TextOf(row[0])), ToUpperAscii(TextOf(row[1])));
            }
        }
        for (const auto& row : Catalogue(cs, SQLProcedures, SQLProceduresW, {catalog, schema, name})) {
            // ODBC uses 0 for unknown, 1 for a procedure and 2 for a function, which become 1, 2
            // and 3. The restriction is compared with the shifted number, so callers filter by the
            // value they see in the rowset.
            const Value type(IntOf(row[7]) + 1);  // OLE DB counts the kinds from 1
            if (triggers.contains({ToUpperAscii(TextOf(row[1])), ToUpperAscii(TextOf(row[2]))})) {
                continue;
            }
            if (scope.SchemaMatches(1, row[1]) && NameMatches(scope, 2, row[2]) && scope.Matches(3, type)) {
                out.push_back({NameOf(row[0]), NameOf(row[1]), row[2], type, Value::Null(), row[6],
                               Value::Null(), Value::Null()});
            }
        }
    }
    return MakeRowset(cs,
                      Columns({{u"PROCEDURE_CATALOG", dbtype::WStr},
                               {u"PROCEDURE_SCHEMA", dbtype::WStr},
                               {u"PROCEDURE_NAME", dbtype::WStr},
                               {u"PROCEDURE_TYPE", dbtype::I2},
                               {u"PROCEDURE_DEFINITION", dbtype::WStr},
                               {u"DESCRIPTION", dbtype::WStr},
                               {u"DATE_CREATED", dbtype::Date},
                               {u"DATE_MODIFIED", dbtype::Date}}),
                      std::move(out));
}

Recordset ProcedureParameters(const std::shared_ptr<ConnectionState>& cs, const Restrictions& r) {
    const Scope scope(*cs, r, 4);
    RequireProcedures(*cs);
    std::deque<std::vector<Value>> out;
    if (cs->dialect == DialectKind::SQLite) {
        for (const ProcedureDefinition& p : ListProcedures(cs)) {
            if (!NameMatches(scope, 2, Value(p.name))) {
                continue;
            }
            // The ordinal comes from the position in the declaration, i + 1, so restricting the
            // name does not renumber: the third parameter asked for alone is still number 3.
            for (size_t i = 0; i < p.parameters.size(); ++i) {
                const ProcedureParameter& param = p.parameters[i];
                if (!scope.Matches(3, Value(param.name))) {
                    continue;
                }
                SQLSMALLINT sqlType = 0;
                SQLULEN size = 0;
                SQLSMALLINT digits = 0;
                SqlTypeOfDeclaration(param.type, sqlType, size, digits);
                const TypeColumns t =
                    DescribeType(*cs, sqlType, param.type, Value(static_cast<int64_t>(size)),
                                 Value(static_cast<int64_t>(digits)), Value(static_cast<int64_t>(size)));
                // Each parameter of a stored SQLite procedure is reported as input (1), without a
                // default and nullable. TYPE_NAME repeats the declared type as written.
                out.push_back({Value::Null(), Value::Null(), Value(p.name), Value(param.name),
                               Value(static_cast<int64_t>(i + 1)), Value(int64_t{1}), Value(false),
                               Value::Null(), Value(true), t.dataType, t.maxLength, t.octetLength,
                               t.precision, t.scale, Value::Null(), Value(param.type)});
            }
        }
    } else {
        const Arg catalog = scope.Catalog(0);
        const Arg schema = scope.Pattern(scope.Schema(1));
        const Arg name = scope.Given(2) ? scope.Pattern(scope.Given(2)) : Arg(u"%");
        const Arg column = scope.Pattern(scope.Given(3));
        // Counts parameters for drivers that report no ordinal. It restarts when the procedure
        // name changes, which relies on the rows of one procedure arriving together.
        int64_t ordinal = 0;
        std::u16string lastProcedure;
        for (const auto& row :
             Catalogue(cs, SQLProcedureColumns, SQLProcedureColumnsW, {catalog, schema, name, column})) {
            if (TextOf(row[2]) != lastProcedure) {
                lastProcedure = TextOf(row[2]);
                ordinal = 0;
            }
            int64_t type = 1;
            // Input is 1, input/output 2, output 3 and a return value 4. A missing or unknown kind
            // counts as input. Result columns leave the loop body here, before the counter moves,
            // so they use up no number.
            switch (IntOf(row[4])) {
                case SQL_RESULT_COL:
                    continue;  // a column of a result, no parameter
                case SQL_PARAM_INPUT_OUTPUT:
                    type = 2;
                    break;
                case SQL_PARAM_OUTPUT:
                    type = 3;
                    break;
                case SQL_RETURN_VALUE:
                    type = 4;
                    break;
                default:
                    type = 1;
            }
            // The driver's ordinal wins when there is one. Otherwise a return value takes 0 and
            // the rest count from 1, so a return value and two inputs get 0, 1 and 2. This has to
            // run before the filter below, because a row dropped there must still take its number.
            const int64_t position = row[17].IsNull() ? (type == 4 ? 0 : ++ordinal) : IntOf(row[17]);
            if (!scope.SchemaMatches(1, row[1]) || !NameMatches(scope, 2, row[2]) ||
                !scope.Matches(3, row[3])) {
                continue;
            }
            // SQLProcedureColumns has the parameter kind at position 4, so these positions lie one
            // to the right of those in ColumnsRowset: the type code is at 5 and the octet length
            // at 16.
            const TypeColumns t = DescribeType(*cs, static_cast<SQLSMALLINT>(IntOf(row[5])), TextOf(row[6]),
                                               row[7], row[9], row[16]);
            const bool nullable = Nullable(row[18], row[11]);
            out.push_back({NameOf(row[0]), NameOf(row[1]), row[2], row[3], Value(position), Value(type),
                           Value(!row[13].IsNull()), row[13], Value(nullable), t.dataType, t.maxLength,
                           t.octetLength, t.precision, t.scale, row[12], row[6]});
        }
    }
    return MakeRowset(cs,
                      Columns({{u"PROCEDURE_CATALOG", dbtype::WStr},
                               {u"PROCEDURE_SCHEMA", dbtype::WStr},
                               {u"PROCEDURE_NAME", dbtype::WStr},
                               {u"PARAMETER_NAME", dbtype::WStr},
                               {u"ORDINAL_POSITION", dbtype::UI2},
                               {u"PARAMETER_TYPE", dbtype::UI2},
                               {u"PARAMETER_HASDEFAULT", dbtype::Bool},
                               {u"PARAMETER_DEFAULT", dbtype::WStr},
                               {u"IS_NULLABLE", dbtype::Bool},
                               {u"DATA_TYPE", dbtype::UI2},
                               {u"CHARACTER_MAXIMUM_LENGTH", dbtype::UI4},
                               {u"CHARACTER_OCTET_LENGTH", dbtype::UI4},
                               {u"NUMERIC_PRECISION", dbtype::UI2},
                               {u"NUMERIC_SCALE", dbtype::I2},
                               {u"DESCRIPTION", dbtype::WStr},
                               {u"TYPE_NAME", dbtype::WStr}}),
                      std::move(out));
}

}  // namespace

Recordset OpenSchemaRowset(const std::shared_ptr<ConnectionState>& cs, SchemaKind kind,
                           const Restrictions& restrictions) {
    // There is no default label, so a compiler can warn when a new SchemaKind has no case. A value
    // outside the enumeration reaches the Raise below, which must not return, as the function has
    // no result to give there.
    switch (kind) {
        case SchemaKind::Tables:
            return Tables(cs, restrictions);
        case SchemaKind::Columns:
            return ColumnsRowset(cs, restrictions);
        case SchemaKind::Indexes:
            return Indexes(cs, restrictions);
        case SchemaKind::ForeignKeys:
            return ForeignKeys(cs, restrictions);
        case SchemaKind::Procedures:
            return Procedures(cs, restrictions);
        case SchemaKind::ProcedureParameters:
            return ProcedureParameters(cs, restrictions);
    }
    Raise(hresult::FeatureNotAvailable,
          u"Object or provider is not capable of performing requested operation.", kSource);
}

}  // namespace orvado::detail
