// The find over the job log without a window: the statement of a search in one grid's table, and the
// walk from hit to hit that positions the grid.
//
//   TFindRequest request{JobLogGrid::Job, {kFindProfileName}, u"abc", false, false, dm.Sort(JobLogGrid::Job)};
//   std::optional<TFindStatement> find = BuildFindStatement(dialect, request);
//   TFindSearch search(connection, [&](JobLogGrid grid, int64_t id) { return main.LocateRow(grid, id); });
//   search.Start(*find);
//   if (!search.Next()) { ... 2009 "Record not found." ... }
//
// - Only the grid's own table takes part ("j.*" of "ORV_JOB j", "a.*" of "ORV_JOBACTION a", "t.*" of
//   "ORV_TRANSACTION t"); each checked field of it adds a condition, in the fields' order, joined with
//   " or ": "upper(col) like upper(:text)", or with case sensitivity "col like :text" (SQLite, whose
//   LIKE ignores case: "col glob :text" with the pattern in GLOB's form). The typed text is a
//   parameter, never part of the SQL: with "%" before and after unless whole words are asked for;
//   a typed "%" or "_" keeps its meaning. PostgreSQL is told that LIKE has no escape character, so
//   that a typed "\" is itself, as elsewhere.
// - The grid's sort record orders the rows: " order by <field> ASC", " DESC", or nothing after the
//   field (order 0); no order without a field.
// - No checked field: no statement.
// - TFindSearch::Next reads the key (JOBID, JOBACTIONID or TRANSACTIONID) of the result's rows from
//   where it stands; each key the locator shows ends the step (true), a key it cannot show (the grid
//   filters it out) is passed over; false when the rows ran out with nothing shown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ado.h"
#include "ORVManagerDialect.h"
#include "UNTJobLogQuery.h"

class SqlStatement;

// The searchable fields, in their order across the three groups.
enum TFindField : int {
    kFindProfileName = 0,
    kFindCompInstSourceName,
    kFindCompInstDestinationName,
    kFindClassSourceName,
    kFindClassDestinationName,
    kFindSourceObject,
    kFindTargetObject,
    kFindFieldCount
};

// The grid a field belongs to, its column and its caption in the dialog.
JobLogGrid FindFieldGrid(TFindField field);
std::u16string FindFieldColumn(TFindField field);
const char* FindFieldCaption(TFindField field);

struct TFindRequest {
    JobLogGrid grid = JobLogGrid::Job;
    // The checked fields; those of another grid do not count.
    std::vector<TFindField> fields;
    std::u16string text;
    bool wholeWords = false;
    bool caseSensitive = false;
    TGridSort sort;
};

struct TFindStatement {
    std::u16string sql;  // with the parameter :text
    std::u16string pattern;
    JobLogGrid grid = JobLogGrid::Job;
};

inline constexpr char16_t kFindTextParameter[] = u"text";

std::optional<TFindStatement> BuildFindStatement(const ORVManagerDialect& dialect, const TFindRequest& request);
// A LIKE pattern in GLOB's form: "%" "*", "_" "?", and the pattern's own "*", "?" and "[" in brackets.
std::u16string LikeToGlob(std::u16string_view like);

class TFindSearch {
public:
    // Positions the grid on the row of the key; false when the grid cannot show it.
    using Locator = std::function<bool(JobLogGrid grid, int64_t id)>;

    TFindSearch(orvado::Connection connection, Locator locator);
    ~TFindSearch();
    TFindSearch(const TFindSearch&) = delete;
    TFindSearch& operator=(const TFindSearch&) = delete;

    // Drops the result and opens the statement's; the database's errors pass through.
    void Start(const TFindStatement& statement);
    void Drop();
    bool HasResult() const { return result_ != nullptr; }
    bool Next();

private:
    orvado::Connection connection_;
    Locator locator_;
    JobLogGrid grid_ = JobLogGrid::Job;
    std::unique_ptr<SqlStatement> statement_;
    std::unique_ptr<orvado::Recordset> result_;
};
