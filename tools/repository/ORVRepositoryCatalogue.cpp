/*
 * Reads a database's own catalogue into one set of lists, so that SQLite and PostgreSQL can be
 * compared with the repository's description in the same form. Read picks the reader by dialect;
 * each reader lists relations first, because columns are attached to them, then indexes, triggers
 * and procedures. It runs only queries and writes nothing. The Find functions walk those lists in
 * stored order and answer pointers into them, which hold only while the catalogue lives and its
 * lists stay unchanged.
 */
#include "ORVRepositoryCatalogue.h"

#include "AdoCommand.h"
#include "ORVRepositorySchema.h"

namespace {

using orvado::Value;
using orvado::ValueKind;

// Null and empty values both become an empty string, so a caller that must tell them apart tests
// the value first, as PostgresType does.
std::u16string TextOf(const Value& v) {
    return v.Kind() == ValueKind::Text ? v.AsText()
                                       : (v.IsNull() || v.IsEmpty() ? std::u16string() : v.ToText());
}

// Anything but an integer or a boolean counts as 0, even text holding digits.
int64_t IntOf(const Value& v) {
    return v.Kind() == ValueKind::Int ? v.AsInt() : (v.Kind() == ValueKind::Bool ? (v.AsBool() ? 1 : 0) : 0);
}

// Changes ASCII letters only, so the result does not depend on a locale.
std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return text;
}

// Binds values by position from 0 and copies the whole result before returning, so callers can run
// further queries on the same connection while looping over the rows.
std::vector<std::vector<Value>> Rows(orvado::Connection& connection, const std::u16string& sql,
                                     const std::vector<Value>& values = {}) {
    orvado::Command command(connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    std::vector<std::vector<Value>> rows;
    for (orvado::Recordset rs = command.Execute(); rs.IsOpen() && !rs.Eof(); rs.MoveNext()) {
        const auto row = rs.CurrentRow();
        rows.emplace_back(row.begin(), row.end());
    }
    return rows;
}

// Only the repository's kind of names: its tables begin with ORV_, its views with orv_.
std::u16string Ours(const std::u16string& column) {
    // An unescaped underscore in LIKE matches any character, so ORVX1 would pass too. The column
    // goes into the SQL text unbound and must therefore be a fixed name.
    return u"upper(" + column + u") LIKE 'ORV\\_%' ESCAPE '\\'";
}

void ReadSqlite(orvado::Connection& connection, ORVRepositoryCatalogue& out) {
    for (const auto& row :
         Rows(connection, std::u16string(u"SELECT name, type FROM sqlite_master WHERE type IN "
                                         u"('table', 'view') AND ") +
                              Ours(u"name") + u" ORDER BY name")) {
        ORVRepositoryCatalogue::Relation relation{TextOf(row[0]), TextOf(row[1]) == u"view", {}};
        for (const auto& c : Rows(connection, u"SELECT name, type FROM pragma_table_info(?) ORDER BY cid",
                                  {Value(relation.name)})) {
            relation.columns.push_back({TextOf(c[0]), Upper(TextOf(c[1]))});
        }
        if (!relation.view) {
            // The order of the list is the order in which the catalogue (and the adapter) sees them.
            for (const auto& i :
                 Rows(connection, u"SELECT name, \"unique\" FROM pragma_index_list(?) ORDER BY seq",
                      {Value(relation.name)})) {
                ORVRepositoryCatalogue::Index index{TextOf(i[0]), relation.name, IntOf(i[1]) != 0, {}};
                for (const auto& c : Rows(connection, u"SELECT name FROM pragma_index_info(?) ORDER BY seqno",
                                          {Value(index.name)})) {
                    // A key part that is an expression has no name and is kept as an empty string,
                    // so the later columns keep their positions.
                    index.columns.push_back(TextOf(c[0]));
                }
                out.indexes.push_back(std::move(index));
            }
        }
        // Moved last, since the index queries above still need relation.name.
        out.relations.push_back(std::move(relation));
    }
    // Filters on the table's name, so a trigger of any name on a repository table is listed. The
    // text kept is the whole CREATE TRIGGER statement.
    for (const auto& row : Rows(connection, u"SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' AND " +
                                                Ours(u"tbl_name") + u" ORDER BY name")) {
        out.triggers.push_back({TextOf(row[0]), TextOf(row[1]), TextOf(row[2])});
    }
    // The procedures the data-access layer keeps.
    for (orvado::Recordset rs = connection.OpenSchema(orvado::SchemaKind::Procedures); !rs.Eof();
         rs.MoveNext()) {
        out.procedures.push_back(
            {TextOf(rs[u"PROCEDURE_NAME"].GetValue()), {}, TextOf(rs[u"PROCEDURE_DEFINITION"].GetValue())});
    }
    // Needs the procedures listed above: each parameter row is added to the entry with exactly its
    // procedure's name, in the order the rows arrive.
    for (orvado::Recordset rs = connection.OpenSchema(orvado::SchemaKind::ProcedureParameters); !rs.Eof();
         rs.MoveNext()) {
        for (ORVRepositoryCatalogue::Procedure& p : out.procedures) {
            if (p.name == TextOf(rs[u"PROCEDURE_NAME"].GetValue())) {
                p.parameters.push_back(
                    {TextOf(rs[u"PARAMETER_NAME"].GetValue()), TextOf(rs[u"TYPE_NAME"].GetValue())});
            }
        }
    }
}

// PostgreSQL's type names in the form the repository declares them.
std::u16string PostgresType(const std::u16string& type, const Value& length, const Value& precision) {
    // A length of 50 gives VARCHAR(50); a null length means no declared limit and gives plain
    // VARCHAR.
    if (type == u"character varying") {
        return length.IsNull() ? u"VARCHAR" : u"VARCHAR(" + TextOf(length) + u")";
    }
    if (type == u"timestamp without time zone") {
        return precision.IsNull() ? u"TIMESTAMP" : u"TIMESTAMP(" + TextOf(precision) + u")";
    }
    return Upper(type);
}

// "a integer, b character varying": each parameter's name, then its type.
std::vector<ORVRepositoryCatalogue::Parameter> Arguments(const std::u16string& text) {
    std::vector<ORVRepositoryCatalogue::Parameter> out;
    size_t start = 0;
    while (start < text.size()) {
        // For "a integer, b character varying" the first separator is at 9, giving "a integer",
        // and start becomes 11. The second part is cut at its first space only, so its type stays
        // "character varying". Empty text gives no parameters.
        size_t end = text.find(u", ", start);
        end = end == std::u16string::npos ? text.size() : end;
        const std::u16string one = text.substr(start, end - start);
        const size_t space = one.find(u' ');
        out.push_back(space == std::u16string::npos
                          ? ORVRepositoryCatalogue::Parameter{u"", one}
                          : ORVRepositoryCatalogue::Parameter{one.substr(0, space), one.substr(space + 1)});
        start = end + 2;
    }
    return out;
}

// Looks only in the connection's current schema, so repositories in other schemas of the same
// database do not mix in.
void ReadPostgres(orvado::Connection& connection, ORVRepositoryCatalogue& out) {
    const std::u16string ours = Ours(u"table_name");
    for (const auto& row : Rows(connection,
                                u"SELECT table_name::text, table_type::text FROM information_schema.tables "
                                u"WHERE table_schema = current_schema() AND " +
                                    ours + u" ORDER BY table_name")) {
        out.relations.push_back({TextOf(row[0]), TextOf(row[1]) == u"VIEW", {}});
    }
    for (const auto& row : Rows(connection,
                                u"SELECT table_name::text, column_name::text, data_type::text, "
                                u"character_maximum_length::integer, datetime_precision::integer FROM "
                                u"information_schema.columns "
                                u"WHERE table_schema = current_schema() AND " +
                                    ours + u" ORDER BY table_name, ordinal_position")) {
        for (ORVRepositoryCatalogue::Relation& r : out.relations) {
            if (r.name == TextOf(row[0])) {
                r.columns.push_back({TextOf(row[1]), PostgresType(TextOf(row[2]), row[3], row[4])});
            }
        }
    }
    // The key's column numbers are unnested with their ordinal so that names come out in key
    // order. An expression has no pg_attribute row; coalesce keeps its place as an empty name,
    // where array_to_string would drop a null. Indexes of every table in the schema are listed,
    // not just the repository's.
    for (
        const auto& row : Rows(
            connection,
            u"SELECT t.relname::text, i.relname::text, CASE WHEN x.indisunique THEN 1 ELSE 0 END, "
            u"array_to_string(array(SELECT coalesce(a.attname::text, '') FROM unnest(x.indkey::int2[]) WITH "
            u"ORDINALITY k(attnum, n) LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
            u"ORDER BY k.n), ',') FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_class t ON "
            u"t.oid = x.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = "
            u"current_schema() "
            u"ORDER BY t.relname, i.relname")) {
        ORVRepositoryCatalogue::Index index{TextOf(row[1]), TextOf(row[0]), IntOf(row[2]) != 0, {}};
        const std::u16string columns = TextOf(row[3]);
        // "A,B" gives A with end 1, then B with end 3, and start 4 ends the loop. The <= keeps an
        // empty last name: "A," gives A and "".
        for (size_t start = 0; start <= columns.size();) {
            const size_t end = std::min(columns.find(u',', start), columns.size());
            index.columns.push_back(columns.substr(start, end - start));
            start = end + 1;
        }
        out.indexes.push_back(std::move(index));
    }
    // Lists every plain function of the schema, trigger functions included, but no aggregates or
    // procedures. Overloads get one entry each, and prosrc is the body without its header.
    for (const auto& row :
         Rows(connection,
              u"SELECT p.proname::text, pg_get_function_identity_arguments(p.oid), p.prosrc FROM pg_proc p "
              u"JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() "
              u"AND p.prokind = 'f' ORDER BY p.proname")) {
        out.procedures.push_back({TextOf(row[0]), Arguments(TextOf(row[1])), TextOf(row[2])});
    }
    // The text kept here is the body of the trigger's function, unlike SQLite's full statement.
    // Internal triggers, such as those behind foreign keys, are left out.
    for (const auto& row :
         Rows(connection,
              u"SELECT t.tgname::text, c.relname::text, p.prosrc FROM pg_trigger t JOIN pg_class c ON c.oid = "
              u"t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_proc p ON p.oid = t.tgfoid WHERE "
              u"NOT t.tgisinternal AND n.nspname = current_schema() ORDER BY t.tgname")) {
        out.triggers.push_back({TextOf(row[0]), TextOf(row[1]), TextOf(row[2])});
    }
}

}  // namespace

// Any dialect but SQLite is read as PostgreSQL, so other databases must be refused beforehand. The
// result is a snapshot and does not follow later changes.
ORVRepositoryCatalogue ORVRepositoryCatalogue::Read(orvado::Connection& connection) {
    ORVRepositoryCatalogue out;
    if (connection.GetDialect().Kind() == orvado::DialectKind::SQLite) {
        ReadSqlite(connection, out);
    } else {
        ReadPostgres(connection, out);
    }
    return out;
}

// Finds tables and views alike; the entry's view flag tells which it is. Answers nullptr when the
// name is absent.
const ORVRepositoryCatalogue::Relation* ORVRepositoryCatalogue::FindRelation(std::u16string_view name) const {
    for (const Relation& r : relations) {
        if (ORVRepositorySameName(r.name, name)) {
            return &r;
        }
    }
    return nullptr;
}

const ORVRepositoryCatalogue::Index* ORVRepositoryCatalogue::FindIndex(std::u16string_view name) const {
    for (const Index& i : indexes) {
        if (ORVRepositorySameName(i.name, name)) {
            return &i;
        }
    }
    return nullptr;
}

// Compares names only and answers the first match; parameters are left to the caller.
const ORVRepositoryCatalogue::Procedure* ORVRepositoryCatalogue::FindProcedure(
    std::u16string_view name) const {
    for (const Procedure& p : procedures) {
        if (ORVRepositorySameName(p.name, name)) {
            return &p;
        }
    }
    return nullptr;
}

const ORVRepositoryCatalogue::Trigger* ORVRepositoryCatalogue::FindTrigger(std::u16string_view name) const {
    for (const Trigger& t : triggers) {
        if (ORVRepositorySameName(t.name, name)) {
            return &t;
        }
    }
    return nullptr;
}

// The answer depends on list order: SQLite's own index order there, index names on PostgreSQL. On
// SQLite the key's index is listed before the table's other unique ones, so this finds the key;
// sorting the list would break that.
const ORVRepositoryCatalogue::Index* ORVRepositoryCatalogue::FirstUniqueIndex(
    std::u16string_view table) const {
    for (const Index& i : indexes) {
        if (i.unique && ORVRepositorySameName(i.table, table)) {
            return &i;
        }
    }
    return nullptr;
}
