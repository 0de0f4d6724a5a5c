// What a database holds of the repository's kind of objects, read from its own catalogue on the
// builder's session (so that it sees the session's uncommitted changes): tables and views with their
// columns, indexes, procedures, triggers. Names are kept as the database gives them and found without regard
// to case.
#pragma once

#include <string>
#include <vector>

#include "AdoConnection.h"

struct ORVRepositoryCatalogue {
    struct Column {
        std::u16string name;
        std::u16string type;  // as declared on SQLite; on PostgreSQL the type in the form we declare it
    };
    struct Relation {
        std::u16string name;
        bool view = false;
        std::vector<Column> columns;
    };
    struct Index {
        std::u16string name;
        std::u16string table;
        bool unique = false;
        std::vector<std::u16string> columns;  // "" for an expression
    };
    struct Parameter {
        std::u16string name;
        std::u16string type;
    };
    struct Procedure {
        std::u16string name;
        std::vector<Parameter> parameters;
        std::u16string body;
    };

    struct Trigger {
        std::u16string name;
        std::u16string table;
        std::u16string text;  // SQLite: the CREATE TRIGGER statement; PostgreSQL: its function's body
    };

    std::vector<Relation> relations;
    std::vector<Index> indexes;  // on SQLite in the order its catalogue lists them per table
    std::vector<Procedure> procedures;
    std::vector<Trigger> triggers;

    static ORVRepositoryCatalogue Read(orvado::Connection& connection);

    const Relation* FindRelation(std::u16string_view name) const;
    const Index* FindIndex(std::u16string_view name) const;
    const Procedure* FindProcedure(std::u16string_view name) const;
    const Trigger* FindTrigger(std::u16string_view name) const;
    // The first unique index listed for a table (SQLite), or null.
    const Index* FirstUniqueIndex(std::u16string_view table) const;
};
