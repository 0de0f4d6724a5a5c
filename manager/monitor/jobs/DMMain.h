// The job monitor's data module without a window: the three queries of the job log (jobs, job
// actions, transactions) by view, filter and sort, the lookup lists of the filter fields, and the
// deletion of a row with everything under it.
//
//   TMainDM dm(ProviderKind::PostgreSQL);
//   dm.SetView(3);                               // jobs over job actions over transactions
//   dm.SetFilterName(kFilterProfile, u"Sales");
//   dm.BuildFilterClause(kFilterProfile | 0x80); // errors of the profile Sales
//   dm.SetSort(JobLogGrid::Transaction, u"TRANSDATE", true);
//   dm.Query(JobLogGrid::Transaction).Sql();
//
// - View flags: bit 1 the job grid shown, bit 2 the job-action grid shown. A grid that is hidden
//   hands its filters down to the highest grid shown, whose base joins what it needs.
// - The filter mask's bits are the window's buttons' tags (below); a name bit counts only with a
//   name. Jobs and job actions match at least the smallest status chosen, transactions exactly.
// - Sorting: a title click (toggle) orders by the column, then the same column ascending, descending,
//   none; reopening applies the kept order without changing it, a job-level column only where a
//   grid above does not show it, an action-level one on the transactions only without the
//   job-action grid.
// - Deleting runs in one transaction: a job's transactions, its job actions, then the job (an
//   action's transactions, then the action), so no row is orphaned whatever the schema's keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Ado.h"
#include "ORVManagerDialect.h"
#include "UNTJobLogQuery.h"

inline constexpr int32_t kFilterInsert = 0x1;
inline constexpr int32_t kFilterUpdate = 0x2;
inline constexpr int32_t kFilterDelete = 0x4;
inline constexpr int32_t kFilterUnknown = 0x8;
inline constexpr int32_t kFilterDone = 0x10;
inline constexpr int32_t kFilterInformation = 0x20;
inline constexpr int32_t kFilterWarning = 0x40;
inline constexpr int32_t kFilterError = 0x80;
inline constexpr int32_t kFilterFatalError = 0x100;
inline constexpr int32_t kFilterDate = 0x200;
inline constexpr int32_t kFilterProfile = 0x400;
inline constexpr int32_t kFilterSourceComponent = 0x1000;
inline constexpr int32_t kFilterSourceClass = 0x2000;
inline constexpr int32_t kFilterTargetComponent = 0x4000;
inline constexpr int32_t kFilterTargetClass = 0x8000;
inline constexpr int32_t kFilterFunctional = 0x20000;
inline constexpr int32_t kFilterTechnical = 0x40000;

inline constexpr int32_t kViewJobs = 0x1;
inline constexpr int32_t kViewJobActions = 0x2;

// The day of the date filter.
struct TFilterDate {
    int year = 1900;
    int month = 1;
    int day = 1;
    bool operator==(const TFilterDate&) const = default;
};

class TMainDM {
public:
    explicit TMainDM(ProviderKind kind);

    const ORVManagerDialect& Dialect() const { return dialect_; }

    // The bases of the view flags (0 to 3), then the clauses of the mask kept.
    void SetView(int32_t flags);
    int32_t View() const { return view_; }
    bool JobsShown() const { return (view_ & kViewJobs) != 0; }
    bool JobActionsShown() const { return (view_ & kViewJobActions) != 0; }

    // The filter's date and names; they count at the next BuildFilterClause.
    void SetFilterDate(const TFilterDate& date) { filterDate_ = date; }
    const TFilterDate& FilterDate() const { return filterDate_; }
    // `bit` one of the five name bits.
    void SetFilterName(int32_t bit, std::u16string name);
    const std::u16string& FilterName(int32_t bit) const;

    void BuildFilterClause(int32_t mask);
    int32_t Mask() const { return mask_; }
    // The clause of a grid's query as BuildFilterClause made it.
    const std::u16string& Clause(JobLogGrid grid) const { return Query(grid).Clause(); }

    // A title click (toggle) or the kept sort applied again (no toggle); gives the new order.
    // `field` is the grid's field name; the job-action grid's JOBID sorts by J.JOBID, its JOBSTATUS
    // by A.JOBSTATUS, the transaction grid's JOBSTATUS by T.JOBSTATUS.
    int32_t SetSort(JobLogGrid grid, std::u16string_view field, bool toggle);
    const TGridSort& Sort(JobLogGrid grid) const { return sorts_[Index(grid)]; }
    // A kept sort (the window's settings), applied at the next reopening.
    void RestoreSort(JobLogGrid grid, TGridSort sort);
    // Every grid's kept sort, under the rules of the grids shown (the reopening).
    void ApplySorts();
    // The column a grid's field sorts by.
    static std::u16string SortColumn(JobLogGrid grid, std::u16string_view field);

    const TJobLogQuery& Query(JobLogGrid grid) const { return queries_[Index(grid)]; }
    // Whether the grid's query takes its master row's key, and which.
    bool Linked(JobLogGrid grid) const { return !Query(grid).MasterParameter().empty(); }

    // The statements of the lookup lists, each with an empty first entry.
    static std::u16string ProfileListSql();
    // `column` compinstsrcname, classsrcname, compinstdstname or classdstname.
    static std::u16string ActionNameListSql(std::u16string_view column);
    // Reads one lookup list.
    static std::vector<std::u16string> ReadList(orvado::Connection connection, const std::u16string& sql);

    // The statements that delete a row of the grid with everything under it, in their order.
    static std::vector<std::u16string> DeleteStatements(JobLogGrid grid, int64_t id);
    // Runs them in one transaction on `connection`.
    static void DeleteRow(orvado::Connection connection, JobLogGrid grid, int64_t id);

private:
    static size_t Index(JobLogGrid grid) { return static_cast<size_t>(grid); }
    void SetBases();
    void ApplySort(JobLogGrid grid, const TGridSort& sort);

    ORVManagerDialect dialect_;
    int32_t view_ = 3;
    int32_t mask_ = 0;
    TFilterDate filterDate_;
    std::array<std::u16string, 5> names_;
    std::array<TGridSort, 3> sorts_;
    std::array<TJobLogQuery, 3> queries_;
};

// A text as an SQL string literal, every quote doubled.
std::u16string SqlLiteral(std::u16string_view text);
