// One query of the job monitor held as its parts: the base, the filter clause and the order, each
// kept apart, so that a literal of the clause never meets a search for " order by" or "FROM"; the SQL
// text is their join. From the parts come the statements the grids run: the count, and pages of rows
// that continue after (or before) a known row by its sort value and key, never by an OFFSET.
//
//   TJobLogQuery transactions(JobLogGrid::Transaction, dialect);
//   transactions.SetBase(u"select ... where t.jobactionid = :jobactionid", u"jobactionid", 3);
//   transactions.SetClause(u"( ( (t.TRANSACTYPE = 2)))");
//   transactions.SetOrder(u" order by TRANSDATE desc", u"TRANSDATE", true);
//   transactions.Sql();        // base + " And " + clause + order
//   transactions.PageSql(PageRead::After, false, 1000);
//
// Pages:
// - The rows' order is the query's order followed by its key (JOBID, JOBACTIONID, TRANSACTIONID) in
//   the same direction; without an order the key alone, descending, so that the newest come first.
// - Nulls of the sort column count as lower than every value in every dialect (SQL Server's and
//   SQLite's own order; Oracle and PostgreSQL are told so), so that each page continues exactly where
//   the one before it ended.
// - After (Before) reads the rows that follow (precede) the anchor row, :pagesort and :pagekey, in
//   that order (in reverse); From the anchor row and those after it; First the first rows, Last the
//   last rows in reverse. Rows that compare as
//   values ("(s, k) > (:s, :k)") on PostgreSQL and SQLite; SQL Server and Oracle get the expanded form.
//   A null sort value of the anchor has forms of its own, so that callers pass whether it is null.
// - Columns are qualified with the table that gives them in the query's view, so that a condition on
//   ERRORCATEGORY is not ambiguous where jobs, job actions and transactions are joined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ORVManagerDialect.h"

enum class JobLogGrid : int { Job = 0, JobAction = 1, Transaction = 2 };

// A grid's sort: the grid's field name (as the title's column names it), and the order: 0 none,
// 1 ascending, 2 descending.
struct TGridSort {
    std::u16string Field;
    int32_t Order = 0;
    bool operator==(const TGridSort&) const = default;
};

enum class PageRead { First, After, Before, Last, From };

// The names of the anchor's values in the page statements.
inline constexpr char16_t kPageSortParameter[] = u"pagesort";
inline constexpr char16_t kPageKeyParameter[] = u"pagekey";

class TJobLogQuery {
public:
    TJobLogQuery(JobLogGrid grid, const ORVManagerDialect& dialect);

    JobLogGrid Grid() const { return grid_; }
    // The key field of the rows: JOBID, JOBACTIONID or TRANSACTIONID.
    const std::u16string& KeyField() const { return keyField_; }

    // The base for the view flags (0 to 3), and the master row's parameter ("jobid", "jobactionid")
    // when the base has one.
    void SetBase(std::u16string base, std::u16string masterParameter, int view);
    const std::u16string& Base() const { return base_; }
    const std::u16string& MasterParameter() const { return masterParameter_; }
    int View() const { return view_; }

    void SetClause(std::u16string clause) { clause_ = std::move(clause); }
    const std::u16string& Clause() const { return clause_; }

    // The order's text (" order by COL", with " asc" or " desc"), the column it names and whether it
    // sorts descending; an empty text for none.
    void SetOrder(std::u16string text, std::u16string column, bool descending);
    const std::u16string& Order() const { return order_; }
    const std::u16string& OrderColumn() const { return orderColumn_; }
    bool Descending() const { return descending_; }
    // The field of a row that holds its sort value: the order's column without its table; empty
    // without an order.
    std::u16string SortField() const;

    // The base, then " And " (when the base holds "where") or " where " and the clause when there is
    // one, then the order.
    std::u16string Sql() const;
    // "SELECT COUNT(*) FROM" and what follows the first FROM of the base and the clause.
    std::u16string CountSql() const;

    // A page of at most `rows` rows. `anchorSortIsNull` tells the form for After and Before on a
    // sorted query.
    std::u16string PageSql(PageRead read, bool anchorSortIsNull, int rows) const;
    // The count of the rows before the anchor.
    std::u16string CountBeforeSql(bool anchorSortIsNull) const;
    // The sort value (when sorted) and the key of every row in order, for finding where deep pages
    // start; the master parameter takes the master's key as a number, since such a statement is read
    // as it streams, without parameters.
    std::u16string WalkSql(int64_t master) const;
    // The row of one key, with the query's base and clause: whether it belongs to the query, and its
    // sort value.
    std::u16string RowSql() const;

    // The column as the query's view qualifies it: "J.JOBID" as it stands, "ERRORCATEGORY" of the
    // transaction query as "t.ERRORCATEGORY".
    std::u16string Qualified(std::u16string_view column) const;

private:
    // Base and clause, then " And " or " where " and the condition.
    std::u16string Filtered(std::u16string_view condition, std::u16string_view base = {}) const;
    // The condition of the rows after (or before) the anchor in the rows' order, with the anchor's row
    // itself when `inclusive`.
    std::u16string AnchorCondition(bool after, bool anchorSortIsNull, bool inclusive = false) const;
    // The rows' order, or its reverse.
    std::u16string RowOrder(bool reverse) const;
    bool KeyDescending() const { return orderColumn_.empty() ? true : descending_; }

    JobLogGrid grid_;
    ORVManagerDialect dialect_;
    std::u16string keyField_;
    std::u16string base_;
    std::u16string masterParameter_;
    int view_ = 3;
    std::u16string clause_;
    std::u16string order_;
    std::u16string orderColumn_;
    bool descending_ = false;
};

// Whether `text` holds `word` without regard to case, and where (npos when not).
size_t FindWithoutCase(std::u16string_view text, std::u16string_view word);
// Whether two field or column names are the same without regard to case.
bool SameWithoutCase(std::u16string_view a, std::u16string_view b);
