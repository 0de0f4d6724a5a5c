// ORVRepositorySchema: the repository database described once. Every table with its columns in
// their stored order, its key, unique keys, indexes and references; the two views and the two
// procedures; the rows a new repository must hold. ORVRepositoryBuilder makes each database kind's
// statements from this list and compares a database with it; nothing else names a repository object.
//
//   const ORVRepositorySchema& schema = ORVRepositorySchema::Get();
//   const ORVRepositorySchema::Table* job = schema.FindTable(u"orv_job");   // without regard to case
//   for (const ORVRepositorySchema::Column& c : job->columns) ...
//
// - Names are upper case and unquoted in every statement (PostgreSQL keeps them in lower case); the
//   views' names are lower case. Readers match names without regard to case.
// - Types are abstract: a flag and a small integer are SMALLINT on both databases, never a Boolean
//   type, so that a flag reads as an Integer; a date-time is TIMESTAMP (whole seconds on PostgreSQL).
// - A table's key is named PK_<TABLE>; its unique keys UQ_<TABLE>_<n>, its other indexes
//   IX_<TABLE>_<COLUMN>. A table without key columns may hold repeated rows.
// - Profiles and profile groups share one space of names, compared in upper case as the server finds
//   them: triggers on both tables refuse a name that another row of either holds (rows stored before
//   the rule stay; check names them).
// - Seed rows are found by their seed key (a type row by number and language, a parameter by its
//   number, a sequence by its name): a row whose key is present counts as present, whatever it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AdoValue.h"

class ORVRepositorySchema {
public:
    // The revision of the schema that this list describes, kept in ORV_SCHEMAREVISION.
    // 2: the triggers that keep profile and group names apart, SECRET_PUBLIC_KEY.
    static constexpr int32_t kRevision = 2;
    static constexpr char16_t kRevisionTable[] = u"ORV_SCHEMAREVISION";
    // The system parameter SECRET_PUBLIC_KEY and the configuration change counter SCHEMA_VERSION.
    static constexpr int32_t kSecretPublicKeyParameter = 14;
    static constexpr int32_t kSchemaVersionParameter = 5;

    enum class Type { Integer, Flag, SmallInteger, Text, LongText, DateTime };

    struct Column {
        std::u16string name;
        Type type = Type::Integer;
        int32_t width = 0;  // characters of a Text column
        bool nullable = true;
    };

    // An index over columns or expressions (plain SQL over the table's columns, the same on both
    // databases), optionally partial.
    struct Index {
        std::u16string name;
        std::vector<std::u16string> parts;
        bool unique = false;
        std::u16string where;
    };

    // A reference to another table's key: deleting the referenced row deletes the referring rows, and
    // the reference is checked at commit.
    struct Reference {
        std::u16string name;
        std::vector<std::u16string> columns;
        std::u16string table;
        std::vector<std::u16string> referenced;
    };

    struct Table {
        std::u16string name;
        std::vector<Column> columns;
        std::vector<std::u16string> key;  // empty: no key
        std::vector<Index> indexes;       // unique keys first
        std::vector<Reference> references;
        std::u16string sequence;  // the ORV_SEQUENCE row that hands out the ids of its key, or empty
        std::vector<std::u16string> seedKey;  // the columns that find a seed row of the table

        std::u16string KeyName() const { return u"PK_" + name; }
        const Column* FindColumn(std::u16string_view column) const;
    };

    // One row per row of `table` with all its columns and ELAPSEDTIME, the whole seconds from `start`
    // to `end`, null while `end` is null.
    struct View {
        std::u16string name;
        std::u16string table;
        std::u16string start;
        std::u16string end;
    };

    struct Parameter {
        std::u16string name;
        Type type = Type::Integer;
        int32_t width = 0;
    };

    // A procedure with its body per database: on PostgreSQL the body of a SQL function returning void
    // whose parameters are $1, $2, ...; on SQLite the statements of a procedure kept by the data-access
    // layer, whose parameters are ?1, ?2, ...
    struct Procedure {
        std::u16string name;
        std::vector<Parameter> parameters;
        std::u16string sqliteBody;
        std::u16string postgresBody;
    };

    // A trigger that refuses a write. On SQLite the whole CREATE TRIGGER statement; on PostgreSQL
    // the body of its plpgsql function of the same name, run BEFORE `postgresEvents` FOR EACH ROW.
    // A trigger that one database does without has an empty text there.
    struct Trigger {
        std::u16string name;
        std::u16string table;
        std::u16string sqlite;
        std::u16string postgresEvents;
        std::u16string postgresBody;
    };

    struct Cell {
        std::u16string column;
        orvado::Value value;
    };
    struct SeedRow {
        std::u16string table;
        std::vector<Cell> values;  // in the table's column order; absent columns stay null
        const orvado::Value* Find(std::u16string_view column) const;
        orvado::Value* Find(std::u16string_view column) {
            return const_cast<orvado::Value*>(static_cast<const SeedRow*>(this)->Find(column));
        }
    };

    static const ORVRepositorySchema& Get();

    const std::vector<Table>& Tables() const { return tables_; }
    const std::vector<View>& Views() const { return views_; }
    const std::vector<Procedure>& Procedures() const { return procedures_; }
    const std::vector<Trigger>& Triggers() const { return triggers_; }
    const std::vector<SeedRow>& SeedRows() const { return seedRows_; }
    const Table* FindTable(std::u16string_view name) const;

private:
    ORVRepositorySchema();
    std::vector<Table> tables_;
    std::vector<View> views_;
    std::vector<Procedure> procedures_;
    std::vector<Trigger> triggers_;
    std::vector<SeedRow> seedRows_;
};

// Whether two names are equal without regard to ASCII case (the repository's names are ASCII).
bool ORVRepositorySameName(std::u16string_view a, std::u16string_view b);
// "a, b, c", as column lists are written.
std::u16string ORVRepositoryJoined(const std::vector<std::u16string>& parts);
// A number's decimal digits.
std::u16string ORVRepositoryNumber(int64_t n);
