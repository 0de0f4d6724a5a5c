/*
 * Turns the schema's descriptions into SQL text for SQLite or PostgreSQL, and runs or prints the
 * result. ORVRepositorySql builds ORVRepositoryStatement values without touching a database; a
 * statement then either goes to a connection through Run or becomes script text through Printed,
 * and the two must stay equivalent. CreateAll fixes the order for a new repository, while the
 * single-object methods also serve changes to an existing one. Names and expressions from the
 * schema go into the text unquoted; seed values and the revision are bound to marks.
 */
#include "ORVRepositorySql.h"

#include "AdoCommand.h"

namespace {

using Schema = ORVRepositorySchema;
using orvado::DialectKind;
using orvado::Value;

// The table in which the data-access layer keeps the procedures of an SQLite database, as the layer
// makes it: a script has no layer to define them through.
constexpr char16_t kKeptProcedures[] =
    u"CREATE TABLE IF NOT EXISTS ado_procedures (name text not null primary key collate nocase, "
    u"parameters text not null, body text not null)";

// Used for printed scripts only. A quote within a text is doubled: O'Brien becomes 'O''Brien'.
// Kinds other than Int and Text come out as NULL, so a schema value of a new kind needs its own
// case here to be printed.
std::u16string Literal(const Value& v) {
    switch (v.Kind()) {
        case orvado::ValueKind::Int:
            return ORVRepositoryNumber(v.AsInt());
        case orvado::ValueKind::Text: {
            std::u16string out = u"'";
            for (char16_t c : v.AsText()) {
                out += c;
                if (c == u'\'') {
                    out += c;
                }
            }
            return out + u"'";
        }
        default:
            return u"NULL";
    }
}

// With no values, Run executes the text directly and Printed leaves a question mark in it
// untouched.
ORVRepositoryStatement Plain(std::u16string sql) {
    return ORVRepositoryStatement{std::move(sql), {}, nullptr};
}

// The kept procedure's parameter declarations as the layer stores them.
std::u16string Declarations(const Schema::Procedure& p, const ORVRepositorySql& sql) {
    // The form is "NAME TYPE, NAME TYPE", for instance "A INTEGER, B VARCHAR(64)".
    std::u16string out;
    for (const Schema::Parameter& parameter : p.parameters) {
        out += (out.empty() ? u"" : u", ") + parameter.name + u" " + sql.ParameterTypeOf(parameter);
    }
    return out;
}

}  // namespace

void ORVRepositoryStatement::Run(orvado::Connection& connection) const {
    // `kept` is set only by DefineProcedure for SQLite, which is why the SQLite types are used
    // here whatever the connection. The pointer is borrowed: the schema's procedure must outlive
    // the statement.
    if (kept != nullptr) {
        std::vector<orvado::ProcedureParameter> parameters;
        for (const Schema::Parameter& p : kept->parameters) {
            parameters.push_back({p.name, ORVRepositorySql(DialectKind::SQLite).ParameterTypeOf(p)});
        }
        connection.DefineProcedure(kept->name, parameters, kept->sqliteBody);
        return;
    }
    if (values.empty()) {
        connection.Execute(sql);
        return;
    }
    orvado::Command command(connection, sql);
    // Values are bound by position, so their order must be that of the marks in `sql`.
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    command.Execute();
}

std::u16string ORVRepositoryStatement::Printed() const {
    if (kept != nullptr) {
        const ORVRepositorySql sqlite(DialectKind::SQLite);
        // Two statements in one text. The table is made only if absent, so printing several
        // procedures repeats it without harm, and a procedure of the same name in any ASCII case
        // is replaced. The closing semicolon is left to the caller.
        return std::u16string(kKeptProcedures) +
               u";\nINSERT OR REPLACE INTO ado_procedures (name, parameters, body) VALUES (" +
               Literal(Value(kept->name)) + u", " + Literal(Value(Declarations(*kept, sqlite))) + u", " +
               Literal(Value(kept->sqliteBody)) + u")";
    }
    std::u16string out;
    size_t next = 0;
    // Marks are filled from left to right: "VALUES (?, ?)" with 5 and a'b gives "VALUES (5,
    // 'a''b')". Only `sql` is scanned, so a question mark inside an inserted value is not taken
    // for a mark. One inside a quoted literal of `sql` would be, so a statement with values must
    // use it for marks alone.
    for (char16_t c : sql) {
        if (c == u'?' && next < values.size()) {
            out += Literal(values[next++]);
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string ORVRepositorySql::TypeOf(Schema::Type type, int32_t width) const {
    // There is no default case, so a compiler that checks enum switches can point out a type added
    // to the schema but not handled here.
    switch (type) {
        case Schema::Type::Integer:
            return u"INTEGER";
        case Schema::Type::Flag:
        case Schema::Type::SmallInteger:
            return u"SMALLINT";
        case Schema::Type::Text:
            return u"VARCHAR(" + ORVRepositoryNumber(width) + u")";
        case Schema::Type::LongText:
            return u"TEXT";
        case Schema::Type::DateTime:
            // Whole seconds on PostgreSQL; on SQLite the layer's timestamp text.
            return Sqlite() ? u"TIMESTAMP" : u"TIMESTAMP(0)";
    }
    return u"";
}

std::u16string ORVRepositorySql::ParameterTypeOf(const Schema::Parameter& parameter) const {
    if (Sqlite()) {
        return TypeOf(parameter.type, parameter.width);
    }
    // PostgreSQL does not keep the length of a function's parameter, so the width is left out: a
    // Text of width 64 is "character varying" here but VARCHAR(64) in TypeOf.
    switch (parameter.type) {
        case Schema::Type::Integer:
            return u"integer";
        case Schema::Type::Flag:
        case Schema::Type::SmallInteger:
            return u"smallint";
        case Schema::Type::Text:
            return u"character varying";
        case Schema::Type::LongText:
            return u"text";
        case Schema::Type::DateTime:
            return u"timestamp without time zone";
    }
    return u"";
}

std::vector<ORVRepositoryStatement> ORVRepositorySql::CreateAll() const {
    const Schema& schema = Schema::Get();
    std::vector<ORVRepositoryStatement> out;
    // PostgreSQL requires a referenced table to exist when the reference is declared, so the
    // schema must list it before the tables that refer to it.
    for (const Schema::Table& t : schema.Tables()) {
        for (ORVRepositoryStatement& s : CreateTable(t)) {
            out.push_back(std::move(s));
        }
    }
    for (const Schema::View& v : schema.Views()) {
        out.push_back(CreateView(v));
    }
    for (const Schema::Procedure& p : schema.Procedures()) {
        out.push_back(DefineProcedure(p));
    }
    // The triggers exist before the seed rows go in, so those rows have to satisfy them as well.
    for (const Schema::Trigger& t : schema.Triggers()) {
        if (Holds(t)) {
            for (ORVRepositoryStatement& s : CreateTrigger(t)) {
                out.push_back(std::move(s));
            }
        }
    }
    // References are checked at commit, so a seed row may come before the row it refers to,
    // provided that both are inserted in the same transaction.
    for (const Schema::SeedRow& row : schema.SeedRows()) {
        out.push_back(InsertRow(row));
    }
    // The revision comes last, after everything that it vouches for.
    out.push_back(InsertRevision());
    return out;
}

std::vector<ORVRepositoryStatement> ORVRepositorySql::CreateTable(const Schema::Table& table) const {
    std::u16string sql = u"CREATE TABLE " + table.name + u" (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const Schema::Column& c = table.columns[i];
        sql += (i == 0 ? u"\n  " : u",\n  ") + c.name + u" " + TypeOf(c) + (c.nullable ? u"" : u" NOT NULL");
    }
    // PostgreSQL accepts a reference only to columns that already have a unique or primary key, so
    // the key is part of the table itself. SQLite looks for the matching unique index when rows
    // are written, which lets its key follow as a separate index.
    if (!Sqlite() && !table.key.empty()) {
        sql +=
            u",\n  CONSTRAINT " + table.KeyName() + u" PRIMARY KEY (" + ORVRepositoryJoined(table.key) + u")";
    }
    for (const Schema::Reference& r : table.references) {
        sql += u",\n  CONSTRAINT " + r.name + u" FOREIGN KEY (" + ORVRepositoryJoined(r.columns) +
               u") REFERENCES " + r.table + u" (" + ORVRepositoryJoined(r.referenced) +
               u") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED";
    }
    std::vector<ORVRepositoryStatement> out{Plain(sql + u"\n)")};
    for (const Schema::Index& i : table.indexes) {
        if (i.unique) {
            out.push_back(CreateIndex(table, i));
        }
    }
    // A unique index in SQLite lets nulls repeat, so key columns rely on their own NOT NULL
    // declaration.
    if (Sqlite() && !table.key.empty()) {
        out.push_back(CreateKey(table));
    }
    for (const Schema::Index& i : table.indexes) {
        if (!i.unique) {
            out.push_back(CreateIndex(table, i));
        }
    }
    return out;
}

// CreateTable calls this for SQLite only; the PostgreSQL form adds a key to a table that already
// exists.
ORVRepositoryStatement ORVRepositorySql::CreateKey(const Schema::Table& table) const {
    if (Sqlite()) {
        return Plain(u"CREATE UNIQUE INDEX " + table.KeyName() + u" ON " + table.name + u" (" +
                     ORVRepositoryJoined(table.key) + u")");
    }
    return Plain(u"ALTER TABLE " + table.name + u" ADD CONSTRAINT " + table.KeyName() + u" PRIMARY KEY (" +
                 ORVRepositoryJoined(table.key) + u")");
}

// Fits the separate index that CreateKey makes on SQLite. On PostgreSQL the key is a constraint,
// whose index cannot be dropped this way.
ORVRepositoryStatement ORVRepositorySql::DropKeyIndex(const Schema::Table& table) const {
    return Plain(u"DROP INDEX " + table.KeyName());
}

// A part may be an expression, as in "CREATE UNIQUE INDEX UQ_T_1 ON T (upper(NAME))"; a non-empty
// `where` makes the index partial.
ORVRepositoryStatement ORVRepositorySql::CreateIndex(const Schema::Table& table,
                                                     const Schema::Index& index) const {
    return Plain(std::u16string(index.unique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ") + index.name +
                 u" ON " + table.name + u" (" + ORVRepositoryJoined(index.parts) + u")" +
                 (index.where.empty() ? u"" : u" WHERE " + index.where));
}

// NOT NULL is left out even for a column that the schema declares so: existing rows hold null in
// the new column, and without a default the databases would refuse the change on a filled table.
ORVRepositoryStatement ORVRepositorySql::AddColumn(const Schema::Table& table,
                                                   const Schema::Column& column) const {
    return Plain(u"ALTER TABLE " + table.name + u" ADD COLUMN " + column.name + u" " + TypeOf(column));
}

// SQLite has no ALTER COLUMN ... TYPE, so this statement is for PostgreSQL alone.
ORVRepositoryStatement ORVRepositorySql::WidenColumn(const Schema::Table& table,
                                                     const Schema::Column& column) const {
    return Plain(u"ALTER TABLE " + table.name + u" ALTER COLUMN " + column.name + u" TYPE " + TypeOf(column));
}

std::vector<std::u16string> ORVRepositorySql::ViewColumns(const Schema::View& view) {
    std::vector<std::u16string> out;
    // The lookup is not checked for null: a view's table must be one of the schema's tables.
    for (const Schema::Column& c : Schema::Get().FindTable(view.table)->columns) {
        out.push_back(c.name);
    }
    out.push_back(u"ELAPSEDTIME");
    return out;
}

ORVRepositoryStatement ORVRepositorySql::CreateView(const Schema::View& view) const {
    std::vector<std::u16string> columns = ViewColumns(view);
    // Takes off ELAPSEDTIME, which ViewColumns puts last, because the view computes it by the
    // expression below instead of reading it from the table.
    columns.pop_back();
    // Both forms subtract in seconds: from 10:00:00 to 10:01:30 gives 90. A null start or end
    // makes the whole expression null.
    const std::u16string elapsed =
        Sqlite() ? u"CAST(strftime('%s', " + view.end + u") AS INTEGER) - CAST(strftime('%s', " + view.start +
                       u") AS INTEGER)"
                 : u"CAST(EXTRACT(EPOCH FROM (" + view.end + u" - " + view.start + u")) AS INTEGER)";
    return Plain(u"CREATE VIEW " + view.name + u" AS SELECT " + ORVRepositoryJoined(columns) + u", " +
                 elapsed + u" AS ELAPSEDTIME FROM " + view.table);
}

ORVRepositoryStatement ORVRepositorySql::DropView(const Schema::View& view) const {
    return Plain(u"DROP VIEW " + view.name);
}

ORVRepositoryStatement ORVRepositorySql::DefineProcedure(const Schema::Procedure& procedure) const {
    if (Sqlite()) {
        // Carries no SQL at all, only a pointer to the caller's procedure, which must therefore
        // stay alive until the statement has been run or printed.
        return ORVRepositoryStatement{{}, {}, &procedure};
    }
    std::u16string parameters;
    for (const Schema::Parameter& p : procedure.parameters) {
        parameters += (parameters.empty() ? u"" : u", ") + p.name + u" " + TypeOf(p.type, p.width);
    }
    // The body is quoted with $$, so it must not contain that sequence itself. OR REPLACE replaces
    // a function with the same parameter types; other types would make a second function beside
    // it.
    return Plain(u"CREATE OR REPLACE FUNCTION " + procedure.name + u"(" + parameters +
                 u") RETURNS void LANGUAGE sql AS $$" + procedure.postgresBody + u"$$");
}

// To be asked before CreateTrigger, as CreateAll does: for a trigger this database does without,
// CreateTrigger would build statements from empty texts.
bool ORVRepositorySql::Holds(const Schema::Trigger& trigger) const {
    return Sqlite() ? !trigger.sqlite.empty() : !trigger.postgresBody.empty();
}

std::vector<ORVRepositoryStatement> ORVRepositorySql::CreateTrigger(const Schema::Trigger& trigger) const {
    if (Sqlite()) {
        return {Plain(trigger.sqlite)};
    }
    // The function must exist before the trigger that names it. Both share one name, which
    // PostgreSQL allows because functions and triggers are named separately.
    return {Plain(u"CREATE OR REPLACE FUNCTION " + trigger.name + u"() RETURNS trigger LANGUAGE plpgsql AS $$" +
                  trigger.postgresBody + u"$$"),
            Plain(u"CREATE TRIGGER " + trigger.name + u" BEFORE " + trigger.postgresEvents + u" ON " + trigger.table +
                  u" FOR EACH ROW EXECUTE FUNCTION " + trigger.name + u"()")};
}

// PostgreSQL names triggers per table and needs the ON part; SQLite names them per database. The
// PostgreSQL function stays behind, and CreateTrigger's OR REPLACE copes with it later.
ORVRepositoryStatement ORVRepositorySql::DropTrigger(const Schema::Trigger& trigger) const {
    return Plain(u"DROP TRIGGER " + trigger.name + (Sqlite() ? u"" : u" ON " + trigger.table));
}

ORVRepositoryStatement ORVRepositorySql::InsertRow(const Schema::SeedRow& row) const {
    std::vector<std::u16string> columns;
    std::u16string marks;
    ORVRepositoryStatement out;
    // One pass fills the columns, marks and values, which keeps the three in step: two cells give
    // two names, "?, ?" and two values. A column without a cell is not named and so stays null.
    for (const Schema::Cell& v : row.values) {
        columns.push_back(v.column);
        marks += marks.empty() ? u"?" : u", ?";
        out.values.push_back(v.value);
    }
    out.sql =
        u"INSERT INTO " + row.table + u" (" + ORVRepositoryJoined(columns) + u") VALUES (" + marks + u")";
    return out;
}

ORVRepositoryStatement ORVRepositorySql::InsertRevision() const {
    return ORVRepositoryStatement{
        std::u16string(u"INSERT INTO ") + Schema::kRevisionTable + u" (REVISION) VALUES (?)",
        {Value(Schema::kRevision)},
        nullptr};
}

// Without a WHERE this sets every row of the revision table, and it changes nothing in an empty
// one, where InsertRevision is needed.
ORVRepositoryStatement ORVRepositorySql::UpdateRevision() const {
    return ORVRepositoryStatement{std::u16string(u"UPDATE ") + Schema::kRevisionTable + u" SET REVISION = ?",
                                  {Value(Schema::kRevision)},
                                  nullptr};
}
