// The user's whole road through the manager, as the README tells it: the demo prepared by
// tools/demo/run-demo.sh --prepare (which stores the connection "Shop demo"), then orv-manager's own
// run: the login, the configurator changing DemoShop's first action, a run of DemoShop from the
// execution dialog with its output live, the new job in the monitor, Find, the purge, and the exit.
// Keys and mouse as a user's; every box is scripted and any other fails the test. On SQLite and on
// PostgreSQL, whose password the manager and its server find only in the test's password file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DLGFind.h"
#include "DLGPurgeTransactions.h"
#include "DLGQuestion.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMConfig.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMADODatabaseInformation.h"
#include "FRMADOLogin.h"
#include "FRMConfigMain.h"
#include "FRMMain.h"
#include "FRMProfile.h"
#include "FRMProfileActionDetail.h"
#include "LoginTestSupport.h"
#include "MainWindowGrids.h"
#include "ORVManager.h"
#include "OwnedTempFolder.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "ConfigTree.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogTexts.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTOptions.h"

namespace {

using managertest::Db;
using managertest::ClickRow;
using managertest::DemoRepository;
using managertest::GridsSettled;
using managertest::RowOf;

// Upper bound for one DemoShop run, two minutes. The wait ends as soon as the run does, so the
// full time passes only when a run hangs.
constexpr int kRunMilliseconds = 120000;

// Read in binary so that the NUL bytes of a /proc file survive. A file that cannot be opened gives
// an empty string, which OwnServerProcesses takes for a process that has just gone.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes of this test's runtime folder (the manager's server and the instance manager that
// serves it) that still run, by program name.
std::vector<std::string> OwnServerProcesses() {
    // XDG_RUNTIME_DIR tells this test's servers from those of another session on the same machine,
    // so it has to be set before this is called.
    const std::string runtime = std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::string> programs;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        // Only all-digit names in /proc are processes. The digit check must come first, since
        // std::stoi throws on a name such as "self".
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) {
            continue;
        }
        // For a process that has ended or may not be inspected, the error_code overload gives an
        // empty path instead of throwing, and the name comparison below then drops it.
        const std::string program = std::filesystem::read_symlink(entry.path() / "exe", ignored).filename().string();
        if (program != "orv-server" && program != "orv-instance-manager") {
            continue;
        }
        const std::string stat = FileText(entry.path() / "stat");
        // The stat line reads like "412 (orv-server) S 1": the state letter stands two characters
        // after the closing parenthesis. The last one is searched for because a program name may
        // itself contain parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) {
            continue;  // ended, waiting to be reaped
        }
        std::string environment = FileText(entry.path() / "environ");
        // The entries of environ end in NUL. Turned into lines, with a line break put in front of
        // the first, they can be compared whole, so a runtime folder /tmp/a does not match a
        // process that has /tmp/ab.
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (("\n" + environment).find("\n" + runtime + "\n") != std::string::npos) {
            programs.push_back(program);
        }
    }
    return programs;
}

bool Has(const std::vector<std::string>& programs, const std::string& program) {
    return std::find(programs.begin(), programs.end(), program) != programs.end();
}

// A cell without a value reads as empty text, so a comparison with it fails as a normal
// expectation and nothing empty is dereferenced.
QString FieldText(TJobLogModel& model, int row, std::u16string_view field) {
    const std::optional<orvado::Value> value = model.ValueAt(row, field);
    return value ? ValueText(*value) : QString();
}

// One prepared demo repository for each database, with the manager's stores redirected into a
// temporary folder. repository_ is the test's own connection, through which Road checks what the
// windows really stored.
class ManagerRoad : public ::testing::TestWithParam<Db> {
protected:
    // The order matters: the folder must exist before the demo is prepared into it, and the demo's
    // preparation must be over before the manager's stores are pointed at the result. If the
    // folder fails, the members stay empty and TearDown still copes with them.
    void SetUp() override {
        folder_ = orvtest::MakeTempFolder("orv-manager-road");
        ASSERT_FALSE(folder_.empty());
        // The demo stores "Shop demo" in stores of this test's own, which the manager here then reads.
        demo_ = std::make_unique<DemoRepository>(GetParam(), 200, 120,
                                                  managertest::ScopedStoreFolders::StoreEnvironment(folder_));
        stores_ = std::make_unique<managertest::ScopedStoreFolders>(folder_);
        repository_ = demo_->Connect();
    }
    // Undone in reverse: the connection goes before the repository it is open on, and the folder
    // last, once nothing uses the stores in it. The login values are cleared because the next
    // database may run in this same process.
    void TearDown() override {
        repository_ = orvado::Connection();
        stores_.reset();
        demo_.reset();
        ClearLoginValues();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The first column of the first row, or empty text when the query finds no row. A query whose
    // value matters should therefore select one column and match one row.
    QString Text(const std::u16string& sql) {
        orvado::Recordset rows = repository_.Execute(sql);
        return rows.Eof() ? QString() : ValueText(orvado::Value(rows[0].GetValue()));
    }
    int64_t Count(const char16_t* table) { return Text(u"SELECT COUNT(*) FROM " + std::u16string(table)).toLongLong(); }

    void Road(TMainFRM& main);

    std::string folder_;
    std::unique_ptr<DemoRepository> demo_;
    std::unique_ptr<managertest::ScopedStoreFolders> stores_;
    orvado::Connection repository_;
};

// A failed wait is fatal only to this helper: the failure is recorded, but the caller goes on with
// its next step.
void Activate(QWidget& window) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A key as the user presses it: into the window's focus.
void Press(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    // The window is activated first because the focus widget belongs to the active window. If the
    // focus is still elsewhere, the key goes to the window itself, which is enough for its
    // shortcuts.
    Activate(window);
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr && focus->window() == &window ? focus : &window, key, modifiers);
}

// The cast is unchecked, so this may only answer boxes derived from TQuestionDLG. The class name
// given to expectDialog is what ensures that.
void ClickYes(QDialog& dialog) { QTest::mouseClick(static_cast<TQuestionDLG&>(dialog).ButtonYes, Qt::LeftButton); }

// Runs inside the event loop of RunORVManager, called from the test's timer. An ASSERT that fails
// leaves only this function, with the main window still open, and the test closes it then. The
// steps build on each other: the changed match type, the run's job and the hidden grids are all
// used further down.
void ManagerRoad::Road(TMainFRM& main) {
    orvtest::ScriptedPrompt& prompts = orvtest::Prompts();
    Activate(main);

    // Ctrl+I: the configurator; DemoShop's first action, Customers, matched by "Load All" (3) from now.
    const int64_t version = Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5").toLongLong();
    // The value before the change is checked so that the 3 read after saving can only come from
    // the click below.
    EXPECT_EQ(Text(u"SELECT MATCHTYPE FROM ORV_DATATRANSFER WHERE DATATRANSFERID = 1"), QStringLiteral("2"));
    Press(main, Qt::Key_I, Qt::ControlModifier);
    TConfigMainFRM* configurator = main.Configurator();
    ASSERT_NE(configurator, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(configurator));
    Activate(*configurator);
    const int64_t profileId = Text(u"SELECT PROFILEID FROM ORV_PROFILE WHERE NAME = 'DemoShop'").toLongLong();
    TConfigNode* profileNode = configurator->TreeViewMain->Find(TConfigDM::kProfile, profileId);
    ASSERT_NE(profileNode, nullptr);
    // The click is made at coordinates, so the node has to be scrolled into view first. It goes to
    // the viewport because that is the widget which receives an item view's mouse events.
    configurator->TreeViewMain->scrollToItem(profileNode);
    QTest::mouseClick(configurator->TreeViewMain->viewport(), Qt::LeftButton, {},
                      configurator->TreeViewMain->visualItemRect(profileNode).center());
    auto* profile = qobject_cast<TProfileFRM*>(configurator->DockedFrame());
    ASSERT_NE(profile, nullptr);
    TProfileActionDetailFRM& actions = *profile->ActionDetailFrame;
    ASSERT_EQ(actions.Lines().Text(1, TProfileActionDetailFRM::ColName), QStringLiteral("Customers"));
    const QRect first = actions.StringGrid->visualRect(actions.StringGrid->model()->index(0, TProfileActionDetailFRM::ColName));
    QTest::mouseClick(actions.StringGrid->viewport(), Qt::LeftButton, {}, first.center());
    // The button ids are the stored MATCHTYPE values: 2 is checked as loaded, and button 3 is
    // stored as 3.
    ASSERT_EQ(actions.rdoGrpMatchType->checkedId(), 2);
    QTest::mouseClick(actions.rdoGrpMatchType->button(3), Qt::LeftButton);
    // Scripted before the key is pressed, because the box opens and is answered while Press is
    // still running.
    prompts.expectDialog(QStringLiteral("TConfirmProfileChangedDLG"), ClickYes);
    Press(*configurator, Qt::Key_S, Qt::ControlModifier);
    prompts.VerifyAllShown();
    EXPECT_EQ(Text(u"SELECT MATCHTYPE FROM ORV_DATATRANSFER WHERE DATATRANSFERID = 1"), QStringLiteral("3"));
    // One save raises the number by exactly one, for example from 7 to 8. A save done twice would
    // show here even though the match type looked right.
    EXPECT_EQ(Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5").toLongLong(), version + 1);
    configurator->close();
    Activate(main);

    // Ctrl+E: DemoShop started, and "Confirm Execution" answered Yes; the output of both channels
    // shows while the run goes on.
    Press(main, Qt::Key_E, Qt::ControlModifier);
    TServerExecutionDLG* execution = main.ExecutionDialog();
    ASSERT_NE(execution, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(execution));
    // The search goes through all levels and wants the exact name. Demanding one hit makes front()
    // valid and the click unambiguous.
    const QList<QTreeWidgetItem*> found = execution->TreeView->findItems(QStringLiteral("DemoShop"),
                                                                         Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    execution->TreeView->scrollToItem(found.front());
    QTest::mouseClick(execution->TreeView->viewport(), Qt::LeftButton, {}, execution->TreeView->visualItemRect(found.front()).center());
    // Wrapped in a lambda so that the title is checked before the answer is given.
    prompts.expectDialog(QStringLiteral("TConfirmExecuteDLG"), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirm Execution"));
        ClickYes(dialog);
    });
    QTest::mouseClick(execution->ButtonStart, Qt::LeftButton);
    prompts.VerifyAllShown();
    ASSERT_TRUE(execution->Executing());
    // Latched: once a poll has seen text in every channel during the run it stays true, however
    // the later polls turn out.
    bool bothLive = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            TServerOutputDLG* output = execution->OutputWindow();
            // Executing is part of the condition so that output arriving only at the end does not
            // count as live. With text in one channel of two, lines turns false and the next poll
            // tries again.
            if (execution->Executing() && output != nullptr && output->Channels().size() >= 2) {
                bool lines = true;
                for (const int32_t channel : output->Channels()) {
                    lines = lines && !output->Memo(channel)->toPlainText().isEmpty();
                }
                bothLive = bothLive || lines;
            }
            // The wait is for the end of the run, not for the output, so the checks after it see a
            // finished job.
            return !execution->Executing();
        },
        kRunMilliseconds));
    EXPECT_TRUE(bothLive) << "no output of both channels before the run ended";
    EXPECT_FALSE(main.RunningState());
    EXPECT_FALSE(main.Busy());
    ASSERT_NE(execution->OutputWindow(), nullptr);
    // The output window is closed first and the dialog activated again, so that Cancel is clicked
    // in the window a user would have in front. Cancel hides the dialog, which is why it can still
    // be asked for its visibility.
    execution->OutputWindow()->close();
    Activate(*execution);
    QTest::mouseClick(execution->ButtonCancel, Qt::LeftButton);
    EXPECT_FALSE(execution->isVisible());
    Activate(main);

    // The new job: a warning, completed, of the three actions; the Customers warnings among its
    // transactions.
    Press(main, Qt::Key_F5);
    // The models are read only after the grids have settled, as a refresh may still be filling
    // them when the key press returns.
    ASSERT_TRUE(GridsSettled(main));
    TJobLogModel& jobs = *main.GridPanel(JobLogGrid::Job)->Model;
    ASSERT_EQ(jobs.rowCount(), 1);
    // The job is selected first: the details pane and the action grid checked next follow the
    // current row.
    ClickRow(main, JobLogGrid::Job, 0);
    TJobLogDetails* details = main.DetailsPane();
    EXPECT_EQ(details->Text(TJobLogDetails::kJobPage, QStringLiteral("Status")), QStringLiteral("Functional Warning"));
    EXPECT_EQ(details->Text(TJobLogDetails::kJobPage, QStringLiteral("Execution Status")), QStringLiteral("Completed"));
    TJobLogModel& jobActions = *main.GridPanel(JobLogGrid::JobAction)->Model;
    ASSERT_EQ(jobActions.rowCount(), 3);
    // Looked up by name, so the check does not depend on the order in which the actions are
    // listed.
    for (const char* name : {"Customers", "Orders", "CheckTotals"}) {
        EXPECT_GE(RowOf(jobActions, u"NAME", QString::fromLatin1(name)), 0) << name;
    }
    const int customers = RowOf(jobActions, u"NAME", QStringLiteral("Customers"));
    // RowOf is negative for a missing name, and such a row could not be clicked.
    ASSERT_GE(customers, 0);
    ClickRow(main, JobLogGrid::JobAction, customers);
    TJobLogModel& transactions = *main.GridPanel(JobLogGrid::Transaction)->Model;
    int warnings = 0;
    for (int row = 0; row < transactions.rowCount(); ++row) {
        // Other kinds of transaction may stand between the warnings, so the rows of type 10 are
        // counted instead of the grid's rows.
        if (FieldText(transactions, row, u"TRANSACTYPE") == QStringLiteral("10")) {
            EXPECT_EQ(FieldText(transactions, row, u"SOURCE"), QStringLiteral("CUSTOMERS"));
            ++warnings;
        }
    }
    // The same two that Find stops at below, for customers 50 and 100.
    EXPECT_EQ(warnings, 2);

    // Find on the transaction grid, which offers it once the grids above it are hidden, in "Source
    // Object" alone: the first warning, then the second.
    for (JobLogGrid hidden : {JobLogGrid::Job, JobLogGrid::JobAction}) {
        // Hidden from the top down, waiting after each click so that the next button is clicked in
        // a settled window.
        QTest::mouseClick(main.GridPanel(hidden)->HideButton, Qt::LeftButton);
        ASSERT_TRUE(GridsSettled(main));
    }
    EXPECT_FALSE(main.GridPanel(JobLogGrid::Job)->isVisible());
    EXPECT_FALSE(main.GridPanel(JobLogGrid::JobAction)->isVisible());
    ASSERT_TRUE(main.GridPanel(JobLogGrid::Transaction)->FindButton->isEnabled());
    // Gives the search a known starting row.
    ClickRow(main, JobLogGrid::Transaction, 0);
    Press(main, Qt::Key_F, Qt::ControlModifier);
    // This dialog does not block, so Press returns with it open and it is reached through
    // Current() instead of a scripted answer.
    TFindDLG* find = TFindDLG::Current();
    ASSERT_NE(find, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(find));
    EXPECT_EQ(find->Grid(), JobLogGrid::Transaction);
    // The third of the dialog's field lists, the one for the transaction grid that Grid() has just
    // confirmed.
    QListWidget* fields = find->CheckListGroups[2];
    for (int item = 0; item < fields->count(); ++item) {
        // A click toggles the box, so only fields that are checked are clicked; a click on an
        // unchecked one would add it to the search.
        if (fields->item(item)->text() != QStringLiteral("Source Object") && fields->item(item)->checkState() == Qt::Checked) {
            const QRect box = fields->visualItemRect(fields->item(item));
            const int indicator = fields->style()->pixelMetric(QStyle::PM_IndicatorWidth);
            // The click has to land on the check box, not on the text beside it: two pixels of
            // margin plus half the indicator. With a left edge of 0 and an indicator 14 wide that
            // is x = 9. The widths depend on the style, hence the check of each result.
            QTest::mouseClick(fields->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 2 + indicator / 2, box.center().y()));
            EXPECT_EQ(fields->item(item)->checkState(), Qt::Unchecked) << fields->item(item)->text().toStdString();
        }
    }
    QTest::mouseClick(find->EditTextToFind, Qt::LeftButton);
    QTest::keyClicks(find->EditTextToFind, QStringLiteral("CUSTOMERS"));
    // The note of the warning the grid stands on once the grids have followed.
    const auto currentWarning = [&] {
        EXPECT_TRUE(GridsSettled(main));
        // No current row, or a row that is not a warning, gives empty text. A search that stops in
        // the wrong place thus fails the comparison with the expected note.
        const int row = transactions.CurrentRow();
        return row >= 0 && FieldText(transactions, row, u"TRANSACTYPE") == QStringLiteral("10")
                   ? FieldText(transactions, row, u"NOTE")
                   : QString();
    };
    QTest::keyClick(find->EditTextToFind, Qt::Key_Return);
    EXPECT_EQ(currentWarning(), QStringLiteral("Customer 50 has no e-mail address"));
    // Goes on from the row the first search stopped at, so a search that began again at the top
    // would show customer 50 a second time.
    QTest::mouseClick(find->ButtonFindNext, Qt::LeftButton);
    EXPECT_EQ(currentWarning(), QStringLiteral("Customer 100 has no e-mail address"));
    Press(*find, Qt::Key_Escape);
    // The dialog may go only when the event loop gets to it, so its absence is waited for.
    EXPECT_TRUE(QTest::qWaitFor([] { return TFindDLG::Current() == nullptr; }, 5000));
    Activate(main);

    // Ctrl+Shift+P: "Purge all transactions", Yes: the whole job log goes.
    prompts.expectDialog(QStringLiteral("TPurgeTransactionsDLG"), [](QDialog& shown) {
        auto& purge = static_cast<TPurgeTransactionsDLG&>(shown);
        EXPECT_EQ(purge.RadioButtonAll->text(), QStringLiteral("Purge &all transactions"));
        QTest::mouseClick(purge.RadioButtonAll, Qt::LeftButton);
        QTest::mouseClick(purge.ButtonOk, Qt::LeftButton);
    });
    // OK in the first box leads to this second one, so both have to be scripted before the
    // shortcut is pressed.
    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmPurgeDLG"), ClickYes);
    Press(main, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    prompts.VerifyAllShown();
    ASSERT_TRUE(GridsSettled(main));
    // Grids and tables are both checked: the grids show that the windows followed the purge, the
    // counts that the rows are gone from the repository.
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        EXPECT_EQ(main.GridPanel(grid)->Model->rowCount(), 0);
    }
    EXPECT_EQ(Count(u"ORV_JOB"), 0);
    EXPECT_EQ(Count(u"ORV_JOBACTION"), 0);
    EXPECT_EQ(Count(u"ORV_TRANSACTION"), 0);

    // Closing asks 2003 first.
    prompts.expectDialog(QStringLiteral("TCloseDLG"), [](QDialog& dialog) {
        EXPECT_EQ(static_cast<TQuestionDLG&>(dialog).LabelQuestion->text(), GetLanguageString(2003));
        ClickYes(dialog);
    });
    // Must stay the last step, since closing the main window ends the manager's event loop and
    // lets RunORVManager return.
    Press(main, Qt::Key_F4, Qt::AltModifier);
}

// RunORVManager blocks until the manager exits, so everything is arranged beforehand: a scripted
// answer fills in the login, and a timer waits for the main window and walks Road in it. What
// follows the call checks the state left behind.
TEST_P(ManagerRoad, FromTheDemosPreparationThroughEveryWindowToTheExit) {
    orvtest::ScriptedPrompt& prompts = orvtest::Prompts();
    // The login offers "Shop demo", selected; the user opens it in "Advanced" to see, and cancels.
    prompts.expectDialog(QStringLiteral("TADOLoginFRM"), [&](QDialog& shown) {
        auto& login = static_cast<TADOLoginFRM&>(shown);
        EXPECT_EQ(login.ConnectionName(), QStringLiteral("Shop demo"));
        // On SQLite the string is the demo's own. On PostgreSQL the login shows the user as well,
        // so ";UID=" and the cluster's user are expected at its end.
        EXPECT_EQ(login.ConnectionString(), demo_->ConnectionString() +
                                                (GetParam() == Db::SQLite ? QString()
                                                                          : QStringLiteral(";UID=") +
                                                                                QString::fromStdString(adotest::Cluster().user)));
        // Scripted from within the login's answer because this dialog opens on top of the login,
        // during the Alt+D press below.
        prompts.expectDialog(QStringLiteral("TADODatabaseInformationFRM"), [](QDialog& information) {
            auto& dialog = static_cast<TADODatabaseInformationFRM&>(information);
            EXPECT_EQ(dialog.ConnectionNameCombo->currentText(), QStringLiteral("Shop demo"));
            QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
        });
        Press(login, Qt::Key_D, Qt::AltModifier);
        EXPECT_EQ(login.ConnectionName(), QStringLiteral("Shop demo"));
        // The closed dialog had the activation, so the login takes it back before the user types.
        Activate(login);
        QTest::mouseClick(login.UserEdit, Qt::LeftButton);
        QTest::keyClicks(login.UserEdit, QStringLiteral("administrator"));
        QTest::keyClick(login.UserEdit, Qt::Key_Tab);
        // Tab has to lead straight from the user to the password.
        EXPECT_EQ(QApplication::focusWidget(), login.PasswordEdit);
        QTest::keyClicks(login.PasswordEdit, QStringLiteral("quillfeatherz"));
        QTest::keyClick(login.PasswordEdit, Qt::Key_Return);
    });
    int roads = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<TMainFRM*>(window);
            // The window counts only when it is really on screen, as Road clicks at coordinates.
            if (main != nullptr && main->isVisible() && roads == 0 && QTest::qWaitForWindowExposed(main)) {
                // Counted and stopped before Road starts, because Road runs the event loop itself
                // for minutes and must not be entered a second time.
                ++roads;
                watch.stop();
                Road(*main);
                // Road left early by a failed ASSERT. Without this the manager would wait for its
                // user forever. The question on exit is switched off first, since no answer for it
                // may be scripted.
                if (main->isVisible()) {
                    ADD_FAILURE() << "the road ended with the main window open";
                    SaveOption(kOptionAskOnExit, false);
                    main->close();
                }
            }
        }
    });
    watch.start(10);
    EXPECT_EQ(RunORVManager(), 0);
    EXPECT_EQ(roads, 1);
    // A box that was scripted but did not appear would still be pending here.
    EXPECT_EQ(prompts.pending(), 0u);

    // No server of the manager is left, and its instance manager ends soon after.
    EXPECT_TRUE(Within(30, [] { return !Has(OwnServerProcesses(), "orv-server"); }));
    EXPECT_TRUE(Within(15, [] { return OwnServerProcesses().empty(); }));
    // The password of the PostgreSQL login is in no store or log of the manager's.
    if (!demo_->Password().empty()) {
        // Only with a password, as on SQLite an empty one would be "found" at position 0 of any
        // text.
        for (const std::string& file : {managertest::ScopedStoreFolders::UserStoreFile(folder_),
                                        std::string(std::getenv("XDG_STATE_HOME")) + "/orv23/ORVMANAGER.LOG"}) {
            EXPECT_EQ(FileText(file).find(demo_->Password()), std::string::npos) << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Manager, ManagerRoad, ::testing::Values(Db::SQLite, Db::Postgres), managertest::ParamName);

}  // namespace
