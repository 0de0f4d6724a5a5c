// The job monitor's SQL as text, for each provider kind (SQL Server and Oracle run nowhere here): the
// views' bases, the filter clause of each bit, the sort cycle and its reopening rules, the count, and
// the pages that continue after a known row.
#include <gtest/gtest.h>

#include "DMMain.h"
#include "UNTJobLogTexts.h"

namespace {

// Expected and actual SQL are compared as UTF-8, so expected texts can be plain literals and a
// mismatch prints readably.
std::string U8(const std::u16string& text) { return orvado::ToUtf8(text); }

// The transaction base while the job-action grid is shown (views 2 and 3): it is bound to one
// action row. It already ends in a where clause, so a filter has to be joined to it with " And ".
const std::u16string kActionTx =
    u"select tt.typedescription, t.* from orv_transaction t left outer join orv_transactype tt on tt.typenumber = "
    u"t.transactype and tt.typelanguage = 'ENU' where t.jobactionid = :jobactionid";

// The view number works as two bits: 1 shows the job grid, 2 the job-action grid. A grid takes its
// master from the nearest grid shown above it, and joins in the columns of the grids that are
// hidden. In view 1, for example, the transactions are bound by jobid and carry the action's
// columns themselves.
TEST(JobLogSql, BasesOfTheFourViews) {
    TMainDM dm(ProviderKind::PostgreSQL);
    const struct {
        int32_t view;
        std::u16string action;
        // Name of the bind parameter that takes the master row's key; empty where the base has no
        // such parameter and so covers all jobs.
        std::u16string actionMaster;
        // The comparison is exact, so the runs of blanks inside the select lists of views 1 and 0
        // belong to the expected text.
        std::u16string tx;
        std::u16string txMaster;
    } rows[] = {
        {3, u"select a.* from orv_jobaction_view a where a.jobid = :jobid", u"jobid", kActionTx, u"jobactionid"},
        {2,
         u"select j.jobid, j.profilename, j.jobexecstatus, a.* from orv_jobaction_view a, orv_job_view j where "
         u"j.jobid = a.jobid",
         u"", kActionTx, u"jobactionid"},
        {1, u"select a.* from orv_jobaction_view a where a.jobid = :jobid", u"jobid",
         u"select tt.typedescription, a.compinstsrcname, a.compinstdstname,        a.classsrcname, a.classdstname, "
         u"a.actiontype, t.* from orv_transaction t left outer join orv_transactype tt on tt.typenumber = "
         u"t.transactype and tt.typelanguage = 'ENU', orv_jobaction_view a where jobid = :jobid And t.jobactionid = "
         u"a.jobactionid",
         u"jobid"},
        {0,
         u"select j.jobid, j.profilename, j.jobexecstatus, a.* from orv_jobaction_view a, orv_job_view j where "
         u"j.jobid = a.jobid",
         u"",
         u"select tt.typedescription, j.jobid, j.profilename, j.jobexecstatus, a.compinstsrcname, a.compinstdstname,  "
         u"      a.classsrcname, a.classdstname, a.actiontype, t.* from orv_job_view j, orv_jobaction_view a, "
         u"orv_transaction t left outer join orv_transactype tt on tt.typenumber = t.transactype and tt.typelanguage "
         u"= 'ENU' where t.jobactionid = a.jobactionid And a.jobid = j.jobid",
         u""},
    };
    // One data module passes through all four views, so each SetView has to replace the bases and
    // parameters of the view before it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.view);
        dm.SetView(row.view);
        // The job grid has nothing above it, so its query is the same in each view. With no filter
        // and no sort set, the full SQL equals the base.
        EXPECT_EQ(U8(dm.Query(JobLogGrid::Job).Sql()), "select j.* from orv_job_view j");
        EXPECT_EQ(U8(dm.Query(JobLogGrid::JobAction).Base()), U8(row.action));
        EXPECT_EQ(U8(dm.Query(JobLogGrid::JobAction).MasterParameter()), U8(row.actionMaster));
        EXPECT_EQ(U8(dm.Query(JobLogGrid::Transaction).Base()), U8(row.tx));
        EXPECT_EQ(U8(dm.Query(JobLogGrid::Transaction).MasterParameter()), U8(row.txMaster));
    }
}

// Each bit alone in view 3 (a date of 2024-03-05, a name "N" for each name bit).
TEST(JobLogSql, ClauseOfEachBit) {
    // Jobs and actions match a status at or above the chosen one, transactions match it exactly:
    // Warning gives JOBSTATUS >= 2 for a job but = 2 for a transaction. The uneven blanks are
    // expected too: Insert and Done open their groups without one, while a later alternative keeps
    // a blank where its "OR" would stand, as in "( (t.TRANSACTYPE = 2))" against "(t.TRANSACTYPE =
    // 1)OR (t.TRANSACTYPE = 2)".
    const struct {
        int32_t mask;
        std::u16string job;
        std::u16string action;
        std::u16string tx;
    } rows[] = {
        {0, u"", u"", u""},
        {kFilterInsert, u"", u"", u"( ((t.TRANSACTYPE = 1)))"},
        {kFilterUpdate, u"", u"", u"( ( (t.TRANSACTYPE = 2)))"},
        {kFilterDelete, u"", u"", u"( ( (t.TRANSACTYPE = 0)))"},
        {kFilterUnknown, u"", u"", u"( ( (t.TRANSACTYPE = 3)))"},
        {kFilterDone, u"( ((j.JOBSTATUS >= 0)))", u"( ((a.JOBSTATUS >= 0)))", u"( ((t.JOBSTATUS = 0)))"},
        {kFilterInformation, u"( ( (j.JOBSTATUS >= 1)))", u"( ( (a.JOBSTATUS >= 1)))", u"( ( (t.JOBSTATUS = 1)))"},
        {kFilterWarning, u"( ( (j.JOBSTATUS >= 2)))", u"( ( (a.JOBSTATUS >= 2)))", u"( ( (t.JOBSTATUS = 2)))"},
        {kFilterError, u"( ( (j.JOBSTATUS >= 3)))", u"( ( (a.JOBSTATUS >= 3)))", u"( ( (t.JOBSTATUS = 3)))"},
        {kFilterFatalError, u"( ( (j.JOBSTATUS >= 4)))", u"( ( (a.JOBSTATUS >= 4)))", u"( ( (t.JOBSTATUS = 4)))"},
        {kFilterDate, u"( ( j.JOBSTART >= TO_DATE('03-05-2024', 'MM-DD-YYYY')))",
         u"( ( a.JOBACTIONSTART >= TO_DATE('03-05-2024', 'MM-DD-YYYY')))",
         u"( ( t.TRANSDATE >= TO_DATE('03-05-2024', 'MM-DD-YYYY')))"},
        {kFilterProfile, u"( (j.PROFILENAME = 'N'))", u"", u""},
        {kFilterSourceComponent, u"", u"( (a.COMPINSTSRCNAME = 'N'))", u""},
        {kFilterSourceClass, u"", u"( (a.CLASSSRCNAME = 'N'))", u""},
        {kFilterTargetComponent, u"", u"( (a.COMPINSTDSTNAME = 'N'))", u""},
        {kFilterTargetClass, u"", u"( (a.CLASSDSTNAME = 'N'))", u""},
        {kFilterFunctional, u"( ( (j.ERRORCATEGORY = 0)))", u"( ( (a.ERRORCATEGORY = 0)))",
         u"( ( (t.ERRORCATEGORY = 0)))"},
        {kFilterTechnical, u"( ( (j.ERRORCATEGORY = 1)))", u"( ( (a.ERRORCATEGORY = 1)))",
         u"( ( (t.ERRORCATEGORY = 1)))"},
        // Done and Information: every job, the transactions of exactly those statuses.
        {kFilterDone | kFilterInformation, u"( ((j.JOBSTATUS >= 0)OR (j.JOBSTATUS >= 1)))",
         u"( ((a.JOBSTATUS >= 0)OR (a.JOBSTATUS >= 1)))", u"( ((t.JOBSTATUS = 0)OR (t.JOBSTATUS = 1)))"},
        // A category restricts every status chosen.
        {kFilterError | kFilterTechnical, u"( (( (j.JOBSTATUS >= 3))AND (j.ERRORCATEGORY = 1)))",
         u"( (( (a.JOBSTATUS >= 3))AND (a.ERRORCATEGORY = 1)))", u"( (( (t.JOBSTATUS = 3))AND (t.ERRORCATEGORY = 1)))"},
        {kFilterInsert | kFilterUpdate | kFilterDone | kFilterProfile, u"( ((j.JOBSTATUS >= 0))and (j.PROFILENAME = 'N'))",
         u"( ((a.JOBSTATUS >= 0)))", u"( ((t.TRANSACTYPE = 1)OR (t.TRANSACTYPE = 2))and ((t.JOBSTATUS = 0)))"},
    };
    // No view is set here: the expected clauses rely on a new data module starting in view 3,
    // where each grid holds just its own filters.
    TMainDM dm(ProviderKind::PostgreSQL);
    dm.SetFilterDate({2024, 3, 5});
    // All five names stay set for the whole table, so a name may reach a clause only through its
    // bit in the mask.
    for (int32_t bit : {kFilterProfile, kFilterSourceComponent, kFilterSourceClass, kFilterTargetComponent,
                        kFilterTargetClass}) {
        dm.SetFilterName(bit, u"N");
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mask);
        // The clauses are built anew from the mask each time. The row for the profile bit follows
        // the one for the date and expects empty action and transaction clauses, so a leftover
        // date would fail it.
        dm.BuildFilterClause(row.mask);
        EXPECT_EQ(U8(dm.Clause(JobLogGrid::Job)), U8(row.job));
        EXPECT_EQ(U8(dm.Clause(JobLogGrid::JobAction)), U8(row.action));
        EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)), U8(row.tx));
    }
}

// A hidden grid hands its filters down; an empty name filters nothing; quotes are doubled.
TEST(JobLogSql, NamesFollowTheGridsShown) {
    TMainDM dm(ProviderKind::SQLite);
    dm.SetFilterName(kFilterProfile, u"O'Brien");
    dm.SetFilterName(kFilterSourceClass, u"CUSTOMERS");
    // The source component's bit is set but its name was never given, so it must add no condition
    // to the action clause.
    dm.BuildFilterClause(kFilterProfile | kFilterSourceClass | kFilterSourceComponent);
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::Job)), "( (j.PROFILENAME = 'O''Brien'))");
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::JobAction)), "( (a.CLASSSRCNAME = 'CUSTOMERS'))");
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)), "");
    dm.SetView(2);
    // SetView alone moves the conditions; the filter is not built again. The job's condition comes
    // first and keeps its alias j, which works because the action base of view 2 joins
    // orv_job_view as j.
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::JobAction)),
              "( (j.PROFILENAME = 'O''Brien')and (a.CLASSSRCNAME = 'CUSTOMERS'))");
    // The action grid is still shown in view 2, so it holds both conditions and the transactions
    // get none.
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)), "");
    dm.SetView(1);
    // With the job grid back and the action grid hidden, the action's condition alone moves down;
    // the profile stays with the jobs.
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)), "( (a.CLASSSRCNAME = 'CUSTOMERS'))");
    dm.SetView(0);
    EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)),
              "( (j.PROFILENAME = 'O''Brien')and (a.CLASSSRCNAME = 'CUSTOMERS'))");
    // Cutting the base off the full SQL leaves the filter with its joining word. Both texts are
    // converted in the same way, so the length of the base is a valid byte offset.
    EXPECT_EQ(U8(dm.Query(JobLogGrid::Transaction).Sql()).substr(U8(dm.Query(JobLogGrid::Transaction).Base()).size()),
              " And ( (j.PROFILENAME = 'O''Brien')and (a.CLASSSRCNAME = 'CUSTOMERS'))");
}

// The month comes before the day in the forms that convert a text, so 5 March is '03-05-2024'.
// SQLite compares the stored text itself and needs year first, with midnight added. An unknown
// kind has no date form, and its filter is left out altogether.
TEST(JobLogSql, DateOfEachKind) {
    const struct {
        ProviderKind kind;
        std::u16string tx;
    } rows[] = {
        {ProviderKind::SqlServer, u"( ( t.TRANSDATE >= CONVERT(DATETIME, '03-05-2024', 101)))"},
        {ProviderKind::Oracle, u"( ( t.TRANSDATE >= TO_DATE('03-05-2024', 'MM-DD-YYYY')))"},
        {ProviderKind::PostgreSQL, u"( ( t.TRANSDATE >= TO_DATE('03-05-2024', 'MM-DD-YYYY')))"},
        {ProviderKind::SQLite, u"( ( t.TRANSDATE >= '2024-03-05 00:00:00'))"},
        {ProviderKind::Unknown, u""},
    };
    for (const auto& row : rows) {
        TMainDM dm(row.kind);
        dm.SetFilterDate({2024, 3, 5});
        dm.BuildFilterClause(kFilterDate);
        EXPECT_EQ(U8(dm.Clause(JobLogGrid::Transaction)), U8(row.tx)) << static_cast<int>(row.kind);
    }
}

TEST(JobLogSql, SortCycleAndReopening) {
    TMainDM dm(ProviderKind::PostgreSQL);
    // The reference is taken once and read after every later change, so the query must be updated
    // in place by SetSort and BuildFilterClause.
    const TJobLogQuery& tx = dm.Query(JobLogGrid::Transaction);
    // The codes are 1 for ascending, 2 for descending and 0 for no sort. The first ascending sort
    // of a column is written without a direction, but the one reached after the sort was cleared
    // says "asc"; the two texts differ on purpose in this table.
    const std::pair<int32_t, std::u16string> cycle[] = {{1, u" order by TRANSDATE"},
                                                        {2, u" order by TRANSDATE desc"},
                                                        {0, u""},
                                                        {1, u" order by TRANSDATE asc"}};
    for (const auto& [order, text] : cycle) {
        EXPECT_EQ(dm.SetSort(JobLogGrid::Transaction, u"TRANSDATE", true), order);
        EXPECT_EQ(U8(tx.Order()), U8(text));
    }
    // Another column starts again; reopening keeps the order.
    EXPECT_EQ(dm.SetSort(JobLogGrid::Transaction, u"JOBSTATUS", true), 1);
    // JOBSTATUS gets the alias T because orv_jobaction_view, joined in by views 0 and 1, has a
    // column of the same name.
    EXPECT_EQ(U8(tx.Order()), " order by T.JOBSTATUS");
    EXPECT_EQ(dm.SetSort(JobLogGrid::Transaction, u"JOBSTATUS", true), 2);
    // With false as the last argument the cycle does not advance: the order stays 2 and the text
    // stays descending.
    EXPECT_EQ(dm.SetSort(JobLogGrid::Transaction, u"JOBSTATUS", false), 2);
    EXPECT_EQ(U8(tx.Order()), " order by T.JOBSTATUS desc");
    dm.BuildFilterClause(kFilterUpdate);
    // A new filter goes between the base and the order, and the sort chosen earlier survives it.
    EXPECT_EQ(U8(tx.Sql()), U8(kActionTx + u" And ( ( (t.TRANSACTYPE = 2))) order by T.JOBSTATUS desc"));

    // Job-level and action-level columns count only where no grid above shows them.
    const struct {
        JobLogGrid grid;
        std::u16string field;
        // Empty where the sort does not apply in that view. A restored sort is written with "asc",
        // unlike the first step of the cycle above.
        std::array<std::u16string, 4> orderInView;  // views 0 to 3
    } rules[] = {
        // The job-action grid's sort counts while it is shown (views 2 and 3).
        {JobLogGrid::JobAction, u"JOBID", {u"", u"", u" order by J.JOBID asc", u""}},
        {JobLogGrid::JobAction, u"PROFILENAME", {u"", u"", u" order by PROFILENAME asc", u""}},
        {JobLogGrid::JobAction, u"JOBSTATUS", {u"", u"", u" order by A.JOBSTATUS asc", u" order by A.JOBSTATUS asc"}},
        {JobLogGrid::Transaction, u"JOBEXECSTATUS", {u" order by JOBEXECSTATUS asc", u"", u"", u""}},
        {JobLogGrid::Transaction, u"CLASSSRCNAME",
         {u" order by CLASSSRCNAME asc", u" order by CLASSSRCNAME asc", u"", u""}},
        {JobLogGrid::Transaction, u"SOURCE",
         {u" order by SOURCE asc", u" order by SOURCE asc", u" order by SOURCE asc", u" order by SOURCE asc"}},
    };
    for (const auto& rule : rules) {
        TMainDM reopened(ProviderKind::SQLite);
        // RestoreSort sets the column and direction directly, without stepping through the cycle.
        reopened.RestoreSort(rule.grid, TGridSort{rule.field, 1});
        // A view that cannot use the sort must leave it out without forgetting it: the action
        // grid's JOBID gives no order in views 0 and 1, appears in view 2, and is gone again in
        // view 3, where the job grid shows that column.
        for (int32_t view = 0; view < 4; ++view) {
            reopened.SetView(view);
            EXPECT_EQ(U8(reopened.Query(rule.grid).Order()), U8(rule.orderInView[static_cast<size_t>(view)]))
                << U8(rule.field) << " in view " << view;
        }
    }
}

// A literal holding " order by" or "FROM" is no part of the order or of the count's cut.
TEST(JobLogSql, CountAndOrderKeepAwayFromLiterals) {
    TMainDM dm(ProviderKind::PostgreSQL);
    // The name contains both words that a plain text search would stop at, one for cutting off the
    // order and one for finding the start of the count.
    dm.SetFilterName(kFilterProfile, u"Sales order by region FROM x");
    dm.BuildFilterClause(kFilterProfile | kFilterUpdate);
    dm.SetSort(JobLogGrid::Job, u"JOBSTART", true);
    // The second call moves the same column from ascending to descending.
    dm.SetSort(JobLogGrid::Job, u"JOBSTART", true);
    const TJobLogQuery& jobs = dm.Query(JobLogGrid::Job);
    // The job base has no where clause, so its filter is introduced by "where" instead of "And".
    EXPECT_EQ(U8(jobs.Sql()),
              "select j.* from orv_job_view j where ( (j.PROFILENAME = 'Sales order by region FROM x')) order by "
              "JOBSTART desc");
    // The count replaces the select list, keeps the filter with its literal whole, and drops the
    // order, which has no effect on a number of rows.
    EXPECT_EQ(U8(jobs.CountSql()),
              "SELECT COUNT(*) FROM orv_job_view j where ( (j.PROFILENAME = 'Sales order by region FROM x'))");
    // The master parameter stays in the count, so it has to be bound there just as for the rows.
    EXPECT_EQ(U8(dm.Query(JobLogGrid::Transaction).CountSql()),
              "SELECT COUNT(*) FROM orv_transaction t left outer join orv_transactype tt on tt.typenumber = "
              "t.transactype and tt.typelanguage = 'ENU' where t.jobactionid = :jobactionid And ( ( "
              "(t.TRANSACTYPE = 2)))");
}

// Pages continue after a row by its sort value and key, in each dialect's form.
TEST(JobLogSql, PagesByKey) {
    const std::u16string base = u"select j.* from orv_job_view j";
    TMainDM pg(ProviderKind::PostgreSQL);
    // The second argument of PageSql tells whether the known row's sort value is null; the third
    // is the page size.
    const TJobLogQuery& jobs = pg.Query(JobLogGrid::Job);
    // Without a sort the key alone orders the rows, highest first. Every page needs such a fixed
    // order, or rows could be repeated or skipped between pages.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::First, false, 1000)),
              U8(base + u" order by j.JOBID desc limit 1000"));
    // In descending order the rows after a key are the smaller ones: after key 4001 the next page
    // starts at 4000 or the next lower key present.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::After, false, 1000)),
              U8(base + u" where (j.JOBID < :pagekey) order by j.JOBID desc limit 1000"));
    // The last page is read with the order reversed, so its rows arrive with the final row of the
    // grid first.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::Last, false, 1000)),
              U8(base + u" order by j.JOBID asc limit 1000"));
    pg.SetSort(JobLogGrid::Job, u"PROFILENAME", true);
    // The key follows the direction of the sort, so one row comparison covers both columns and
    // ties in PROFILENAME continue by JOBID. Nulls come first, so none can follow a row that has a
    // value, and the comparison leaves them out.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::After, false, 1000)),
              U8(base + u" where ((j.PROFILENAME, j.JOBID) > (:pagesort, :pagekey)) order by j.PROFILENAME asc "
                        u"nulls first, j.JOBID asc limit 1000"));
    // Reading backwards reverses both the comparison and the order. Nulls stand before every value
    // but a comparison with null is never true, so they have to be added by their own condition.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::Before, false, 1000)),
              U8(base + u" where ((j.PROFILENAME, j.JOBID) < (:pagesort, :pagekey) or j.PROFILENAME is null) "
                        u"order by j.PROFILENAME desc nulls last, j.JOBID desc limit 1000"));
    // After a row with a null, the remaining nulls with a higher key come first, then all rows
    // with a value. The text has no :pagesort, so the key is its one page value.
    EXPECT_EQ(U8(jobs.PageSql(PageRead::After, true, 1000)),
              U8(base + u" where ((j.PROFILENAME is null and j.JOBID > :pagekey) or j.PROFILENAME is not null) "
                        u"order by j.PROFILENAME asc nulls first, j.JOBID asc limit 1000"));

    TMainDM mssql(ProviderKind::SqlServer);
    mssql.SetSort(JobLogGrid::Job, u"PROFILENAME", true);
    // SQL Server has no row comparison, so the condition is spelled out and relies on "and"
    // binding tighter than "or". It also sorts nulls lowest by itself, so the order needs no
    // "nulls first".
    EXPECT_EQ(U8(mssql.Query(JobLogGrid::Job).PageSql(PageRead::After, false, 1000)),
              "select top 1000 j.* from orv_job_view j where (j.PROFILENAME > :pagesort or j.PROFILENAME = "
              ":pagesort and j.JOBID > :pagekey) order by j.PROFILENAME asc, j.JOBID asc");
    TMainDM oracle(ProviderKind::Oracle);
    EXPECT_EQ(U8(oracle.Query(JobLogGrid::Job).PageSql(PageRead::First, false, 1000)),
              U8(base + u" order by j.JOBID desc fetch first 1000 rows only"));
}

TEST(JobLogSql, DeletionTakesEverythingUnderTheRow) {
    // The order of the statements is part of the result. The transactions are found through the
    // job's actions, so they must go first; once the actions were deleted, the subselect would
    // find nothing and the transactions would stay behind.
    EXPECT_EQ(TMainDM::DeleteStatements(JobLogGrid::Job, 7),
              (std::vector<std::u16string>{
                  u"delete from orv_transaction where jobactionid in (select jobactionid from orv_jobaction where "
                  u"jobid = 7)",
                  u"delete from orv_jobaction where jobid = 7", u"delete from orv_job where jobid = 7"}));
    // Deleting an action leaves its job in place, even if it was the last one.
    EXPECT_EQ(TMainDM::DeleteStatements(JobLogGrid::JobAction, 8),
              (std::vector<std::u16string>{u"delete from orv_transaction where jobactionid = 8",
                                           u"delete from orv_jobaction where jobactionid = 8"}));
    EXPECT_EQ(TMainDM::DeleteStatements(JobLogGrid::Transaction, 9),
              (std::vector<std::u16string>{u"delete from orv_transaction where transactionid = 9"}));
}

}  // namespace

namespace {

TEST(JobLogTexts, CellsAndDetails) {
    using orvado::Value;
    // Each control character becomes one blank, so "\r\n" gives two and the tab one.
    EXPECT_EQ(CellText(u"NOTE", Value(u"a\r\nb\tc")), "a  b c");
    // The field name is matched without regard to case.
    EXPECT_EQ(CellText(u"target", Value(u"x\ny")), "x y");
    // A field outside the free texts keeps its line break.
    EXPECT_EQ(CellText(u"CLASSSRCNAME", Value(u"x\ny")), "x\ny");
    EXPECT_EQ(CellText(u"JOBEXECSTATUS", Value(2)), "Completed");
    EXPECT_EQ(CellText(u"JOBEXECSTATUS", Value::Null()), "");
    EXPECT_EQ(CellText(u"ACTIONTYPE", Value(3)), "Data Transfer");
    // A status has no cell text, as it is shown by a picture instead.
    EXPECT_EQ(CellText(u"JOBSTATUS", Value(2)), "");
    // The fraction of a second is dropped.
    EXPECT_EQ(CellText(u"TRANSDATE", Value(orvado::Timestamp{2024, 3, 5, 6, 7, 8, 900})), "2024-03-05 06:07:08");
    EXPECT_EQ(PictureOf(u"JOBSTATUS", Value(4)), JobLogPicture::FatalError);
    EXPECT_EQ(PictureOf(u"ERRORCATEGORY", Value(1)), JobLogPicture::Technical);
    EXPECT_EQ(PictureOf(u"TRANSACTYPE", Value(3)), JobLogPicture::Unknown);
    // A code outside the known ones gives no picture, which differs from the type 3, whose picture
    // is itself called Unknown.
    EXPECT_EQ(PictureOf(u"TRANSACTYPE", Value(10)), JobLogPicture::None);
    EXPECT_EQ(PictureOf(u"JOBSTATUS", Value::Null()), JobLogPicture::None);
    // A null category counts as functional.
    EXPECT_EQ(DetailsStatusText(Value(2), Value::Null()), "Functional Warning");
    EXPECT_EQ(DetailsStatusText(Value(3), Value(1)), "Technical Error");
    // Done is shown without a category, so even the unlisted code 7 does no harm.
    EXPECT_EQ(DetailsStatusText(Value(0), Value(7)), "Done");
    // Without a status there is no text, whatever the category says.
    EXPECT_EQ(DetailsStatusText(Value::Null(), Value(0)), "");
}

}  // namespace
