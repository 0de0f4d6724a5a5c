// The SQL forms the manager writes, by the repository's provider kind.
//
//   ORVManagerDialect sql(ProviderKind::PostgreSQL);
//   u"UPDATE ORV_JOB SET ENDDATE = " + sql.ServerClock()     // LOCALTIMESTAMP(0)
//
// SQL Server and Oracle keep the forms the manager always wrote for them (as text: no such
// database runs here); PostgreSQL and SQLite have their own, executed. Statements of later rooms
// join this class as members, one per statement, so that every dialect's text stands in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdoValue.h"

// The provider kinds of the login values; the numbers are stored and compared as they stand.
enum class ProviderKind : int { Oracle = 0, SqlServer = 1, Unknown = 2, PostgreSQL = 3, SQLite = 4 };

class ORVManagerDialect {
public:
    explicit ORVManagerDialect(ProviderKind kind) : kind_(kind) {}
    ProviderKind Kind() const { return kind_; }

    // The operator that joins two texts: "+" on SQL Server, "||" elsewhere.
    std::u16string TextJoin() const;
    // An expression for the database server's clock, in whole seconds where the database allows.
    std::u16string ServerClock() const;
    // A literal of `t` that compares with the repository's stored date-times (whole seconds).
    std::u16string DateTimeLiteral(const orvado::Timestamp& t) const;
    // The condition "NAME is :NAME without regard to case", as upper(NAME) = upper(:NAME) finds it.
    std::u16string SameName() const;

    // Row ids (TSequenceDM): the counter of table :T, read with a lock on its row to the end of the
    // transaction (SQLite: none, its transactions take the database's write lock at the start),
    // advanced from :OLD to :NEW only while it still holds :OLD, or made at 1.
    std::u16string SequenceRead() const;
    std::u16string SequenceAdvance() const;
    std::u16string SequenceCreate() const;
    // System parameters: the value of number :N, read with a lock as the counter is, advanced from
    // :OLD to :NEW only while it still holds :OLD; a change counter's rows made at "0" (:ID, :N,
    // :NAME); the type row of :N in "ENU".
    std::u16string SystemParameterRead() const;
    std::u16string SystemParameterAdvance() const;
    std::u16string SchemaCounterCreate() const;
    std::u16string SchemaCounterTypeRead() const;
    std::u16string SchemaCounterTypeCreate() const;
    // TParamDataModule's query of one parameter, :PARAMNUMBER.
    std::u16string SystemParameterQuery() const;

    // The execution dialog's tree (profgroupid, groupname, id, name, membrtype, rank): the members of
    // each group (type 1 a group, 2 a profile) with their ranks, and every profile once more with
    // group -1, an empty group name and rank -1; every number a decimal, so that the union has one
    // column type on every database; by group name, rank, type and name, so that a group's members
    // come in the order they run.
    std::u16string ExecutionTreeQuery() const;
    // Deletes the whole job log: its transactions, its job actions and its jobs, in this order.
    std::vector<std::u16string> PurgeAllJobsStatements() const;
    // Deletes the jobs that ended before the day, each with its job actions and their transactions
    // (children first, whatever the schema's keys do), in this order; a job without an end stays.
    // The jobs' statement is the one the manager always wrote: "delete from orv_job          where
    // (jobend < <the day>) ", the day as DateOnOrAfter writes it.
    std::vector<std::u16string> PurgeBeforeDateStatements(int year, int month, int day) const;
    // The configurator's data module (TConfigDM). Its lists, each ordered by name: types; the
    // instances of :COMPTYPEID with their type's ADAPTERNAME and COMPTYPENAME; type couples with
    // COMPTYPENAME1 and COMPTYPENAME2; profiles; groups; user parameters (global properties); global
    // and specific scripts; system parameters with TYPENAME and TYPEDESCRIPTION, without the schema
    // counters; owned properties with secret values as "********"; instance couples with NAME1 and
    // NAME2; and the properties that apply to instance couple :ID.
    std::u16string ConfigCompTypes() const;
    std::u16string ConfigCompInstances() const;
    std::u16string ConfigCompTypeCouples() const;
    std::u16string ConfigProfiles() const;
    std::u16string ConfigProfileGroups() const;
    std::u16string ConfigUserParameters() const;
    std::u16string ConfigScripts(int32_t scriptType) const;
    std::u16string ConfigSystemParameters() const;
    std::u16string ConfigAllProperties() const;
    std::u16string ConfigCompInstCouples() const;
    std::u16string ConfigCouplePropertiesQuery() const;
    // The type name of :COMPTYPEID.
    std::u16string ConfigCompTypeName() const;
    // The database server's clock as one row with the field SYSDATE.
    std::u16string ServerTimeQuery() const;
    // The job log's date filter: " <column> >= " and the day at midnight in the dialect's form
    // (SQL Server CONVERT with style 101, Oracle and PostgreSQL TO_DATE of "MM-DD-YYYY", SQLite the
    // stored text form, so that the comparison can use an index); nullopt where there is none.
    std::optional<std::u16string> DateOnOrAfter(std::u16string_view column, int year, int month, int day) const;
    // The query cut after its first `rows` rows: "select top N" on SQL Server (the query begins with
    // "select "), "fetch first N rows only" on Oracle, "limit N" elsewhere.
    std::u16string FirstRows(std::u16string_view query, int rows) const;
    // What puts nulls before every value in an ascending order and after them in a descending one, as
    // SQL Server and SQLite order them without being told: " nulls first" or " nulls last" on Oracle
    // and PostgreSQL, nothing elsewhere.
    std::u16string NullsAsLowest(bool descending) const;
    // Whether rows compare as values ("(a, b) > (:a, :b)"): PostgreSQL and SQLite.
    bool ComparesRowValues() const;

private:
    // The day at midnight as a literal of the dialect (DateOnOrAfter); nullopt where there is none.
    std::optional<std::u16string> DayLiteral(int year, int month, int day) const;
    // SELECT columns FROM table WHERE condition, locking the rows read.
    std::u16string LockingRead(std::u16string_view columns, std::u16string_view table,
                               std::u16string_view condition) const;

    ProviderKind kind_;
};
