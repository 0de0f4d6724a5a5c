// Schema discovery: the tables and views of a database, their columns with types, their unique
// indexes and their foreign keys, read through the schema rowsets of the data-access layer into plain
// descriptions from which a connection makes its classes.
//
//   OleDBSchema schema = OleDBDiscoverSchema(connection, scope);   // throws orvado::DbError
//
// - Tables: rows of type "TABLE" and "VIEW", in rowset order; other types (system tables) are left
//   out. A name met again adds nothing.
// - Columns: in rowset order per table; rows of unknown tables are skipped. Rows of one table that come
//   in more than one run join its first description; a column name met again (without regard to
//   case) keeps the first one. Length: CHARACTER_MAXIMUM_LENGTH, else NUMERIC_PRECISION.
// - Keys: each unique index, its column positions in index column order; an index naming a column the
//   table lacks adds no key.
// - Foreign keys (unless the scope says not to load them): rows sorted by FK_NAME, FK_TABLE_CATALOG,
//   FK_TABLE_SCHEMA, FK_TABLE_NAME; ORDINAL 1 starts one. It refers to the first key of the referenced
//   table whose positions equal its referenced columns in order, and is left out without one. Named
//   FK_NAME, or, with a single column or without FK_NAME, its columns' names joined by "_".
// - A plug-in's naming (OleDBNaming) may make one class of several tables: each table row then names
//   its class, whether it makes it and whether its columns are the class's. A class made by a
//   companion table gives way to its own table, met later; a companion that finds its class made adds
//   nothing but its note. The class notes the companions' letters in the order they came.
// - Restrictions per provider kind: Oracle the schema owner in the schema slots; SQLServer the owner
//   in the catalogue slots (tables unrestricted); Informix views only and the owner in the catalogue
//   slots (columns unrestricted); Other none, except where the layer recognises the DBMS: on
//   PostgreSQL the owner (its default schema) in the schema slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Ado.h"
#include "OleDBConnectString.h"
#include "data/ORVData.h"

namespace orvoledb {

struct OleDBColumn {
    std::u16string name;
    int32_t dbType = 0;  // DBTYPE as DATA_TYPE reports it
    ORV::DataType dataType = ORV::Undefined;
    int64_t length = 0;
    int32_t scale = 0;
    bool nullable = true;
};

struct OleDBKey {
    std::u16string name;
    std::vector<int32_t> positions;  // columns of the table, from 0
};

struct OleDBForeignKey {
    std::u16string name;
    size_t referencedTable = 0;  // index into OleDBSchema::tables
    size_t referencedKey = 0;    // index into that table's keys
    std::vector<int32_t> positions;
};

struct OleDBTable {
    std::u16string name;
    bool isView = false;
    // The letters of the companion tables the catalogue showed for it (OleDBNaming), in their order.
    std::u16string companions;
    std::vector<OleDBColumn> columns;
    std::vector<OleDBKey> keys;
    std::vector<OleDBForeignKey> foreignKeys;

    // The column's position, or -1 (without regard to case).
    int32_t ColumnOrder(const std::u16string& column) const;
};

struct OleDBSchema {
    std::vector<OleDBTable> tables;

    // The table's index, or -1: the table of exactly that name, else one whose name differs in case.
    int32_t TableIndex(const std::u16string& name) const;
    int32_t ExactTableIndex(const std::u16string& name) const;
};

// How a plug-in makes classes of the catalogue's tables when one class stands on several of them.
class OleDBNaming {
public:
    struct Part {
        std::u16string className;
        // The companion's letter, 0 for the class's own table.
        char16_t companion = 0;
        // Whether the table makes its class (a companion only while no class of its name is made).
        bool makesClass = true;
        // Whether the table's columns are the class's.
        bool givesColumns = true;
    };
    virtual ~OleDBNaming() = default;
    virtual Part Of(std::u16string_view table) const = 0;
};

struct OleDBSchemaScope {
    OleDBProviderKind kind = OleDBProviderKind::Other;
    std::u16string owner;
    orvado::DialectKind dialect = orvado::DialectKind::Other;
    bool loadForeignKeys = true;
    // Unique indexes as keys (and foreign keys, with loadForeignKeys).
    bool loadKeys = true;
    // Null: each table is the class of its name.
    const OleDBNaming* naming = nullptr;
};

// The schema owner of a connection: the plan's, except for Other on a DBMS the layer recognises
// (PostgreSQL: its default schema; SQLite: none).
OleDBSchemaScope OleDBScopeOf(const OleDBConnectPlan& plan, const orvado::Connection& connection);

OleDBSchema OleDBDiscoverSchema(orvado::Connection& connection, const OleDBSchemaScope& scope);

// DATA_TYPE to the data model's type; DECIMAL and NUMERIC are Float with a scale above 0.
ORV::DataType OleDBDataTypeOf(int32_t dbType, int32_t scale);

// "DBTYPE_I4", ..., "Unknown <code>" for a code outside the OLE DB names.
std::u16string OleDBTypeName(int32_t dbType);

// A field of the current row of a schema rowset: a NULL reads as the empty text, or as 0.
std::u16string OleDBTextAt(const orvado::Recordset& rs, std::u16string_view name);
int64_t OleDBIntAt(const orvado::Recordset& rs, std::u16string_view name);

}  // namespace orvoledb
