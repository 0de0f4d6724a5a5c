/*
 * Compares a live SQLite or PostgreSQL database with the schema list, and creates, checks or
 * upgrades the repository in it. A Comparison reads the database's catalogue once and turns it
 * into Difference records, each a finding for the user together with the mend that would settle
 * it. Create refuses a database that holds only part of the schema, Check hands out just the
 * findings, and Upgrade sorts the differences by mend and runs them in one transaction, comparing
 * anew in up to three passes. The statements come from ORVRepositorySql, made for the connection's
 * dialect. A DbError raised while opening, comparing or building is rethrown as an
 * ORVRepositoryError.
 */
#include "ORVRepositoryBuilder.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "AdoCommand.h"
#include "ORVRepositoryCatalogue.h"
#include "ORVRepositorySql.h"

namespace {

using Schema = ORVRepositorySchema;
using Kind = ORVRepositoryFinding::Kind;
using orvado::Value;

// Order counts: the same names in another order are a different list, as they are for a key or a
// view. The sizes are compared first because this form of std::equal would otherwise read past the
// end of a shorter b.
bool SameNames(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return ORVRepositorySameName(x, y); });
}

// A declared type's family and size: integers by their bits, texts by their characters (a TEXT has
// no bound). Widths are compared within a family; families must agree.
struct TypeClass {
    enum Family { Integer, Text, DateTime, Other } family = Other;
    int64_t size = 0;
};

// The prefixes are matched as written, so the type must come in upper case; anything else falls
// into Other. DateTime and Other carry size 0, so within those families no type is narrower than
// another.
TypeClass Classify(const std::u16string& declared) {
    const auto starts = [&](std::u16string_view prefix) { return declared.rfind(prefix, 0) == 0; };
    // TINYINT shares the 16 bits of SMALLINT, so neither is reported where the other is needed.
    if (starts(u"SMALLINT") || starts(u"TINYINT")) {
        return {TypeClass::Integer, 16};
    }
    if (starts(u"INT")) {
        return {TypeClass::Integer, 32};
    }
    if (starts(u"BIGINT")) {
        return {TypeClass::Integer, 64};
    }
    // The largest size makes a TEXT column wide enough for any VARCHAR, while a bounded VARCHAR is
    // too narrow where TEXT is needed.
    if (starts(u"TEXT")) {
        return {TypeClass::Text, INT64_MAX};
    }
    if (starts(u"VARCHAR") || starts(u"CHAR") || starts(u"NVARCHAR")) {
        const size_t open = declared.find(u'(');
        // Without a parenthesis the text has no bound and compares equal to TEXT.
        int64_t width = INT64_MAX;
        if (open != std::u16string::npos) {
            width = 0;
            // Reads the digits after the parenthesis: VARCHAR(255) goes 2, 25, 255. The loop stops
            // once the width reaches 1000000000, so a long run of digits cannot overflow the
            // 64-bit value.
            for (size_t i = open + 1;
                 i < declared.size() && declared[i] >= u'0' && declared[i] <= u'9' && width < 1000000000;
                 ++i) {
                width = width * 10 + (declared[i] - u'0');
            }
        }
        return {TypeClass::Text, width};
    }
    if (starts(u"TIMESTAMP") || starts(u"DATETIME")) {
        return {TypeClass::DateTime, 0};
    }
    return {TypeClass::Other, 0};
}

// One difference between the database and the schema list, with what mends it. Upgrade mends them in
// the order of the kinds below.
struct Difference {
    // The position of a value is its rank in Upgrade's sort, so a new one must be placed where its
    // mend can run. Tables and columns come first, since keys, indexes, views and rows need them.
    // CreateKey stands before CreateIndex, because a unique index on SQLite makes Upgrade replace
    // the key that is already there.
    enum class Mend {
        None,
        CreateTable,
        AddColumn,
        WidenColumn,
        CreateKey,
        CreateIndex,
        RecreateKey,
        CreateView,
        RecreateView,
        DefineProcedure,
        CreateTrigger,
        RecreateTrigger,
        InsertRow,
        // Last, so the revision is written only after the other mends of the pass have run.
        SetRevision,
    };
    ORVRepositoryFinding finding;
    // None marks a finding that Upgrade cannot settle; it is passed on in the remaining list.
    Mend mend = Mend::None;
    // Only the pointers that the mend reads are set, for instance table and column for AddColumn
    // or table and index for CreateIndex. They point into the schema list and do not own what they
    // point to.
    const Schema::Table* table = nullptr;
    const Schema::Column* column = nullptr;
    const Schema::Index* index = nullptr;
    const Schema::View* view = nullptr;
    const Schema::Procedure* procedure = nullptr;
    const Schema::Trigger* trigger = nullptr;
    const Schema::SeedRow* row = nullptr;
};
using Mend = Difference::Mend;

// One comparison of the database with the schema. The catalogue is a snapshot taken by the
// constructor and is not refreshed, so after a change to the database a new Comparison is needed
// to see it. It keeps references to the connection and the SQL maker, which must outlive it.
class Comparison {
public:
    Comparison(orvado::Connection& connection, const ORVRepositorySql& sql)
        : connection_(connection), sql_(sql), catalogue_(ORVRepositoryCatalogue::Read(connection)) {}

    const ORVRepositoryCatalogue& Catalogue() const { return catalogue_; }

    // The revision held, 0 without a row or table.
    int32_t Revision() {
        // Table and column are looked up in the catalogue first, since a SELECT on a missing one
        // would fail instead of giving 0.
        const ORVRepositoryCatalogue::Relation* table = Table(Schema::kRevisionTable);
        if (!table || std::none_of(table->columns.begin(), table->columns.end(), [](const auto& c) {
                return ORVRepositorySameName(c.name, u"REVISION");
            })) {
            return 0;
        }
        const Value v =
            connection_.Execute(std::u16string(u"SELECT MAX(REVISION) FROM ") + Schema::kRevisionTable)[0]
                .GetValue();
        // MAX over an empty table yields one row holding NULL, which is not an Int and so becomes
        // 0.
        return v.Kind() == orvado::ValueKind::Int ? static_cast<int32_t>(v.AsInt()) : 0;
    }

    // Whether the database holds any object the schema names.
    bool HoldsAny() const {
        // One match by name is enough, whatever its shape, and a table or view is found under
        // either kind of name. Objects that the schema does not name are ignored, so a repository
        // can be created in a database that holds other tables.
        const Schema& schema = Schema::Get();
        return std::any_of(
                   schema.Tables().begin(), schema.Tables().end(),
                   [&](const Schema::Table& t) { return catalogue_.FindRelation(t.name) != nullptr; }) ||
               std::any_of(
                   schema.Views().begin(), schema.Views().end(),
                   [&](const Schema::View& v) { return catalogue_.FindRelation(v.name) != nullptr; }) ||
               std::any_of(
                   schema.Procedures().begin(), schema.Procedures().end(),
                   [&](const Schema::Procedure& p) { return catalogue_.FindProcedure(p.name) != nullptr; });
    }

    // Collects the findings in schema order: tables with their columns, keys and indexes, then
    // views, procedures, triggers, seed rows, shared names and the revision. Check shows them in
    // this order, while Upgrade sorts them again. Nothing is changed here.
    std::vector<Difference> Differences() {
        std::vector<Difference> out;
        const Schema& schema = Schema::Get();
        for (const Schema::Table& t : schema.Tables()) {
            CompareTable(t, out);
        }
        for (const Schema::View& v : schema.Views()) {
            CompareView(v, out);
        }
        for (const Schema::Procedure& p : schema.Procedures()) {
            CompareProcedure(p, out);
        }
        for (const Schema::Trigger& t : schema.Triggers()) {
            CompareTrigger(t, out);
        }
        CompareSeedRows(out);
        CompareSharedNames(out);
        // A missing revision table is already reported by CompareTable. In an upgrade the revision
        // itself then comes up in the next pass, once the table exists.
        if (Table(Schema::kRevisionTable)) {
            const int32_t revision = Revision();
            if (revision < Schema::kRevision) {
                Add(out, Kind::Revision,
                    revision == 0 ? std::u16string(u"the repository holds no revision")
                                  : u"the repository is at revision " + ORVRepositoryNumber(revision) +
                                        u", older than " + ORVRepositoryNumber(Schema::kRevision),
                    Mend::SetRevision);
            } else if (revision > Schema::kRevision) {
                // An older tool must not set the number back, so a newer revision has no mend.
                Add(out, Kind::Revision,
                    u"the repository is at revision " + ORVRepositoryNumber(revision) + u", newer than " +
                        ORVRepositoryNumber(Schema::kRevision),
                    Mend::None);
            }
        }
        return out;
    }

private:
    // A view under the name counts as no table, so callers can rely on the result being one.
    const ORVRepositoryCatalogue::Relation* Table(std::u16string_view name) const {
        const ORVRepositoryCatalogue::Relation* r = catalogue_.FindRelation(name);
        return r && !r->view ? r : nullptr;
    }

    // The finding is marked as mendable exactly when a mend is given. The reference lets the
    // caller fill in the pointers and holds only until the next element is added to out, which may
    // move the elements.
    static Difference& Add(std::vector<Difference>& out, Kind kind, std::u16string text, Mend mend) {
        out.push_back(Difference{ORVRepositoryFinding{kind, std::move(text), mend != Mend::None}, mend});
        return out.back();
    }

    void CompareTable(const Schema::Table& t, std::vector<Difference>& out) {
        const ORVRepositoryCatalogue::Relation* found = Table(t.name);
        if (!found) {
            // Nothing more is compared for a missing table; its columns, key and indexes are not
            // listed one by one.
            Add(out, Kind::Table, u"table " + t.name + u" is missing", Mend::CreateTable).table = &t;
            return;
        }
        for (const Schema::Column& c : t.columns) {
            const auto held = std::find_if(found->columns.begin(), found->columns.end(), [&](const auto& h) {
                return ORVRepositorySameName(h.name, c.name);
            });
            const std::u16string name = u"column " + t.name + u"." + c.name;
            if (held == found->columns.end()) {
                Difference& d = Add(out, Kind::Column, name + u" is missing", Mend::AddColumn);
                d.table = &t;
                d.column = &c;
                continue;
            }
            const std::u16string needed = sql_.TypeOf(c);
            const TypeClass want = Classify(needed);
            const TypeClass have = Classify(held->type);
            const std::u16string text = name + u" is " + held->type + u", the repository needs " + needed;
            // A change of family, such as text where an integer is needed, would mean converting
            // the data, so it is reported without a mend.
            if (have.family != want.family) {
                // Only a narrower column is a difference. A VARCHAR(50) is widened where
                // VARCHAR(100) is needed, while a VARCHAR(200) is left as it is.
                Add(out, Kind::Column, text, Mend::None);
            } else if (!sql_.Sqlite() && have.size < want.size) {
                // SQLite keeps whatever it is given: only PostgreSQL holds a column to its width.
                Difference& d = Add(out, Kind::Column, text, Mend::WidenColumn);
                d.table = &t;
                d.column = &c;
            }
        }
        if (!t.key.empty()) {
            const ORVRepositoryCatalogue::Index* key = catalogue_.FindIndex(t.KeyName());
            const std::u16string name = u"key " + t.KeyName() + u" of " + t.name;
            // An index with the key's name on another table does not serve this one, so the key
            // counts as missing here.
            if (!key || !ORVRepositorySameName(key->table, t.name)) {
                Add(out, Kind::Key, name + u" is missing", Mend::CreateKey).table = &t;
            } else if (!key->unique || !SameNames(key->columns, t.key)) {
                // A key over other columns is only reported, since the rows held may not be unique
                // over the columns needed.
                Add(out, Kind::Key,
                    name + u" is over (" + ORVRepositoryJoined(key->columns) +
                        u"), the repository needs the unique (" + ORVRepositoryJoined(t.key) + u")",
                    Mend::None);
            } else if (sql_.Sqlite() && catalogue_.FirstUniqueIndex(t.name) != key) {
                // Both pointers lead into the same catalogue, so comparing addresses tells whether
                // the key is the first unique index. Dropping and creating it again is the mend.
                Add(out, Kind::Key, name + u" is not the first unique index of the table", Mend::RecreateKey)
                    .table = &t;
            }
        }
        for (const Schema::Index& i : t.indexes) {
            const ORVRepositoryCatalogue::Index* held = catalogue_.FindIndex(i.name);
            const std::u16string name = u"index " + i.name + u" of " + t.name;
            if (!held || !ORVRepositorySameName(held->table, t.name)) {
                Difference& d = Add(out, Kind::Index, name + u" is missing", Mend::CreateIndex);
                d.table = &t;
                d.index = &i;
            } else if (held->unique != i.unique) {
                // The text tells what the database holds: when the schema wants a unique index,
                // the one held is not unique, and the other way round.
                Add(out, Kind::Index, name + (i.unique ? u" is not unique" : u" is unique"), Mend::None);
            }
        }
    }

    void CompareView(const Schema::View& v, std::vector<Difference>& out) {
        const ORVRepositoryCatalogue::Relation* found = catalogue_.FindRelation(v.name);
        const std::u16string name = u"view " + v.name;
        // The view is judged by its column names and their order; a differing definition with the
        // same columns is no difference here.
        const std::vector<std::u16string> needed = ORVRepositorySql::ViewColumns(v);
        if (!found) {
            Add(out, Kind::View, name + u" is missing", Mend::CreateView).view = &v;
            return;
        }
        if (!found->view) {
            // There is no mend, so an upgrade leaves the table and its rows alone.
            Add(out, Kind::View, name + u" is a table", Mend::None);
            return;
        }
        std::vector<std::u16string> held;
        for (const auto& c : found->columns) {
            held.push_back(c.name);
        }
        if (!SameNames(held, needed)) {
            Add(out, Kind::View,
                name + u" has the columns (" + ORVRepositoryJoined(held) + u"), the repository needs (" +
                    ORVRepositoryJoined(needed) + u")",
                Mend::RecreateView)
                .view = &v;
        }
    }

    void CompareProcedure(const Schema::Procedure& p, std::vector<Difference>& out) {
        const ORVRepositoryCatalogue::Procedure* found = catalogue_.FindProcedure(p.name);
        const std::u16string name = u"procedure " + p.name;
        if (!found) {
            Add(out, Kind::Procedure, name + u" is missing", Mend::DefineProcedure).procedure = &p;
            return;
        }
        // Each parameter becomes one text of name and type, so a change of either, or of the
        // order, shows up as a difference in the lists.
        std::vector<std::u16string> held, needed;
        for (const auto& h : found->parameters) {
            held.push_back(h.name + u" " + h.type);
        }
        for (const Schema::Parameter& q : p.parameters) {
            needed.push_back(q.name + u" " + sql_.ParameterTypeOf(q));
        }
        if (!SameNames(held, needed)) {
            // A function of other parameters is another function on PostgreSQL: only SQLite's kept
            // procedure is replaced.
            Add(out, Kind::Procedure,
                name + u" takes (" + ORVRepositoryJoined(held) + u"), the repository needs (" +
                    ORVRepositoryJoined(needed) + u")",
                sql_.Sqlite() ? Mend::DefineProcedure : Mend::None)
                .procedure = &p;
        } else if (found->body != (sql_.Sqlite() ? p.sqliteBody : p.postgresBody)) {
            // The bodies are compared character by character, so even a change in spacing makes
            // the procedure be defined again.
            Add(out, Kind::Procedure, name + u" has another body", Mend::DefineProcedure).procedure = &p;
        }
    }

    void CompareTrigger(const Schema::Trigger& t, std::vector<Difference>& out) {
        if (!sql_.Holds(t) || !Table(t.table)) {
            return;  // a missing table is said so, and its triggers come with it
        }
        const ORVRepositoryCatalogue::Trigger* found = catalogue_.FindTrigger(t.name);
        const std::u16string name = u"trigger " + t.name + u" of " + t.table;
        // A trigger of this name on another table counts as missing, as with keys and indexes.
        if (!found || !ORVRepositorySameName(found->table, t.table)) {
            Add(out, Kind::Trigger, name + u" is missing", Mend::CreateTrigger).trigger = &t;
        } else if (found->text != (sql_.Sqlite() ? t.sqlite : t.postgresBody)) {
            Add(out, Kind::Trigger, name + u" does otherwise", Mend::RecreateTrigger).trigger = &t;
        }
    }

    // Profiles and groups whose names the triggers would refuse now: one finding per name, listing
    // its rows.
    void CompareSharedNames(std::vector<Difference>& out) {
        // The query below names these columns, and on a database that lacks one it would fail and
        // end the whole comparison. Such a gap is already reported as a missing table or column.
        const auto named = [&](const char16_t* table, const char16_t* id) {
            const ORVRepositoryCatalogue::Relation* found = Table(table);
            const auto holds = [&](const char16_t* column) {
                return found && std::any_of(found->columns.begin(), found->columns.end(),
                                            [&](const auto& c) { return ORVRepositorySameName(c.name, column); });
            };
            return holds(u"NAME") && holds(id);
        };
        if (!named(u"ORV_PROFILE", u"PROFILEID") || !named(u"ORV_PROFGROUP", u"PROFGROUPID")) {
            return;
        }
        // Both tables are read as one list in which KIND 0 is a profile and KIND 1 a profile
        // group, so a name shared between the two tables is found like one shared within a table.
        const std::u16string rows =
            u"(SELECT 0 AS KIND, PROFILEID AS ID, NAME, upper(NAME) AS UPPERNAME FROM ORV_PROFILE UNION ALL "
            u"SELECT 1, PROFGROUPID, NAME, upper(NAME) FROM ORV_PROFGROUP)";
        std::u16string shared, text;
        size_t count = 0;
        const auto flush = [&] {
            // The count is 0 when the first row calls this, so no empty finding is added.
            if (count > 1) {
                Add(out, Kind::SharedName, text + u" share one name", Mend::None);
            }
        };
        // The rows come sorted by upper-case name, so those sharing one stand together. Profile 3
        // "Ann" and group 7 "ANN" give: profile 3 "Ann" and profile group 7 "ANN" share one name.
        // A NULL name is not matched by IN and does not appear.
        for (orvado::Recordset rs = connection_.Execute(
                 u"SELECT KIND, ID, NAME, UPPERNAME FROM " + rows + u" R WHERE UPPERNAME IN (SELECT UPPERNAME FROM " +
                 rows + u" S GROUP BY UPPERNAME HAVING COUNT(*) > 1) ORDER BY UPPERNAME, KIND, ID");
             !rs.Eof(); rs.MoveNext()) {
            const std::u16string upper = rs[3].GetValue().ToText();
            // Testing the count as well starts the first group even when its name is empty and so
            // equals the initial value of shared.
            if (count == 0 || upper != shared) {
                flush();
                shared = upper;
                text.clear();
                count = 0;
            }
            text += (count == 0 ? u"" : u" and ") +
                    std::u16string(rs[0].GetValue().AsInt() == 0 ? u"profile " : u"profile group ") +
                    rs[1].GetValue().ToText() + u" \"" + rs[2].GetValue().ToText() + u"\"";
            ++count;
        }
        // No change of name follows the last group, so it is added here.
        flush();
    }

    // A seed row counts as present when a row holds its seed key.
    void CompareSeedRows(std::vector<Difference>& out) {
        const Schema& schema = Schema::Get();
        // The schema lists seed rows one by one; the set makes each table be queried once, at its
        // first row, and all its rows are checked then.
        std::set<std::u16string> done;
        for (const Schema::SeedRow& row : schema.SeedRows()) {
            if (!done.insert(row.table).second) {
                continue;
            }
            // Every seed row must name a table of the schema, as the pointer is used without a
            // test.
            const Schema::Table& t = *schema.FindTable(row.table);
            const ORVRepositoryCatalogue::Relation* found = Table(t.name);
            const bool keyHeld =
                found && std::all_of(t.seedKey.begin(), t.seedKey.end(), [&](const auto& k) {
                    return std::any_of(found->columns.begin(), found->columns.end(),
                                       [&](const auto& c) { return ORVRepositorySameName(c.name, k); });
                });
            if (!keyHeld) {
                continue;  // the table or a key column is missing and said so
            }
            std::set<std::u16string> held;
            for (orvado::Recordset rs =
                     connection_.Execute(u"SELECT " + ORVRepositoryJoined(t.seedKey) + u" FROM " + t.name);
                 !rs.Eof(); rs.MoveNext()) {
                std::u16string key;
                for (size_t k = 0; k < t.seedKey.size(); ++k) {
                    // The newline ends each part, so the keys (a, bc) and (ab, c) stay apart as
                    // "a\nbc\n" and "ab\nc\n". The values are compared as text, so a number
                    // matches whatever integer type the column has.
                    key += rs[k].GetValue().ToText() + u'\n';
                }
                held.insert(key);
            }
            for (const Schema::SeedRow& r : schema.SeedRows()) {
                if (r.table != t.name) {
                    continue;
                }
                std::u16string key, text;
                for (const std::u16string& k : t.seedKey) {
                    // Built exactly like the keys read above, or no row would match. Each seed row
                    // must carry a value for every column of the seed key.
                    key += r.Find(k)->ToText() + u'\n';
                    text += (text.empty() ? u"" : u", ") + k + u" = " + r.Find(k)->ToText();
                }
                if (!held.contains(key)) {
                    Add(out, Kind::SeedRow, u"row of " + t.name + u" with " + text + u" is missing",
                        Mend::InsertRow)
                        .row = &r;
                }
            }
        }
    }

    orvado::Connection& connection_;
    const ORVRepositorySql& sql_;
    ORVRepositoryCatalogue catalogue_;
};

// Runs a query that must give at least one row, as an aggregate does, and returns its first
// column. The values fill the parameters by position, from 0. NULL, which MAX gives for an empty
// table, becomes 0.
int64_t IntegerOf(orvado::Connection& connection, const std::u16string& sql,
                  const std::vector<Value>& values) {
    orvado::Command command(connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    orvado::Recordset rs = command.Execute();
    const Value& v = rs[0].GetValue();
    return v.Kind() == orvado::ValueKind::Int ? v.AsInt() : 0;
}

// Inserts a seed row that is missing. Its id, where the table has ids of its own, is the seeded one
// when that is free, else the next above every id and the table's sequence, which then counts it; a
// sequence row starts at the highest id of its table.
void InsertSeedRow(orvado::Connection& connection, const ORVRepositorySql& sql, const Schema::SeedRow& row) {
    const Schema& schema = Schema::Get();
    const Schema::Table& t = *schema.FindTable(row.table);
    Schema::SeedRow insert = row;
    if (ORVRepositorySameName(t.name, u"ORV_SEQUENCE")) {
        const std::u16string& name = row.Find(u"TABLENAME")->AsText();
        // With a seeded CURVAL of 10 and a highest id of 42 the row gets 42, so the next number
        // handed out does not meet an existing id. The tables read here exist by now, because
        // CreateTable sorts before InsertRow.
        for (const Schema::Table& counted : schema.Tables()) {
            if (counted.sequence == name) {
                const int64_t highest =
                    IntegerOf(connection, u"SELECT MAX(" + counted.key[0] + u") FROM " + counted.name, {});
                Value& curval = *insert.Find(u"CURVAL");
                curval = Value(std::max(curval.AsInt(), highest));
            }
        }
    } else if (t.key.size() == 1 &&
               std::find(t.seedKey.begin(), t.seedKey.end(), t.key[0]) == t.seedKey.end()) {
        // The table has a single key column that is not part of the seed key, so the id only
        // numbers the row and may be changed. A key that is part of the seed key identifies the
        // row and is inserted as it stands.
        const std::u16string& column = t.key[0];
        Value& id = *insert.Find(column);
        if (IntegerOf(connection, u"SELECT COUNT(*) FROM " + t.name + u" WHERE " + column + u" = ?", {id}) >
            0) {
            // If the seeded id is taken, the highest id is 12 and the sequence stands at 20, the
            // row gets 21 and the sequence is moved to 21. A sequence row not there yet reads as
            // 0.
            int64_t next = IntegerOf(connection, u"SELECT MAX(" + column + u") FROM " + t.name, {});
            if (!t.sequence.empty()) {
                next = std::max(
                    next, IntegerOf(connection, u"SELECT MAX(CURVAL) FROM ORV_SEQUENCE WHERE TABLENAME = ?",
                                    {Value(t.sequence)}));
            }
            // id refers into the copied row, so this changes what is inserted below, while the
            // schema's own row stays as it is.
            id = Value(next + 1);
            if (!t.sequence.empty()) {
                // The condition on CURVAL keeps the sequence from ever being set back.
                ORVRepositoryStatement{
                    u"UPDATE ORV_SEQUENCE SET CURVAL = ? WHERE TABLENAME = ? AND CURVAL < ?",
                    {id, Value(t.sequence), id}}
                    .Run(connection);
            }
        }
    }
    sql.InsertRow(insert).Run(connection);
}

// The database's refusal as the builder's error.
[[noreturn]] void Refused(const orvado::DbError& e) {
    throw ORVRepositoryError(ORVRepositoryError::Kind::Database, e.Description());
}

}  // namespace

ORVRepositoryError::ORVRepositoryError(Kind kind, const std::u16string& text)
    : std::runtime_error(orvado::ToUtf8(text)), kind_(kind) {}

// Refuses a closed connection and any other kind of database at once, so the methods can count on
// an open connection and a dialect that ORVRepositorySql is made for here.
ORVRepositoryBuilder::ORVRepositoryBuilder(orvado::Connection connection)
    : connection_(std::move(connection)) {
    if (!connection_.IsOpen()) {
        throw ORVRepositoryError(ORVRepositoryError::Kind::Unsupported, u"The connection is not open.");
    }
    dialect_ = connection_.GetDialect().Kind();
    if (dialect_ != orvado::DialectKind::SQLite && dialect_ != orvado::DialectKind::PostgreSQL) {
        throw ORVRepositoryError(ORVRepositoryError::Kind::Unsupported,
                                 u"A repository is made on SQLite or PostgreSQL; this database is " +
                                     connection_.DbmsName() + u".");
    }
}

namespace {

// Create and Upgrade call this before they begin a transaction, which is what makes the last words
// of the message true.
[[noreturn]] void Newer(int32_t revision) {
    throw ORVRepositoryError(ORVRepositoryError::Kind::NewerRevision,
                             u"The repository is at revision " + ORVRepositoryNumber(revision) +
                                 u", which is newer than revision " + ORVRepositoryNumber(Schema::kRevision) +
                                 u" of this tool; nothing was changed.");
}

// Runs `work` in one transaction: committed when it returns, rolled back when it throws.
template <class Work>
void InTransaction(orvado::Connection& connection, Work work) {
    try {
        connection.BeginTrans();
        work();
        connection.CommitTrans();
    } catch (const orvado::DbError& e) {
        // BeginTrans itself may have failed, or the connection may be lost; a rollback is tried
        // only where a transaction is still open.
        if (connection.IsOpen() && connection.InTransaction()) {
            try {
                connection.RollbackTrans();
            } catch (const orvado::DbError&) {
                // The first error is the one to report.
            }
        }
        Refused(e);
    }
}

}  // namespace

int32_t ORVRepositoryBuilder::Revision() {
    try {
        const ORVRepositorySql sql(dialect_);
        return Comparison(connection_, sql).Revision();
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
}

// Three cases: none of the schema's tables, views or procedures is there and everything is
// created; all is there without a difference and nothing is done; anything between is refused,
// since creating over it would meet objects that exist.
ORVRepositoryBuilder::Outcome ORVRepositoryBuilder::Create() {
    const ORVRepositorySql sql(dialect_);
    std::vector<Difference> differences;
    try {
        Comparison held(connection_, sql);
        const int32_t revision = held.Revision();
        if (revision > Schema::kRevision) {
            // This throws an ORVRepositoryError, which the handler for DbError below does not
            // catch, so it reaches the caller with its own kind.
            Newer(revision);
        }
        if (held.HoldsAny()) {
            differences = held.Differences();
            if (differences.empty()) {
                return Outcome::AlreadyComplete;
            }
        }
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
    if (!differences.empty()) {
        throw ORVRepositoryError(ORVRepositoryError::Kind::Incomplete,
                                 u"The database holds a partial or older repository (" +
                                     ORVRepositoryNumber(static_cast<int64_t>(differences.size())) +
                                     u" differences; check lists them): upgrade adds what is missing.");
    }
    InTransaction(connection_, [&] {
        for (const ORVRepositoryStatement& s : sql.CreateAll()) {
            s.Run(connection_);
        }
    });
    return Outcome::Created;
}

std::vector<ORVRepositoryFinding> ORVRepositoryBuilder::Check() {
    const ORVRepositorySql sql(dialect_);
    std::vector<ORVRepositoryFinding> out;
    try {
        // The vector is returned by value and owns its texts, so the loop does not depend on the
        // temporary Comparison, which may be gone before the body runs.
        for (const Difference& d : Comparison(connection_, sql).Differences()) {
            out.push_back(d.finding);
        }
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
    return out;
}

// Mends what can be mended and returns both what was done and what is left. All passes share one
// transaction, so a refusal by the database in any of them undoes the earlier ones too.
ORVRepositoryBuilder::UpgradeResult ORVRepositoryBuilder::Upgrade() {
    const ORVRepositorySql sql(dialect_);
    try {
        const int32_t revision = Comparison(connection_, sql).Revision();
        if (revision > Schema::kRevision) {
            Newer(revision);
        }
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
    UpgradeResult result;
    InTransaction(connection_, [&] {
        // What one pass adds can show what the next must add: the rows of a table it made.
        for (int pass = 0; pass < 3; ++pass) {
            // Read anew in each pass, because the catalogue of the previous one does not know what
            // that pass created.
            Comparison held(connection_, sql);
            std::vector<Difference> differences = held.Differences();
            // Being stable, the sort keeps the schema's order among differences with the same
            // mend.
            std::stable_sort(differences.begin(), differences.end(),
                             [](const Difference& a, const Difference& b) { return a.mend < b.mend; });
            // Findings without a mend turn up again in every pass; clearing the list keeps them
            // from being reported more than once.
            result.remaining.clear();
            bool mended = false;
            // Views over a table whose column is widened are made anew after it (PostgreSQL refuses to
            // change a column a view reads). On SQLite a key whose table gets a unique index is made
            // anew after it, so that the catalogue lists the key first again.
            std::set<const Schema::View*> remake;
            for (const Difference& d : differences) {
                if (d.mend == Mend::None) {
                    result.remaining.push_back(d.finding);
                    continue;
                }
                switch (d.mend) {
                    case Mend::None:
                        break;
                    case Mend::CreateTable:
                        for (const ORVRepositoryStatement& s : sql.CreateTable(*d.table)) {
                            s.Run(connection_);
                        }
                        break;
                    case Mend::AddColumn:
                        sql.AddColumn(*d.table, *d.column).Run(connection_);
                        break;
                    case Mend::WidenColumn:
                        for (const Schema::View& v : Schema::Get().Views()) {
                            // The insertion succeeds only once per view, so a table with two
                            // columns to widen has its view dropped a single time. A view that was
                            // missing at the start of the pass is skipped, as CreateView makes it
                            // later.
                            if (v.table == d.table->name && held.Catalogue().FindRelation(v.name) &&
                                remake.insert(&v).second) {
                                sql.DropView(v).Run(connection_);
                            }
                        }
                        sql.WidenColumn(*d.table, *d.column).Run(connection_);
                        break;
                    case Mend::CreateKey:
                        sql.CreateKey(*d.table).Run(connection_);
                        break;
                    case Mend::CreateIndex:
                        sql.CreateIndex(*d.table, *d.index).Run(connection_);
                        if (sql.Sqlite() && d.index->unique && !d.table->key.empty()) {
                            sql.DropKeyIndex(*d.table).Run(connection_);
                            sql.CreateKey(*d.table).Run(connection_);
                        }
                        break;
                    case Mend::RecreateKey:
                        sql.DropKeyIndex(*d.table).Run(connection_);
                        sql.CreateKey(*d.table).Run(connection_);
                        break;
                    case Mend::RecreateView:
                        // The view may have been dropped already for a widened column, and a
                        // second drop would fail. It is created after the loop together with the
                        // others in remake.
                        if (remake.insert(d.view).second) {
                            sql.DropView(*d.view).Run(connection_);
                        }
                        break;
                    case Mend::CreateView:
                        sql.CreateView(*d.view).Run(connection_);
                        break;
                    case Mend::DefineProcedure:
                        sql.DefineProcedure(*d.procedure).Run(connection_);
                        break;
                    case Mend::RecreateTrigger:
                        sql.DropTrigger(*d.trigger).Run(connection_);
                        // With the old trigger gone, the rest is the same as for a missing one.
                        [[fallthrough]];
                    case Mend::CreateTrigger:
                        for (const ORVRepositoryStatement& s : sql.CreateTrigger(*d.trigger)) {
                            s.Run(connection_);
                        }
                        break;
                    case Mend::InsertRow:
                        InsertSeedRow(connection_, sql, *d.row);
                        break;
                    // Revision 0 means that no row holds a number yet, so one is inserted;
                    // otherwise the row held is updated.
                    case Mend::SetRevision:
                        (held.Revision() == 0 ? sql.InsertRevision() : sql.UpdateRevision()).Run(connection_);
                        break;
                }
                result.mended.push_back(d.finding);
                mended = true;
            }
            // Runs after the loop, when the columns these views read have been added and widened.
            for (const Schema::View* v : remake) {
                sql.CreateView(*v).Run(connection_);
            }
            // A pass that changed nothing would be followed by an identical one, so the remaining
            // list is final.
            if (!mended) {
                break;
            }
        }
    });
    return result;
}

// The equals sign decides: "data/repo.db" is a file, "Driver=SQLite3;Database=x" a connection
// string. A path that itself contains an equals sign has to be given inside a connection string.
bool ORVRepositoryBuilder::IsFilePath(std::u16string_view target) {
    return target.find(u'=') == std::u16string_view::npos;
}

std::u16string ORVRepositoryBuilder::ConnectionStringOf(std::u16string_view target) {
    if (!IsFilePath(target)) {
        return std::u16string(target);
    }
    // Made absolute against the current directory, so the connection string names the same file if
    // that directory changes later.
    const std::filesystem::path file =
        std::filesystem::absolute(std::filesystem::path(orvado::ToUtf8(target))).lexically_normal();
    std::u16string path = orvado::FromUtf8(file.string());
    // A semicolon or brace would be read as part of the connection string's own syntax, so such a
    // path is put in braces with each closing brace doubled: /d/a;b}.db becomes {/d/a;b}}.db}.
    if (path.find_first_of(u";{}") != std::u16string::npos) {
        std::u16string quoted = u"{";
        for (char16_t c : path) {
            quoted += c;
            if (c == u'}') {
                quoted += c;
            }
        }
        path = quoted + u"}";
    }
    return u"Driver=SQLite3;Database=" + path;
}

// Opens the target and makes sure that it holds a complete repository. One that is already
// complete is accepted, as the outcome of Create is not looked at; a partial or newer one throws
// and no connection is returned.
orvado::Connection ORVRepositoryBuilder::CreateAt(std::u16string_view target, std::u16string_view user,
                                                  std::u16string_view password) {
    orvado::Connection connection;
    try {
        connection.Open(ConnectionStringOf(target), user, password);
    } catch (const orvado::DbError& e) {
        Refused(e);
    }
    ORVRepositoryBuilder(connection).Create();
    return connection;
}

// Needs no database: it prints the statements that Create would run, between BEGIN and COMMIT, so
// that running the script also takes effect as a whole.
std::vector<std::u16string> ORVRepositoryBuilder::Script(orvado::DialectKind dialect) {
    std::vector<std::u16string> out{u"BEGIN"};
    for (const ORVRepositoryStatement& s : ORVRepositorySql(dialect).CreateAll()) {
        out.push_back(s.Printed());
    }
    out.push_back(u"COMMIT");
    return out;
}
