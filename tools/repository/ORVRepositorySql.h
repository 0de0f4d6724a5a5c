// The statements of one database kind, made from ORVRepositorySchema: what Create runs and Script
// prints, and the single changes an upgrade makes.
#pragma once

#include <string>
#include <vector>

#include "AdoConnection.h"
#include "ORVRepositorySchema.h"

// One statement, its values bound to its "?" marks in order. A procedure kept by the data-access layer
// (SQLite) is defined through the layer, not by SQL of ours.
struct ORVRepositoryStatement {
    std::u16string sql;
    std::vector<orvado::Value> values;
    const ORVRepositorySchema::Procedure* kept = nullptr;

    void Run(orvado::Connection& connection) const;
    // The statement with its values as literals, as a script holds it.
    std::u16string Printed() const;
};

class ORVRepositorySql {
public:
    using Schema = ORVRepositorySchema;
    explicit ORVRepositorySql(orvado::DialectKind dialect) : dialect_(dialect) {}
    orvado::DialectKind Dialect() const { return dialect_; }
    bool Sqlite() const { return dialect_ == orvado::DialectKind::SQLite; }

    // The type as a column declaration states it ("VARCHAR(64)", "TIMESTAMP(0)").
    std::u16string TypeOf(Schema::Type type, int32_t width) const;
    std::u16string TypeOf(const Schema::Column& column) const { return TypeOf(column.type, column.width); }
    // A procedure parameter's type as the database lists it: the declaration on SQLite, PostgreSQL's
    // type name ("character varying") there.
    std::u16string ParameterTypeOf(const Schema::Parameter& parameter) const;

    // Everything Create runs between its begin and its commit, in order.
    std::vector<ORVRepositoryStatement> CreateAll() const;

    // The table with its references and key, then its indexes: on SQLite its unique keys before its
    // key, whose index is then the first unique one the catalogue lists, and its other indexes last.
    std::vector<ORVRepositoryStatement> CreateTable(const Schema::Table& table) const;
    ORVRepositoryStatement CreateKey(const Schema::Table& table) const;
    ORVRepositoryStatement DropKeyIndex(const Schema::Table& table) const;  // SQLite
    ORVRepositoryStatement CreateIndex(const Schema::Table& table, const Schema::Index& index) const;
    ORVRepositoryStatement AddColumn(const Schema::Table& table, const Schema::Column& column) const;
    ORVRepositoryStatement WidenColumn(const Schema::Table& table,
                                       const Schema::Column& column) const;  // PostgreSQL
    ORVRepositoryStatement CreateView(const Schema::View& view) const;
    ORVRepositoryStatement DropView(const Schema::View& view) const;
    ORVRepositoryStatement DefineProcedure(const Schema::Procedure& procedure) const;
    // Whether this database holds the trigger (each names the one it does without by an empty text).
    bool Holds(const Schema::Trigger& trigger) const;
    // On PostgreSQL its function, then the trigger; a trigger of that name is dropped first.
    std::vector<ORVRepositoryStatement> CreateTrigger(const Schema::Trigger& trigger) const;
    ORVRepositoryStatement DropTrigger(const Schema::Trigger& trigger) const;
    ORVRepositoryStatement InsertRow(const Schema::SeedRow& row) const;
    ORVRepositoryStatement InsertRevision() const;
    ORVRepositoryStatement UpdateRevision() const;

    // The columns of a view as the database lists them.
    static std::vector<std::u16string> ViewColumns(const Schema::View& view);

private:
    orvado::DialectKind dialect_;
};
