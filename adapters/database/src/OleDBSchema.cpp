/*
 * Reads the tables, columns, unique keys and foreign keys of a database into an OleDBSchema
 * through the connection's schema rowsets. Discovery runs in a fixed order, because later steps
 * refer to earlier results by index: columns need the tables, keys need the column positions, and
 * foreign keys need the keys of the table they point to. A scope taken from the connection plan
 * decides which rows are asked for and whether the key steps run. With a naming in the scope,
 * several database tables can be gathered under one class name.
 */
#include "OleDBSchema.h"

#include <optional>

#include "util/ORVNoCase.h"

namespace orvoledb {

using orvado::Recordset;
using orvado::Restrictions;
using orvado::SchemaKind;
using orvado::Value;
using orvado::ValueKind;

// Null and empty values both become an empty string, and kinds other than text are converted, so
// callers need not check the kind a provider chose.
std::u16string OleDBTextAt(const Recordset& rs, std::u16string_view name) {
    const Value& v = rs[name].GetValue();
    return v.Kind() == ValueKind::Text ? v.AsText() : (v.IsNull() || v.IsEmpty() ? std::u16string() : v.ToText());
}

// Null, text and other kinds give 0, so a caller cannot tell a missing number from a zero. A
// double loses its fraction: 2.9 becomes 2.
int64_t OleDBIntAt(const Recordset& rs, std::u16string_view name) {
    const Value& v = rs[name].GetValue();
    switch (v.Kind()) {
    case ValueKind::Int:
        return v.AsInt();
    case ValueKind::Bool:
        return v.AsBool() ? 1 : 0;
    case ValueKind::Double:
        return static_cast<int64_t>(v.AsDouble());
    default:
        return 0;
    }
}

namespace {

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    return ORVNoCaseCompare(a.c_str(), b.c_str()) == 0;
}

bool BoolAt(const Recordset& rs, std::u16string_view name) {
    return OleDBIntAt(rs, name) != 0;
}

// Slots of one schema kind, with the owner in the given ones.
Restrictions Slots(size_t count, std::initializer_list<size_t> ownerSlots, const std::u16string& owner) {
    Restrictions r(count);
    for (size_t slot : ownerSlots) {
        r[slot] = owner;
    }
    return r;
}

// One set of restrictions per schema rowset, in the order in which discovery reads them; an empty
// set leaves the rowset unfiltered.
struct StepRestrictions {
    Restrictions tables, columns, indexes, foreignKeys;
};

StepRestrictions RestrictionsOf(const OleDBSchemaScope& scope) {
    const std::u16string& owner = scope.owner;
    switch (scope.kind) {
    case OleDBProviderKind::Oracle:
        // The foreign key rowset describes two tables, so the owner goes in twice: slot 1 is the
        // schema of the referenced table and slot 4 that of the referencing one.
        return {Slots(4, {1}, owner), Slots(4, {1}, owner), Slots(5, {1}, owner), Slots(6, {1, 4}, owner)};
    case OleDBProviderKind::SqlServer:
        // Here the owner fills the catalogue slots, 0 and 3, instead of the schema slots, and the
        // table rowset is read without a filter.
        return {{}, Slots(4, {0}, owner), Slots(5, {0}, owner), Slots(6, {0, 3}, owner)};
    case OleDBProviderKind::Informix:
        return {Slots(4, {3}, u"VIEW"), Slots(4, {}, owner), Slots(5, {0}, owner), Slots(6, {0, 3}, owner)};
    default:
        break;
    }
    // The layer lists the default schema when the schema slots are open; naming it keeps the rowsets
    // of a PostgreSQL database to the schema the connection works in.
    if (scope.dialect == orvado::DialectKind::PostgreSQL && !owner.empty()) {
        return {Slots(4, {1}, owner), Slots(4, {1}, owner), Slots(5, {1}, owner), Slots(6, {1, 4}, owner)};
    }
    return {};
}

// Expects a schema without tables, because byCompanion is indexed in step with schema.tables and
// starts empty.
void ReadTables(orvado::Connection& connection, const Restrictions& restrictions, const OleDBNaming* naming,
                OleDBSchema& schema) {
    // Per table of the schema: made by a companion, so that its own table may take its place.
    std::vector<bool> byCompanion;
    struct Note {
        std::u16string className;
        char16_t companion;
    };
    // Companions are noted first and entered after the loop, since a companion may be listed
    // before the table of its class.
    std::vector<Note> notes;
    for (Recordset rs = connection.OpenSchema(SchemaKind::Tables, restrictions); !rs.Eof(); rs.MoveNext()) {
        const std::u16string name = OleDBTextAt(rs, u"TABLE_NAME");
        const std::u16string type = OleDBTextAt(rs, u"TABLE_TYPE");
        // Other table types, such as system tables, are left out.
        if (type != u"TABLE" && type != u"VIEW") {
            continue;
        }
        OleDBNaming::Part part = naming ? naming->Of(name) : OleDBNaming::Part{name};
        if (part.companion != 0) {
            // Copies the class name, because the push below moves it out of part.
            notes.push_back(Note{part.className, part.companion});
            if (part.makesClass && schema.TableIndex(part.className) < 0) {
                schema.tables.push_back(OleDBTable{std::move(part.className), type == u"VIEW", {}, {}, {}, {}});
                byCompanion.push_back(true);
            }
            continue;
        }
        if (naming) {
            // The class's own table came after a companion. It takes over the entry in place, so
            // the index stays the same, and clearing the mark lets this happen once per entry.
            if (const int32_t made = schema.TableIndex(part.className); made >= 0 && byCompanion[made]) {
                schema.tables[made].name = std::move(part.className);
                schema.tables[made].isView = type == u"VIEW";
                byCompanion[made] = false;
                continue;
            }
        }
        // The same name in a further schema: the first stays. Names that differ in case only are
        // tables of their own (PostgreSQL's "Orders" beside orders).
        if (!part.makesClass || schema.ExactTableIndex(part.className) >= 0) {
            continue;
        }
        schema.tables.push_back(OleDBTable{std::move(part.className), type == u"VIEW", {}, {}, {}, {}});
        // Must follow the push into schema.tables, or the marks would belong to the wrong tables.
        byCompanion.push_back(false);
    }
    for (const Note& note : notes) {
        // A companion whose class was never entered is dropped here.
        if (const int32_t table = schema.TableIndex(note.className); table >= 0) {
            schema.tables[static_cast<size_t>(table)].companions += note.companion;
        }
    }
}

// Appends columns in rowset order; their positions in this list are what ReadKeys and
// ReadForeignKeys store.
void ReadColumns(orvado::Connection& connection, const Restrictions& restrictions, const OleDBNaming* naming,
                 OleDBSchema& schema) {
    std::u16string previous;
    int32_t table = -1;
    bool first = true;
    for (Recordset rs = connection.OpenSchema(SchemaKind::Columns, restrictions); !rs.Eof(); rs.MoveNext()) {
        const std::u16string tableName = OleDBTextAt(rs, u"TABLE_NAME");
        // Rows of one table normally follow each other, so the name is resolved when it changes
        // and not per row. A table that turns up again later is simply resolved again.
        if (first || tableName != previous) {
            if (naming) {
                const OleDBNaming::Part part = naming->Of(tableName);
                // With -1 the rows of this table are skipped until the name changes.
                table = part.givesColumns ? schema.TableIndex(part.className) : -1;
            } else {
                table = schema.TableIndex(tableName);
            }
            previous = tableName;
            first = false;
        }
        if (table < 0) {
            continue;
        }
        OleDBTable& t = schema.tables[static_cast<size_t>(table)];
        OleDBColumn column;
        column.name = OleDBTextAt(rs, u"COLUMN_NAME");
        if (t.ColumnOrder(column.name) >= 0) {
            // The same table name in a further run (another schema), or a column of the class's own
            // table that a companion shows again: the first stays.
            continue;
        }
        column.dbType = static_cast<int32_t>(OleDBIntAt(rs, u"DATA_TYPE"));
        column.scale = static_cast<int32_t>(OleDBIntAt(rs, u"NUMERIC_SCALE"));
        column.dataType = OleDBDataTypeOf(column.dbType, column.scale);
        const int64_t characters = OleDBIntAt(rs, u"CHARACTER_MAXIMUM_LENGTH");
        // Character columns give their maximum length, others their precision: a text column of 50
        // characters gets 50, and a numeric(10,2), which has no character length, gets 10.
        column.length = characters != 0 ? characters : OleDBIntAt(rs, u"NUMERIC_PRECISION");
        column.nullable = BoolAt(rs, u"IS_NULLABLE");
        t.columns.push_back(std::move(column));
    }
}

// Collects the rows of each unique index into a pending key and stores it when the table or index
// name changes. The rows of one index must therefore arrive together.
void ReadKeys(orvado::Connection& connection, const Restrictions& restrictions, OleDBSchema& schema) {
    int32_t table = -1;
    OleDBKey pending;
    bool complete = true;  // every column of the pending key was found
    const auto flush = [&] {
        // A key with an unknown column is dropped whole, because a shortened key would promise
        // uniqueness that the index does not give.
        if (table >= 0 && !pending.positions.empty() && complete) {
            schema.tables[static_cast<size_t>(table)].keys.push_back(pending);
        }
        pending = OleDBKey{};
        complete = true;
    };
    for (Recordset rs = connection.OpenSchema(SchemaKind::Indexes, restrictions); !rs.Eof(); rs.MoveNext()) {
        if (!BoolAt(rs, u"UNIQUE")) {
            continue;
        }
        const int32_t rowTable = schema.TableIndex(OleDBTextAt(rs, u"TABLE_NAME"));
        if (rowTable < 0) {
            continue;
        }
        const std::u16string index = OleDBTextAt(rs, u"INDEX_NAME");
        if (rowTable != table || index != pending.name) {
            // Must come before the two assignments below: flush files the pending key under the
            // old table and then clears its name.
            flush();
            table = rowTable;
            pending.name = index;
        }
        const int32_t order = schema.tables[static_cast<size_t>(table)].ColumnOrder(OleDBTextAt(rs, u"COLUMN_NAME"));
        if (order < 0) {
            complete = false;
        }
        // An unknown column puts -1 in the list, but complete is false by then, so such a list
        // never reaches the schema.
        pending.positions.push_back(order);
    }
    // The last key has no following row to trigger its storing.
    flush();
}

// Builds one foreign key from consecutive rows and stores it only if the referenced columns match
// a key that ReadKeys found, so ReadKeys must have run.
void ReadForeignKeys(orvado::Connection& connection, const Restrictions& restrictions,
                     OleDBSchema& schema) {
    struct Pending {
        std::u16string name;
        int32_t from = -1, to = -1;
        std::vector<int32_t> fkPositions, pkPositions;
        std::u16string joinedColumns;
    } pending;
    const auto flush = [&] {
        if (pending.from >= 0 && pending.to >= 0 && !pending.fkPositions.empty()) {
            const OleDBTable& referenced = schema.tables[static_cast<size_t>(pending.to)];
            for (size_t k = 0; k < referenced.keys.size(); ++k) {
                // Order counts: referenced positions {1, 0} do not match a key stored as {0, 1}.
                if (referenced.keys[k].positions == pending.pkPositions) {
                    // A key of one column goes by its column name even if the constraint has a
                    // name; the constraint name is used from two columns on.
                    const bool named = pending.fkPositions.size() >= 2 && !pending.name.empty();
                    schema.tables[static_cast<size_t>(pending.from)].foreignKeys.push_back(OleDBForeignKey{
                        named ? pending.name : pending.joinedColumns, static_cast<size_t>(pending.to), k,
                        pending.fkPositions});
                    break;
                }
            }
        }
        pending = Pending{};
    };
    Recordset rs = connection.OpenSchema(SchemaKind::ForeignKeys, restrictions);
    // Brings the rows of one constraint together, also where tables or schemas share a constraint
    // name.
    rs.SetSort(u"FK_NAME, FK_TABLE_CATALOG, FK_TABLE_SCHEMA, FK_TABLE_NAME");
    for (; !rs.Eof(); rs.MoveNext()) {
        // Ordinal 1 opens a new constraint, so the one collected so far is finished.
        if (OleDBIntAt(rs, u"ORDINAL") == 1) {
            flush();
        }
        const int32_t from = schema.TableIndex(OleDBTextAt(rs, u"FK_TABLE_NAME"));
        const int32_t to = schema.TableIndex(OleDBTextAt(rs, u"PK_TABLE_NAME"));
        if (from < 0 || to < 0) {
            continue;
        }
        const std::u16string fkColumn = OleDBTextAt(rs, u"FK_COLUMN_NAME");
        const int32_t fkOrder = schema.tables[static_cast<size_t>(from)].ColumnOrder(fkColumn);
        const int32_t pkOrder = schema.tables[static_cast<size_t>(to)].ColumnOrder(OleDBTextAt(rs, u"PK_COLUMN_NAME"));
        if (fkOrder < 0 || pkOrder < 0) {
            continue;
        }
        pending.name = OleDBTextAt(rs, u"FK_NAME");
        pending.from = from;
        pending.to = to;
        pending.fkPositions.push_back(fkOrder);
        pending.pkPositions.push_back(pkOrder);
        // Columns ORDER_ID and LINE_NO give ORDER_ID_LINE_NO, the name used when a constraint of
        // several columns has none.
        pending.joinedColumns += (pending.joinedColumns.empty() ? u"" : u"_") + fkColumn;
    }
    flush();
}

}  // namespace

// Gives the zero-based position, ignoring case, or -1 when the table has no such column.
int32_t OleDBTable::ColumnOrder(const std::u16string& column) const {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (SameNoCase(columns[i].name, column)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t OleDBSchema::ExactTableIndex(const std::u16string& name) const {
    for (size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].name == name) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// An exact match wins, so that Orders and orders each find their own table; otherwise the first
// table that differs only in case is taken.
int32_t OleDBSchema::TableIndex(const std::u16string& name) const {
    if (const int32_t exact = ExactTableIndex(name); exact >= 0) {
        return exact;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        if (SameNoCase(tables[i].name, name)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

OleDBSchemaScope OleDBScopeOf(const OleDBConnectPlan& plan, const orvado::Connection& connection) {
    OleDBSchemaScope scope{plan.kind, plan.schemaOwner, connection.GetDialect().Kind(), plan.loadForeignKeys};
    // For the named providers the owner comes from the plan unchanged. Behind Other the dialect
    // decides: PostgreSQL gets the connection's default schema, and SQLite gets no owner.
    if (plan.kind == OleDBProviderKind::Other) {
        if (scope.dialect == orvado::DialectKind::PostgreSQL) {
            scope.owner = connection.DefaultSchema();
        } else if (scope.dialect == orvado::DialectKind::SQLite) {
            scope.owner.clear();
        }
    }
    return scope;
}

OleDBSchema OleDBDiscoverSchema(orvado::Connection& connection, const OleDBSchemaScope& scope) {
    const StepRestrictions restrictions = RestrictionsOf(scope);
    OleDBSchema schema;
    ReadTables(connection, restrictions.tables, scope.naming, schema);
    ReadColumns(connection, restrictions.columns, scope.naming, schema);
    // Without keys the foreign keys are skipped as well, whatever loadForeignKeys says, since they
    // refer to keys by index.
    if (!scope.loadKeys) {
        return schema;
    }
    ReadKeys(connection, restrictions.indexes, schema);
    if (scope.loadForeignKeys) {
        ReadForeignKeys(connection, restrictions.foreignKeys, schema);
    }
    return schema;
}

// The codes are the DBTYPE values named in OleDBTypeName. For the decimal codes 14 and 131 the
// scale decides: 131 with scale 2 is a Float, with scale 0 an Integer. A code not listed, such as
// 15, is Undefined.
ORV::DataType OleDBDataTypeOf(int32_t dbType, int32_t scale) {
    switch (dbType) {
    case 0: case 1:
        return ORV::Null;
    case 2: case 3: case 16: case 17: case 18: case 19: case 20: case 21: case 136:
        return ORV::Integer;
    case 4: case 5: case 6: case 139:
        return ORV::Float;
    case 14: case 131:
        return scale > 0 ? ORV::Float : ORV::Integer;
    case 7: case 64: case 133: case 134: case 135:
        return ORV::DateTime;
    case 8: case 128: case 129: case 130:
        return ORV::String;
    case 11:
        return ORV::Boolean;
    case 9: case 10: case 12: case 13: case 72: case 132: case 138: case 4096: case 8192: case 16384: case 32768:
        return ORV::Other;
    default:
        return ORV::Undefined;
    }
}

std::u16string OleDBTypeName(int32_t dbType) {
    static constexpr struct {
        int32_t code;
        const char16_t* name;
    } names[] = {{0, u"DBTYPE_EMPTY"},      {1, u"DBTYPE_NULL"},        {2, u"DBTYPE_I2"},
                 {3, u"DBTYPE_I4"},         {4, u"DBTYPE_R4"},          {5, u"DBTYPE_R8"},
                 {6, u"DBTYPE_CY"},         {7, u"DBTYPE_DATE"},        {8, u"DBTYPE_BSTR"},
                 {9, u"DBTYPE_IDISPATCH"},  {10, u"DBTYPE_ERROR"},      {11, u"DBTYPE_BOOL"},
                 {12, u"DBTYPE_VARIANT"},   {13, u"DBTYPE_IUNKNOWN"},   {14, u"DBTYPE_DECIMAL"},
                 {16, u"DBTYPE_I1"},        {17, u"DBTYPE_UI1"},        {18, u"DBTYPE_UI2"},
                 {19, u"DBTYPE_UI4"},       {20, u"DBTYPE_I8"},         {21, u"DBTYPE_UI8"},
                 {64, u"DBTYPE_FILETIME"},  {72, u"DBTYPE_GUID"},       {128, u"DBTYPE_BYTES"},
                 {129, u"DBTYPE_STR"},      {130, u"DBTYPE_WSTR"},      {131, u"DBTYPE_NUMERIC"},
                 {132, u"DBTYPE_UDT"},      {133, u"DBTYPE_DBDATE"},    {134, u"DBTYPE_DBTIME"},
                 {135, u"DBTYPE_DBTIMESTAMP"}, {136, u"DBTYPE_HCHAPTER"}, {138, u"DBTYPE_PROPVARIANT"},
                 {139, u"DBTYPE_VARNUMERIC"}, {4096, u"DBTYPE_VECTOR"}, {8192, u"DBTYPE_ARRAY"},
                 {16384, u"DBTYPE_BYREF"},  {32768, u"DBTYPE_RESERVED"}};
    for (const auto& n : names) {
        if (n.code == dbType) {
            return n.name;
        }
    }
    // A code without a name keeps its number in the text: 15 gives Unknown 15.
    std::u16string text = u"Unknown ";
    for (char c : std::to_string(dbType)) {
        text += static_cast<char16_t>(c);
    }
    return text;
}

}  // namespace orvoledb
