// The find over the job log: its statement for each grid and option in every dialect, the pattern as
// a parameter, and the dialog on SQLite and PostgreSQL repositories stepping from hit to hit in the
// grid's order, passing over what the grid cannot show, positioning the landed job-log model.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "DLGFind.h"
#include "DMMain.h"
#include "Eventually.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "SqlStatement.h"
#include "UNTFind.h"
#include "UNTJobLogModel.h"
#include "UNTJobLogReader.h"
#include "UNTJobLogTexts.h"
#include "UNTLanguage.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using orvado::Value;
using Kind = UserPrompt::Kind;

// Checks the search first as text, comparing the SQL and the bound pattern for several databases
// and grids, and then through the dialog on live repositories. In the dialog tests the fixture
// plays the main window: it hands over a context with the connection, the sort of a grid and a
// callback that lands the grid on a row. The callback logs the ids it is offered in one list and
// those it accepted in another, so tests can tell a hit that was skipped from one that was not
// found. The context points back into the fixture, so the dialog must be gone before the fixture
// is taken down.
TEST(FindStatement, EachGridSearchesItsOwnTableWithTheTextAsAParameter) {
    // The fields of all three grids go into each case, so the expected SQL also proves that the
    // columns of other grids are left out.
    const std::vector<TFindField> all{kFindProfileName,     kFindCompInstSourceName,  kFindCompInstDestinationName,
                                      kFindClassSourceName, kFindClassDestinationName, kFindSourceObject,
                                      kFindTargetObject};
    struct Case {
        ProviderKind kind;
        JobLogGrid grid;
        bool whole, exact;
        // A column and a direction: 1 gives ASC, 2 gives DESC, and 0 names the column with no
        // direction, which leaves a trailing blank. An empty column gives no order by at all.
        TGridSort sort;
        std::u16string sql, pattern;
    };
    // Ignoring case wraps both sides in upper(); whole words drops the wildcards around the text.
    // PostgreSQL adds an empty escape so that a backslash in the text is an ordinary character.
    // The exact search on SQLite uses glob, because its like ignores the case of ASCII letters.
    // The underscore typed in a_b stays a wildcard, and becomes ? in the glob form.
    const Case cases[] = {
        {ProviderKind::SqlServer, JobLogGrid::Job, false, false, {u"PROFILENAME", 1},
         u"select j.* from ORV_JOB j where upper(j.profilename) like upper(:text) order by PROFILENAME ASC", u"%a_b%"},
        {ProviderKind::Oracle, JobLogGrid::Job, true, false, {u"JOBSTART", 2},
         u"select j.* from ORV_JOB j where upper(j.profilename) like upper(:text) order by JOBSTART DESC", u"a_b"},
        {ProviderKind::SqlServer, JobLogGrid::JobAction, false, true, {u"NAME", 0},
         u"select a.* from ORV_JOBACTION a where a.compinstsrcname like :text or a.compinstdstname like :text or "
         u"a.classsrcname like :text or a.classdstname like :text order by NAME ",
         u"%a_b%"},
        {ProviderKind::PostgreSQL, JobLogGrid::JobAction, false, false, {},
         u"select a.* from ORV_JOBACTION a where upper(a.compinstsrcname) like upper(:text) escape '' or "
         u"upper(a.compinstdstname) like upper(:text) escape '' or upper(a.classsrcname) like upper(:text) escape '' "
         u"or upper(a.classdstname) like upper(:text) escape ''",
         u"%a_b%"},
        {ProviderKind::PostgreSQL, JobLogGrid::Transaction, false, true, {u"TRANSDATE", 2},
         u"select t.* from ORV_TRANSACTION t where t.source like :text escape '' or t.target like :text escape '' "
         u"order by TRANSDATE DESC",
         u"%a_b%"},
        {ProviderKind::SQLite, JobLogGrid::Transaction, false, true, {},
         u"select t.* from ORV_TRANSACTION t where t.source glob :text or t.target glob :text", u"*a?b*"},
        {ProviderKind::SQLite, JobLogGrid::Job, true, false, {},
         u"select j.* from ORV_JOB j where upper(j.profilename) like upper(:text)", u"a_b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(orvado::ToUtf8(c.sql));
        const std::optional<TFindStatement> statement = BuildFindStatement(
            ORVManagerDialect(c.kind), TFindRequest{c.grid, all, u"a_b", c.whole, c.exact, c.sort});
        ASSERT_TRUE(statement);
        EXPECT_EQ(statement->sql, c.sql);
        EXPECT_EQ(statement->pattern, c.pattern);
        EXPECT_EQ(statement->grid, c.grid);
    }
    // Fields of other grids never take part: nothing is searched.
    EXPECT_FALSE(BuildFindStatement(ORVManagerDialect(ProviderKind::SQLite),
                                    TFindRequest{JobLogGrid::Job, {kFindSourceObject}, u"x", false, false, {}}));
    // Percent becomes * and underscore becomes ?. The characters special to glob, *, ? and [, are
    // put in brackets so that they match themselves; a lone ] needs no bracket and stays.
    EXPECT_EQ(LikeToGlob(u"%a*b?c[d]_e%"), u"*a[*]b[?]c[[]d]?e*");
}

// Five jobs whose profile names test the patterns, each with one action and one transaction named
// alike; job 6 is filtered out of the grid.
void FillLog(managertest::ManagerTestRepository& repository) {
    // The names differ in case, in where abc stands, and in holding a quote and a percent sign.
    // The last one contains abc as well, so the search does hit it although the grid hides it.
    const std::u16string names[] = {u"xabcx", u"ABC", u"Abc def", u"zzz", u"O'Brien 50% abc", u"hidden abc"};
    // Keys are built from the job: job 3 has action 30 and transaction 300, so an id in a result
    // tells both the grid and the job.
    for (int64_t job = 1; job <= 6; ++job) {
        const std::u16string& name = names[job - 1];
        // The last value is JOBSTATUS: 4 for job 6 and 0 for the others, which is what the grid's
        // filter separates them by.
        repository.Run(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS) VALUES (?, ?, 2, ?)",
                       {Value(job), Value(name), Value(job == 6 ? 4 : 0)});
        repository.Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ACTIONTYPE, COMPINSTSRCNAME) "
                       u"VALUES (?, ?, 0, 3, ?)",
                       {Value(job * 10), Value(job), Value(name)});
        repository.Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, TRANSACTYPE, SOURCE, "
                       u"TARGET) VALUES (?, ?, 0, 1, ?, 'none')",
                       {Value(job * 100), Value(job * 10), Value(name)});
    }
}

RepositoryOpener OpenerOf(const managertest::ManagerTestRepository& repository) {
    // The string is captured by value, so the opener can be called later without touching the
    // repository object.
    const std::u16string connectionString = repository.ConnectionString();
    return [connectionString] { return managertest::ManagerTestRepository::ConnectTo(connectionString); };
}

class Find : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        FillLog(*repository);
        dm = std::make_unique<TMainDM>(repository->Provider());
        dm->SetView(3);
        // The grid shows jobs of status below "fatal error" only: job 6 is not shown.
        dm->BuildFilterClause(0);
        opener = OpenerOf(*repository);
        // The reader is built before the model, which is given a reference to it; TearDown
        // releases them the other way round.
        reader = std::make_unique<TJobLogReader>(opener);
        jobs = std::make_unique<TJobLogModel>(JobLogGrid::Job, *reader, opener);
        jobs->SetColumns({u"JOBID", u"PROFILENAME"}, {QStringLiteral("ID"), QStringLiteral("Profile")});
        // This sort reaches the dialog through the context and decides the order in which the
        // tests expect job hits.
        dm->SetSort(JobLogGrid::Job, u"PROFILENAME", true);
    }
    void TearDown() override {
        // Deleted at once rather than closed, because closing only schedules the deletion and the
        // dialog's callbacks point into this fixture.
        if (TFindDLG* open = TFindDLG::Current()) {
            delete open;
        }
        jobs.reset();
        reader.reset();
        OnRepository::TearDown();
    }
    // The job grid's query as the window would run it, without job 6.
    TJobLogQuery JobQuery() {
        TJobLogQuery query = dm->Query(JobLogGrid::Job);
        query.SetClause(u"J.JOBSTATUS < 4");
        return query;
    }
    // Positions the job grid on the row, as the main window's LocateRow does: false for a row the
    // grid does not show.
    bool Locate(JobLogGrid grid, int64_t id) {
        // Logged before any decision, so an id that is refused below still appears here.
        located.push_back(id);
        // The other two grids have no model in this fixture. Their rows of job 6, action 60 and
        // transaction 600, are refused by number, as the job grid refuses job 6 by its filter.
        if (grid != JobLogGrid::Job) {
            if (id == 600 || id == 60) {
                return false;
            }
            shown.push_back(id);
            return true;
        }
        const TJobLogQuery query = JobQuery();
        // Asks for this one row through the grid's filtered query. No row means the grid does not
        // show it, and the false sends the dialog on to the next hit.
        SqlStatement row(repository->Connection(), query.RowSql());
        row.setParam(kPageKeyParameter, id);
        orvado::Recordset rows = row.open();
        if (rows.Eof()) {
            return false;
        }
        const Value sort = rows[u"PROFILENAME"].GetValue();
        bool positioned = false;
        // Connected before Open, so that the signal cannot be missed.
        QMetaObject::Connection done =
            QObject::connect(jobs.get(), &TJobLogModel::Positioned, [&](int at) {
                jobs->SetCurrentRow(at);
                positioned = true;
            });
        // The anchor pairs the row's sort value with its key, so the model is told where in the
        // order to open and which row is meant.
        jobs->Open(query, std::nullopt, TJobLogAnchor{sort, Value(id)});
        // The model reports through the event loop, so events are pumped until it has positioned
        // itself and has no work left, or the time limit passes.
        const bool settled = Within(60, [&] {
            QCoreApplication::processEvents();
            return positioned && jobs->Idle();
        });
        // The lambda refers to a local flag. Left connected, a later signal would write to it
        // after this method has returned.
        QObject::disconnect(done);
        if (settled) {
            shown.push_back(id);
        }
        // Settling is not enough; the current row must also be the one asked for.
        return settled && jobs->CurrentKey() == Value(id);
    }
    TFindContext Context() {
        // The callbacks look up the sort and the row when the dialog calls them, not when the
        // context is made.
        return TFindContext{repository->Connection(), repository->Provider(),
                            [this](JobLogGrid grid) { return dm->Sort(grid); },
                            [this](JobLogGrid grid, int64_t id) { return Locate(grid, id); }, nullptr};
    }
    TFindDLG& Open(JobLogGrid grid) {
        TFindDLG* dialog = OpenFind(grid, Context());
        // An expectation, not an assertion, as the fatal macros of GoogleTest can only be used in
        // functions that return void.
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
        return *dialog;
    }
    static void Type(TFindDLG& dialog, const QString& text) {
        // The old text is selected and deleted first, so a second search in the same dialog does
        // not append to the first.
        QTest::mouseClick(dialog.EditTextToFind, Qt::LeftButton);
        dialog.EditTextToFind->selectAll();
        QTest::keyClick(dialog.EditTextToFind, Qt::Key_Delete);
        QTest::keyClicks(dialog.EditTextToFind, text);
    }
    // The keys shown by Find and then Find Next, `expected` hits in all, the next step 2009.
    std::vector<int64_t> Hits(TFindDLG& dialog, const QString& text, size_t expected) {
        Type(dialog, text);
        // The accepted ids start afresh with each search, while the list of offered ids keeps
        // growing.
        shown.clear();
        // Runs one step more than there are hits. With 4 expected, steps 0 to 3 land on rows and
        // step 4 must bring the message that nothing more was found.
        for (size_t step = 0; step <= expected; ++step) {
            if (step == expected) {
                orvtest::Prompts().expect(Kind::Information, GetLanguageString(2009));
            }
            if (step == 0) {
                QTest::keyClick(dialog.EditTextToFind, Qt::Key_Return);  // Find, the default button
            } else {
                QTest::mouseClick(dialog.ButtonFindNext, Qt::LeftButton);
            }
        }
        return shown;
    }

    std::unique_ptr<TMainDM> dm;
    RepositoryOpener opener;
    std::unique_ptr<TJobLogReader> reader;
    std::unique_ptr<TJobLogModel> jobs;
    // Ids offered to Locate, refused ones included. Hits does not clear it, so a test clears it
    // itself when it needs a fresh count.
    std::vector<int64_t> located;
    std::vector<int64_t> shown;
};

TEST_P(Find, ProfileNamesAreFoundInTheGridsOrderPositionedOneByOneThenRecordNotFound) {
    TFindDLG& dialog = Open(JobLogGrid::Job);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.isModal());
    EXPECT_TRUE(dialog.CheckBoxGroups[0]->isEnabled());
    EXPECT_FALSE(dialog.CheckListGroups[1]->isEnabled());
    EXPECT_FALSE(dialog.CheckListGroups[2]->isEnabled());
    EXPECT_TRUE(dialog.CheckBoxCaseSensitive->isEnabled());
    // The group's box cannot be cleared.
    QTest::mouseClick(dialog.CheckBoxGroups[0], Qt::LeftButton, {}, QPoint(4, dialog.CheckBoxGroups[0]->height() / 2));
    // For the job grid this is the sole group to search, and a click has to leave it on.
    EXPECT_TRUE(dialog.CheckBoxGroups[0]->isChecked());

    // By profile name ascending: "ABC", "Abc def", "O'Brien ...", "xabcx"; job 6 is passed over.
    std::vector<std::u16string> sql;
    orvado::SqlRecorder previous = orvado::SetSqlRecorder([&](std::u16string_view text) { sql.emplace_back(text); });
    EXPECT_EQ(Hits(dialog, QStringLiteral("abc"), 4), (std::vector<int64_t>{2, 3, 5, 1}));
    // The recorder writes into a local vector, so it is taken off again before the vector goes.
    orvado::SetSqlRecorder(previous);
    // The closing message leaves the grid on the last hit.
    EXPECT_EQ(jobs->CurrentKey(), Value(1));
    // The text searched for must not turn up in any statement recorded, since it travels as a
    // parameter.
    for (const std::u16string& text : sql) {
        EXPECT_EQ(text.find(u"abc"), std::u16string::npos) << orvado::ToUtf8(text);
    }
    // Capitals sort before small letters here, so O'Brien (5) comes before hidden abc (6). Job 6
    // was offered and refused, and the same click went on to job 1.
    EXPECT_EQ(located, (std::vector<int64_t>{2, 3, 5, 6, 1}));

    // Whole words: the exact value, in any case; "%" and "_" keep their meaning; a quote is itself.
    QTest::mouseClick(dialog.CheckBoxWholeWords, Qt::LeftButton, {}, QPoint(4, dialog.CheckBoxWholeWords->height() / 2));
    EXPECT_EQ(Hits(dialog, QStringLiteral("abc"), 1), (std::vector<int64_t>{2}));
    // The underscore stands for one character and the percent for any rest: ABC and Abc def match,
    // while xabcx has a letter too many in front of bc.
    EXPECT_EQ(Hits(dialog, QStringLiteral("_bc%"), 2), (std::vector<int64_t>{2, 3}));
    QTest::mouseClick(dialog.CheckBoxWholeWords, Qt::LeftButton, {}, QPoint(4, dialog.CheckBoxWholeWords->height() / 2));
    EXPECT_EQ(Hits(dialog, QStringLiteral("o'b"), 1), (std::vector<int64_t>{5}));
    // The percent typed here is a wildcard that happens to cover the real one in "50% abc", so
    // O'Brien's job is the one hit.
    EXPECT_EQ(Hits(dialog, QStringLiteral("0% a"), 1), (std::vector<int64_t>{5}));
    // Case sensitive.
    QTest::mouseClick(dialog.CheckBoxCaseSensitive, Qt::LeftButton, {},
                      QPoint(4, dialog.CheckBoxCaseSensitive->height() / 2));
    // ABC and xabcx contain the letters, but not in this case.
    EXPECT_EQ(Hits(dialog, QStringLiteral("Abc"), 1), (std::vector<int64_t>{3}));
    // Nothing checked: Find does nothing, Find Next says so.
    dialog.CheckListGroups[0]->item(0)->setCheckState(Qt::Unchecked);
    // Emptied so that the final check counts just the two clicks that follow.
    located.clear();
    QTest::mouseClick(dialog.ButtonFind, Qt::LeftButton);
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2009));
    QTest::mouseClick(dialog.ButtonFindNext, Qt::LeftButton);
    EXPECT_TRUE(located.empty());
}

TEST_P(Find, TransactionsCompareExactlyAndASecondDialogClosesTheFirst) {
    // A QPointer turns null when its dialog is deleted, where a plain pointer would dangle and
    // could not be tested.
    QPointer<TFindDLG> first = &Open(JobLogGrid::JobAction);
    // The search ignores case, so all spellings of abc are found. Action 60 matches too but is
    // refused by Locate.
    EXPECT_EQ(Hits(*first, QStringLiteral("ABC"), 4), (std::vector<int64_t>{10, 20, 30, 50}));
    TFindDLG& dialog = Open(JobLogGrid::Transaction);
    // Closing a dialog that deletes itself only posts the deletion; this call carries it out so
    // that the pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(TFindDLG::Current(), &dialog);
    // On transactions the case-sensitive box is ticked and locked, so the user cannot ask for a
    // search that ignores case.
    EXPECT_TRUE(dialog.CheckBoxCaseSensitive->isChecked());
    EXPECT_FALSE(dialog.CheckBoxCaseSensitive->isEnabled());
    EXPECT_TRUE(dialog.CheckListGroups[2]->isEnabled());
    EXPECT_EQ(Hits(dialog, QStringLiteral("Abc"), 1), (std::vector<int64_t>{300}));
    // Small letters match xabcx and O'Brien's name. Transaction 600 matches as well and is passed
    // over.
    EXPECT_EQ(Hits(dialog, QStringLiteral("abc"), 2), (std::vector<int64_t>{100, 500}));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TFindDLG::Current(), nullptr);
}

// A TEST_P body is only a pattern until it is instantiated; this line supplies the repositories
// for the tests above to run on.
MANAGER_ON_REPOSITORIES(Find);

}  // namespace
