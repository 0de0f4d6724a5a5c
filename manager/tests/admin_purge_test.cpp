// The job log's purge: its statements in every dialect, the dialog with its stored choice and its
// confirmation, and the purge on SQLite and PostgreSQL repositories, which leaves no job action
// without its job and no transaction without its job action, also where the schema's keys do not
// cascade, and leaves every row when one delete is refused.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "DLGConfirmPurge.h"
#include "DLGPurgeTransactions.h"
#include "JobLogFixture.h"
#include "ManagerTestRepository.h"
#include "ORVManagerDialect.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTPurge.h"
#include "UNTRegistry.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using orvado::Timestamp;
using orvado::Value;
using Kind = UserPrompt::Kind;

// Follows the purge from its SQL to the rows that are left. The delete statements are compared as
// text for each database, then the dialog is checked for the choice it remembers and for its
// confirmation. The remaining tests run the whole purge on a repository filled with four jobs and
// their children: the request goes through the checks on rights and on a running job, the dialog
// and its confirmation, and then the deletes. The fixture supplies those conditions through the
// request and counts how often the lists are refreshed. The registry is wiped around the tests,
// because the dialog stores its choice there.
TEST(PurgeStatements, EveryDialectDeletesTheChildrenFirstAndKeepsTheJobsStatement) {
    struct Case {
        ProviderKind kind;
        std::u16string day;
    };
    const Case cases[] = {
        {ProviderKind::SqlServer, u"CONVERT(DATETIME, '03-05-2024', 101)"},
        {ProviderKind::Oracle, u"TO_DATE('03-05-2024', 'MM-DD-YYYY')"},
        {ProviderKind::PostgreSQL, u"TO_DATE('03-05-2024', 'MM-DD-YYYY')"},
        {ProviderKind::SQLite, u"'2024-03-05 00:00:00'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ORVManagerDialect dialect(c.kind);
        // The comparison is strict and the day means its midnight, so a job that ended at any time
        // on the chosen day is kept.
        const std::u16string condition = u"(jobend < " + c.day + u")";
        // The order matters: the first two deletes find their rows through the parent tables, so
        // with the jobs gone first they would match nothing and leave the children behind. The
        // extra blanks in the last statement are part of the compared text.
        const std::vector<std::u16string> expected{
            u"delete from orv_transaction where jobactionid in (select jobactionid from orv_jobaction where jobid in "
            u"(select jobid from orv_job where " + condition + u"))",
            u"delete from orv_jobaction where jobid in (select jobid from orv_job where " + condition + u")",
            u"delete from orv_job          where " + condition + u" "};
        // The same arguments give 03-05-2024, month first, on three databases and 2024-03-05
        // 00:00:00 on SQLite.
        EXPECT_EQ(dialect.PurgeBeforeDateStatements(2024, 3, 5), expected);
        EXPECT_EQ(dialect.PurgeAllJobsStatements(),
                  (std::vector<std::u16string>{u"delete from orv_transaction", u"delete from orv_jobaction",
                                               u"delete from orv_job"}));
    }
    // An unknown database gets an empty list, so there is nothing to run, rather than a statement
    // in a guessed dialect.
    EXPECT_TRUE(ORVManagerDialect(ProviderKind::Unknown).PurgeBeforeDateStatements(2024, 3, 5).empty());
}

void ClearRegistry() { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }

// Starts from an empty registry, so no purge choice and no answer to the confirmation is stored
// yet.
class PurgeDialog : public ::testing::Test {
protected:
    void SetUp() override { ClearRegistry(); }
    void TearDown() override { ClearRegistry(); }
};

// Writes the number straight into the registry, which lets a test store values that the dialog's
// two choices do not produce, such as 7 or -1.
void StoreLastPurge(int32_t value) {
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(kORVLastPurgeKey), true));
    registry.WriteInteger(QStringLiteral("LastPurgeOption"), value);
}

TEST_F(PurgeDialog, StartsTodayOnTheStoredChoiceAndStoresItHoweverItCloses) {
    struct Case {
        // Empty means that no value has been stored at all, which is a case of its own beside a
        // stored 0.
        std::optional<int32_t> stored;
        bool all;
    };
    // A stored 1 selects the whole log. A missing value, 0 and the out-of-range 7 and -1 all fall
    // back to the choice with a date, which deletes less.
    for (const Case& c : {Case{std::nullopt, false}, Case{0, false}, Case{1, true}, Case{7, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.stored.value_or(-99));
        // Needed on each pass, because the dialog of the pass before has stored its own choice on
        // closing.
        ClearRegistry();
        if (c.stored) {
            StoreLastPurge(*c.stored);
        }
        TPurgeTransactionsDLG dialog;
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Purge Transactions"));
        EXPECT_EQ(dialog.PurgeAll(), c.all);
        EXPECT_EQ(dialog.DateTimePicker->date(), QDate::currentDate());
        // The date can be edited only while the choice that uses it is selected.
        EXPECT_EQ(dialog.DateTimePicker->isEnabled(), !c.all);
        // Cancel is the default button, so pressing Return does not start a purge.
        EXPECT_TRUE(dialog.ButtonCancel->isDefault());
        // The other choice, then Esc: stored all the same.
        QTest::mouseClick(c.all ? dialog.RadioButtonPriorTo : dialog.RadioButtonAll, Qt::LeftButton);
        EXPECT_EQ(dialog.DateTimePicker->isEnabled(), c.all);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The stored choice is the one clicked last, not the one at the start: the case with 1
        // opens on the whole log, is switched to the date and leaves 0.
        EXPECT_EQ(TPurgeTransactionsDLG::LastPurgeOption(), c.all ? 0 : 1);
    }
}

TEST_F(PurgeDialog, OnlyYesOfTheConfirmationClosesItWithOkAndItsBoxStoresAskOnPurge) {
    TPurgeTransactionsDLG dialog;
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    orvtest::Prompts().expectDialog("TConfirmPurgeDLG", [](QDialog& confirm) {
        auto& question = static_cast<TQuestionDLG&>(confirm);
        EXPECT_EQ(question.windowTitle(), QStringLiteral("Confirm Purge"));
        EXPECT_EQ(question.GetQuestion(), GetLanguageString(2007));
        EXPECT_EQ(question.CheckBoxSaveQuestion->text(), GetLanguageString(2008));
        QTest::mouseClick(question.ButtonNo, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
    // No takes the user back to the purge dialog with nothing decided.
    EXPECT_TRUE(dialog.isVisible());
    orvtest::Prompts().expectDialog("TConfirmPurgeDLG", [](QDialog& confirm) {
        auto& question = static_cast<TQuestionDLG&>(confirm);
        // Clicked before Yes, which closes the confirmation and stores the state of the box.
        QTest::mouseClick(question.CheckBoxSaveQuestion, Qt::LeftButton);
        QTest::mouseClick(question.ButtonYes, Qt::LeftButton);
    });
    QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(LoadOptions().AskOnPurge);
    // Not asked any more.
    TPurgeTransactionsDLG again;
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(again));
    // No handler is queued for a confirmation here, so OK alone has to close the dialog.
    QTest::mouseClick(again.ButtonOk, Qt::LeftButton);
    EXPECT_EQ(again.result(), QDialog::Accepted);
}

// Four jobs: three ended on 2024-03-04, -05 and -06, one still running (no end); each with two job
// actions of three transactions.
void FillLog(managertest::ManagerTestRepository& repository) {
    // The ends sit around the limit of 5 March: job 1 ends in the last second before it, job 2
    // exactly at its midnight, job 3 a day later, and job 4 has no end.
    const std::optional<Timestamp> ends[] = {Timestamp{2024, 3, 4, 23, 59, 59, 0}, Timestamp{2024, 3, 5, 0, 0, 0, 0},
                                             Timestamp{2024, 3, 6, 8, 0, 0, 0}, std::nullopt};
    for (int64_t job = 1; job <= 4; ++job) {
        const std::optional<Timestamp>& end = ends[job - 1];
        // An ended job gets execution status 2 and a running one 0. The missing end is stored as
        // NULL, and comparing NULL with a day is not true in SQL, so a purge by date passes over
        // the running job.
        repository.Run(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS, JOBEND) VALUES (?, 'DemoShop', "
                       u"?, 0, ?)",
                       {Value(job), Value(end ? 2 : 0), end ? Value(*end) : Value::Null()});
        // Action keys are job * 10 + a and transaction keys action * 10 + t: job 3 has action 31
        // with transactions 310 to 312. In all there are 4 jobs, 8 actions and 24 transactions.
        for (int64_t a = 0; a < 2; ++a) {
            const int64_t action = job * 10 + a;
            repository.Run(u"INSERT INTO ORV_JOBACTION (JOBACTIONID, JOBID, JOBSTATUS, ACTIONTYPE) VALUES (?, ?, 0, 3)",
                           {Value(action), Value(job)});
            for (int64_t t = 0; t < 3; ++t) {
                repository.Run(u"INSERT INTO ORV_TRANSACTION (TRANSACTIONID, JOBACTIONID, JOBSTATUS, TRANSACTYPE) "
                               u"VALUES (?, ?, 0, 1)",
                               {Value(action * 10 + t), Value(action)});
            }
        }
    }
}

class Purge : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        ClearRegistry();
        FillLog(*repository);
    }
    void TearDown() override {
        ClearRegistry();
        OnRepository::TearDown();
    }
    int64_t Count(const std::u16string& sql) { return repository->Scalar(sql).AsInt(); }
    std::vector<int64_t> Jobs() {
        std::vector<int64_t> jobs;
        // Sorted by key so that the result can be compared with a plain list.
        orvado::Recordset rows = repository->Connection().Execute(u"SELECT JOBID FROM ORV_JOB ORDER BY JOBID");
        for (; !rows.Eof(); rows.MoveNext()) {
            jobs.push_back(Value(rows[0].GetValue()).AsInt());
        }
        return jobs;
    }
    // Counts children whose parent row is gone; without foreign keys the database itself would not
    // object to them.
    void ExpectNoOrphans() { EXPECT_EQ(managertest::JobLogOrphans(repository->Connection()), 0); }
    void WithoutForeignKeys() { managertest::WithoutJobLogForeignKeys(repository->Connection(), repository->Kind()); }
    // By default a request that is allowed to go ahead: full rights and no run in progress. Tests
    // change one of these to have it turned away.
    TPurgeRequest Request(int32_t level = 1) {
        TPurgeRequest request;
        request.connection = repository->Connection();
        request.kind = repository->Provider();
        request.accessLevel = level;
        request.runningOnThisRepository = [] { return false; };
        // Captures the fixture, so the request must be used while the test is still alive.
        request.refreshLists = [this] { ++refreshed; };
        return request;
    }
    // The dialog is answered: the choice, the day, OK, and Yes to the confirmation.
    void ExpectDialog(bool all, const QDate& day = {}) {
        // The choice and the day are captured by value, because the handler runs later, when this
        // method has already returned.
        orvtest::Prompts().expectDialog("TPurgeTransactionsDLG", [all, day](QDialog& shown) {
            auto& dialog = static_cast<TPurgeTransactionsDLG&>(shown);
            QTest::mouseClick(all ? dialog.RadioButtonAll : dialog.RadioButtonPriorTo, Qt::LeftButton);
            // The date field is disabled for the whole log, so the day is set only for the other
            // choice.
            if (!all) {
                dialog.DateTimePicker->setDate(day);
            }
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        });
        // Queued second, as the confirmation appears when OK is clicked in the first dialog.
        orvtest::Prompts().expectDialog("TConfirmPurgeDLG", [](QDialog& confirm) {
            QTest::mouseClick(static_cast<TQuestionDLG&>(confirm).ButtonYes, Qt::LeftButton);
        });
    }
    int refreshed = 0;
};

TEST_P(Purge, PriorToADayTakesTheJobsEndedBeforeWithTheirChildrenAndAllEmptiesTheLog) {
    for (bool keys : {true, false}) {
        SCOPED_TRACE(keys ? "with the schema's keys" : "without foreign keys");
        if (!keys) {
            // Empties the tables from the children up, so the deletes also work while the keys are
            // still in force and the refill meets no used keys.
            repository->Run(u"DELETE FROM ORV_TRANSACTION");
            repository->Run(u"DELETE FROM ORV_JOBACTION");
            repository->Run(u"DELETE FROM ORV_JOB");
            // In this round no cascade can remove children, so it is the purge's own deletes that
            // have to keep orphans from appearing.
            WithoutForeignKeys();
            FillLog(*repository);
        }
        ExpectDialog(false, QDate(2024, 3, 5));
        PurgeTransactions(Request());
        // Just job 1 goes. Job 2 ended exactly at the limit and stays, and so does the running job
        // 4.
        EXPECT_EQ(Jobs(), (std::vector<int64_t>{2, 3, 4}));
        // Three jobs are left with two actions each, and three transactions per action make the 18
        // below.
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_JOBACTION"), 6);
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), 18);
        ExpectNoOrphans();
        EXPECT_EQ(TPurgeTransactionsDLG::LastPurgeOption(), 0);

        // The dialog reopens on the last choice; the whole log goes, the running job too.
        orvtest::Prompts().expectDialog("TPurgeTransactionsDLG", [](QDialog& shown) {
            auto& dialog = static_cast<TPurgeTransactionsDLG&>(shown);
            EXPECT_FALSE(dialog.PurgeAll());
            QTest::mouseClick(dialog.RadioButtonAll, Qt::LeftButton);
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        });
        orvtest::Prompts().expectDialog("TConfirmPurgeDLG", [](QDialog& confirm) {
            QTest::mouseClick(static_cast<TQuestionDLG&>(confirm).ButtonYes, Qt::LeftButton);
        });
        PurgeTransactions(Request());
        EXPECT_TRUE(Jobs().empty());
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_JOBACTION"), 0);
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), 0);
        EXPECT_EQ(TPurgeTransactionsDLG::LastPurgeOption(), 1);
        orvtest::Prompts().expectDialog("TPurgeTransactionsDLG", [](QDialog& shown) {
            // The purge of the whole log was stored as the last choice, so the dialog now opens on
            // it.
            EXPECT_TRUE(static_cast<TPurgeTransactionsDLG&>(shown).PurgeAll());
            shown.reject();
        });
        PurgeTransactions(Request());
        ClearRegistry();
    }
    // Three calls in each of two rounds. The cancelled one counts too, so the lists are refreshed
    // even when nothing was deleted.
    EXPECT_EQ(refreshed, 6);
}

TEST_P(Purge, ARefusedDeleteLeavesEveryRowAndShowsTheDatabasesMessage) {
    if (repository->Kind() == Db::SQLite) {
        // Action 31 is refused in the second of the three deletes, when the transactions are
        // already gone. They can be back afterwards only if all the deletes form one database
        // transaction that is rolled back.
        repository->Run(u"CREATE TRIGGER refuse_delete BEFORE DELETE ON ORV_JOBACTION WHEN old.JOBACTIONID = 31 BEGIN "
                        u"SELECT RAISE(ABORT, 'job action 31 is kept'); END");
    } else {
        // PostgreSQL keeps the trigger's code in a function of its own. Returning old lets the
        // delete of any other row go ahead; returning null would skip it silently.
        repository->Run(u"CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                        u"old.jobactionid = 31 THEN RAISE EXCEPTION 'job action 31 is kept'; END IF; RETURN old; END $$");
        repository->Run(u"CREATE TRIGGER refuse_delete BEFORE DELETE ON ORV_JOBACTION FOR EACH ROW EXECUTE FUNCTION "
                        u"refuse_delete()");
    }
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "prior to");
        // 7 March lies after the end of job 3, so its action 31 is among the rows to delete. With
        // 5 March only job 1 would match and the trigger would not refuse anything.
        ExpectDialog(all, QDate(2024, 3, 7));
        // Matched by its core, since the text around the database's message may differ between the
        // two databases.
        orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral("job action 31 is kept")));
        PurgeTransactions(Request());
        // All rows must still be there: 4 jobs, 8 actions and 24 transactions. The second pass
        // relies on this, as it works on the same log.
        EXPECT_EQ(Jobs(), (std::vector<int64_t>{1, 2, 3, 4}));
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_JOBACTION"), 8);
        EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), 24);
    }
    // One refresh per pass, so a purge that failed refreshes the lists as well.
    EXPECT_EQ(refreshed, 2);
}

TEST_P(Purge, WithoutFullRightsOrWhileARunGoesOnNoDialogOpens) {
    // The error is the only prompt queued, so with level 2 the purge has to stop before its
    // dialog.
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    PurgeTransactions(Request(2));
    TPurgeRequest running = Request();
    // Rights are in order here; the run in progress alone must stop the purge, with a message and
    // not an error.
    running.runningOnThisRepository = [] { return true; };
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2186));
    PurgeTransactions(running);
    // Neither attempt touched the log.
    EXPECT_EQ(Jobs(), (std::vector<int64_t>{1, 2, 3, 4}));
}

// Supplies the repositories for the purge tests; the statement and dialog tests further up need
// none and run once.
MANAGER_ON_REPOSITORIES(Purge);

}  // namespace
