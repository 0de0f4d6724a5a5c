// The job monitor's paged grid model on SQLite and PostgreSQL: the first page before any count, pages
// by key at every depth, at most 16 pages held, the end and back, and a row located without reading a
// page before its own, over a job action of 1,000,000 transactions.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "DMMain.h"
#include "Eventually.h"
#include "ManagerTestRepository.h"
#include "UNTJobLogModel.h"
#include "UNTJobLogTexts.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using orvado::Value;

constexpr int64_t kRows = 1000000;

// A job with one action of `rows` transactions, ids 1 to `rows`; `values` selects the columns from i.
void FillAction(managertest::ManagerTestRepository& repository, int64_t rows, const std::u16string& values) {
    repository.Run(u"INSERT INTO ORV_JOB (JOBID, JOBSTATUS, ERRORCATEGORY, PROFILENAME, JOBEXECSTATUS) "
                   u"VALUES (1, 0, 0, 'Big', 2)");
    repository.Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ERRORCATEGORY, ACTIONTYPE) "
                   u"VALUES (10, 1, 0, 0, 3)");
    const std::u16string insert =
        u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, ERRORCATEGORY, TRANSACTYPE, SOURCE, "
        u"TARGET, NOTE) SELECT i, 10, " + values + u" ";
    const std::u16string count = orvado::FromUtf8(std::to_string(rows));
    if (repository.Kind() == Db::SQLite) {
        repository.Run(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + count + u") " +
                       insert + u"FROM n");
    } else {
        repository.Run(insert + u"FROM generate_series(1, " + count + u") i");
        repository.Run(u"ANALYZE ORV_TRANSACTION");
    }
}

void FillMillion(managertest::ManagerTestRepository& repository) {
    FillAction(repository, kRows, u"i % 5, i % 2, i % 4, 'source ' || i, 'target', 'note'");
}

RepositoryOpener OpenerOf(const managertest::ManagerTestRepository& repository) {
    const std::u16string connectionString = repository.ConnectionString();
    return [connectionString] { return managertest::ManagerTestRepository::ConnectTo(connectionString); };
}

bool Settled(TJobLogModel& model) {
    return Within(120, [&] {
        QCoreApplication::processEvents();
        return model.Idle();
    });
}

int64_t KeyAt(const TJobLogModel& model, int row) {
    const std::optional<Value> key = model.ValueAt(row, u"TRANSACTIONID");
    return key ? CodeOf(*key).value_or(-1) : -1;
}

using JobLogModelOnRepository = OnRepository;

TEST_P(JobLogModelOnRepository, AMillionTransactionsOpenAtOnceAndScrollInBoundedPages) {
    FillMillion(*repository);
    const RepositoryOpener opener = OpenerOf(*repository);
    TJobLogReader reader(opener);
    TMainDM dm(repository->Provider());
    TJobLogModel model(JobLogGrid::Transaction, reader, opener);
    model.SetColumns({u"TRANSACTIONID", u"NOTE"}, {QStringLiteral("ID"), QStringLiteral("Note")});

    // The count waits far longer than the test: the first page shows without it, and the grid grows
    // page by page.
    model.SetCountDelay(std::chrono::hours(1));
    model.Open(dm.Query(JobLogGrid::Transaction), Value(10));
    ASSERT_TRUE(Within(60, [&] {
        QCoreApplication::processEvents();
        return model.rowCount() > 0;
    }));
    EXPECT_FALSE(model.Count().has_value());
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1000000");
    EXPECT_TRUE(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(Within(60, [&] {
        QCoreApplication::processEvents();
        return model.rowCount() == 2000;
    }));
    EXPECT_EQ(KeyAt(model, 1999), kRows - 1999);

    model.SetCountDelay(std::chrono::milliseconds(0));
    model.RestartCount();
    ASSERT_TRUE(Settled(model));
    ASSERT_EQ(model.Count(), kRows);
    EXPECT_EQ(model.rowCount(), kRows);

    // A row in the middle: its page is found by the walk of the keys, then read after its anchor.
    const int middle = 500123;
    model.data(model.index(middle, 0));
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(KeyAt(model, middle), kRows - middle);
    EXPECT_EQ(model.Reads().back().read, PageRead::After);
    EXPECT_EQ(model.Reads().back().start, 500000);

    // Scrolling through 18 pages keeps 16.
    for (int page = 0; page < 18; ++page) {
        model.data(model.index(600000 + page * 1000, 0));
        ASSERT_TRUE(Settled(model));
        EXPECT_EQ(KeyAt(model, 600000 + page * 1000), kRows - 600000 - page * 1000);
    }
    EXPECT_LE(model.PagesHeld(), TJobLogModel::kPagesKept);

    // The end, read in reverse from the end, then back to the start.
    QList<int> positioned;
    QObject::connect(&model, &TJobLogModel::Positioned, [&](int row) { positioned.append(row); });
    model.GoToEnd();
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(positioned, QList<int>{static_cast<int>(kRows - 1)});
    EXPECT_EQ(model.Reads().back().read, PageRead::Last);
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 1)), 1);
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 1000)), 1000);
    model.data(model.index(5, 0));
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(KeyAt(model, 5), kRows - 5);
    // A long text is held to 1,000 characters; the row of the current key gives its values.
    model.SetCurrentRow(5);
    EXPECT_EQ(model.CurrentKey(), Value(kRows - 5));
    EXPECT_EQ(model.CurrentValue(u"SOURCE"), Value(u"source 999995"));

    // The 999,999th row located: the page from it and the one before, nothing else.
    positioned.clear();
    const TJobLogAnchor at{Value::Null(), Value(2)};
    model.Open(dm.Query(JobLogGrid::Transaction), Value(10), at);
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(positioned, QList<int>{static_cast<int>(kRows - 2)});
    ASSERT_EQ(model.Reads().size(), 2u);
    EXPECT_EQ(model.Reads()[0].read, PageRead::From);
    EXPECT_EQ(model.Reads()[0].start, kRows - 2);
    EXPECT_EQ(model.Reads()[1].read, PageRead::Before);
    EXPECT_EQ(model.Reads()[1].start, kRows - 2 - 1000);
    EXPECT_EQ(model.rowCount(), kRows);
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 2)), 2);
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 1)), 1);
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 1002)), 1002);
    // The pages around it continue from the anchors it left.
    model.data(model.index(static_cast<int>(kRows - 1003), 0));
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(KeyAt(model, static_cast<int>(kRows - 1003)), 1003);
}

// A sorted grid over a small log: a row that is gone opens the query at its first row, a detail grid
// without a master row is empty, and a sorted page continues past ties and nulls.
TEST_P(JobLogModelOnRepository, SortedPagesAndAGoneRow) {
    FillAction(*repository, 2500, u"i % 5, CASE WHEN i % 7 = 0 THEN NULL ELSE i % 2 END, 1, 's', 't', 'n'");
    const RepositoryOpener opener = OpenerOf(*repository);
    TJobLogReader reader(opener);
    TMainDM dm(repository->Provider());
    TJobLogModel model(JobLogGrid::Transaction, reader, opener);
    model.SetColumns({u"TRANSACTIONID", u"ERRORCATEGORY"}, {QStringLiteral("ID"), QStringLiteral("Category")});

    model.Open(dm.Query(JobLogGrid::Transaction), std::nullopt);
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(model.rowCount(), 0);

    dm.SetSort(JobLogGrid::Transaction, u"ERRORCATEGORY", true);
    model.Open(dm.Query(JobLogGrid::Transaction), Value(10));
    ASSERT_TRUE(Settled(model));
    ASSERT_EQ(model.rowCount(), 2500);
    std::vector<int64_t> seen;
    std::optional<int64_t> lastCategory;
    for (int row = 0; row < 2500; ++row) {
        if (!model.IsLoaded(row)) {
            model.data(model.index(row, 0));
            ASSERT_TRUE(Settled(model));
        }
        seen.push_back(KeyAt(model, row));
        const std::optional<int64_t> category = CodeOf(*model.ValueAt(row, u"ERRORCATEGORY"));
        // Nulls first, then 0, then 1.
        if (lastCategory) {
            EXPECT_TRUE(category && *category >= *lastCategory) << row;
        }
        lastCategory = category ? category : lastCategory;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 2500);

    QList<int> positioned;
    QObject::connect(&model, &TJobLogModel::Positioned, [&](int row) { positioned.append(row); });
    repository->Run(u"DELETE FROM ORV_TRANSACTION WHERE TRANSACTIONID = 1234");
    model.Open(dm.Query(JobLogGrid::Transaction), Value(10), TJobLogAnchor{Value(0), Value(1234)});
    ASSERT_TRUE(Settled(model));
    EXPECT_EQ(positioned, QList<int>{0});
    EXPECT_EQ(model.rowCount(), 2499);
}

MANAGER_ON_REPOSITORIES(JobLogModelOnRepository);

}  // namespace
