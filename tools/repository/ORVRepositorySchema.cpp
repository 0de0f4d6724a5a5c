/*
 * Builds a single in-memory description of the repository database: tables with keys, indexes and
 * references, views, procedures, triggers and the rows to seed. The constructor does all the work
 * in one pass, and Get hands out the finished object, whose lookups go by name without regard to
 * ASCII case. Tables come first, through a helper that returns the new table so that indexes,
 * references and seed keys can be hung on it. Seed rows gather along the way, and the sequence
 * rows are worked out last because they are counted from those seeds. No database is touched here:
 * the SQL for SQLite and for PostgreSQL is only held as text, side by side.
 */
#include "ORVRepositorySchema.h"

#include <algorithm>

namespace {

using Schema = ORVRepositorySchema;
using Type = Schema::Type;
using Column = Schema::Column;
using orvado::Value;

// These helpers leave a column nullable; the constructor takes that back for key columns and for
// the parent ids of the job log. The width counts for Text alone and is 0 for the other types.
Column Integer(std::u16string name) {
    return Column{std::move(name), Type::Integer, 0, true};
}
Column Flag(std::u16string name) {
    return Column{std::move(name), Type::Flag, 0, true};
}
Column SmallInteger(std::u16string name) {
    return Column{std::move(name), Type::SmallInteger, 0, true};
}
Column Text(std::u16string name, int32_t width) {
    return Column{std::move(name), Type::Text, width, true};
}
Column LongText(std::u16string name) {
    return Column{std::move(name), Type::LongText, 0, true};
}
Column DateTime(std::u16string name) {
    return Column{std::move(name), Type::DateTime, 0, true};
}

// Folds a to z and nothing else: 'q' gives 'Q', while a digit or an accented letter comes back as
// it was. The result therefore does not hang on the locale, and it is enough for the ASCII names
// of this schema.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The type tables share their columns: an id of their own, then the number the referring column
// holds, its name, the text shown to users and the language of both.
std::vector<Column> TypeColumns(const std::u16string& table) {
    // The first four characters, "ORV_", are cut to name the id column, so ORV_RUNTYPE gets
    // RUNTYPEID. A table name with another prefix would get a wrong id name, and the key given in
    // typeTable is cut the same way and must stay in step.
    return {Integer(table.substr(4) + u"ID"), Integer(u"TYPENUMBER"), Text(u"TYPENAME", 64),
            Text(u"TYPEDESCRIPTION", 8000), Text(u"TYPELANGUAGE", 3)};
}

// Goes into TYPELANGUAGE, which is three characters wide, and is part of the unique key of the
// type tables.
constexpr char16_t kLanguage[] = u"ENU";

struct TypeRow {
    int32_t number;
    const char16_t* name;
};

struct ParameterRow {
    int32_t number;
    const char16_t* name;
    int32_t type;  // how PARAMVALUE reads: 0 text, 1 integer, 3 boolean
    const char16_t* value;
    const char16_t* description;
};

}  // namespace

// The sizes are compared first because std::equal reads as many characters of b as a has; with a
// shorter b it would run past the end.
bool ORVRepositorySameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return Upper(x) == Upper(y); });
}

// The separator depends on whether anything has been written yet: {A, B} gives "A, B", a single
// part gives itself and an empty list gives an empty string.
std::u16string ORVRepositoryJoined(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (const std::u16string& p : parts) {
        out += (out.empty() ? u"" : u", ") + p;
    }
    return out;
}

// The digits and a leading minus are ASCII, so widening them one by one gives correct UTF-16.
std::u16string ORVRepositoryNumber(int64_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Returns a pointer into this table, good only while its column list stays unchanged; null when no
// column has the name.
const Schema::Column* Schema::Table::FindColumn(std::u16string_view column) const {
    for (const Column& c : columns) {
        if (ORVRepositorySameName(c.name, column)) {
            return &c;
        }
    }
    return nullptr;
}

// Null means that the row does not set the column, as with PARAMMINVALUE in the ORV_SYSPARAM
// seeds. The result points into the row.
const orvado::Value* Schema::SeedRow::Find(std::u16string_view column) const {
    for (const Cell& v : values) {
        if (ORVRepositorySameName(v.column, column)) {
            return &v.value;
        }
    }
    return nullptr;
}

const Schema::Table* Schema::FindTable(std::u16string_view name) const {
    for (const Table& t : tables_) {
        if (ORVRepositorySameName(t.name, name)) {
            return &t;
        }
    }
    return nullptr;
}

// The object is built on the first call, once even when several threads call together, and is
// const from then on. Pointers got from its lookups can thus be kept while the program runs.
const Schema& Schema::Get() {
    static const Schema schema;
    return schema;
}

Schema::ORVRepositorySchema() {
    // A table with its key columns made NOT NULL; ids of tables the programs allocate come from the
    // ORV_SEQUENCE row named after the table.
    const auto add = [this](std::u16string name, std::vector<Column> columns, std::vector<std::u16string> key,
                            bool allocated) -> Table& {
        // Key names are matched exactly here, case included, unlike in the lookups. A key spelled
        // otherwise than its column would leave that column nullable.
        for (Column& c : columns) {
            if (std::find(key.begin(), key.end(), c.name) != key.end()) {
                c.nullable = false;
            }
        }
        // The name is copied before it is moved into the table below. An empty sequence marks a
        // table whose ids are not allocated, which the last loop of the constructor skips.
        std::u16string sequence = allocated ? name : std::u16string();
        tables_.push_back(
            Table{std::move(name), std::move(columns), std::move(key), {}, {}, std::move(sequence), {}});
        // Callers finish with the reference before they add the next table, and must go on doing
        // so: growth of tables_ may move the tables it holds.
        return tables_.back();
    };
    const auto unique = [](Table& t, std::vector<std::u16string> parts, std::u16string where = {}) {
        // Counts the unique indexes the table already has, leaving plain ones out, so the first on
        // ORV_USER is UQ_ORV_USER_1. The number is written as one digit, which holds for up to
        // nine per table. Reordering the calls for one table would swap the names.
        const size_t n = 1 + static_cast<size_t>(std::count_if(t.indexes.begin(), t.indexes.end(),
                                                               [](const Index& i) { return i.unique; }));
        t.indexes.push_back(Index{u"UQ_" + t.name + u"_" + std::u16string(1, static_cast<char16_t>(u'0' + n)),
                                  std::move(parts), true, std::move(where)});
    };
    // The column is part of the index name, as in IX_ORV_JOB_JOBSTART, so a table can have one
    // such index per column.
    const auto indexed = [](Table& t, const std::u16string& column) {
        t.indexes.push_back(Index{u"IX_" + t.name + u"_" + column, {column}, false, {}});
    };

    // Configuration.
    unique(add(u"ORV_COMPTYPE",
               {Integer(u"COMPTYPEID"), Text(u"NAME", 64), Text(u"NOTE", 2500), Text(u"ADAPTERNAME", 64),
                DateTime(u"MODIFICATIONDATE")},
               {u"COMPTYPEID"}, true),
           {u"NAME"});
    unique(add(u"ORV_COMPINSTANCE",
               {Integer(u"COMPINSTANCEID"), Integer(u"COMPTYPEID"), Text(u"NAME", 64), Text(u"NOTE", 2500),
                Flag(u"MODEL"), Text(u"SERVER", 64), DateTime(u"MODIFICATIONDATE")},
               {u"COMPINSTANCEID"}, true),
           {u"NAME"});
    // Keyed by instance and name together, so an instance holds one value per parameter name. No
    // id is allocated.
    add(u"ORV_CONNECTPARAM", {Integer(u"COMPINSTANCEID"), Text(u"NAME", 64), Text(u"VALUE", 275)},
        {u"COMPINSTANCEID", u"NAME"}, false);
    add(u"ORV_COMPTYPECOUPLE",
        {Integer(u"COMPTYPECOUPLEID"), Integer(u"COMPTYPE1ID"), Integer(u"COMPTYPE2ID"), Text(u"NOTE", 2500),
         DateTime(u"MODIFICATIONDATE")},
        {u"COMPTYPECOUPLEID"}, true);
    add(u"ORV_COMPINSTCOUPLE",
        {Integer(u"COMPINSTCOUPLEID"), Integer(u"COMPINSTANCE1ID"), Integer(u"COMPINSTANCE2ID"),
         Integer(u"COMPTYPECOUPLEID")},
        {u"COMPINSTCOUPLEID"}, true);
    add(u"ORV_CLASSCOUPLE",
        {Integer(u"CLASSCOUPLEID"), Integer(u"COMPTYPECOUPLEID"), Integer(u"SCRIPTID"), Text(u"NAME", 250),
         Text(u"CLASSSRCNAME", 128), Text(u"CLASSDSTNAME", 128), Text(u"FILTERSRC", 2500),
         Text(u"FILTERDST", 2500), SmallInteger(u"DIRECTION"), Integer(u"READBATCHSIZE"),
         Integer(u"WRITEBATCHSIZE"), Flag(u"FILTEREXPSRC"), Flag(u"FILTEREXPDST")},
        {u"CLASSCOUPLEID"}, true);
    indexed(add(u"ORV_FIELDCOUPLE",
                {Integer(u"FIELDCOUPLEID"), Integer(u"CLASSCOUPLEID"), Text(u"FIELDSRCNAME", 64),
                 Text(u"FIELDDSTNAME", 64), Integer(u"EDITMODETYPE"), Flag(u"EXPRESSIONSRC")},
                {u"FIELDCOUPLEID"}, true),
            u"CLASSCOUPLEID");
    add(u"ORV_CLASSCOMPINST",
        {Integer(u"CLASSCOUPLEID"), Integer(u"COMPINSTCOUPLEID"), Text(u"NAME", 64), Text(u"VALUE", 64)},
        {u"CLASSCOUPLEID", u"COMPINSTCOUPLEID", u"NAME"}, false);
    // The widths have to agree with the parameters of ADD_ORV_DEFERREDACTION below: CONDITION is
    // 890 in both places.
    add(u"ORV_DEFERREDACTION",
        {Integer(u"DEFERREDACTIONID"), Integer(u"COMPINSTCOUPLEID"), Integer(u"CLASSCOUPLEID"),
         Text(u"CONDITION", 890), Integer(u"ACTIONSTATUS"), LongText(u"NOTE")},
        {u"DEFERREDACTIONID"}, true);
    // The index covers only script types 0 and 4, the specific and the global scripts. Two scripts
    // of type 0 cannot share a name, while one of type 0 and one of type 4 can, and scripts of the
    // other types may repeat names freely.
    unique(
        add(u"ORV_SCRIPT",
            {Integer(u"SCRIPTID"), Integer(u"SCRIPTLANGUAGEID"), Text(u"NAME", 250), Text(u"NOTE", 2500),
             LongText(u"TEXT"), Flag(u"TEXTREADONLY"), Integer(u"SCRIPTTYPE"), DateTime(u"MODIFICATIONDATE")},
            {u"SCRIPTID"}, true),
        {u"SCRIPTTYPE", u"NAME"}, u"SCRIPTTYPE IN (0, 4)");
    add(u"ORV_SCRIPTCOMPTYPE", {Integer(u"COMPTYPEID"), Integer(u"SCRIPTID"), Text(u"NAME", 250)},
        {u"COMPTYPEID", u"SCRIPTID", u"NAME"}, false);
    add(u"ORV_SCRIPTLANGUAGE",
        {Integer(u"SCRIPTLANGUAGEID"), Text(u"NAME", 64), Text(u"NOTE", 2500), Integer(u"DRAWINGTYPE"),
         Text(u"VALUE", 64), Integer(u"ZORDER"), Flag(u"DEFAULTLANGUAGE")},
        {u"SCRIPTLANGUAGEID"}, false)
        .seedKey = {u"SCRIPTLANGUAGEID"};
    // A null TABLENAME marks a global property, the only kind UPDATE_ORV_USER_PARAM touches. NAME
    // and VALUE are as wide as that procedure's parameters, so a change of width belongs in both
    // places.
    add(u"ORV_PROPERTIES",
        {Integer(u"PROPERTIESID"), Text(u"TABLENAME", 25), Integer(u"RECORDID"), Text(u"NAME", 64),
         Text(u"VALUE", 2000), Text(u"DESCRIPTION", 2000), Flag(u"PASSWORD"), DateTime(u"MODIFICATIONDATE")},
        {u"PROPERTIESID"}, true);
    // No unique index on NAME here or on ORV_PROFGROUP: a name must be unique across both tables,
    // which an index on one of them cannot ensure. The triggers further down do it.
    add(u"ORV_PROFILE",
        {Integer(u"PROFILEID"), Text(u"NAME", 64), Text(u"NOTE", 2500), Integer(u"OPTIMIZEPROCESS"),
         Integer(u"ERRTEMPLATE"), Integer(u"LOGLEVELTYPE"), DateTime(u"MODIFICATIONDATE"),
         Integer(u"GLOBALCOMMIT")},
        {u"PROFILEID"}, true);
    add(u"ORV_PROFGROUP",
        {Integer(u"PROFGROUPID"), Text(u"NAME", 64), Text(u"NOTE", 2500), Integer(u"EXECFLOWTYPE"),
         DateTime(u"MODIFICATIONDATE"), Integer(u"GLOBALCOMMIT")},
        {u"PROFGROUPID"}, true);
    // Repeated member rows are legal; the loader resolves them.
    add(u"ORV_PROFGROUPMEMBR",
        {Integer(u"PROFGROUPID"), Integer(u"MEMBRPROFGROUPID"), Integer(u"MEMBRPROFILEID"), Integer(u"RANK")},
        {}, false);
    // Without a key, equal rows can stand side by side here too, and all columns stay nullable.
    add(u"ORV_COMPINSTPROF",
        {Integer(u"PROFILEID"), Integer(u"COMPINSTCOUPLEID"), Integer(u"COMPINSTANCEID"), Integer(u"RANK")},
        {}, false);
    indexed(add(u"ORV_ACTION",
                {Integer(u"ACTIONID"), Integer(u"PROFILEID"), Integer(u"RANK"), Integer(u"ACTIONTYPE"),
                 Flag(u"ACTIONENABLE"), Integer(u"DEFAULTVALUE")},
                {u"ACTIONID"}, true),
            u"PROFILEID");
    add(u"ORV_SERVICE",
        {Integer(u"SERVICEID"), Integer(u"COMPTYPEID"), Integer(u"COMPTYPEDEPID"), Text(u"NAME", 64),
         Integer(u"RUNTYPE")},
        {u"SERVICEID"}, false);
    add(u"ORV_SERVICEPARAM", {Integer(u"SERVICEID"), Text(u"NAME", 64), Text(u"VALUE", 2000)}, {}, false);
    add(u"ORV_SCRIPTACTION",
        {Integer(u"SCRIPTACTIONID"), Integer(u"COMPTYPEDEP1ID"), Integer(u"COMPTYPEDEP2ID"),
         Integer(u"SCRIPTID"), Integer(u"RUNTYPE")},
        {u"SCRIPTACTIONID"}, false);
    add(u"ORV_DATATRANSFER",
        {Integer(u"DATATRANSFERID"), Integer(u"CLASSCOUPLEID"), Integer(u"DELETETYPE"),
         Integer(u"TRANSFERTYPE"), Integer(u"MATCHTYPE")},
        {u"DATATRANSFERID"}, false);
    Table& parameters = add(u"ORV_SYSPARAM",
                            {Integer(u"SYSPARAMID"), Integer(u"PARAMGROUP"), Integer(u"PARAMTYPE"),
                             Integer(u"PARAMNUMBER"), Text(u"PARAMVALUE", 250), Text(u"PARAMMINVALUE", 250),
                             Text(u"PARAMMAXVALUE", 250), Text(u"DEFAULTVALUE", 250)},
                            {u"SYSPARAMID"}, true);
    unique(parameters, {u"PARAMNUMBER"});
    // The ids of this table and the next are counted under names of their own, not under the
    // table's name as add has set it. The sequence rows seeded at the end follow this field.
    parameters.sequence = u"M_SYSPARAM";
    // Seed rows are told apart by the parameter number, which the unique index above keeps single,
    // and not by the id.
    parameters.seedKey = {u"PARAMNUMBER"};
    Table& parameterTypes = add(u"ORV_SYSPARAMTYPE",
                                {Integer(u"SYSPARAMTYPEID"), Integer(u"TYPENUMBER"), Text(u"TYPENAME", 64),
                                 Text(u"TYPEDESCRIPTION", 250), Text(u"TYPELANGUAGE", 3)},
                                {u"SYSPARAMTYPEID"}, true);
    unique(parameterTypes, {u"TYPENUMBER", u"TYPELANGUAGE"});
    parameterTypes.sequence = u"M_SYSPARAMTYPE";
    parameterTypes.seedKey = {u"TYPENUMBER", u"TYPELANGUAGE"};
    // The index is on an expression, so logins that differ only in case, such as "Ann" and "ANN",
    // collide.
    unique(add(u"ORV_USER",
               {Integer(u"USERID"), Text(u"LOGIN", 64), Text(u"FIRSTNAME", 64), Text(u"LASTNAME", 64),
                Text(u"PASSWORD", 64), Integer(u"ACCESSLEVEL")},
               {u"USERID"}, true),
           {u"upper(LOGIN)"});
    // Read by position by the server: TABLENAME first, CURVAL second.
    add(u"ORV_SEQUENCE", {Text(u"TABLENAME", 25), Integer(u"CURVAL")}, {u"TABLENAME"}, false).seedKey = {
        u"TABLENAME"};

    // The other type tables.
    const auto typeTable = [&](const std::u16string& name, std::initializer_list<TypeRow> rows) {
        // Ids are not allocated for these tables, so they get no sequence row; the seeds below
        // number themselves.
        Table& t = add(name, TypeColumns(name), {name.substr(4) + u"ID"}, false);
        unique(t, {u"TYPENUMBER", u"TYPELANGUAGE"});
        t.seedKey = {u"TYPENUMBER", u"TYPELANGUAGE"};
        // Ids run from 1 in list order and are independent of the type number: in ORV_DELETETYPE
        // number 0 gets id 1 and number 3 gets id 4. Inserting a row in the middle of a list
        // shifts the ids after it, while the numbers, which other tables hold, stay.
        int32_t id = 0;
        for (const TypeRow& row : rows) {
            seedRows_.push_back(SeedRow{name,
                                        {{t.columns[0].name, Value(++id)},
                                         {u"TYPENUMBER", Value(row.number)},
                                         {u"TYPENAME", Value(row.name)},
                                         {u"TYPEDESCRIPTION", Value(row.name)},
                                         {u"TYPELANGUAGE", Value(kLanguage)}}});
        }
    };
    typeTable(u"ORV_ACTIONTYPE", {{1, u"Script Action"}, {2, u"Service Action"}, {3, u"Data Transfer"}});
    typeTable(u"ORV_DELETETYPE",
              {{0, u"No Delete"}, {1, u"Delete Unreferenced"}, {2, u"Net Delete"}, {3, u"Delete All"}});
    typeTable(u"ORV_TRANSFERTYPE", {{1, u"Regen"}, {2, u"Net Change"}, {3, u"Net Change CRC"}});
    // The engine's target match modes.
    typeTable(u"ORV_MATCHTYPE", {{0, u"None"}, {1, u"Manual"}, {2, u"On Demand"}, {3, u"Load All"}});
    typeTable(u"ORV_RUNTYPE", {{1, u"Run Once"}, {2, u"Run Many"}});
    typeTable(u"ORV_LOGLEVELTYPE",
              {{0, u"Errors Only"}, {1, u"Warnings And Errors"}, {2, u"All Transactions"}});
    typeTable(u"ORV_EXECFLOWTYPE", {{1, u"Sequence"}, {2, u"Parallel"}});
    // A bit set; the server's listing looks up bit 16 as well.
    typeTable(u"ORV_EDITMODETYPE",
              {{1, u"Insert"}, {2, u"Update"}, {4, u"Template"}, {8, u"Replicate"}, {16, u"On Lookup"}});
    // Numbers 0 and 4 are also written into the filter of the unique index on ORV_SCRIPT.
    typeTable(u"ORV_SCRIPTTYPE", {{0, u"Specific Script"},
                                  {1, u"Class Script"},
                                  {2, u"Service Script"},
                                  {3, u"Mapping Script"},
                                  {4, u"Global Script"},
                                  {5, u"Connection Script"}});
    typeTable(u"ORV_TRANSACTYPE", {{0, u"Delete"}, {1, u"Insert"}, {2, u"Update"}, {3, u"Summary"}});

    // The job log. A purge deletes job rows alone: their job actions and transactions go with them.
    indexed(add(u"ORV_JOB",
                {Integer(u"JOBID"), Integer(u"JOBSTATUS"), Integer(u"ERRORCATEGORY"), DateTime(u"JOBSTART"),
                 DateTime(u"JOBEND"), LongText(u"PROFILENAME"), LongText(u"USERID"),
                 Integer(u"JOBEXECSTATUS"), LongText(u"NOTE")},
                {u"JOBID"}, true),
            u"JOBSTART");
    // The instance names are "type.instance" (two names of 64 and a dot), the class names those of
    // ORV_CLASSCOUPLE.
    Table& jobActions =
        add(u"ORV_JOBACTION",
            {Integer(u"JOBACTIONID"), Integer(u"JOBID"), Integer(u"JOBSTATUS"), Integer(u"ERRORCATEGORY"),
             DateTime(u"JOBACTIONSTART"), DateTime(u"JOBACTIONEND"), Text(u"COMPINSTSRCNAME", 129),
             Text(u"COMPINSTDSTNAME", 129), Text(u"CLASSSRCNAME", 128), Text(u"CLASSDSTNAME", 128),
             LongText(u"NAME"), Integer(u"ACTIONTYPE"), LongText(u"NOTE")},
            {u"JOBACTIONID"}, true);
    // Column 1 is JOBID, picked by position, so a column put before it would move the NOT NULL
    // elsewhere. It is needed because a foreign key lets a null pass: such a row would belong to
    // no job and would not go when jobs are purged.
    jobActions.columns[1].nullable = false;
    indexed(jobActions, u"JOBID");
    // The referenced table is added before the one that refers to it, here and for
    // ORV_TRANSACTION, so tables created in list order find their parent in place.
    jobActions.references.push_back(Reference{u"FK_ORV_JOBACTION_JOBID", {u"JOBID"}, u"ORV_JOB", {u"JOBID"}});
    Table& transactions = add(u"ORV_TRANSACTION",
                              {Integer(u"TRANSACTIONID"), Integer(u"JOBACTIONID"), Integer(u"JOBSTATUS"),
                               Integer(u"ERRORCATEGORY"), DateTime(u"TRANSDATE"), Integer(u"TRANSACTYPE"),
                               LongText(u"SOURCE"), LongText(u"TARGET"), LongText(u"NOTE")},
                              {u"TRANSACTIONID"}, true);
    // Column 1 is JOBACTIONID, which must not be null for the same reason as JOBID above.
    transactions.columns[1].nullable = false;
    indexed(transactions, u"JOBACTIONID");
    transactions.references.push_back(
        Reference{u"FK_ORV_TRANSACTION_JOBACTIONID", {u"JOBACTIONID"}, u"ORV_JOBACTION", {u"JOBACTIONID"}});

    // Which revision of this list the database holds.
    add(kRevisionTable, {Integer(u"REVISION")}, {u"REVISION"}, false);

    views_ = {View{u"orv_job_view", u"ORV_JOB", u"JOBSTART", u"JOBEND"},
              View{u"orv_jobaction_view", u"ORV_JOBACTION", u"JOBACTIONSTART", u"JOBACTIONEND"}};

    // The id comes from the sequence row in the call's own transaction; the row is made when missing.
    procedures_.push_back(Procedure{
        u"ADD_ORV_DEFERREDACTION",
        {{u"COMPINSTCOUPLEID", Type::Integer, 0},
         {u"CLASSCOUPLEID", Type::Integer, 0},
         {u"CONDITION", Type::Text, 890},
         {u"ACTIONSTATUS", Type::Integer, 0},
         {u"NOTE", Type::LongText, 0}},
        u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) SELECT 'ORV_DEFERREDACTION', 0 WHERE NOT EXISTS "
        u"(SELECT 1 FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_DEFERREDACTION');\n"
        u"UPDATE ORV_SEQUENCE SET CURVAL = CURVAL + 1 WHERE TABLENAME = 'ORV_DEFERREDACTION';\n"
        u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, CONDITION, "
        u"ACTIONSTATUS, NOTE) SELECT CURVAL, ?1, ?2, ?3, ?4, ?5 FROM ORV_SEQUENCE WHERE TABLENAME = "
        u"'ORV_DEFERREDACTION'",
        u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) VALUES ('ORV_DEFERREDACTION', 0) "
        u"ON CONFLICT (TABLENAME) DO NOTHING;\n"
        u"WITH NEXTID AS (UPDATE ORV_SEQUENCE SET CURVAL = CURVAL + 1 WHERE TABLENAME = 'ORV_DEFERREDACTION' "
        u"RETURNING CURVAL) INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, "
        u"CLASSCOUPLEID, "
        u"CONDITION, ACTIONSTATUS, NOTE) SELECT CURVAL, $1, $2, $3, $4, $5 FROM NEXTID"});
    // One change of a global property (TABLENAME null) named prmName, as the server's main process saw it
    // in its memory: 'A' and 'M' set the value, adding the row when there is none (so that a row
    // another process added is not doubled), 'D' deletes it, any other code changes nothing.
    procedures_.push_back(Procedure{
        u"UPDATE_ORV_USER_PARAM",
        {{u"prmCode", Type::Text, 1}, {u"prmName", Type::Text, 64}, {u"prmValue", Type::Text, 2000}},
        u"UPDATE ORV_PROPERTIES SET VALUE = ?3, MODIFICATIONDATE = datetime('now', 'localtime') "
        u"WHERE ?1 IN ('A', 'M') AND TABLENAME IS NULL AND upper(NAME) = upper(?2);\n"
        u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) SELECT 'ORV_PROPERTIES', 0 WHERE ?1 IN ('A', 'M') "
        u"AND NOT EXISTS (SELECT 1 FROM ORV_PROPERTIES WHERE TABLENAME IS NULL AND upper(NAME) = upper(?2)) "
        u"AND NOT EXISTS (SELECT 1 FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_PROPERTIES');\n"
        u"UPDATE ORV_SEQUENCE SET CURVAL = CURVAL + 1 WHERE TABLENAME = 'ORV_PROPERTIES' AND ?1 IN ('A', "
        u"'M') "
        u"AND NOT EXISTS (SELECT 1 FROM ORV_PROPERTIES WHERE TABLENAME IS NULL AND upper(NAME) = "
        u"upper(?2));\n"
        u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD, "
        u"MODIFICATIONDATE) SELECT CURVAL, NULL, 0, ?2, ?3, 0, datetime('now', 'localtime') FROM "
        u"ORV_SEQUENCE "
        u"WHERE TABLENAME = 'ORV_PROPERTIES' AND ?1 IN ('A', 'M') AND NOT EXISTS (SELECT 1 FROM "
        u"ORV_PROPERTIES "
        u"WHERE TABLENAME IS NULL AND upper(NAME) = upper(?2));\n"
        u"DELETE FROM ORV_PROPERTIES WHERE ?1 = 'D' AND TABLENAME IS NULL AND upper(NAME) = upper(?2)",
        u"UPDATE ORV_PROPERTIES SET VALUE = $3, MODIFICATIONDATE = LOCALTIMESTAMP(0) "
        u"WHERE $1 IN ('A', 'M') AND TABLENAME IS NULL AND upper(NAME) = upper($2);\n"
        u"INSERT INTO ORV_SEQUENCE (TABLENAME, CURVAL) SELECT 'ORV_PROPERTIES', 0 WHERE $1 IN ('A', 'M') "
        u"AND NOT EXISTS (SELECT 1 FROM ORV_PROPERTIES WHERE TABLENAME IS NULL AND upper(NAME) = upper($2)) "
        u"ON CONFLICT (TABLENAME) DO NOTHING;\n"
        u"WITH NEXTID AS (UPDATE ORV_SEQUENCE SET CURVAL = CURVAL + 1 WHERE TABLENAME = 'ORV_PROPERTIES' "
        u"AND $1 IN ('A', 'M') AND NOT EXISTS (SELECT 1 FROM ORV_PROPERTIES WHERE TABLENAME IS NULL "
        u"AND upper(NAME) = upper($2)) RETURNING CURVAL) INSERT INTO ORV_PROPERTIES (PROPERTIESID, "
        u"TABLENAME, "
        u"RECORDID, NAME, VALUE, PASSWORD, MODIFICATIONDATE) SELECT CURVAL, NULL, 0, $2, $3, 0, "
        u"LOCALTIMESTAMP(0) FROM NEXTID;\n"
        u"DELETE FROM ORV_PROPERTIES WHERE $1 = 'D' AND TABLENAME IS NULL AND upper(NAME) = upper($2)"});

    // One name for one profile or group, in upper case (a NULL name is no name): a row of either
    // table refuses a name that another row of either holds.
    static constexpr char16_t kNameTaken[] = u"a profile or profile group of this name exists";
    const struct NamedTable {
        const char16_t* table;
        const char16_t* id;
        const char16_t* other;
    } named[] = {{u"ORV_PROFILE", u"PROFILEID", u"ORV_PROFGROUP"}, {u"ORV_PROFGROUP", u"PROFGROUPID", u"ORV_PROFILE"}};
    // Runs once for each of the two tables, with the other as the place to look for a clash, so
    // that the check works in both directions.
    for (const NamedTable& t : named) {
        const std::u16string table = t.table, id = t.id, other = t.other;
        // A null NEW.NAME equals nothing, so the EXISTS is false and rows without a name pass.
        const std::u16string held = u"EXISTS (SELECT 1 FROM " + other + u" WHERE upper(NAME) = upper(NEW.NAME))";
        // RAISE(ABORT) undoes the statement that set the name and leaves the transaction open. The
        // extra condition in self is put inside the search of the trigger's own table only.
        const auto sqlite = [&](const std::u16string& name, const std::u16string& event, const std::u16string& self) {
            return u"CREATE TRIGGER " + name + u" BEFORE " + event + u" ON " + table +
                   u"\nWHEN EXISTS (SELECT 1 FROM " + table + u" WHERE upper(NAME) = upper(NEW.NAME)" + self +
                   u") OR " + held + u"\nBEGIN SELECT RAISE(ABORT, '" + kNameTaken + u"'); END";
        };
        // A SQLite trigger serves one event, hence two of them. On insert there is no OLD row to
        // leave out, so nothing is added to the search.
        triggers_.push_back(Trigger{u"TR_" + table + u"_NAME_INSERT", table,
                                    sqlite(u"TR_" + table + u"_NAME_INSERT", u"INSERT", u""), u"", u""});
        // The row being changed is left out by its id. Without that, changing "Nightly" to
        // "NIGHTLY" in one row would clash with the row itself.
        triggers_.push_back(Trigger{u"TR_" + table + u"_NAME_UPDATE", table,
                                    sqlite(u"TR_" + table + u"_NAME_UPDATE", u"UPDATE OF NAME",
                                           u" AND " + id + u" <> OLD." + id),
                                    u"", u""});
        // PostgreSQL serves both events with one trigger and tells them apart by TG_OP, leaving
        // out the row's own id only on update. The error carries the code of a broken unique
        // index, so a caller can treat both alike. RETURN NEW lets the row through unchanged.
        triggers_.push_back(Trigger{
            u"TR_" + table + u"_NAME", table, u"", u"INSERT OR UPDATE OF NAME",
            u"\nBEGIN\n  IF " + held + u"\n     OR EXISTS (SELECT 1 FROM " + table +
                u" WHERE upper(NAME) = upper(NEW.NAME) AND (TG_OP = 'INSERT' OR " + id + u" <> OLD." + id +
                u")) THEN\n    RAISE EXCEPTION '" + kNameTaken + u"' USING ERRCODE = 'unique_violation';\n  END IF;\n"
                u"  RETURN NEW;\nEND\n"});
    }

    // Each value the server's default for an absent parameter; booleans are "0" and "1", which the
    // server's text rule and the manager's integer rule read alike.
    static constexpr ParameterRow kParameters[] = {
        {1, u"SERVERNAME_REMOTE", 0, u"",
         u"Machine on which the manager creates the server; empty for this one"},
        {3, u"VERSION", 0, u"2.3.0", u"Repository version"},
        {4, u"DEFAULT_SCRIPT_LANGUAGE", 1, u"0", u"Id of the default script language"},
        {5, u"SCHEMA_VERSION", 1, u"0", u"Configuration change counter"},
        {6, u"SCHEMA_METAVERSION", 1, u"0", u"Meta-information change counter"},
        {7, u"COM_STACK", 3, u"0", u"Stack dumps in the texts of object errors"},
        {8, u"REPLAY_MAX_NUMBER", 1, u"2", u"Replays of a failed action"},
        {9, u"REPLAY_DELAY", 1, u"10", u"Seconds before a replay"},
        {10, u"REPLAY_ENABLE_SKIP_FIRST_N", 3, u"0", u"A replay skips the objects already transferred"},
        {11, u"ENABLE_NETCHANGE_CRC", 3, u"0", u"Net change through checksum files"},
        {12, u"SERVER_LANGUAGE", 0, u"ENU", u"Language handed to each adapter"},
        {13, u"FORCE_STOP_SERVER_DELAY", 1, u"-1", u"Time-out handed to a slave that is stopped"},
        // Made by orv-repository create or keys; the secret key lies in a file of the server's user.
        {14, u"SECRET_PUBLIC_KEY", 0, u"", u"Public key that secure values are sealed with"},
    };
    // Each parameter gives two rows, its description and its value, tied by the number. The number
    // also serves as the id in both tables, so numbers in the list must not repeat; gaps, as at 2,
    // do no harm.
    for (const ParameterRow& p : kParameters) {
        seedRows_.push_back(SeedRow{u"ORV_SYSPARAMTYPE",
                                    {{u"SYSPARAMTYPEID", Value(p.number)},
                                     {u"TYPENUMBER", Value(p.number)},
                                     {u"TYPENAME", Value(p.name)},
                                     {u"TYPEDESCRIPTION", Value(p.description)},
                                     {u"TYPELANGUAGE", Value(kLanguage)}}});
        // PARAMVALUE and DEFAULTVALUE start out equal. The minimum and maximum are not set.
        seedRows_.push_back(SeedRow{u"ORV_SYSPARAM",
                                    {{u"SYSPARAMID", Value(p.number)},
                                     {u"PARAMGROUP", Value(1)},
                                     {u"PARAMTYPE", Value(p.type)},
                                     {u"PARAMNUMBER", Value(p.number)},
                                     {u"PARAMVALUE", Value(p.value)},
                                     {u"DEFAULTVALUE", Value(p.value)}}});
    }
    // Its id 0 is what parameter 4, DEFAULT_SCRIPT_LANGUAGE, holds as its default; the two have to
    // change together.
    seedRows_.push_back(SeedRow{u"ORV_SCRIPTLANGUAGE",
                                {{u"SCRIPTLANGUAGEID", Value(0)},
                                 {u"NAME", Value(u"VB Script")},
                                 {u"DRAWINGTYPE", Value(0)},
                                 {u"VALUE", Value(u"VBScript")},
                                 {u"ZORDER", Value(0)},
                                 {u"DEFAULTLANGUAGE", Value(1)}}});

    // A sequence row for every key the programs allocate, at the highest id seeded under it.
    for (const Table& t : tables_) {
        // Tables without allocated ids need no counter. ORV_SEQUENCE is one of them, so the rows
        // added here are never counted themselves.
        if (t.sequence.empty()) {
            continue;
        }
        // A table without seeds starts at 0, so its first allocated id is 1. M_SYSPARAM starts at
        // 14, the highest parameter number, so the next id is 15. Seeds added after this loop
        // would be missed, and an allocated id could then meet a seeded one.
        int64_t highest = 0;
        for (const SeedRow& row : seedRows_) {
            if (row.table == t.name) {
                // Takes the first cell as the id, so seed rows of a table with allocated ids must
                // list their id column first.
                highest = std::max(highest, row.values[0].value.AsInt());
            }
        }
        seedRows_.push_back(
            SeedRow{u"ORV_SEQUENCE", {{u"TABLENAME", Value(t.sequence)}, {u"CURVAL", Value(highest)}}});
    }
}
