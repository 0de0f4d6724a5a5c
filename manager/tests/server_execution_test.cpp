// The manager's own server on the demo's repository: the run of a profile from the execution dialog
// with its live output, the script editor's check of a script and the script import and export
// through the server, and a server on another host through ssh.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <map>
#include <sstream>

#include "AdoTestDb.h"
#include "ChildProcess.h"
#include "ChildScenario.h"
#include "DLGQuestion.h"
#include "DLGScriptError.h"
#include "Eventually.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMSequence.h"
#include "Dataset.h"
#include "DemoMainWindowFixture.h"
#include "DemoRepository.h"
#include "JobLogFixture.h"
#include "DLGPurgeTransactions.h"
#include "FRMImportExport.h"
#include "FRMMain.h"
#include "FRMScriptFlat.h"
#include "FRMScriptGlobal.h"
#include "FRMScriptGlobalDetail.h"
#include "FRMConfigMain.h"
#include "ConfigTree.h"
#include "DMConfig.h"
#include "LoginTestSupport.h"
#include "MainWindowGrids.h"
#include "ORVCheckList.h"
#include "OwnedTempFolder.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "ServerChildren.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogTexts.h"
#include "TestRegistry.h"
#include "TestSshd.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTRegistry.h"
#include "UNTCompInstanceMetaInfo.h"
#include "UNTServerScriptCheck.h"
#include "UNTServerResult.h"
#include "UNTServerLib.h"
#include "UNTRunningServers.h"
#include "UNTVBScriptLexer.h"

namespace {

using managertest::Db;
using managertest::DemoRepository;
using managertest::FileText;
using managertest::LiveChildren;
using managertest::ServerChildren;
using Kind = UserPrompt::Kind;

// The longest wait for a run, two minutes. The waits end as soon as their condition holds, so only
// a run that hangs takes this long.
constexpr int kRunMilliseconds = 120000;

// DemoShop run by a command-line orv-server of its own on the demo's repository. On PostgreSQL
// its login is the repository's user, whose password libpq finds in the test's password file.
orvtest::ChildResult RunDemoShopOnTheCommandLine(const DemoRepository& demo) {
    // On PostgreSQL the user is added to the connection string, as the command line has no login
    // to take it from; on SQLite the string is used as it is. The call blocks until the server
    // ends, so a test that must act meanwhile starts it on another thread.
    std::string repository = demo.ConnectionString().toStdString();
    if (demo.Kind() != Db::SQLite) {
        repository += ";UID=" + adotest::Cluster().user;
    }
    return orvtest::RunChild(std::string(ORV_TEST_PROGRAMS) + "/orv-server",
                             {"/Provider:Other", "/ConnectionString:" + repository, "/PROFILE:DemoShop", "/VERBOSE:0"},
                             {}, {}, 120);
}

// A main window started on the demo's repository as after the login of "administrator".
class OnDemoServer : public managertest::OnDemoMainWindow {
protected:

    // Returns the first column of the first row, or an empty value when there is no row. The query
    // text is run as given, so callers build it from literals and ids only.
    orvado::Value Repository(const std::u16string& sql) {
        orvado::Command command(connection, sql);
        orvado::Recordset rows = command.Execute();
        return rows.Eof() ? orvado::Value() : orvado::Value(rows[0].GetValue());
    }

};

// The command lines and environments of this process's children.
std::vector<std::string> ChildrenTexts() {
    // Reads both files of each live child from /proc. Their entries are separated by zero bytes,
    // which a std::string keeps, so a search covers the whole command line and environment.
    std::vector<std::string> texts;
    for (const auto& child : LiveChildren()) {
        const std::string folder = "/proc/" + std::to_string(child.first);
        texts.push_back(FileText(folder + "/cmdline"));
        texts.push_back(FileText(folder + "/environ"));
    }
    return texts;
}

// Clicks Yes in a scripted dialog. The cast is unchecked, so this may be registered only for
// dialogs derived from TQuestionDLG, as the confirmations of an execution and of a purge are here.
void AnswerYes(QDialog& dialog) { QTest::mouseClick(static_cast<TQuestionDLG&>(dialog).ButtonYes, Qt::LeftButton); }

TEST_P(OnDemoServer, DemoShopRunsFromTheDialogWithItsOutputLiveInTabsOfTheServersChannels) {
    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    ASSERT_NE(dialog->TreeView->currentItem(), nullptr);
    EXPECT_EQ(dialog->TreeView->currentItem()->text(0), QStringLiteral("DemoShop"));

    // The password travels only inside Init: in no child's command line or environment, nor the log.
    const std::vector<std::string> children = ChildrenTexts();
    // Without a child the loop below would look at nothing and prove nothing.
    EXPECT_FALSE(children.empty());
    // An empty password has to be left out: an empty text is found at position 0 of every string,
    // so the searches would fail.
    if (!demo->Password().empty()) {
        for (const std::string& text : children) {
            EXPECT_EQ(text.find(demo->Password()), std::string::npos);
        }
        const std::string log = FileText(std::string(getenv("XDG_STATE_HOME")) + "/orv23/ORVMANAGER.LOG");
        EXPECT_EQ(log.find(demo->Password()), std::string::npos);
    }

    // The answer is scripted before the click, because the confirmation is shown and answered
    // while the click is being handled.
    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    // The click returns while the run goes on, so the running state can be checked here. The
    // button, the main window's running flag and its busy flag change together and change back
    // after the wait.
    EXPECT_EQ(dialog->ButtonStart->text(), GetLanguageString(2011));
    EXPECT_TRUE(main->RunningState());
    EXPECT_TRUE(main->Busy());
    // The wait keeps the event loop turning, which the window needs to take in the output and the
    // end of the run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Executing(); }, kRunMilliseconds));
    EXPECT_EQ(dialog->ButtonStart->text(), GetLanguageString(2014));
    EXPECT_FALSE(main->RunningState());
    EXPECT_FALSE(main->Busy());

    TServerOutputDLG* output = dialog->OutputWindow();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isVisible());
    const std::vector<int32_t> channels = output->Channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_LT(channels[0], channels[1]);
    // A channel may exist before its caption has arrived, so the test waits for the caption
    // instead of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->TabCaption(channels[1]).isEmpty(); }, 10000));
    EXPECT_EQ(output->TabCaption(channels[0]), QStringLiteral("Main"));
    EXPECT_EQ(output->TabCaption(channels[1]), QStringLiteral("OleDB.ShopTarget"));
    for (const int32_t channel : channels) {
        EXPECT_FALSE(output->Buffer(channel)->Lines().empty()) << channel;
        EXPECT_EQ(output->Memo(channel)->toPlainText(), output->Buffer(channel)->PlainText()) << channel;
    }

    EXPECT_EQ(Repository(u"SELECT USERID FROM ORV_JOB WHERE PROFILENAME = 'DemoShop' ORDER BY JOBID DESC"),
              orvado::Value(u"administrator"));
    // Status 0 is that of a job still running, as with job 900 in the held tests below, so a
    // finished run must leave no such row.
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB WHERE JOBEXECSTATUS = 0"), orvado::Value(0));
}

// The "Script Error" windows open under `owner`.
std::vector<TScriptErrorDLG*> ErrorWindows(const QWidget& owner) {
    // Lists the visible windows in the order in which they were created under the owner, so the
    // last one belongs to the latest rejected save.
    std::vector<TScriptErrorDLG*> open;
    for (TScriptErrorDLG* dialog : owner.findChildren<TScriptErrorDLG*>()) {
        if (dialog->isVisible()) {
            open.push_back(dialog);
        }
    }
    return open;
}

// The user replaces `from` by `to` in a script editor.
void Retype(TScriptFlatFRM& editor, const QString& from, const QString& to) {
    // Works on the first occurrence of `from`. The selection is given in the editor's byte
    // positions, which equal the text's indices only while the text up to there is ASCII.
    QsciScintilla& memo = *editor.MemoScript;
    const qsizetype at = editor.Text().indexOf(from);
    ASSERT_GE(at, 0) << from.toStdString();
    memo.setFocus();
    memo.SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at), static_cast<long>(at + from.size()));
    QTest::keyClicks(&memo, to);
}

TEST_P(OnDemoServer, TheScriptEditorHasTheServerCheckEverySaveAndNeverWritesWhatItRejects) {
    QWidget window;
    window.resize(700, 500);
    // The check sends texts to the main window's server and opens its error windows under
    // `window`, where the test looks for them. The frame shares this one check, so its error flag
    // can be read after each save.
    TServerScriptCheck check = ServerScriptCheck(&window, main->ServerManager());
    TConfigDM config(connection, demo->Provider(), *sequence, TConfigDM::kFullRights);
    config.Open();
    Dataset& scripts = config.QRYScriptSpecific;
    auto* frame = new TScriptGlobalFRM(&window, &window, scripts, TScriptGlobalFRM::kSpecificScript, check,
                                       [&] { return config.Save({&scripts}).outcome == TConfigDM::SaveOutcome::Saved; });
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(window));
    const orvado::Value stored = Repository(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'");
    // The id is looked up by name and not taken as fixed, as this test leaves the demo's rows as
    // they were loaded.
    const int32_t id = std::stoi(
        QString::fromStdU16String(Repository(u"SELECT SCRIPTID FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").ToText())
            .toStdString());

    // A hook with the wrong number of parameters, and a text that does not compile.
    const struct {
        const char* what;
        QString from, to;
    } rejected[] = {{"a hook with one parameter", QStringLiteral("Sub RunScript(source, target)"),
                     QStringLiteral("Sub RunScript(source)")},
                    {"a syntax error", QStringLiteral("Dim customers, orders"), QStringLiteral("Dim customers, orders)")}};
    // The error windows stay open from one row to the next, so the number expected grows with each
    // rejected save: one after the first row, two after the second.
    size_t windows = 0;
    for (const auto& row : rejected) {
        SCOPED_TRACE(row.what);
        // The rejected save before this one left the dataset in Edit with the wrong text. The edit
        // has to be dropped before the script is loaded again.
        if (scripts.state() != DatasetState::Browse) {
            scripts.cancel();
        }
        frame->LoadDetail(id);
        QTest::mouseClick(frame->ScriptFrame->CheckBoxTextReadOnly, Qt::LeftButton);
        Retype(*frame->ScriptFrame, row.from, row.to);
        const QString typed = frame->ScriptFrame->Text();
        EXPECT_FALSE(frame->SaveDetail());
        EXPECT_TRUE(check.ScriptError());
        EXPECT_EQ(Repository(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'"), stored);
        // A rejected save leaves the editor as the user typed it and still marked as modified,
        // while the row keeps the stored text.
        EXPECT_EQ(frame->ScriptFrame->Text(), typed);
        EXPECT_TRUE(frame->ScriptFrame->Modified);
        const std::vector<TScriptErrorDLG*> open = ErrorWindows(window);
        ASSERT_EQ(open.size(), ++windows);
        EXPECT_FALSE(open.back()->RichEditError->toPlainText().trimmed().isEmpty());
    }

    scripts.cancel();
    frame->LoadDetail(id);
    QTest::mouseClick(frame->ScriptFrame->CheckBoxTextReadOnly, Qt::LeftButton);
    Retype(*frame->ScriptFrame, QStringLiteral("Totals:"), QStringLiteral("Totals now:"));
    EXPECT_TRUE(frame->SaveDetail());
    // The flag tells of the last save only: one that passes clears it. The earlier windows stay
    // open, and no new one joins them.
    EXPECT_FALSE(check.ScriptError());
    EXPECT_EQ(ErrorWindows(window).size(), windows);
    EXPECT_TRUE(QString::fromStdU16String(Repository(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").ToText())
                    .contains(QStringLiteral("Totals now:")));

    // Without a server every text passes; with the server dead an empty text is still not sent, and
    // any other reports the broken connection.
    EXPECT_EQ(AskServerToCheck(nullptr, QStringLiteral("If total Then\n"), QStringLiteral("CheckTotals")), std::nullopt);
    const std::vector<pid_t> servers = ServerChildren();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(kill(servers.front(), SIGKILL), 0);
    // The test waits until the process is really gone, so that the next call meets a broken
    // connection and not a server about to die.
    ASSERT_TRUE(Within(30, [] { return ServerChildren().empty(); }));
    EXPECT_EQ(AskServerToCheck(main->ServerManager(), QString(), QStringLiteral("CheckTotals")), std::nullopt);
    EXPECT_THROW(AskServerToCheck(main->ServerManager(), QStringLiteral("Dim total\n"), QStringLiteral("CheckTotals")),
                 EServerAbortException);
}

// Every row of every ORV_ table, one text per row, by table.
std::map<std::string, std::vector<std::string>> DumpRepository(orvado::Connection& connection, Db db) {
    // The names are collected first, in a block that closes their recordset before the tables
    // themselves are read.
    std::vector<std::u16string> tables;
    {
        orvado::Command names(connection, db == Db::SQLite
                                              ? u"SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'ORV_%'"
                                              : u"SELECT table_name FROM information_schema.tables WHERE "
                                                u"table_schema = current_schema() AND upper(table_name) LIKE 'ORV_%'");
        for (orvado::Recordset rows = names.Execute(); !rows.Eof(); rows.MoveNext()) {
            tables.push_back(rows[0].GetValue().ToText());
        }
    }
    std::map<std::string, std::vector<std::string>> dump;
    for (const std::u16string& table : tables) {
        orvado::Command all(connection, u"SELECT * FROM " + table);
        // PostgreSQL gives the names in lower case, so keys are upper-cased and the same names can
        // be expected on both databases.
        std::vector<std::string>& rows = dump[QString::fromStdU16String(table).toUpper().toStdString()];
        for (orvado::Recordset row = all.Execute(); !row.Eof(); row.MoveNext()) {
            QString text;
            for (const orvado::Value& value : row.CurrentRow()) {
                text += (value.IsNull() ? QStringLiteral("<null>") : QString::fromStdU16String(value.ToText())) +
                        QStringLiteral("|");
            }
            rows.push_back(text.toStdString());
        }
        // The query sets no order, and a database may return an updated row in another place.
        // Sorting makes two dumps comparable by content alone.
        std::sort(rows.begin(), rows.end());
    }
    return dump;
}

// The tables whose rows differ between two dumps.
std::vector<std::string> ChangedTables(const std::map<std::string, std::vector<std::string>>& before,
                                       const std::map<std::string, std::vector<std::string>>& after) {
    // Goes through the tables of `after`: one that is new or has other rows is listed, one found
    // only in `before` is not. The map keeps its keys sorted, so the result can be compared with a
    // list in alphabetical order.
    std::vector<std::string> changed;
    for (const auto& [table, rows] : after) {
        const auto old = before.find(table);
        if (old == before.end() || old->second != rows) {
            changed.push_back(table);
        }
    }
    return changed;
}

TEST_P(OnDemoServer, TheConfiguratorHasTheServerCheckEveryScriptItSaves) {
    main->ShowConfigurator();
    TConfigMainFRM* configurator = main->Configurator();
    ASSERT_NE(configurator, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(configurator));
    // The user goes back to the configurator from the "Script Error" windows it opens.
    const auto activate = [&] {
        // Error windows take the focus when they open. Without this step the next keys would go to
        // them and not to the configurator. The assertion leaves only the lambda, so a window that
        // does not become active marks the failure and the test goes on.
        configurator->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(configurator));
    };
    const auto click = [&](int kind, int64_t id) {
        activate();
        TConfigNode* node = configurator->TreeViewMain->Find(kind, id);
        ASSERT_NE(node, nullptr);
        // The item's rectangle is measured in the visible part of the tree, so the item has to be
        // scrolled into view before its centre can be clicked.
        configurator->TreeViewMain->scrollToItem(node);
        QTest::mouseClick(configurator->TreeViewMain->viewport(), Qt::LeftButton, {},
                          configurator->TreeViewMain->visualItemRect(node).center());
    };
    // Keys go where the focus is, as the user's do.
    const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
        activate();
        // With no widget in focus the key goes to the window itself, so its shortcuts still work.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : configurator, pressed, modifiers);
    };
    const auto text = [&](const std::u16string& sql) { return QString::fromStdU16String(Repository(sql).ToText()); };
    const int64_t id = text(u"SELECT SCRIPTID FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").toLongLong();
    const QString stored = text(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'");
    // The schema counter before the first save. The two saves of CheckTotals that write something
    // bring it to version + 1 and version + 2, and the rejected one in between leaves it alone.
    const int64_t version = text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5").toLongLong();

    click(TConfigDM::kSpecificScript, id);
    auto* frame = qobject_cast<TScriptGlobalDetailFRM*>(configurator->DockedFrame());
    ASSERT_NE(frame, nullptr);
    TScriptFlatFRM& editor = *frame->ScriptGlobal->ScriptFrame;
    EXPECT_EQ(editor.Text(), stored);
    EXPECT_EQ(editor.MemoScript->lexer(), static_cast<QsciLexer*>(editor.SynVBScriptSyn1));
    EXPECT_TRUE(editor.ReadOnly());
    // The whole repository is dumped, so the rejected save can be shown to have written no row in
    // any of its tables.
    const auto before = DumpRepository(connection, GetParam());

    // Rejected: nothing written, the typed text kept, Save still on, and leaving asks.
    QTest::mouseClick(editor.CheckBoxTextReadOnly, Qt::LeftButton);
    Retype(editor, QStringLiteral("Sub RunScript(source, target)"), QStringLiteral("Sub RunScript(source)"));
    const QString typed = editor.Text();
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(ErrorWindows(*configurator).size(), 1u);
    EXPECT_FALSE(ErrorWindows(*configurator).front()->RichEditError->toPlainText().trimmed().isEmpty());
    EXPECT_TRUE(configurator->ScriptError());
    EXPECT_EQ(DumpRepository(connection, GetParam()), before);
    EXPECT_EQ(editor.Text(), typed);
    EXPECT_TRUE(editor.Modified);
    EXPECT_TRUE(configurator->ActionSave->isEnabled());
    // The question about unsaved changes appears while the click on another script is handled, so
    // its answer is scripted first. Cancel must keep the same frame docked, with the typed text
    // still in it.
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2059), UserPrompt::Answer::Cancel);
    click(TConfigDM::kGlobalScript, text(u"SELECT SCRIPTID FROM ORV_SCRIPT WHERE NAME = 'Shop'").toLongLong());
    orvtest::Prompts().VerifyAllShown();
    EXPECT_EQ(configurator->DockedFrame(), frame);
    EXPECT_EQ(editor.Text(), typed);
    // The profile's next run prints what the script printed before, and afterwards what it was saved to print.
    const auto printsTotals = [&](const std::string& line) {
        // The script's own lines are printed from verbosity 1 on.
        const orvtest::ChildResult run = demo->RunServer({"/PROFILE:DemoShop", "/VERBOSE:1"});
        EXPECT_LE(run.exitCode, 1) << run.out << run.err;
        // The line break in front ties the search to the start of a line and the blank behind to
        // the end of the label, so "Totals:" is not mistaken for "Totals now:" or the other way
        // round.
        EXPECT_NE(run.out.find("\n" + line + " the target holds "), std::string::npos) << run.out;
    };
    printsTotals("Totals:");
    // A run writes to the job log, so the dump for the next comparison is taken after it. What
    // differs later then comes from the save alone.
    const auto ran = DumpRepository(connection, GetParam());

    // Cancel shows the stored script; a text that passes is written, and only it.
    key(Qt::Key_Escape);
    EXPECT_EQ(editor.Text(), stored);
    EXPECT_TRUE(editor.ReadOnly());
    QTest::mouseClick(editor.CheckBoxTextReadOnly, Qt::LeftButton);
    Retype(editor, QStringLiteral("Totals:"), QStringLiteral("Totals now:"));
    key(Qt::Key_S, Qt::ControlModifier);
    // Still one window: it is the one from the rejected save, and the save that passed opened
    // none.
    EXPECT_EQ(ErrorWindows(*configurator).size(), 1u);
    EXPECT_FALSE(configurator->ScriptError());
    EXPECT_FALSE(configurator->ActionSave->isEnabled());
    // A save changes two tables: the script's own row, and the system parameters, where the schema
    // counter stands.
    EXPECT_EQ(ChangedTables(ran, DumpRepository(connection, GetParam())),
              (std::vector<std::string>{"ORV_SCRIPT", "ORV_SYSPARAM"}));
    EXPECT_EQ(text(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'"), editor.Text());
    EXPECT_TRUE(editor.Text().contains(QStringLiteral("Totals now:")));
    EXPECT_EQ(text(u"SELECT TEXTREADONLY FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'"), QStringLiteral("0"));
    // The script had no language before, and saving its text does not give it one.
    EXPECT_TRUE(Repository(u"SELECT SCRIPTLANGUAGEID FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").IsNull());
    EXPECT_EQ(text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5").toLongLong(), version + 1);
    printsTotals("Totals now:");

    // A note typed beside a rejected text is written and counted; the text stays unwritten and edited.
    const QString saved = editor.Text();
    QPlainTextEdit* note = frame->ScriptGlobal->EditNote;
    activate();
    QTest::mouseClick(note->viewport(), Qt::LeftButton);
    // The note gets its cursor at the end, so the typed word is added to what is there and can be
    // found by its ending.
    QTest::keyClick(note, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(note, QStringLiteral(" twice"));
    Retype(editor, QStringLiteral("Dim customers, orders"), QStringLiteral("Dim customers, orders)"));
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ErrorWindows(*configurator).size(), 2u);
    EXPECT_TRUE(text(u"SELECT NOTE FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").endsWith(QStringLiteral(" twice")));
    EXPECT_EQ(text(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'"), saved);
    // The note alone was enough to raise the counter again, although the text beside it was
    // refused. Save stays enabled because the text is still waiting.
    EXPECT_EQ(text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5").toLongLong(), version + 2);
    EXPECT_TRUE(configurator->ActionSave->isEnabled());
    EXPECT_TRUE(editor.Text().contains(QStringLiteral("Dim customers, orders)")));
    // Escape typed in the editor is the window's Cancel.
    ASSERT_EQ(QApplication::focusWidget(), editor.MemoScript);
    key(Qt::Key_Escape);
    // Escape goes back to the text last stored, the one with "Totals now:", and Save has nothing
    // left to do.
    EXPECT_EQ(editor.Text(), saved);
    EXPECT_FALSE(configurator->ActionSave->isEnabled());

    // New scripts: one that fails is not written and stays new with what was typed; one that passes
    // draws the next id.
    const int64_t scripts = text(u"SELECT COUNT(*) FROM ORV_SCRIPT").toLongLong();
    // The counter holds the last id given out, so the next script written must get one more.
    const int64_t next = text(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_SCRIPT'").toLongLong() + 1;
    // `list` is the kind of the list node on which Ctrl+N makes the new script: 22 for specific
    // scripts, 20 for global ones. `written` tells whether the server accepts the text.
    const struct {
        int list, kind;
        const char* name;
        QString script;
        bool written;
    } added[] = {{22, TConfigDM::kSpecificScript, "Broken", QStringLiteral("Sub Report(source)\r\nDim total)\r\nEnd Sub"), false},
                 {20, TConfigDM::kGlobalScript, "Helpers", QStringLiteral("Function Twice(x)\r\n    Twice = 2 * x\r\nEnd Function"),
                  true}};
    for (const auto& row : added) {
        SCOPED_TRACE(row.name);
        click(row.list, TConfigNode::kListId);
        key(Qt::Key_N, Qt::ControlModifier);
        auto* made = qobject_cast<TScriptGlobalDetailFRM*>(configurator->DockedFrame());
        ASSERT_NE(made, nullptr);
        // After Ctrl+N the focus is in the name field, so the name is typed wherever the focus is,
        // as a user would; the failing case below checks that it arrived there.
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(row.name));
        made->ScriptGlobal->ScriptFrame->MemoScript->setFocus();
        const QStringList lines = row.script.split(QStringLiteral("\r\n"));
        for (qsizetype line = 0; line < lines.size(); ++line) {
            // The editor makes the line ends itself, so Return is pressed between the lines and
            // not after the last: two presses for a script of three lines.
            if (line > 0) {
                QTest::keyClick(made->ScriptGlobal->ScriptFrame->MemoScript, Qt::Key_Return);
            }
            QTest::keyClicks(made->ScriptGlobal->ScriptFrame->MemoScript, lines[line]);
        }
        key(Qt::Key_S, Qt::ControlModifier);
        if (!row.written) {
            EXPECT_EQ(text(u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE NAME = 'Broken'"), QStringLiteral("0"));
            // The third window of this test, after the wrong hook and the syntax error beside the
            // note.
            EXPECT_EQ(ErrorWindows(*configurator).size(), 3u);
            // The rejected script is still a new one: its node has no real id, its dataset is on
            // an inserted row, the name and text are kept and the counter has not moved.
            EXPECT_EQ(configurator->TreeViewMain->CurrentNode()->Id(), TConfigNode::kNewId);
            EXPECT_EQ(made->ScriptGlobal->DSDetail.state(), DatasetState::Insert);
            EXPECT_EQ(made->ScriptGlobal->EditName->text(), QString::fromLatin1(row.name));
            EXPECT_FALSE(made->ScriptGlobal->ScriptFrame->Text().isEmpty());
            EXPECT_EQ(text(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_SCRIPT'").toLongLong(), next - 1);
            // The new script is thrown away before the next row, as its unsaved node would
            // otherwise be in the way of the click on another list.
            QTest::mouseClick(configurator->MainToolbar->widgetForAction(configurator->ActionUndo), Qt::LeftButton);
            EXPECT_EQ(configurator->TreeViewMain->Find(TConfigDM::kSpecificScript, TConfigNode::kNewId), nullptr);
            continue;
        }
        EXPECT_EQ(text(u"SELECT SCRIPTID FROM ORV_SCRIPT WHERE NAME = 'Helpers'").toLongLong(), next);
        EXPECT_EQ(text(u"SELECT SCRIPTTYPE FROM ORV_SCRIPT WHERE NAME = 'Helpers'"), QStringLiteral("4"));
        EXPECT_EQ(text(u"SELECT SCRIPTLANGUAGEID FROM ORV_SCRIPT WHERE NAME = 'Helpers'"), QStringLiteral("0"));
        // After the save the node changes from the new id to the one the row was given, and it
        // stays selected.
        EXPECT_EQ(configurator->TreeViewMain->CurrentNode()->Id(), next);
    }
    // Two scripts were begun and one was written.
    EXPECT_EQ(text(u"SELECT COUNT(*) FROM ORV_SCRIPT").toLongLong(), scripts + 1);

    // An empty text is not sent: it saves with the server gone.
    const std::vector<pid_t> servers = ServerChildren();
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(kill(servers.front(), SIGKILL), 0);
    // From here on a text sent to the server could not be checked, so the save below succeeds only
    // if the empty text is not sent.
    ASSERT_TRUE(Within(30, [] { return ServerChildren().empty(); }));
    click(TConfigDM::kGlobalScript, next);
    auto* helpers = qobject_cast<TScriptGlobalDetailFRM*>(configurator->DockedFrame());
    ASSERT_NE(helpers, nullptr);
    helpers->ScriptGlobal->ScriptFrame->MemoScript->setFocus();
    // The text is emptied by selecting all and deleting, which leaves the script modified, so the
    // save has something to write.
    QTest::keyClick(helpers->ScriptGlobal->ScriptFrame->MemoScript, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(helpers->ScriptGlobal->ScriptFrame->MemoScript, Qt::Key_Delete);
    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(text(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'Helpers'").isEmpty());
    EXPECT_FALSE(configurator->ActionSave->isEnabled());
    delete configurator;
}

// A file's text, its line ends as they are.
QString FileUnits(const QString& path) { return QString::fromStdString(FileText(path.toStdString())); }

TEST_P(OnDemoServer, ScriptsAreExportedAndImportedThroughTheServer) {
    const QString root = QString::fromStdString(orvtest::MakeTempFolder("orv-manager-scripts"));
    ASSERT_FALSE(root.isEmpty());
    // The folder's name has a blank and a quotation mark in it, so a path that is not quoted
    // properly on its way to the server would not arrive as one argument.
    const QString folder = root + QStringLiteral("/ex port\"1");
    ASSERT_TRUE(QDir().mkdir(folder));
    {
        // The block ends the dialog's life before its folder is removed. The dialog is given a
        // runner that passes its command lines to the main window's server.
        TImportExportFRM dialog(nullptr, connection, ServerCommandRunner(main->ServerManager()));
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
        QTest::mouseClick(dialog.btnAdvanced, Qt::LeftButton);
        dialog.txtDirName->selectAll();
        QTest::keyClicks(dialog.txtDirName, folder);
        QTest::mouseClick(dialog.rzbtnApplyPathToTree, Qt::LeftButton);
        ASSERT_EQ(dialog.CurrentFolder(), folder);
        QTest::mouseClick(dialog.rdoExport, Qt::LeftButton);
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        // Global and specific scripts are compared with their stored text. The mapping scripts
        // have no name to look up, so for them the test checks only that the file exists.
        const struct {
            const char* file;
            const char16_t* name;
        } exported[] = {{"Global/Shop.vbs", u"Shop"},
                        {"Specific/CheckTotals.vbs", u"CheckTotals"},
                        {"Mapping/OleDB-OleDB/CUSTOMERS-CUSTOMERS.vbs", nullptr},
                        {"Mapping/OleDB-OleDB/ORDERS-ORDERS.vbs", nullptr}};
        for (const auto& row : exported) {
            const QString path = folder + u'/' + QString::fromLatin1(row.file);
            ASSERT_TRUE(QFileInfo::exists(path)) << row.file;
            if (row.name != nullptr) {
                orvado::Command text(connection, u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = ?");
                text.SetParameter(0, std::u16string(row.name));
                orvado::Recordset rows = text.Execute();
                ASSERT_FALSE(rows.Eof());
                // The file must match the stored text including its line ends, which is why it is
                // read without any conversion of them.
                EXPECT_EQ(FileUnits(path), QString::fromStdU16String(orvado::Value(rows[0].GetValue()).ToText()))
                    << row.file;
            }
        }

        // Edited there and imported with "Force Import": the row holds the file, the schema counts it.
        const QString checkTotals = folder + QStringLiteral("/Specific/CheckTotals.vbs");
        const QString edited = FileUnits(checkTotals).replace(QStringLiteral("Totals:"), QStringLiteral("Totals then:"));
        {
            // The block closes the file, and so writes it out completely, before the server reads
            // it.
            QFile file(checkTotals);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(edited.toUtf8());
        }
        const orvado::Value version = Repository(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5");
        QTest::mouseClick(dialog.rdoImport, Qt::LeftButton);
        QTest::mouseClick(dialog.chkForceImport, Qt::LeftButton);
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        EXPECT_EQ(QString::fromStdU16String(Repository(u"SELECT TEXT FROM ORV_SCRIPT WHERE NAME = 'CheckTotals'").ToText()),
                  edited);
        // The test asks only that the import moves the counter, not by how much.
        EXPECT_NE(Repository(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), version);
        const orvtest::ChildResult run = demo->RunServer({"/PROFILE:DemoShop", "/VERBOSE:1"});
        EXPECT_LE(run.exitCode, 1) << run.out << run.err;
        // A server of its own runs the profile and prints the imported line, so the import changed
        // what is executed and not just what is stored.
        EXPECT_NE(run.out.find("\nTotals then: the target holds "), std::string::npos) << run.out;

        // A folder gone before OK: the server's text, and the dialog stays.
        std::filesystem::remove_all(folder.toStdString());
        // The pattern accepts a box with any text at first. The text is compared further down,
        // where a mismatch can print what was shown.
        orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral(".+")));
        QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(orvtest::Prompts().shown().size(), 1u);
        EXPECT_TRUE(orvtest::Prompts().shown()[0].text.contains(QStringLiteral("The script folder ") + folder +
                                                                QStringLiteral(" does not exist.")))
            << orvtest::Prompts().shown()[0].text.toStdString();
    }
    std::filesystem::remove_all(root.toStdString());

    // Without a server nothing is imported, and the runner says so.
    EXPECT_EQ(RunServerCommand(nullptr, QStringLiteral("/IMPORTSCRIPT")), GetLanguageString(2183));
}

// The server's text of a failed Execute, or the exception's text.
QString ExecuteFailure(TServerManager& server, const QString& line) {
    const orvcom::ComPtr<IORVServerMain6> main = server.GetServer();
    // The text is handed over with its length, so it needs no terminating zero and is not measured
    // again.
    const orvcom::Bstr text(std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()), line.size()));
    try {
        // Error information from an earlier call is dropped first, so that the text reported can
        // only come from this one. A call that succeeds gives an empty string.
        ClearServerErrorInfo();
        CheckServerResult(main->Execute(text.Get()), main.Get(), IORVServerMain::iid);
    } catch (const EORVOLEException& e) {
        return e.Message();
    }
    return QString();
}

TEST_P(OnDemoServer, ATextOfMoreThan2048UnitsGoesToTheLogAndTheBoxSaysSo) {
    TServerManager& server = *main->ServerManager();
    const QString shortText = ExecuteFailure(server, QStringLiteral("/profile:\"Nowhere\""));
    ASSERT_TRUE(shortText.contains(QStringLiteral("Nowhere"))) << shortText.toStdString();
    // The unknown profile's name is quoted in the message. Taking its 7 letters from the length
    // leaves the fixed part, from which the test works out names that give a message of any length
    // wanted.
    const qsizetype fixed = shortText.size() - 7;
    const QString logFile = QString::fromUtf8(getenv("XDG_STATE_HOME")) + QStringLiteral("/orv23/ORVMANAGER.LOG");

    // A name of this length brings the message exactly to the limit of 2048 units: with a fixed
    // part of 48, say, it would have 2000 letters. Such a message is still shown whole.
    const QString at = QString(kMaxShownServerError - fixed, QLatin1Char('n'));
    const QString shown = ExecuteFailure(server, QStringLiteral("/profile:\"") + at + QStringLiteral("\""));
    EXPECT_EQ(shown.size(), kMaxShownServerError);
    EXPECT_TRUE(shown.contains(at));

    // One letter more makes 2049 units. The box then shows only the line that points to the log,
    // and the full name is found in the log file.
    const QString over = at + QStringLiteral("o");
    EXPECT_EQ(ExecuteFailure(server, QStringLiteral("/profile:\"") + over + QStringLiteral("\"")).toStdString(),
              (GetLanguageString(2124) + QStringLiteral(" ORVMANAGER.LOG")).toStdString());
    EXPECT_NE(QString::fromStdString(FileText(logFile.toStdString())).indexOf(over), -1);

    // A call that succeeds after a failed one shows nothing of the earlier text.
    EXPECT_EQ(AskServerToCheck(&server, QStringLiteral("Dim total\n"), QStringLiteral("CheckTotals")), std::nullopt);
}

TEST_P(OnDemoServer, GroupsShowTheirMembersInRunOrderAndTheProfileFilterHidesOnlyTopProfiles) {
    connection.Execute(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, LOGLEVELTYPE, OPTIMIZEPROCESS) VALUES (900, 'Archive', 2, 0)");
    connection.Execute(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (901, 'Weekly', 0)");
    connection.Execute(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (902, 'Empty', 0)");
    // The ranks differ from the order of insertion: DemoShop is entered first with rank 2 and
    // Archive second with rank 1, so only a sort by rank shows Archive first. The third member is
    // a group inside the group.
    for (const char16_t* member : {u"(901, NULL, (SELECT PROFILEID FROM ORV_PROFILE WHERE NAME = 'DemoShop'), 2)",
                                   u"(901, NULL, 900, 1)", u"(901, 902, NULL, 3)"}) {
        connection.Execute(u"INSERT INTO ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) VALUES " +
                           std::u16string(member));
    }
    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    // The lambda holds `dialog` by reference, so after the dialog is opened anew it reads the tree
    // of the new one.
    const auto topTexts = [&] {
        QStringList texts;
        for (int i = 0; i < dialog->TreeView->topLevelItemCount(); ++i) {
            texts << dialog->TreeView->topLevelItem(i)->text(0);
        }
        return texts;
    };
    // The top level is in order of name. The group Empty is missing there because it is a member
    // of Weekly.
    EXPECT_EQ(topTexts(), (QStringList{"Archive", "DemoShop", "Weekly"}));
    QTreeWidgetItem* weekly = dialog->TreeView->topLevelItem(2);
    ASSERT_EQ(weekly->childCount(), 3);
    EXPECT_EQ(weekly->child(0)->text(0), QStringLiteral("Archive"));
    EXPECT_EQ(weekly->child(1)->text(0), QStringLiteral("DemoShop"));
    EXPECT_EQ(weekly->child(2)->text(0), QStringLiteral("Empty"));
    EXPECT_EQ(TServerExecutionDLG::ImageOf(weekly), TServerExecutionDLG::kGroupImage);
    EXPECT_EQ(TServerExecutionDLG::ImageOf(weekly->child(2)), TServerExecutionDLG::kGroupImage);
    // The dialog has not been shown, so the label is asked whether it would be visible in it, not
    // whether it is on the screen.
    EXPECT_FALSE(dialog->LabelFilters->isVisibleTo(dialog));

    // A profile's name does not select a group, nor a group's a profile.
    dialog->TreeView->setCurrentItem(nullptr);
    dialog->SelectProfile(QStringLiteral("Weekly"));
    EXPECT_EQ(dialog->TreeView->currentItem(), nullptr);
    dialog->SelectProfileGroup(QStringLiteral("Archive"));
    EXPECT_EQ(dialog->TreeView->currentItem(), nullptr);
    // With nothing selected there is nothing to run, and Start is off; selecting the group
    // switches it on.
    EXPECT_FALSE(dialog->ButtonStart->isEnabled());
    dialog->SelectProfileGroup(QStringLiteral("Weekly"));
    EXPECT_EQ(dialog->TreeView->currentItem(), weekly);
    EXPECT_TRUE(dialog->ButtonStart->isEnabled());

    {
        TORVRegistry filters;
        ASSERT_TRUE(filters.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) +
                                        QStringLiteral("\\Filters\\Profile"),
                                    true));
        // A 0 under the profile's name hides it. The value is written in a block of its own, so
        // the key is closed before the dialog opens again and reads it.
        filters.WriteInteger(QStringLiteral("DemoShop"), 0);
    }
    dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(topTexts(), (QStringList{"Archive", "Weekly"}));
    // The filter works on the top level only: the hidden profile is still the second member of its
    // group.
    EXPECT_EQ(dialog->TreeView->topLevelItem(1)->child(1)->text(0), QStringLiteral("DemoShop"));
    EXPECT_TRUE(dialog->LabelFilters->isVisibleTo(dialog));
}

TEST_P(OnDemoServer, StartRefusesAnInstanceNameTheServerCannotTakeAndARunWithoutInstances) {
    // A comma inside the name, a blank at its end and one at its start are the three cases
    // refused. Each time the dialog is opened again, so that it reads the name just written.
    for (const char16_t* name : {u"Shop,Source", u"ShopSource ", u" ShopSource"}) {
        orvado::Command rename(connection, u"UPDATE ORV_COMPINSTANCE SET NAME = ? WHERE COMPINSTANCEID = 1");
        rename.SetParameter(0, std::u16string(name));
        rename.Execute();
        TServerExecutionDLG* dialog = main->OpenServerExecution(true);
        ASSERT_NE(dialog, nullptr);
        dialog->SelectProfile(QStringLiteral("DemoShop"));
        orvtest::Prompts().expect(Kind::Error, FormatLanguageString(2220, {QString::fromStdU16String(name)}));
        QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
        EXPECT_FALSE(dialog->Executing());
    }
    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    // The instance keeps the last refused name here. As no instance is checked any more, the box
    // is the one for a run without instances and not the one about the name.
    for (int row = 0; row < dialog->CheckListBox->count(); ++row) {
        dialog->CheckListBox->SetItemState(row, Qt::Unchecked);
    }
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2171));
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    EXPECT_FALSE(dialog->Executing());
    // None of the four attempts came as far as a job row.
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(0));
}

// Whether the type's meta information has class ORDERS with an attribute TOTAL (PostgreSQL names
// them in lower case).
bool OrdersHaveTotal(const TCompInstanceMetaInfo& info) {
    // Stays -1 when the class is not found. The expectation below does not end the function, so
    // the loop over the attributes asks for a valid index itself.
    int32_t orders = -1;
    for (int32_t c = 0; c < info.ClassCount(); ++c) {
        if (QString::fromStdU16String(info.GetClass(c).Name).compare(QStringLiteral("ORDERS"), Qt::CaseInsensitive) == 0) {
            orders = c;
        }
    }
    EXPECT_GE(orders, 0);
    for (int32_t a = 0; orders >= 0 && a < info.AttributeCount(orders); ++a) {
        if (QString::fromStdU16String(info.GetAttribute(orders, a).Name).compare(QStringLiteral("TOTAL"),
                                                                               Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

TEST_P(OnDemoServer, MetaInformationComesFromTheModelInstanceOncePerType) {
    TServerManager& server = *main->ServerManager();
    const TCompInstanceMetaInfo* info = server.FindOrLoadMetaInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CompInstanceId(), 1);  // no model: the first instance, ShopSource
    // The two shops differ in this column: ORDERS has TOTAL in the target and not in the source.
    // It shows which instance the information was read from.
    EXPECT_FALSE(OrdersHaveTotal(*info));
    // The valid indices run from 0 to the count less one, so the count itself and -1 must both
    // throw.
    EXPECT_THROW(info->GetClass(info->ClassCount()), std::out_of_range);
    EXPECT_THROW(info->AttributeCount(-1), std::out_of_range);

    connection.Execute(u"UPDATE ORV_COMPINSTANCE SET MODEL = 1 WHERE NAME = 'ShopTarget'");
    // The same object comes back although the model has changed. Clearing is what makes the next
    // call ask the server, so `info` is fetched again after each clearing.
    EXPECT_EQ(server.FindOrLoadMetaInfo(1), info);  // kept until cleared
    server.ClearMetaInfo();
    info = server.FindOrLoadMetaInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->CompInstanceId(), 2);
    EXPECT_TRUE(OrdersHaveTotal(*info));

    demo->ConnectTarget().Execute(u"ALTER TABLE ORDERS DROP COLUMN TOTAL");
    // The column is gone from the database, yet the kept information still has it. Only after the
    // clearing below does the answer follow the table.
    EXPECT_TRUE(OrdersHaveTotal(*server.FindOrLoadMetaInfo(1)));
    server.ClearMetaInfo();
    info = server.FindOrLoadMetaInfo(1);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(OrdersHaveTotal(*info));

    // A type without instances has none; a failure shows its box and is asked again next time.
    EXPECT_EQ(server.FindOrLoadMetaInfo(77), nullptr);
    // Kept to repair the instance after the failure below.
    const QString good = demo->TargetConnectionString();
    connection.Execute(u"UPDATE ORV_CONNECTPARAM SET VALUE = 'Driver=NoSuchDriver' WHERE COMPINSTANCEID = 2 AND "
                       u"NAME = 'ConnectionString'");
    // The row was changed by plain SQL, so the test raises the schema counter itself, as a save in
    // the configurator would.
    sequence->IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    server.ClearMetaInfo();
    // The box starts with a fixed line, whose special characters are escaped, and goes on with the
    // reason. The reason may run over several lines, so the dot has to match line breaks too.
    orvtest::Prompts().expectMatching(Kind::Error,
                                      QRegularExpression(QRegularExpression::escape(GetLanguageString(2126)) +
                                                         QStringLiteral("\r\n.+"),
                                                         QRegularExpression::DotMatchesEverythingOption));
    EXPECT_EQ(server.FindOrLoadMetaInfo(1), nullptr);
    {
        orvado::Command repair(connection, u"UPDATE ORV_CONNECTPARAM SET VALUE = ? WHERE COMPINSTANCEID = 2 AND "
                                           u"NAME = 'ConnectionString'");
        repair.SetParameter(0, good.toStdU16String());
        repair.Execute();
    }
    sequence->IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    // No clearing comes between the failure and this call. That it succeeds shows that a failure
    // is not kept as the answer for the type.
    EXPECT_NE(server.FindOrLoadMetaInfo(1), nullptr);
}

TEST_P(OnDemoServer, PurgeAsksOnceForFullRightsAndDeletesTheWholeJobLog) {
    connection.Execute(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS) VALUES (900, 'Old', 2, 0)");
    main->SetManagerArguments({QStringLiteral("/PURGE")});
    // The question comes while the dialog is being opened, so its answer is scripted before. No
    // keeps the one job, and the dialog opens all the same.
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2007), UserPrompt::Answer::No);
    ASSERT_NE(main->OpenServerExecution(true), nullptr);
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(1));
    // Asked once a run of the manager.
    ASSERT_NE(main->OpenServerExecution(true), nullptr);
    // The dialog was opened twice and one box was shown, so the answer No holds until the manager
    // is started again.
    EXPECT_EQ(orvtest::Prompts().shown().size(), 1u);

    TSequenceDM otherSequence(connection, *dialect, [](int32_t) {});
    // A second main window counts as a new run of the manager and asks again. It gets a sequence
    // module of its own on the same connection.
    TMainFRM second(connection, demo->Provider(), QStringLiteral("Demo"), otherSequence);
    second.SetAccessLevel(1);
    second.SetManagerArguments({QStringLiteral("/PURGE")});
    ASSERT_EQ(second.Start(), TMainFRM::StartResult::Started);
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2007), UserPrompt::Answer::Yes);
    ASSERT_NE(second.OpenServerExecution(true), nullptr);
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(0));
    const std::string log = FileText(std::string(getenv("XDG_STATE_HOME")) + "/orv23/ORVMANAGER.LOG");
    EXPECT_NE(log.find("PURGE"), std::string::npos) << log;

    TSequenceDM thirdSequence(connection, *dialect, [](int32_t) {});
    TMainFRM third(connection, demo->Provider(), QStringLiteral("Demo"), thirdSequence);
    // Access level 2 does not have the full rights of level 1: the purge is refused with an error
    // box instead of a question, the job stays, and the dialog still opens.
    third.SetAccessLevel(2);
    third.SetManagerArguments({QStringLiteral("/PURGE")});
    ASSERT_EQ(third.Start(), TMainFRM::StartResult::Started);
    connection.Execute(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS) VALUES (901, 'Old', 2, 0)");
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2193));
    EXPECT_NE(third.OpenServerExecution(true), nullptr);
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(1));
}

using managertest::ClickRow;
using managertest::GridsSettled;
using managertest::RowOf;

TEST_P(OnDemoServer, TwoRunsStartedWithCtrlEShowInTheJobLogWithTheFirstsWarnings) {
    // Two customers without an e-mail address: each run warns of them.
    demo->ConnectSource().Execute(u"UPDATE CUSTOMERS SET EMAIL = NULL WHERE ID IN (17, 23)");
    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QAction* execute = main->Entry(QStringLiteral("ExecuteMenuItem"));
    EXPECT_TRUE(execute->isEnabled());
    EXPECT_EQ(execute->text(), GetLanguageString(2083));
    for (int run = 0; run < 2; ++run) {
        // The key is pressed in the job grid, from where the shortcut has to reach the main
        // window.
        QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_E, Qt::ControlModifier);
        TServerExecutionDLG* dialog = main->ExecutionDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
        dialog->SelectProfile(QStringLiteral("DemoShop"));
        orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
        QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
        EXPECT_EQ(execute->text(), GetLanguageString(2084));
        // A run of this manager keeps the window open.
        orvtest::Prompts().expect(Kind::Information, GetLanguageString(2176));
        // The refusal comes as a box during the close, and the window must still be there
        // afterwards. The run itself goes on and is then waited for.
        main->close();
        EXPECT_TRUE(main->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Executing(); }, kRunMilliseconds));
        EXPECT_EQ(execute->text(), GetLanguageString(2083));
        dialog->close();
        // Closing the dialog need not give the focus back at once, and the next Ctrl+E works only
        // in an active window.
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    }

    // The job grid is read again by F5. The grids load their rows in their own time, so the test
    // waits until they have settled before it counts.
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F5);
    ASSERT_TRUE(GridsSettled(*main));
    TJobLogModel& jobs = *main->GridPanel(JobLogGrid::Job)->Model;
    ASSERT_EQ(jobs.rowCount(), 2);
    ClickRow(*main, JobLogGrid::Job, 1);  // the first run: the older one, below
    TJobLogModel& actions = *main->GridPanel(JobLogGrid::JobAction)->Model;
    const int customers = RowOf(actions, u"CLASSSRCNAME", QStringLiteral("CUSTOMERS"));
    ASSERT_GE(customers, 0);
    // Each click narrows the next grid: the job chosen gives the actions, the action for CUSTOMERS
    // gives the transactions. The order of the clicks therefore matters.
    ClickRow(*main, JobLogGrid::JobAction, customers);
    TJobLogModel& transactions = *main->GridPanel(JobLogGrid::Transaction)->Model;
    EXPECT_GE(RowOf(transactions, u"TRANSACTYPE", QStringLiteral("3")), 0);  // the summary
    // Type 10 is the row that the details pane calls a functional warning below. The customers
    // without an address are what the run warns of.
    const int warning = RowOf(transactions, u"TRANSACTYPE", QStringLiteral("10"));
    ASSERT_GE(warning, 0);
    ClickRow(*main, JobLogGrid::Transaction, warning);

    TJobLogDetails* details = main->DetailsPane();
    EXPECT_EQ(details->currentIndex(), TJobLogDetails::kTransactionPage);
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Status")),
              QStringLiteral("Functional Warning"));
    EXPECT_EQ(details->Text(TJobLogDetails::kTransactionPage, QStringLiteral("Source")),
              QStringLiteral("OleDB.ShopSource.CUSTOMERS"));
    // The pages for the job and the action follow the rows selected in the grids above, so all
    // three describe the same warning.
    EXPECT_EQ(details->Text(TJobLogDetails::kJobPage, QStringLiteral("Execution Status")), QStringLiteral("Completed"));
    EXPECT_EQ(details->Text(TJobLogDetails::kJobActionPage, QStringLiteral("Source")),
              QStringLiteral("OleDB.ShopSource.CUSTOMERS"));

    // F7: the script import and export, through this server.
    orvtest::Prompts().expectDialog(QStringLiteral("TImportExportFRM"), [](QDialog& dialog) { dialog.reject(); });
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F7);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    // F10 and F11 choose the two layouts of the window, numbered 1 and 0.
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F10);
    EXPECT_EQ(main->Layout(), 1);
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F11);
    EXPECT_EQ(main->Layout(), 0);
}

// Three DemoShop runs ended on three days and a job without an end, purged from the main window as
// its administrator purges them: prior to the second day, then all; the grids follow.
TEST_P(OnDemoServer, ThreeRunsArePurgedPriorToTheSecondDayThenAllWithoutOrphans) {
    for (int run = 0; run < 3; ++run) {
        const orvtest::ChildResult ran = RunDemoShopOnTheCommandLine(*demo);
        // An exit code of 1 is accepted beside 0; a higher one ends the test.
        ASSERT_LE(ran.exitCode, 1) << ran.out << ran.err;
    }
    std::vector<orvado::Value> jobs;
    {
        // The block closes the recordset before the rows it read are updated.
        orvado::Recordset rows = connection.Execute(u"SELECT JOBID FROM ORV_JOB ORDER BY JOBID");
        for (; !rows.Eof(); rows.MoveNext()) {
            jobs.emplace_back(rows[0].GetValue());
        }
    }
    ASSERT_EQ(jobs.size(), 3u);
    for (size_t day = 0; day < jobs.size(); ++day) {
        orvado::Command end(connection, u"UPDATE ORV_JOB SET JOBEND = ? WHERE JOBID = ?");
        // The jobs end at ten o'clock on the 4th, 5th and 6th of March 2024. A purge prior to the
        // 5th therefore takes the first alone: the second ended on the day itself and stays.
        end.SetParameter(0, orvado::Value(orvado::Timestamp{2024, 3, static_cast<uint32_t>(4 + day), 10, 0, 0, 0}));
        end.SetParameter(1, jobs[day]);
        end.Execute();
    }
    connection.Execute(u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS) VALUES (900, 'Old', 0, 0)");
    // The numbers are taken before the purge, so that afterwards exactly the first job's actions
    // must be missing. The check below makes sure that this job has some.
    const orvado::Value actions = Repository(u"SELECT COUNT(*) FROM ORV_JOBACTION");
    const orvado::Value firstsActions =
        Repository(u"SELECT COUNT(*) FROM ORV_JOBACTION WHERE JOBID = " + jobs[0].ToText());
    ASSERT_NE(firstsActions, orvado::Value(0));
    ASSERT_NE(Repository(u"SELECT COUNT(*) FROM ORV_TRANSACTION"), orvado::Value(0));

    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F5);
    ASSERT_TRUE(GridsSettled(*main));
    TJobLogModel& grid = *main->GridPanel(JobLogGrid::Job)->Model;
    EXPECT_EQ(grid.rowCount(), 4);
    // The script for the dialog runs later, while the key is handled, so it copies both flags.
    // `lastWasAll` is the choice the dialog is expected to open with, `all` the one to click.
    const auto purge = [&](bool all, bool lastWasAll) {
        orvtest::Prompts().expectDialog(QStringLiteral("TPurgeTransactionsDLG"), [=](QDialog& shown) {
            auto& dialog = static_cast<TPurgeTransactionsDLG&>(shown);
            EXPECT_EQ(dialog.PurgeAll(), lastWasAll);
            QTest::mouseClick(all ? dialog.RadioButtonAll : dialog.RadioButtonPriorTo, Qt::LeftButton);
            dialog.DateTimePicker->setDate(QDate(2024, 3, 5));
            QTest::mouseClick(dialog.ButtonOk, Qt::LeftButton);
        });
        orvtest::Prompts().expectDialog(QStringLiteral("TConfirmPurgeDLG"), AnswerYes);
        // The shortcut opens the purge dialog and then its confirmation, both answered by the
        // handlers above, before the call returns. Then the window is made active again and the
        // grids are given time to load.
        QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        ASSERT_TRUE(GridsSettled(*main));
    };

    purge(false, false);
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB WHERE JOBID = " + jobs[0].ToText()), orvado::Value(0));
    // Two jobs with a later end and job 900 are left. A job without an end is not prior to any
    // day.
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(3));
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(1));
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOBACTION"),
              orvado::Value(actions.AsInt() - firstsActions.AsInt()));
    // No action or transaction may point to a job that is gone.
    EXPECT_EQ(managertest::JobLogOrphans(connection), 0);
    EXPECT_EQ(grid.rowCount(), 3);

    // All of it, on a schema that would leave the children behind.
    managertest::WithoutJobLogForeignKeys(connection, demo->Kind());
    purge(true, false);
    // The foreign keys were dropped just before, so the database removes no children by itself.
    // The three tables are empty only if the purge deletes from each of them.
    for (const char16_t* table : {u"ORV_JOB", u"ORV_JOBACTION", u"ORV_TRANSACTION"}) {
        EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM " + std::u16string(table)), orvado::Value(0));
    }
    EXPECT_EQ(grid.rowCount(), 0);
    // The dialog remembers the last choice made, All, also across its own closing. It is rejected
    // here, so nothing more is purged.
    orvtest::Prompts().expectDialog(QStringLiteral("TPurgeTransactionsDLG"), [](QDialog& shown) {
        EXPECT_TRUE(static_cast<TPurgeTransactionsDLG&>(shown).PurgeAll());
        shown.reject();
    });
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
}

// A run held at its first job row by a lock of the test's own, so that it surely goes on while
// the user acts.
// A fixture job 900 left running stands beside it.
class OnDemoServerHeld : public OnDemoServer {
protected:
    // Job 900 has to be entered before the lock is taken, as the lock would keep that insert
    // waiting as well. The lock lets other connections read the table and makes their writes wait,
    // so a run stops at its first job row.
    void SetUp() override {
        OnDemoServer::SetUp();
        connection.Execute(
            u"INSERT INTO ORV_JOB (JOBID, PROFILENAME, JOBEXECSTATUS, JOBSTATUS) VALUES (900, 'Old', 0, 0)");
        lock = demo->Connect();
        lock.BeginTrans();
        lock.Execute(u"LOCK TABLE ORV_JOB IN EXCLUSIVE MODE");
    }
    void TearDown() override {
        // A test that fails early leaves the lock in place. It has to be given up before the base
        // class ends the manager, whose run could otherwise still be waiting for it.
        if (lock.InTransaction()) {
            lock.RollbackTrans();
        }
        lock = orvado::Connection();
        OnDemoServer::TearDown();
    }
    // Whether a run waits for the lock.
    bool Held() {
        // Asks the database for lock requests on the job table that are not granted. The lock's
        // own connection is used, which is free to query while its transaction stays open.
        orvado::Command waiters(lock, u"SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                      u"WHERE NOT l.granted AND c.relname = 'orv_job'");
        orvado::Recordset rows = waiters.Execute();
        return orvado::Value(rows[0].GetValue()) != orvado::Value(0);
    }

    orvado::Connection lock;
};

TEST_P(OnDemoServerHeld, ARunWithoutOutputIsWatchedOnRequestAndStopsWhenTheUserSaysSo) {
    const auto held = [this] { return Held(); };

    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    // The click lands at the left edge, on the button's circle. The control may be wider than its
    // text, and a click into the blank middle would not check it.
    QTest::mouseClick(dialog->rdoNoOutput, Qt::LeftButton, {}, QPoint(8, dialog->rdoNoOutput->height() / 2));
    ASSERT_TRUE(dialog->rdoNoOutput->isChecked());
    EXPECT_FALSE(dialog->rztxtBufferSize->isEnabled());
    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    ASSERT_TRUE(dialog->Executing());
    // Only when the run waits for the lock is it certain that the steps below happen during it.
    ASSERT_TRUE(QTest::qWaitFor(held, kRunMilliseconds));
    TServerOutputDLG* output = dialog->OutputWindow();
    ASSERT_NE(output, nullptr);
    // The output window is made with the run but neither shown nor connected, as the user asked
    // for no output.
    EXPECT_FALSE(output->isVisible());
    EXPECT_FALSE(dialog->OutputConnected());

    // A run goes on in this repository: the jobs left running stay as they are.
    main->ResetStaleJobs();
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(0));

    // Opening the window during the run connects it, so the output from here on is shown.
    main->ShowServerOutput();
    EXPECT_TRUE(output->isVisible());
    EXPECT_TRUE(dialog->OutputConnected());

    // Start during a run asks to stop it; No lets it go on, Yes aborts it.
    EXPECT_EQ(dialog->ButtonStart->text(), GetLanguageString(2011));
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2085), UserPrompt::Answer::No);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    EXPECT_TRUE(dialog->Executing());
    orvtest::Prompts().expect(Kind::Confirm, GetLanguageString(2085), UserPrompt::Answer::Yes);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    // The run waits in the database and can act on the abort only when the lock is released, so
    // this has to come before the wait for its end.
    lock.CommitTrans();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Executing(); }, kRunMilliseconds));
    EXPECT_FALSE(main->RunningState());
    // An aborted run ends with execution status 1, a completed one with 2 as in the next test.
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE PROFILENAME = 'DemoShop'"), orvado::Value(1));

    // The watching sink goes 500 ms after the run; the window keeps what it showed.
    EXPECT_TRUE(dialog->OutputConnected());
    // The connection outlasts the run by the time of this timer, so that output still on its way
    // arrives. The test finds it connected first and then waits for the change.
    EXPECT_TRUE(dialog->TimerUnAdvise.isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->OutputConnected(); }, 5000));
    EXPECT_FALSE(output->Channels().empty());

    // Nothing runs any more: the job left running is closed as cancelled with an error.
    main->ResetStaleJobs();
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(1));
    EXPECT_EQ(Repository(u"SELECT JOBSTATUS FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(3));
}

// A command-line orv-server of its own, not the manager's, runs DemoShop on this repository, held
// at its first job row: nothing of the job log is deleted meanwhile, and no job is closed.
TEST_P(OnDemoServerHeld, WhileACommandLineServerRunsHereNoRowIsDeletedNothingPurgedAndNoJobClosed) {
    // The call returns only when the server has ended, so it gets a thread of its own and this
    // thread can go on working the window.
    auto run = std::async(std::launch::async, [this] { return RunDemoShopOnTheCommandLine(*demo); });
    ASSERT_TRUE(QTest::qWaitFor([this] { return Held(); }, kRunMilliseconds));
    // Two ways of asking: this manager itself runs nothing, but a server is registered as running
    // on the same repository. The refusals below go by the second.
    EXPECT_FALSE(main->RunningState());
    EXPECT_TRUE(main->ServerManager()->RunsOnThisRepository(RepositoryServerName(LoginValues())));

    main->show();
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_F5);
    ASSERT_TRUE(GridsSettled(*main));
    // One row is shown, job 900: the run's own row is still waiting for the lock.
    ASSERT_EQ(main->GridPanel(JobLogGrid::Job)->Model->rowCount(), 1);
    ClickRow(*main, JobLogGrid::Job, 0);
    // Delete and the purge are refused with the same text. Each box is scripted just before the
    // key that brings it up, and the counts after them show that nothing happened.
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2186));
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_Delete);
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2186));
    QTest::keyClick(main->GridPanel(JobLogGrid::Job)->View, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    main->ResetStaleJobs();
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB"), orvado::Value(1));
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(0));

    // The lock must be released before the result is asked for, since the run cannot end while it
    // waits.
    lock.CommitTrans();
    const orvtest::ChildResult ran = run.get();
    EXPECT_LE(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE PROFILENAME = 'DemoShop'"), orvado::Value(2));
    // The run is over: its registration went with it, and the job left running may be closed.
    EXPECT_FALSE(main->ServerManager()->RunsOnThisRepository(RepositoryServerName(LoginValues())));
    main->ResetStaleJobs();
    // The same call that left job 900 alone during the run now closes it.
    EXPECT_EQ(Repository(u"SELECT JOBEXECSTATUS FROM ORV_JOB WHERE JOBID = 900"), orvado::Value(1));
}

TEST(RemoteServer, AHostThatCannotBeFoundIsReportedAndOpensItsParameterOnce) {
    managertest::ClearStores();
    DemoRepository demo(Db::SQLite);
    orvado::Connection connection = demo.Connect();
    // Parameter 1 names the remote host, here one under the reserved ending that no name server
    // resolves.
    connection.Execute(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = 'no-such-host.invalid' WHERE PARAMNUMBER = 1");
    LoginValues() = MakeLoginValues(demo.Provider(), demo.UserConnectionString());
    const ORVManagerDialect dialect(demo.Provider());
    TSequenceDM sequence(connection, dialect, [](int32_t) {});
    std::vector<std::pair<int32_t, int32_t>> opened;
    // The opener is shared by all main windows and keeps a reference to `opened`, so it is taken
    // out again at the end, after the window has gone and before the list does.
    TMainFRM::SetConfiguratorOpener([&](TMainFRM&, int32_t kind, int32_t id) { opened.emplace_back(kind, id); });
    {
        TMainFRM main(connection, demo.Provider(), QStringLiteral("Demo"), sequence);
        // The failure is reported while the manager starts. The start itself succeeds, but without
        // a server the execution dialog is not available.
        orvtest::Prompts().expect(Kind::Error, GetLanguageString(2127));
        ASSERT_EQ(main.Start(), TMainFRM::StartResult::Started);
        EXPECT_FALSE(main.ServerManager()->HasServer());
        EXPECT_FALSE(main.ServerManager()->RemoteNameValid());
        EXPECT_EQ(main.OpenServerExecution(true), nullptr);
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(main));
        // The parameter is opened only after the window has been shown, in the event loop, so the
        // test waits for the call.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 5000));
        const orvado::Value id = [&] {
            orvado::Command command(connection, u"SELECT SYSPARAMID FROM ORV_SYSPARAM WHERE PARAMNUMBER = 1");
            orvado::Recordset rows = command.Execute();
            return orvado::Value(rows[0].GetValue());
        }();
        ASSERT_EQ(opened.size(), 1u);
        // The opener gets the kind of the node, 11, and the row id of the parameter, not its
        // number 1. The id is read from the table for the comparison.
        EXPECT_EQ(opened[0].first, 11);
        EXPECT_EQ(orvado::Value(opened[0].second), id);
        main.hide();
        main.show();
        // Showing the window again could bring up a second call, so the event loop gets a moment
        // to deliver it before the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(opened.size(), 1u);
    }
    TMainFRM::SetConfiguratorOpener(nullptr);
    ClearLoginValues();
    managertest::ClearStores();
}

// A main window started on the demo's SQLite repository with SERVERNAME_REMOTE 127.0.0.1, reached
// through an sshd of the test's own with the remoting command given. (The PostgreSQL demo's target
// finds its password in a file that only this process's environment names, which the other host's
// session does not get.)
class OnRemoteServer : public ::testing::Test {
protected:
    // Read by SetUp when the repository is made, so a derived fixture chooses the database by
    // overriding it.
    virtual Db Kind() const { return Db::SQLite; }
    void SetUp() override {
        if (!orvtest::TestSshd::Available()) {
            // Skipping in SetUp leaves out the test's body, but TearDown still runs. It therefore
            // has to cope with members that were not made yet.
            GTEST_SKIP() << "no sshd (openssh-server)";
        }
        managertest::ClearStores();
        // First the demo: the sshd hands its sessions the password file that the demo's target needs.
        demo = std::make_unique<DemoRepository>(Kind());
        ASSERT_TRUE(sshd.Start()) << sshd.Problem();
        LoginValues() = MakeLoginValues(demo->Provider(), demo->UserConnectionString());
        connection = demo->Connect();
        // Parameter 1 is set before the manager starts, because the start decides by it whether
        // the server runs here or on another host.
        connection.Execute(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '127.0.0.1' WHERE PARAMNUMBER = 1");
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
    }
    void TearDown() override {
        // The manager goes first, as it uses everything below. Its ssh and server processes may
        // take a moment to end, so the children are polled for up to 30 seconds.
        main.reset();
        // Only the test's sshd is left.
        EXPECT_TRUE(Within(30, [] {
            const auto children = LiveChildren();
            return std::all_of(children.begin(), children.end(), [](const auto& child) { return child.second == "sshd"; });
        }));
        // The sequence module uses the connection, and the connection the demo's repository, so
        // they are released in this order.
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        ClearLoginValues();
        managertest::ClearStores();
    }

    void Start(const std::string& remoteCommand) {
        // The remoting command is read from the registry, so it has to be there before the manager
        // starts.
        orvtest::SetRegistryText(u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting", u"RemoteCommand", remoteCommand);
        main = std::make_unique<TMainFRM>(connection, demo->Provider(), QStringLiteral("Demo"), *sequence);
        main->SetAccessLevel(1);
        main->SetLoginName(QStringLiteral("administrator"));
        main->SetManagerArguments({});
        ASSERT_EQ(main->Start(), TMainFRM::StartResult::Started);
    }

    orvtest::TestSshd sshd;
    std::unique_ptr<DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
};

// The same on every kind of repository.
class OnRemoteServerOfEveryKind : public OnRemoteServer, public ::testing::WithParamInterface<Db> {
protected:
    Db Kind() const override { return GetParam(); }
};

TEST_P(OnRemoteServerOfEveryKind, DemoShopRunsOnTheHostThatSshReaches) {
    Start(sshd.RemoteCommand("client", sshd.Port()));
    ASSERT_TRUE(main->ServerManager()->HasServer());
    // The manager's child is ssh; the server runs below the sshd.
    EXPECT_TRUE(ServerChildren().empty());
    // The names of the children are searched for ssh. Together with the empty list of server
    // children this shows that the server was not started as a child of the manager.
    bool ssh = false;
    for (const auto& [pid, program] : LiveChildren()) {
        ssh = ssh || program == "ssh";
    }
    EXPECT_TRUE(ssh);

    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Executing(); }, kRunMilliseconds));
    TServerOutputDLG* output = dialog->OutputWindow();
    ASSERT_NE(output, nullptr);
    const std::vector<int32_t> channels = output->Channels();
    ASSERT_EQ(channels.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->TabCaption(channels[1]).isEmpty(); }, 10000));
    EXPECT_EQ(output->TabCaption(channels[0]), QStringLiteral("Main"));
    EXPECT_EQ(output->TabCaption(channels[1]), QStringLiteral("OleDB.ShopTarget"));
    // Both channels are joined because the test does not care which of them carries the script's
    // line.
    const QString shown = output->Buffer(channels[0])->PlainText() + output->Buffer(channels[1])->PlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Totals: the target holds"))) << shown.toStdString();
    orvado::Command job(connection, u"SELECT USERID FROM ORV_JOB WHERE PROFILENAME = 'DemoShop'");
    orvado::Recordset rows = job.Execute();
    ASSERT_FALSE(rows.Eof());
    EXPECT_EQ(orvado::Value(rows[size_t{0}].GetValue()), orvado::Value(u"administrator"));
}

TEST_F(OnRemoteServer, ARefusedKeyAndAMissingServerProgramLeaveAManagerWithoutServer) {
    const QString denied = QRegularExpression::escape(GetLanguageString(2161) + QStringLiteral("\r\n"));
    // The box has two parts: a fixed line at the very start, then the reason in a line that must
    // speak of the refused login.
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral("^") + denied +
                                                                      QStringLiteral(".*refused the login.*")));
    Start(sshd.RemoteCommand("stranger", sshd.Port()));
    EXPECT_FALSE(main->ServerManager()->HasServer());
    // The host's name is good although the login failed, unlike the unknown host in the test
    // above, whose name counts as not valid.
    EXPECT_TRUE(main->ServerManager()->RemoteNameValid());
    EXPECT_EQ(main->OpenServerExecution(true), nullptr);
    // The first manager must be gone before Start makes the second, so that two do not run on the
    // same connection.
    main.reset();

    // The host lets the manager in, but has no server program at that path: the box has the remoting's
    // text.
    std::string command = sshd.RemoteCommand("client", sshd.Port());
    // " PROGRAM " has 9 characters with its blanks, and a path to nothing takes its place. A
    // command without that word would make the replacement throw.
    command.replace(command.find(" PROGRAM "), 9, " /no/such/orv-server ");
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral("did not answer")));
    Start(command);
    EXPECT_FALSE(main->ServerManager()->HasServer());
    EXPECT_EQ(main->OpenServerExecution(true), nullptr);
}

TEST(LocalServer, AServerProgramThatCannotStartGivesItsBoxAndNoExecutions) {
    managertest::ClearStores();
    DemoRepository demo(Db::SQLite);
    orvado::Connection connection = demo.Connect();
    LoginValues() = MakeLoginValues(demo.Provider(), demo.UserConnectionString());
    // The server's class is registered under this key, and the null name sets the key's default
    // value, the program to start. With a path that does not exist the start of the server must
    // fail.
    orvtest::SetRegistryText(u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(CLSID_ORVServerMain) +
                                 u"\\LocalServer32",
                             nullptr, "/no/such/orv-server");
    const ORVManagerDialect dialect(demo.Provider());
    TSequenceDM sequence(connection, dialect, [](int32_t) {});
    {
        TMainFRM main(connection, demo.Provider(), QStringLiteral("Demo"), sequence);
        // Two fixed lines have to stand at the start of the box. The third gives the reason and
        // may be any text, as long as there is one.
        orvtest::Prompts().expectMatching(
            Kind::Error, QRegularExpression(QStringLiteral("^") +
                                            QRegularExpression::escape(GetLanguageString(2129) + QStringLiteral("\r\n") +
                                                                       GetLanguageString(2063) + QStringLiteral("\r\n")) +
                                            QStringLiteral(".+")));
        ASSERT_EQ(main.Start(), TMainFRM::StartResult::Started);
        // The manager starts all the same, without a server and without an execution dialog.
        EXPECT_FALSE(main.ServerManager()->HasServer());
        EXPECT_EQ(main.OpenServerExecution(true), nullptr);
    }
    ClearLoginValues();
    managertest::ClearStores();
}

// Prints every box before the scripted user answers it: the boxes of a process that ends at once.
class PrintedPrompts : public UserPrompt::Handler {
public:
    // Passes each request on to the handler it is given and does not own it, so that handler has
    // to live as long as this one is installed.
    explicit PrintedPrompts(UserPrompt::Handler* next) : next_(next) {}
    UserPrompt::Reply Answer(const UserPrompt::Request& request) override {
        std::printf("box=%s\n", request.text.toUtf8().constData());
        // The process may end right after the box, and text left in the buffer could then be lost
        // to the parent that searches the output.
        std::fflush(stdout);
        return next_->Answer(request);
    }

private:
    UserPrompt::Handler* next_;
};


// The manager on the demo's repository (SERVER_TEST_CONNECTION) starts DemoShop; its server is killed
// during the run, or before it (SERVER_TEST_KILL_FIRST).
ORV_CHILD_SCENARIO(manager_server_killed) {
    PrintedPrompts printed(&orvtest::Prompts());
    UserPrompt::install(&printed);
    const QString string = QString::fromUtf8(std::getenv("SERVER_TEST_CONNECTION"));
    LoginValues() = MakeLoginValues(ProviderKind::SQLite, string);
    orvado::Connection connection;
    connection.Open(string.toStdU16String());
    const ORVManagerDialect dialect(ProviderKind::SQLite);
    TSequenceDM sequence(connection, dialect, [](int32_t) {});
    TMainFRM main(connection, ProviderKind::SQLite, QStringLiteral("Demo"), sequence);
    main.SetLoginName(QStringLiteral("administrator"));
    // Each early return has a code of its own, from 10 up, so the parent's message tells which
    // step failed. None of them can be taken for the 4 with which the manager ends itself.
    if (main.Start() != TMainFRM::StartResult::Started) {
        return 10;
    }
    const std::vector<pid_t> servers = ServerChildren();
    if (servers.size() != 1) {
        return 11;
    }
    TServerExecutionDLG* dialog = main.OpenServerExecution(true);
    if (dialog == nullptr) {
        return 12;
    }
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    // Both boxes are scripted in advance. The second reports the broken connection, and it must
    // come in either variant, whether the server dies before Start is clicked or after.
    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2187));
    const bool killFirst = std::getenv("SERVER_TEST_KILL_FIRST") != nullptr;
    if (killFirst) {
        kill(servers.front(), SIGKILL);
        // The test waits until the server has gone, so the click below surely meets a broken
        // connection. In the other variant the kill follows the click and strikes the run.
        Within(30, [&] { return ServerChildren().empty(); });
    }
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    if (!killFirst) {
        kill(servers.front(), SIGKILL);
    }
    // The event loop turns until the manager notices the loss, shows its box and ends the process.
    // The line after it is reached only if that does not happen in two minutes.
    QTest::qWait(kRunMilliseconds);
    return 13;  // the box and the end never came
}

TEST(ServerKilled, ABrokenConnectionShowsItsBoxAndEndsTheManagerWithExitCodeFour) {
    managertest::ClearStores();
    DemoRepository demo(Db::SQLite);
    // Each variant runs in a child process, as the manager ends its whole process. The variable
    // for the early kill is looked at for being set, not for its value.
    for (const bool killFirst : {false, true}) {
        SCOPED_TRACE(killFirst ? "killed before the run" : "killed during the run");
        std::vector<std::string> environment = {"SERVER_TEST_CONNECTION=" + demo.UserConnectionString().toStdString()};
        if (killFirst) {
            environment.push_back("SERVER_TEST_KILL_FIRST=1");
        }
        const orvtest::ChildResult run = orvtest::RunScenario("manager_server_killed", environment, {}, 120);
        EXPECT_EQ(run.exitCode, 4) << run.out << run.err;
        // The box's text is searched in the printed output, where each box stands behind "box=". A
        // second "box=" right after it would be another question before the end.
        EXPECT_NE(run.out.find("box=" + GetLanguageString(2187).toStdString()), std::string::npos) << run.out;
        // No closing question came before the end.
        EXPECT_EQ(run.out.find("box=" + GetLanguageString(2187).toStdString() + "\nbox="), std::string::npos) << run.out;
    }
    managertest::ClearStores();
}

// These tests hold a run with a PostgreSQL table lock and look for it in that database's own lock
// table, so they run on PostgreSQL alone. The other suites with parameters run on both databases.
INSTANTIATE_TEST_SUITE_P(Manager, OnDemoServerHeld, ::testing::Values(Db::Postgres), managertest::ParamName);

INSTANTIATE_TEST_SUITE_P(Manager, OnDemoServer, ::testing::Values(Db::SQLite, Db::Postgres), managertest::ParamName);
INSTANTIATE_TEST_SUITE_P(Manager, OnRemoteServerOfEveryKind, ::testing::Values(Db::SQLite, Db::Postgres),
                         managertest::ParamName);

}  // namespace
