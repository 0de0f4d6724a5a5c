// The job monitor's queries executed on SQLite and PostgreSQL repositories over a small log: each
// filter bit alone and combined selects the expected rows of every grid in every view, pages by key
// walk every row once in every order, the background count supersedes, and a deletion takes the row
// with everything under it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "DMMain.h"
#include "Eventually.h"
#include "JobLogFixture.h"
#include "ManagerTestRepository.h"
#include "SqlStatement.h"
#include "UNTJobLogReader.h"
#include "UNTJobLogTexts.h"
#include "UNTRecordCountThread.h"

namespace {

using managertest::Fill;
using managertest::kEarly;
using managertest::kLate;
using managertest::Log;
using managertest::LogAction;
using managertest::LogJob;
using managertest::LogTransaction;
using managertest::OnRepository;
using orvado::Timestamp;
using orvado::Value;


// One value for each name filter, shared by both sides of the comparison: the tests hand them to
// the data module through SetFilterName, and Expect::Name looks them up here. A name bit that
// Expect asks about but that is missing from this map would make at() throw as soon as a mask
// contains it.
const std::map<int32_t, std::u16string> kNames{{kFilterProfile, u"Sales order by region"},
                                                {kFilterSourceComponent, u"Shop.Source"},
                                                {kFilterSourceClass, u"CUSTOMERS"},
                                                {kFilterTargetComponent, u"Erp.Target"},
                                                {kFilterTargetClass, u"Kunden"}};

// What the filter asks of a row, written out plainly.
struct Expect {
    // The filter bits under test. The date and the names they refer to are not kept here; they are
    // the constant in Date and the entries of kNames.
    int32_t mask;
    // Type bits are alternatives: a row passes when one of the set bits names its type, and with
    // no type bit set each type passes. With kFilterInsert and kFilterDelete set, types 1 and 0
    // pass while 2 and 3 do not.
    bool Types(int type) const {
        const std::pair<int32_t, int> bits[] = {{kFilterInsert, 1}, {kFilterUpdate, 2}, {kFilterDelete, 0}, {kFilterUnknown, 3}};
        bool any = false;
        for (const auto& [bit, value] : bits) {
            if ((mask & bit) != 0) {
                any = true;
                if (type == value) {
                    return true;
                }
            }
        }
        return !any;
    }
    // The five status bits are consecutive, starting at kFilterDone, so s is both the shift and
    // the status value. With atLeast a bit sets a lower bound, otherwise it asks for that very
    // status: with the bit for 2 set, a job of status 3 passes but a transaction of status 3 does
    // not. Several bits are alternatives, and with none set the status is not looked at.
    bool Status(int status, const std::optional<int>& category, bool atLeast) const {
        bool any = false, match = false;
        for (int s = 0; s < 5; ++s) {
            if ((mask & (kFilterDone << s)) != 0) {
                any = true;
                match = match || (atLeast ? status >= s : status == s);
            }
        }
        if (any && !match) {
            return false;
        }
        // The category bits are requirements on top of the status, not alternatives to each other.
        // An empty optional compares unequal to 0 and to 1, so a row without a category fails
        // either bit, and a mask with both bits accepts no row.
        if ((mask & kFilterFunctional) != 0 && category != 0) {
            return false;
        }
        if ((mask & kFilterTechnical) != 0 && category != 1) {
            return false;
        }
        return true;
    }
    // The bound is inclusive, and its date has to stay the same as the one given to SetFilterDate,
    // or the expected rows and the selected rows drift apart.
    bool Date(const Timestamp& t) const { return (mask & kFilterDate) == 0 || t >= Timestamp{2024, 3, 5}; }
    bool Name(int32_t bit, const std::u16string& value) const {
        return (mask & bit) == 0 || value == kNames.at(bit);
    }
    bool ActionNames(const LogAction& a) const {
        return Name(kFilterSourceComponent, a.sourceComponent) && Name(kFilterSourceClass, a.sourceClass) &&
               Name(kFilterTargetComponent, a.targetComponent) && Name(kFilterTargetClass, a.targetClass);
    }
    // Jobs take the lower-bound reading of the status. Type bits and the component and class names
    // say nothing about a job, so a mask made of those alone expects each job of the log.
    bool Job(const LogJob& j) const {
        return Status(j.status, j.category, true) && Date(j.start) && Name(kFilterProfile, j.profile);
    }
    // The profile belongs to the job. It narrows the actions just when no job grid is shown to
    // carry that filter, and then it is looked up through the action's job.
    bool Action(const Log& log, const LogAction& a, bool jobsShown) const {
        return Status(a.status, a.category, true) && Date(a.start) && ActionNames(a) &&
               (jobsShown || Name(kFilterProfile, log.JobOf(a.job).profile));
    }
    // A transaction answers for its own type, exact status, category and date. Filters on names
    // move down to it from the grids that are not shown: the component and class names when the
    // actions are hidden, and the profile too when the jobs are hidden as well. The status or date
    // of a hidden action or job is not asked for.
    bool Transaction(const Log& log, const LogTransaction& t, int32_t view) const {
        const LogAction& a = log.ActionOf(t);
        const bool own = Types(t.type) && Status(t.status, t.category, false) && Date(t.date);
        if ((view & kViewJobActions) != 0) {
            return own;
        }
        return own && ActionNames(a) && ((view & kViewJobs) != 0 || Name(kFilterProfile, log.JobOf(a.job).profile));
    }
};

// The keys a query gives under one master row (or none).
std::set<int64_t> Keys(orvado::Connection connection, const TJobLogQuery& query, std::optional<int64_t> master) {
    SqlStatement statement(connection, query.Sql());
    if (master) {
        statement.setParam(query.MasterParameter(), Value(*master));
    }
    std::set<int64_t> keys;
    for (orvado::Recordset rows = statement.open(); !rows.Eof(); rows.MoveNext()) {
        keys.insert(CodeOf(rows[query.KeyField()].GetValue()).value());
    }
    return keys;
}

using JobLogOnRepository = OnRepository;

// Compares two independent answers for each pair of view and mask: the keys the generated SQL
// returns from the database, and the keys Expect picks from the same log in memory. Both work from
// one Log object, so a row that goes missing or slips in shows up as a difference between two sets
// of ids.
TEST_P(JobLogOnRepository, EveryFilterSelectsItsRowsInEveryView) {
    const Log log;
    Fill(*repository, log);
    std::vector<int32_t> masks;
    for (int32_t bit = 1; bit <= kFilterTechnical; bit <<= 1) {
        if (bit != 0x800 && bit != 0x10000) {
            masks.push_back(bit);
        }
    }
    // Mixed masks check how the groups work together: alternatives within types and statuses,
    // requirements between groups. kFilterFunctional with kFilterTechnical asks for category 0 and
    // 1 at once, so the expected sets are empty in every view.
    for (int32_t combined : {kFilterDone | kFilterInformation, kFilterError | kFilterTechnical,
                             kFilterUpdate | kFilterDone | kFilterProfile, kFilterDate | kFilterSourceComponent | kFilterWarning,
                             kFilterFunctional | kFilterTechnical, kFilterUnknown | kFilterSourceClass | kFilterTargetComponent | kFilterTargetClass,
                             kFilterInsert | kFilterDelete | kFilterFatalError | kFilterFunctional | kFilterDate}) {
        masks.push_back(combined);
    }
    TMainDM dm(repository->Provider());
    // Date and names are set once for the whole run; the mask given to BuildFilterClause decides
    // which of them take effect.
    dm.SetFilterDate({2024, 3, 5});
    for (const auto& [bit, name] : kNames) {
        dm.SetFilterName(bit, name);
    }
    orvado::Connection& connection = repository->Connection();
    for (int32_t view = 0; view < 4; ++view) {
        dm.SetView(view);
        for (int32_t mask : masks) {
            SCOPED_TRACE(testing::Message() << "view " << view << " mask 0x" << std::hex << mask);
            // The clause has to be built before the queries are fetched below, because their SQL
            // is what carries the filter.
            dm.BuildFilterClause(mask);
            const Expect expect{mask};
            std::set<int64_t> jobs, actions, transactions, wantJobs, wantActions, wantTransactions;
            if (dm.JobsShown()) {
                jobs = Keys(connection, dm.Query(JobLogGrid::Job), std::nullopt);
                for (const LogJob& j : log.jobs) {
                    if (expect.Job(j)) {
                        wantJobs.insert(j.id);
                    }
                }
                EXPECT_EQ(jobs, wantJobs);
            }
            if (dm.JobActionsShown()) {
                for (const LogAction& a : log.actions) {
                    if (expect.Action(log, a, dm.JobsShown())) {
                        wantActions.insert(a.id);
                    }
                }
                // A linked query shows the actions of one job at a time, so it runs once per job
                // and the results are joined. The loop goes through each job of the log, also
                // those the job filter hides, which is why Expect::Action leaves the profile out
                // when jobs are shown.
                if (dm.Linked(JobLogGrid::JobAction)) {
                    for (const LogJob& j : log.jobs) {
                        const std::set<int64_t> under = Keys(connection, dm.Query(JobLogGrid::JobAction), j.id);
                        actions.insert(under.begin(), under.end());
                    }
                } else {
                    actions = Keys(connection, dm.Query(JobLogGrid::JobAction), std::nullopt);
                }
                EXPECT_EQ(actions, wantActions);
            }
            for (const LogTransaction& t : log.transactions) {
                if (expect.Transaction(log, t, view)) {
                    wantTransactions.insert(t.id);
                }
            }
            const TJobLogQuery& tx = dm.Query(JobLogGrid::Transaction);
            if (!dm.Linked(JobLogGrid::Transaction)) {
                transactions = Keys(connection, tx, std::nullopt);
            } else if (tx.MasterParameter() == u"jobid") {
                // Here the transactions hang directly under the job, so the ids of jobs are bound
                // to the master parameter.
                for (const LogJob& j : log.jobs) {
                    const std::set<int64_t> under = Keys(connection, tx, j.id);
                    transactions.insert(under.begin(), under.end());
                }
            } else {
                // Otherwise the master is the job action. As above, actions that the filter hides
                // are visited too, so the expected set does not depend on them passing.
                for (const LogAction& a : log.actions) {
                    const std::set<int64_t> under = Keys(connection, tx, a.id);
                    transactions.insert(under.begin(), under.end());
                }
            }
            EXPECT_EQ(transactions, wantTransactions);
        }
    }
}

// The type without a row of its own stays, once, with no description; the summary reads "Unknown".
TEST_P(JobLogOnRepository, EveryTransactionShowsOnceWhateverItsType) {
    Fill(*repository, Log());
    // A second description for type 1 in another language. A join on the type number alone would
    // now return each insert twice.
    repository->Run(u"INSERT INTO ORV_TRANSACTYPE (TRANSACTYPEID, TYPENUMBER, TYPENAME, TYPEDESCRIPTION, TYPELANGUAGE) "
                    u"VALUES (99, 1, 'Insert', 'Einfuegen', 'DEU')");
    TMainDM dm(repository->Provider());
    SqlStatement statement(repository->Connection(), dm.Query(JobLogGrid::Transaction).Sql());
    // No view is set in this test, so the data module is in its initial one, where the
    // transactions are linked to a job action.
    statement.setParam(u"jobactionid", Value(11));
    std::map<int64_t, Value> description;
    for (orvado::Recordset rows = statement.open(); !rows.Eof(); rows.MoveNext()) {
        // emplace reports false when the key is already there, so a transaction that comes back
        // twice fails here instead of silently replacing the first.
        EXPECT_TRUE(description.emplace(CodeOf(rows[u"TRANSACTIONID"].GetValue()).value(),
                                        rows[u"TYPEDESCRIPTION"].GetValue()).second);
        if (CodeOf(rows[u"TRANSACTYPE"].GetValue()) == 3) {
            EXPECT_EQ(TransactionTypeText(rows[u"TRANSACTYPE"].GetValue()), "Unknown");
        }
    }
    // Action 11 has four transactions. If a type without a description dropped its row, the size
    // would be 3 and at(105) would throw.
    EXPECT_EQ(description.size(), 4u);
    EXPECT_TRUE(description.at(105).IsNull());
    EXPECT_EQ(description.at(104), Value(u"Delete"));
    EXPECT_EQ(description.at(106), Value(u"Update"));
}

// Reads every page of the query forwards, then backwards from the end, three rows at a time.
std::vector<int64_t> Walk(orvado::Connection connection, const TJobLogQuery& query, bool backwards) {
    std::vector<int64_t> keys;
    std::optional<TJobLogAnchor> anchor;
    for (;;) {
        const PageRead read = anchor ? (backwards ? PageRead::Before : PageRead::After)
                                     : (backwards ? PageRead::Last : PageRead::First);
        // In SQL a comparison with null is never true, so an anchor whose sort value is null needs
        // a different statement. PageSql is told about it, and the sort parameter is then left
        // unbound below; the two decisions have to agree.
        const bool nullSort = anchor && anchor->sort.IsNull();
        SqlStatement statement(connection, query.PageSql(read, nullSort, 3));
        if (anchor) {
            if (!query.OrderColumn().empty() && !nullSort) {
                statement.setParam(kPageSortParameter, anchor->sort);
            }
            statement.setParam(kPageKeyParameter, anchor->key);
        }
        TPageRequest request;
        // A page before an anchor is read from the anchor outwards, that is, against the display
        // order. The flag has Take turn the rows round, so that page.first is the topmost row
        // whichever way the walk goes.
        request.reverse = backwards;
        request.sortField = query.SortField();
        request.keyField = query.KeyField();
        orvado::Recordset rows = statement.open();
        const TPageRows page = TJobLogReader::Take(rows, request);
        if (page.rows.empty()) {
            break;
        }
        std::vector<int64_t> pageKeys;
        const auto& fields = *page.fields;
        // The column is sought without regard to case because PostgreSQL folds unquoted names to
        // lower case, while KeyField may be spelt in capitals.
        const size_t key = static_cast<size_t>(
            std::find_if(fields.begin(), fields.end(), [&](const std::u16string& f) { return SameWithoutCase(f, query.KeyField()); }) -
            fields.begin());
        for (const auto& row : page.rows) {
            pageKeys.push_back(CodeOf(row[key]).value());
        }
        // Going backwards, each page lies above those already read and is put in front as a block,
        // its own order unchanged. The next anchor is then the top row of the page, and going
        // forwards the bottom one.
        keys.insert(backwards ? keys.begin() : keys.end(), pageKeys.begin(), pageKeys.end());
        anchor = backwards ? page.first : page.last;
    }
    return keys;
}

// Walks the same rows in both directions under each sort. A page boundary that falls inside a run
// of equal or null sort values is where rows would be skipped or repeated, and pages of three rows
// put many boundaries there.
TEST_P(JobLogOnRepository, PagesWalkEveryRowOnceInEveryOrder) {
    const Log log;
    Fill(*repository, log);
    TMainDM dm(repository->Provider());
    // In view 0 the transactions have no master. Walk relies on that, as it binds page parameters
    // and no master key.
    dm.SetView(0);
    orvado::Connection& connection = repository->Connection();
    const TJobLogQuery& tx = dm.Query(JobLogGrid::Transaction);
    std::vector<int64_t> all;
    for (const LogTransaction& t : log.transactions) {
        all.push_back(t.id);
    }
    // Without a sort the newest first; sorted by a column with nulls and ties, either way.
    EXPECT_EQ(Walk(connection, tx, false), std::vector<int64_t>(all.rbegin(), all.rend()));
    EXPECT_EQ(Walk(connection, tx, true), std::vector<int64_t>(all.rbegin(), all.rend()));
    for (const std::u16string field : {u"ERRORCATEGORY", u"TRANSDATE", u"JOBSTATUS", u"PROFILENAME"}) {
        for (int order = 1; order <= 2; ++order) {
            // Order 1 is ascending and 2 is descending. The loop goes on using tx after this call,
            // so it relies on Query handing out the very query that RestoreSort changes.
            dm.RestoreSort(JobLogGrid::Transaction, TGridSort{field, order});
            SCOPED_TRACE(managertest::U8(field) + (order == 2 ? " desc" : " asc"));
            // The plain order of the query, the key breaking ties as the pages do.
            std::vector<int64_t> expected;
            // SQLite sorts nulls lowest and PostgreSQL highest unless told otherwise, hence the
            // dialect's addition after the sort column. The key follows in the same direction as
            // the sort: two rows with equal ERRORCATEGORY come with the smaller id first when
            // ascending and the larger first when descending.
            SqlStatement plain(connection, tx.Sql() + dm.Dialect().NullsAsLowest(order == 2) + u", " +
                                               tx.Qualified(u"TRANSACTIONID") + (order == 2 ? u" desc" : u" asc"));
            for (orvado::Recordset rows = plain.open(); !rows.Eof(); rows.MoveNext()) {
                expected.push_back(CodeOf(rows[u"TRANSACTIONID"].GetValue()).value());
            }
            const std::vector<int64_t> forwards = Walk(connection, tx, false);
            EXPECT_EQ(forwards, Walk(connection, tx, true));
            // The size is checked first and stops the test, so that a lost or repeated row is
            // reported as a count rather than as two long lists.
            ASSERT_EQ(forwards.size(), all.size());
            EXPECT_EQ(forwards, expected);
        }
    }
}

TEST_P(JobLogOnRepository, DeletingARowTakesEverythingUnderIt) {
    Fill(*repository, Log());
    // Also where the schema's keys would not take them.
    if (repository->Kind() == managertest::Db::Postgres) {
        // With both constraints gone, the database cannot cascade, so DeleteRow has to remove the
        // rows below by itself.
        repository->Run(u"ALTER TABLE ORV_TRANSACTION DROP CONSTRAINT FK_ORV_TRANSACTION_JOBACTIONID");
        repository->Run(u"ALTER TABLE ORV_JOBACTION DROP CONSTRAINT FK_ORV_JOBACTION_JOBID");
    }
    orvado::Connection& connection = repository->Connection();
    // One deletion per level, chosen so that they do not overlap: transaction 100 lies under
    // action 10, action 11 takes its four transactions along, and job 2 takes actions 12 and 13
    // with eight transactions.
    TMainDM::DeleteRow(connection, JobLogGrid::Transaction, 100);
    TMainDM::DeleteRow(connection, JobLogGrid::JobAction, 11);
    TMainDM::DeleteRow(connection, JobLogGrid::Job, 2);
    auto count = [&](const char16_t* sql) { return CountOf(repository->Scalar(sql)); };
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOB"), 2);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOBACTION"), 3);
    // Of the 24 transactions 11 are left. The totals alone could also come out right with the
    // wrong rows gone, so the two checks below look for leftovers by id.
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), 24 - 1 - 4 - 8);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_JOBACTION WHERE JOBID = 2 OR JOBACTIONID = 11"), 0);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM ORV_TRANSACTION WHERE JOBACTIONID IN (11, 12, 13) OR TRANSACTIONID = 100"), 0);
}

TEST_P(JobLogOnRepository, ListsOpenWithAnEmptyEntry) {
    Fill(*repository, Log());
    orvado::Connection& connection = repository->Connection();
    // The names come back once each and in order, although several actions share them; the empty
    // entry in front stands for no choice.
    EXPECT_EQ(TMainDM::ReadList(connection, TMainDM::ActionNameListSql(u"classsrcname")),
              (std::vector<std::u16string>{u"", u"CUSTOMERS", u"ORDERS"}));
    EXPECT_EQ(TMainDM::ReadList(connection, TMainDM::ProfileListSql()), (std::vector<std::u16string>{u""}));
}

// A newer count supersedes: the older one's texts are never heard, and its count ends.
TEST_P(JobLogOnRepository, ANewerCountSupersedesTheOlder) {
    Fill(*repository, Log());
    const std::u16string connectionString = repository->ConnectionString();
    // The string is captured by value, so the opener holds what it needs and each count gets a
    // connection of its own instead of sharing the repository's.
    const RepositoryOpener opener = [connectionString] {
        return managertest::ManagerTestRepository::ConnectTo(connectionString);
    };
    TMainDM dm(repository->Provider());
    QObject receiver;
    // Declared before the counter and therefore destroyed after it, so the callbacks, which write
    // into these vectors by reference, do not outlive them.
    std::vector<TCountEvent> first, second;
    TRecordCounter counter;
    counter.Start(&receiver, opener, dm.Query(JobLogGrid::Transaction).CountSql(), {{u"jobactionid", Value(10)}},
                  [&](const TCountEvent& e) { first.push_back(e); }, std::chrono::milliseconds(0));
    // Started right after the first and without processing events in between, so the first is
    // replaced before a result of its own can be heard.
    counter.Start(&receiver, opener, dm.Query(JobLogGrid::Transaction).CountSql(), {{u"jobactionid", Value(11)}},
                  [&](const TCountEvent& e) { second.push_back(e); }, std::chrono::milliseconds(0));
    // Events reach the callbacks through the event loop, and nothing else in the test runs it, so
    // each try has to process events itself.
    ASSERT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !second.empty() && second.back().count.has_value();
    }));
    counter.Stop();
    // One more round after Stop, so that a late event of the first count would be in its vector
    // before the size is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "Waiting...");
    EXPECT_EQ(second.front().text, "Waiting...");
    EXPECT_EQ(second.back().count, 4);
    EXPECT_EQ(second.back().text, RecordCountText(4));
    // A failing count says so.
    std::vector<TCountEvent> failing;
    // The same counter can be started again after Stop. The wait is for the failed flag, since a
    // count that fails has no number to wait for.
    counter.Start(&receiver, opener, u"SELECT COUNT(*) FROM ORV_NO_SUCH_TABLE", {},
                  [&](const TCountEvent& e) { failing.push_back(e); }, std::chrono::milliseconds(0));
    ASSERT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return !failing.empty() && failing.back().failed;
    }));
    EXPECT_EQ(failing.back().text, "Error");
}

// This one instantiation also covers the TEST_P further down, because gtest pairs the tests of a
// suite with its parameters when the run starts.
MANAGER_ON_REPOSITORIES(JobLogOnRepository);

}  // namespace

namespace {

// The reader thread: pages arrive on the receiver's thread in order, texts cut to the page's limit;
// a cancelled generation's pages never arrive; a failing statement arrives as its error.
TEST_P(JobLogOnRepository, TheReaderDeliversPagesAndDropsCancelledOnes) {
    Fill(*repository, Log());
    // Longer than the page limit, so the cut is visible; transaction 101 belongs to action 10,
    // whose page is read below.
    repository->Run(u"UPDATE ORV_TRANSACTION SET NOTE = ? WHERE TRANSACTIONID = 101", {Value(std::u16string(1500, u'n'))});
    const std::u16string connectionString = repository->ConnectionString();
    TJobLogReader reader([connectionString] { return managertest::ManagerTestRepository::ConnectTo(connectionString); });
    TMainDM dm(repository->Provider());
    const TJobLogQuery& tx = dm.Query(JobLogGrid::Transaction);
    QObject receiver;
    std::vector<std::pair<int, TPageRows>> arrived;
    // The tag is captured by the callback, so each arrival tells which request it answers,
    // whatever the order. Request 3 gets no master value because its statement has no such
    // parameter.
    auto request = [&](int tag, uint64_t generation, std::u16string sql) {
        TPageRequest r;
        r.receiver = &receiver;
        r.owner = &receiver;
        r.generation = generation;
        r.sql = std::move(sql);
        if (tag != 3) {
            r.values = {{u"jobactionid", Value(10)}};
        }
        r.keyField = tx.KeyField();
        r.deliver = [&arrived, tag](TPageRows rows) { arrived.emplace_back(tag, std::move(rows)); };
        return r;
    };
    reader.Submit(request(0, 1, tx.PageSql(PageRead::First, false, 1000)));
    reader.Submit(request(1, 1, tx.PageSql(PageRead::First, false, 2)));
    // Generation 2 is the one that counts from here on. Requests 0 and 1 carry generation 1 and
    // are dropped unless already delivered, while 2 and 3 are submitted with the new number and
    // have to arrive.
    reader.Cancel(&receiver, 2);
    reader.Submit(request(2, 2, tx.PageSql(PageRead::Last, false, 1000)));
    reader.Submit(request(3, 2, u"select * from ORV_NO_SUCH_TABLE"));
    // Two arrivals are not enough of a sign: if page 0 slipped through, they could be 0 and 2 with
    // 3 still on its way. So the queue has to be empty as well.
    ASSERT_TRUE(Eventually([&] {
        QCoreApplication::processEvents();
        return arrived.size() >= 2 && reader.Pending() == 0;
    }));
    QCoreApplication::processEvents();
    std::vector<int> tags;
    for (const auto& [tag, rows] : arrived) {
        tags.push_back(tag);
    }
    // The first may have run before the cancel came.
    if (tags.size() == 3) {
        // Three arrivals are allowed just when the extra one is request 0. Removing it leaves the
        // same two to check in either case.
        EXPECT_EQ(tags.front(), 0);
        arrived.erase(arrived.begin());
    }
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].first, 2);
    const TPageRows& page = arrived[0].second;
    ASSERT_EQ(page.rows.size(), 4u);
    // The grid shows the newest first, so the last page is read from the oldest row upwards. This
    // request leaves reverse unset, so the rows stay as read and run from 100 to 103.
    EXPECT_EQ(page.first->key, Value(100));
    EXPECT_EQ(page.last->key, Value(103));
    const auto& fields = *page.fields;
    const size_t note = static_cast<size_t>(
        std::find_if(fields.begin(), fields.end(), [](const std::u16string& f) { return SameWithoutCase(f, u"NOTE"); }) -
        fields.begin());
    // Row 1 is transaction 101 in this order, the one with the 1500 characters.
    EXPECT_EQ(page.rows[1][note].AsText().size(), kPageTextLimit);
    EXPECT_EQ(arrived[1].first, 3);
    // A failing statement takes the same path as a page: the callback is called, with error set in
    // place of rows.
    EXPECT_TRUE(arrived[1].second.error.has_value());
}

}  // namespace
