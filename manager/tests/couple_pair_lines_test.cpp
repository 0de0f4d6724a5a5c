// The net-change values and deferred actions of the demo's couples, in rows made as the server
// makes them: what the two frames show in each mode, what a save writes (only in the save, in one
// transaction), and the couple-selection dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "DLGClassCompInstCouple.h"
#include "CouplePairRows.h"
#include "DMConfig.h"
#include "DemoConfigFixture.h"
#include "FRMDeferredAction.h"
#include "FRMNetChange.h"
#include "RepositoryTransaction.h"
#include "ScriptedPrompt.h"
#include "TableDump.h"
#include "UNTLanguage.h"

namespace {

using Answer = UserPrompt::Answer;
using Kind = UserPrompt::Kind;
using managertest::Differences;
using Changes = std::map<std::string, std::vector<std::string>>;

// Both questions are spelled out rather than fetched by number, so the wording itself is checked;
// only the caption comes from the language table.
const QString kValuesQuestion =
    QStringLiteral("Modifying these fields can have disastrous consequences. Do you wish to continue ?");
const QString kActionsQuestion = QStringLiteral("Modifying deferred actions can desynchronize databases");

// Opens a frame on the demo repository, drives it with real key and mouse events, and compares
// dumps of the tables taken before and after. A change that reaches the database too early shows
// up in such a dump, even in a table the test does not name.
class CouplePairLinesOnRepository : public managertest::OnDemoConfiguration<QWidget> {
protected:
    void SetUp() override {
        // The base class comes first, as it makes the repository and the sequence that the data
        // module is built on.
        OnDemoConfiguration::SetUp();
        config = std::make_unique<TConfigDM>(repository->Connection(), repository->Provider(), *sequence, 1);
        managertest::AddCouplePairRows(*repository);
    }
    void TearDown() override {
        // The order is the reverse of the construction: the frames in the window refer to config,
        // and config works on the repository's connection, which the base class takes down last.
        window.reset();
        config.reset();
        OnDemoConfiguration::TearDown();
    }
    // A fresh repository for the next case of a table.
    void Renew() {
        // gtest runs SetUp once per test, so a loop over cases has to renew the repository itself.
        // Frames opened before this are destroyed with the window.
        TearDown();
        SetUp();
    }
    template <class Frame>
    Frame& Open(int mode, int64_t key) {
        // The window owns the frame. A second Open replaces the window and destroys the first
        // frame, so a reference from an earlier call must not be used afterwards.
        window = std::make_unique<QWidget>();
        window->resize(900, 300);
        auto* frame = new Frame(window.get(), window.get(), *config);
        // The mode comes before the load, because it decides whether the key is that of a class
        // couple or of an instance couple.
        frame->SetMode(mode);
        frame->LoadCouple(key);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *frame;
    }
    managertest::TableDump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }
    static QStringList Row(const TCouplePairLinesFRM& frame, int row) {
        QStringList texts;
        // The count is taken from the model, since the frames differ: three columns for values,
        // four for actions.
        for (int column = 0; column < frame.StringGrid->model()->columnCount(); ++column) {
            texts << frame.CellText(row, column);
        }
        return texts;
    }
    static std::vector<QStringList> Rows(const TCouplePairLinesFRM& frame) {
        std::vector<QStringList> rows;
        // LineCount is 1 even when nothing is loaded, because a blank line is shown then; the
        // result holds that line too.
        for (int row = 0; row < frame.LineCount(); ++row) {
            rows.push_back(Row(frame, row));
        }
        return rows;
    }
    // Types into a cell as a user does: F2, everything selected, the text, Return.
    static void Type(TCouplePairLinesFRM& frame, int row, int column, const QString& text) {
        Activate(frame);
        frame.StringGrid->setFocus();
        frame.SetCurrentCell(row, column);
        QTest::keyClick(frame.StringGrid, Qt::Key_F2);
        QLineEdit* editor = Editor(frame);
        // This ends only the helper; the calling test goes on with the cell unedited.
        ASSERT_NE(editor, nullptr) << "no editor in row " << row << ", column " << column;
        // With everything selected, the first typed character replaces the old text. An empty text
        // would type nothing, and Return would commit the old value again.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits on the next turn of the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&frame] { return Editor(frame) == nullptr; }));
    }
    // The grid's open editor; closed ones wait for their deletion hidden.
    static QLineEdit* Editor(TCouplePairLinesFRM& frame) {
        // Item views make their editors children of the viewport, not of the grid itself.
        for (QLineEdit* editor : frame.StringGrid->viewport()->findChildren<QLineEdit*>()) {
            if (editor->isVisible()) {
                return editor;
            }
        }
        return nullptr;
    }
    // A dialog shown and closed leaves no window active.
    static void Activate(TCouplePairLinesFRM& frame) {
        frame.window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.window()));
    }
    // Tells whether F2 opens an editor in the cell. Escape closes it without a commit, so the
    // probe leaves the frame's data as it was.
    static bool OpensEditor(TCouplePairLinesFRM& frame, int row, int column) {
        Activate(frame);
        frame.StringGrid->setFocus();
        frame.SetCurrentCell(row, column);
        QTest::keyClick(frame.StringGrid, Qt::Key_F2);
        QLineEdit* editor = Editor(frame);
        if (editor != nullptr) {
            QTest::keyClick(editor, Qt::Key_Escape);
            EXPECT_TRUE(QTest::qWaitFor([&frame] { return Editor(frame) == nullptr; }));
        }
        // The pointer is only compared with null here; by now the editor itself may have been
        // deleted.
        return editor != nullptr;
    }
    // Clicks ten pixels inside the right edge of the couple column, where the button is.
    // visualRect is in viewport coordinates, so the click goes to the viewport. When a dialog is
    // to open, ExpectSelection has to come first.
    static void ClickCoupleButton(TCouplePairLinesFRM& frame, int row) {
        const QRect cell = frame.StringGrid->visualRect(frame.StringGrid->model()->index(row, 0));
        QTest::mouseClick(frame.StringGrid->viewport(), Qt::LeftButton, {},
                          QPoint(cell.left() + cell.width() - 10, cell.center().y()));
    }
    // The selection dialog answered with its row `row` (OK), or cancelled (row -1).
    static void ExpectSelection(int row, QStringList* names = nullptr, QString* title = nullptr) {
        orvtest::Prompts().expectDialog("TClassCompInstCoupleDLG", [row, names, title](QDialog& dialog) {
            auto* grid = dialog.findChild<QTableWidget*>("DBGrid1");
            // The cast relies on the class name given to expectDialog just above.
            auto& selection = static_cast<TClassCompInstCoupleDLG&>(dialog);
            if (names != nullptr) {
                *names = selection.Names();
            }
            if (title != nullptr) {
                *title = dialog.windowTitle();
            }
            if (row < 0) {
                QTest::mouseClick(dialog.findChild<QPushButton*>("CancelBtn"), Qt::LeftButton);
                return;
            }
            // The row number is a position in Names(), not the id of a couple.
            grid->setCurrentCell(row, 0);
            QTest::mouseClick(dialog.findChild<QPushButton*>("OKBtn"), Qt::LeftButton);
        });
    }
    // Has to be called before the click that asks, and covers one question only.
    static void ExpectQuestion(const QString& text, Answer answer) {
        orvtest::Prompts().expect(Kind::Confirm, text, answer, GetLanguageString(2088));
    }
    // The host's save: the frame's rows in its transaction, then the frame reads them again.
    void Save(TCouplePairLinesFRM& frame) {
        // If SaveLines throws, the transaction ends without its commit and nothing stays written.
        // AcceptSave is then skipped too, so the frame keeps its edits for another try.
        RepositoryTransaction save(config->Connection());
        frame.SaveLines();
        save.commit();
        frame.AcceptSave();
    }

    std::unique_ptr<TConfigDM> config;
};

// The net-change frame puts two spaces after the slash, while the deferred-action frame puts one,
// so its tests build their own text.
const QString kCustomersPair = QStringLiteral("CUSTOMERS -->  CUSTOMERS /  ShopSource - ShopTarget");
const QString kOrdersPair = QStringLiteral("ORDERS -->  ORDERS /  ShopSource - ShopTarget");

TEST_P(CouplePairLinesOnRepository, NetChangeValuesShowByClassCoupleOrByInstanceCoupleAndNothingForNoCouple) {
    // In this mode key 1 is the class couple CUSTOMERS, which has two values.
    TNetChangeFRM& byClass = Open<TNetChangeFRM>(TNetChangeFRM::kClassCoupleMode, 1);
    EXPECT_EQ(Rows(byClass), (std::vector<QStringList>{{kCustomersPair, "LastKey", "100"},
                                                       {kCustomersPair, "Stamp", "2026-12-24 10:00:00"}}));
    EXPECT_TRUE(byClass.InPlaceEditing());
    // Saved without an edit, nothing changes.
    const auto before = Tables();
    Save(byClass);
    EXPECT_TRUE(Differences(before, Tables()).empty());

    // In this mode key 1 is the instance couple ShopSource - ShopTarget, so the value of its other
    // class couple, ORDERS, comes as a third line.
    TNetChangeFRM& byInstance = Open<TNetChangeFRM>(TNetChangeFRM::kInstanceCoupleMode, 1);
    EXPECT_EQ(Rows(byInstance), (std::vector<QStringList>{{kCustomersPair, "LastKey", "100"},
                                                          {kCustomersPair, "Stamp", "2026-12-24 10:00:00"},
                                                          {kOrdersPair, "LastKey", "7"}}));
    // A class couple shown the other way round names its side-1 class first.
    repository->Run(u"UPDATE ORV_CLASSCOUPLE SET DIRECTION = 2, CLASSSRCNAME = 'ORDERS_COPY' WHERE CLASSCOUPLEID = 2");
    // The row was changed behind the frame's back, so only another load shows it.
    byInstance.LoadCouple(1);
    EXPECT_EQ(byInstance.CellText(2, 0), "ORDERS -->  ORDERS_COPY /  ShopSource - ShopTarget");

    // Key -1 stands for no couple. One blank line is still shown, but Line(0) is null, so the
    // pointer has to be tested before use.
    byInstance.LoadCouple(-1);
    EXPECT_EQ(byInstance.LineCount(), 1);
    EXPECT_EQ(byInstance.Line(0), nullptr);
    EXPECT_EQ(Row(byInstance, 0), (QStringList{"", "", ""}));
    EXPECT_FALSE(byInstance.InPlaceEditing());
}

TEST_P(CouplePairLinesOnRepository, ANewValueIsStoredOnlyOnceItsCoupleIsChosenAndItHasAName) {
    TNetChangeFRM& f = Open<TNetChangeFRM>(TNetChangeFRM::kClassCoupleMode, 2);
    const auto before = Tables();
    QTest::mouseClick(f.btnInsert, Qt::LeftButton);
    // Class couple 2 had one value; the new line is row 1.
    ASSERT_EQ(f.LineCount(), 2);
    EXPECT_TRUE(f.IsModified());
    Type(f, 1, TNetChangeFRM::ColName, "Checkpoint");
    Type(f, 1, TNetChangeFRM::ColValue, "42");
    Save(f);
    EXPECT_TRUE(Differences(before, Tables()).empty()) << "no couple: not written";

    // The save read the rows again, so the incomplete line is gone and the next one inserted is
    // row 1 once more.
    QTest::mouseClick(f.btnInsert, Qt::LeftButton);
    QStringList names;
    QString title;
    ExpectSelection(0, &names, &title);
    ClickCoupleButton(f, 1);
    EXPECT_EQ(names, QStringList{"ShopSource - ShopTarget"});
    EXPECT_EQ(title, "Component Instance Couple Selection");
    EXPECT_EQ(f.CellText(1, 0), "ShopSource - ShopTarget");
    // Class couple 2 comes from the couple the frame was loaded for, instance couple 1 from the
    // dialog.
    EXPECT_EQ(std::pair(f.Line(1)->ClassCoupleId, f.Line(1)->CompInstCoupleId), std::pair(2, 1));
    Save(f);
    EXPECT_TRUE(Differences(before, Tables()).empty()) << "no name: not written";

    QTest::mouseClick(f.btnInsert, Qt::LeftButton);
    ExpectSelection(0);
    ClickCoupleButton(f, 1);
    Type(f, 1, TNetChangeFRM::ColName, "Checkpoint");
    Type(f, 1, TNetChangeFRM::ColValue, "42");
    Save(f);
    // A dumped row lists class couple, instance couple, name and value; the plus marks a row that
    // was not there before.
    EXPECT_EQ(Differences(before, Tables()), (Changes{{"ORV_CLASSCOMPINST", {"+2|1|Checkpoint|42"}}}));
    EXPECT_FALSE(f.IsModified());
    EXPECT_EQ(f.LineCount(), 2);
}

TEST_P(CouplePairLinesOnRepository, ARenameUpdatesTheRowFoundByItsLoadedNameAndANameThePairHasFailsTheWholeSave) {
    TNetChangeFRM& f = Open<TNetChangeFRM>(TNetChangeFRM::kInstanceCoupleMode, 1);
    const auto before = Tables();
    // The name is part of what identifies the row, so the update has to look for LastKey, the name
    // loaded, and not for the one typed.
    Type(f, 0, TNetChangeFRM::ColName, "FirstKey");
    EXPECT_TRUE(f.IsModified());
    Save(f);
    // The dumps compare whole rows, so one updated row shows as one added and one removed.
    EXPECT_EQ(Differences(before, Tables()),
              (Changes{{"ORV_CLASSCOMPINST", {"+1|1|FirstKey|100", "-1|1|LastKey|100"}}}));
    EXPECT_EQ(f.CellText(0, TNetChangeFRM::ColName), "FirstKey");

    // Another value edited too, then a name the pair already has: nothing of the save is written.
    const auto renamed = Tables();
    Type(f, 2, TNetChangeFRM::ColValue, "8");
    // Row 1 was Stamp. FirstKey now belongs to row 0 of the same pair, so the two would collide.
    Type(f, 1, TNetChangeFRM::ColName, "FirstKey");
    EXPECT_ANY_THROW({
        RepositoryTransaction save(config->Connection());
        f.SaveLines();
        save.commit();
    });
    // The 8 typed in row 2 is valid by itself, but it must not be written when the rename fails.
    EXPECT_TRUE(Differences(renamed, Tables()).empty());
    EXPECT_TRUE(f.IsModified());
    EXPECT_EQ(f.CellText(2, TNetChangeFRM::ColValue), "8");
}

TEST_P(CouplePairLinesOnRepository, AValueOverSixtyFourCharactersIsRefusedAtTheEdit) {
    TNetChangeFRM& f = Open<TNetChangeFRM>(TNetChangeFRM::kClassCoupleMode, 1);
    for (const int column : {TNetChangeFRM::ColValue, TNetChangeFRM::ColName}) {
        const QString field = column == TNetChangeFRM::ColValue ? "VALUE" : "NAME";
        // The message names the field, the limit of 64 and the length found, 65.
        orvtest::Prompts().expect(Kind::Error, FormatLanguageString(2195, {field, "64", "65"}));
        Type(f, 0, column, QString(65, u'9'));
        // The editor takes all 65 characters; the refusal comes at the commit and puts the old
        // text back.
        EXPECT_EQ(f.CellText(0, column), column == TNetChangeFRM::ColValue ? "100" : "LastKey");
        EXPECT_FALSE(f.IsModified());
    }
    // Exactly 64 is still accepted.
    Type(f, 0, TNetChangeFRM::ColValue, QString(64, u'9'));
    EXPECT_EQ(f.CellText(0, TNetChangeFRM::ColValue), QString(64, u'9'));
    EXPECT_TRUE(f.IsModified());
}

// Both frames, both deletes: remembered only, so that the rows go in the save and nowhere else.
struct DeleteCase {
    // name appears only in the failure trace. deferred chooses the frame and its question, all
    // chooses the button.
    const char* name;
    bool deferred;
    bool all;
};

// A fixture of its own, so the base fixture's tests are not run again with it: gtest ties a test
// to the class it names.
class CouplePairDeletes : public CouplePairLinesOnRepository {
protected:
    // Returns the common base class, so one test body can drive both frames.
    TCouplePairLinesFRM& OpenFrame(bool deferred) {
        if (deferred) {
            return Open<TDeferredActionFRM>(TDeferredActionFRM::kClassCoupleMode, 1);
        }
        return Open<TNetChangeFRM>(TNetChangeFRM::kClassCoupleMode, 1);
    }
    static QToolButton* Button(TCouplePairLinesFRM& frame, bool all) {
        // Found by object name; a name that no button has would give null.
        return frame.findChild<QToolButton*>(all ? "btnDeleteAll" : "btnDelete");
    }
};

TEST_P(CouplePairDeletes, DeletesAskAndAreWrittenOnlyByTheSaveAndNeverAfterAnotherLoad) {
    const DeleteCase cases[] = {{"one value", false, false}, {"all values", false, true},
                                {"one action", true, false}, {"all actions", true, true}};
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Tables();
        TCouplePairLinesFRM& f = OpenFrame(c.deferred);
        // Class couple 1 has two values and three actions.
        const int lines = f.LineCount();
        const QString question = c.deferred ? kActionsQuestion : kValuesQuestion;
        // The current row decides which line the single delete takes.
        f.SetCurrentCell(0, 1);
        ExpectQuestion(question, Answer::Cancel);
        QTest::mouseClick(Button(f, c.all), Qt::LeftButton);
        EXPECT_EQ(f.LineCount(), lines);
        EXPECT_FALSE(f.IsModified());

        ExpectQuestion(question, Answer::Ok);
        QTest::mouseClick(Button(f, c.all), Qt::LeftButton);
        // With all deleted the blank line remains, so the count is 1 and not 0. A single delete
        // goes from 2 to 1 for the values and from 3 to 2 for the actions.
        EXPECT_EQ(f.LineCount(), c.all ? 1 : lines - 1);
        EXPECT_TRUE(f.IsModified());
        EXPECT_TRUE(Differences(before, Tables()).empty()) << "nothing before the save";

        // Another couple shown (or the same one again, as a cancel does) forgets the deletions.
        f.LoadCouple(2);
        f.LoadCouple(1);
        EXPECT_EQ(f.LineCount(), lines);
        // The save after the reload must find no remembered deletion, or rows that are on the
        // screen again would vanish.
        Save(f);
        EXPECT_TRUE(Differences(before, Tables()).empty()) << "a forgotten deletion";

        f.SetCurrentCell(0, 1);
        ExpectQuestion(question, Answer::Ok);
        QTest::mouseClick(Button(f, c.all), Qt::LeftButton);
        Save(f);
        const auto changes = Differences(before, Tables());
        const std::string table = c.deferred ? "ORV_DEFERREDACTION" : "ORV_CLASSCOMPINST";
        // Only the frame's own table may change. Stopping here also keeps the lookup below from
        // throwing on a missing table.
        ASSERT_EQ(changes.size(), 1U);
        // A deleted row counts once in the differences, so all gives as many entries as there were
        // lines.
        EXPECT_EQ(changes.at(table).size(), static_cast<size_t>(c.all ? lines : 1));
        EXPECT_EQ(f.LineCount(), c.all ? 1 : lines - 1);
        // The rows of class couple 2 stay.
        EXPECT_EQ(orvado::ToUtf8(repository->Scalar(u"SELECT count(*) FROM " +
                                                    QString::fromStdString(table).toStdU16String() +
                                                    u" WHERE CLASSCOUPLEID = 2").ToText()),
                  "1");
        // The next case counts on the full set of rows again; f is no longer valid after this.
        Renew();
    }
}

TEST_P(CouplePairLinesOnRepository, DeferredActionsShowTheirStatusTextAndKeepAnUnknownStatus) {
    // Only 0 and 1 have a text. A null status and an unknown one both show empty, so the status
    // can't be recovered from the cell.
    EXPECT_EQ(TDeferredActionFRM::QueryACTIONSTATUSGetText(std::nullopt), "");
    EXPECT_EQ(TDeferredActionFRM::QueryACTIONSTATUSGetText(0), "Error");
    EXPECT_EQ(TDeferredActionFRM::QueryACTIONSTATUSGetText(1), "Deferred");
    EXPECT_EQ(TDeferredActionFRM::QueryACTIONSTATUSGetText(5), "");

    TDeferredActionFRM& f = Open<TDeferredActionFRM>(TDeferredActionFRM::kClassCoupleMode, 1);
    // One space after the slash here, unlike the net-change texts above.
    const QString pair = QStringLiteral("CUSTOMERS -->  CUSTOMERS / ShopSource - ShopTarget");
    EXPECT_EQ(Rows(f), (std::vector<QStringList>{{pair, "ID = 3", "Error", "Row locked"},
                                                 {pair, "ID = 8", "Deferred", "Put off"},
                                                 {pair, "ID = 9", "", "Status of a later server"}}));
    TDeferredActionFRM& byInstance = Open<TDeferredActionFRM>(TDeferredActionFRM::kInstanceCoupleMode, 1);
    EXPECT_EQ(byInstance.LineCount(), 4);
    EXPECT_EQ(Row(byInstance, 3), (QStringList{"ORDERS -->  ORDERS / ShopSource - ShopTarget", "ID = 4", "Error",
                                               "Customer missing"}));

    // Edited, the action of status 5 is written back with status 5.
    const auto before = Tables();
    // Ctrl+Shift+E turns on the edit mode, without which no cell opens an editor.
    QTest::keyClick(byInstance.StringGrid, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    Type(byInstance, 2, TDeferredActionFRM::ColNote, "Looked at");
    Save(byInstance);
    // A dumped action lists its number, instance couple, class couple, condition, status and note.
    // The 5 has to come from the loaded row, since the cell shows nothing for it.
    EXPECT_EQ(Differences(before, Tables()),
              (Changes{{"ORV_DEFERREDACTION", {"+3|1|1|ID = 9|5|Looked at", "-3|1|1|ID = 9|5|Status of a later server"}}}));
    EXPECT_EQ(byInstance.CellText(2, TDeferredActionFRM::ColStatus), "");
}

TEST_P(CouplePairLinesOnRepository, OnlyTheEditModeEditsConditionAndNoteAndOffersTheCoupleButton) {
    // Either shortcut turns on the same mode, so the whole sequence runs once for each.
    for (const Qt::Key key : {Qt::Key_E, Qt::Key_D}) {
        SCOPED_TRACE(key == Qt::Key_E ? "Ctrl+Shift+E" : "Ctrl+Shift+D");
        TDeferredActionFRM& f = Open<TDeferredActionFRM>(TDeferredActionFRM::kInstanceCoupleMode, 1);
        EXPECT_FALSE(f.btnInsert->isVisible());
        EXPECT_TRUE(f.btnDelete->isVisible());
        EXPECT_TRUE(f.btnDeleteAll->isVisible());
        EXPECT_LT(f.btnDelete->x(), f.btnDeleteAll->x());
        // Viewed only: no editor, and a click where the couple button would be opens nothing.
        EXPECT_FALSE(OpensEditor(f, 0, TDeferredActionFRM::ColCondition));
        // No dialog answer is prepared for this click, because none should open.
        ClickCoupleButton(f, 0);
        // Without Shift the shortcut must do nothing.
        QTest::keyClick(f.StringGrid, key, Qt::ControlModifier);
        EXPECT_FALSE(f.EditMode());

        QTest::keyClick(f.StringGrid, key, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(f.EditMode());
        EXPECT_TRUE(OpensEditor(f, 0, TDeferredActionFRM::ColCondition));
        EXPECT_TRUE(OpensEditor(f, 0, TDeferredActionFRM::ColNote));
        // The status and couple columns stay closed even in the edit mode; the couple changes only
        // through its button.
        EXPECT_FALSE(OpensEditor(f, 0, TDeferredActionFRM::ColStatus));
        EXPECT_FALSE(OpensEditor(f, 0, TDeferredActionFRM::ColCouple));
        const auto before = Tables();
        Type(f, 0, TDeferredActionFRM::ColCondition, "ID = 30");
        EXPECT_TRUE(f.IsModified());
        // Moved to the other class couple of the instance couple.
        QStringList names;
        QString title;
        // Row 1 of the dialog is ORDERS, class couple 2.
        ExpectSelection(1, &names, &title);
        ClickCoupleButton(f, 0);
        EXPECT_EQ(names, (QStringList{"CUSTOMERS -->  CUSTOMERS", "ORDERS -->  ORDERS"}));
        EXPECT_EQ(title, "Class Couple Selection");
        // Until the save reads the rows again, the cell shows the pair as the dialog gives it,
        // without arrow or instance names.
        EXPECT_EQ(f.CellText(0, 0), "ORDERS - ORDERS");
        Save(f);
        // The action keeps its number 1, its status 0 and its note; only the class couple and the
        // condition differ.
        EXPECT_EQ(Differences(before, Tables()),
                  (Changes{{"ORV_DEFERREDACTION", {"+1|1|2|ID = 30|0|Row locked", "-1|1|1|ID = 3|0|Row locked"}}}));
        Renew();
    }
}

TEST_P(CouplePairLinesOnRepository, AnActionMadeInTheEditModeTakesTheServersNextNumberAndStatusError) {
    // Class couple 3 is new and has no actions, so the frame starts with just the blank line.
    repository->Run(u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
                    u"DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) "
                    u"VALUES (3, 1, 'Products', 'PRODUCTS', 'PRODUCTS', 1, 1000, 1000, 0, 0)");
    TDeferredActionFRM& f = Open<TDeferredActionFRM>(TDeferredActionFRM::kClassCoupleMode, 3);
    ASSERT_EQ(f.LineCount(), 1);
    QTest::keyClick(f.StringGrid, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    // The edit mode is on, but the blank line has no data behind it to edit.
    EXPECT_FALSE(f.InPlaceEditing()) << "no line yet";
    const auto before = Tables();
    ExpectSelection(0);
    // Choosing a couple on the blank line is what makes the action, as the insert button is hidden
    // in this frame.
    ClickCoupleButton(f, 0);
    EXPECT_TRUE(f.InPlaceEditing());
    Type(f, 0, TDeferredActionFRM::ColCondition, "ID = 11");
    Save(f);
    const auto changes = Differences(before, Tables());
    // The counter stood at 4, so the number is 5. The status is 0, shown as Error, and the note
    // that was never typed is stored as null.
    EXPECT_EQ(changes.at("ORV_DEFERREDACTION"), std::vector<std::string>{"+5|1|3|ID = 11|0|null"});
    // Two entries are one updated row: the counter's old value and its new one.
    EXPECT_EQ(changes.at("ORV_SEQUENCE").size(), 2U) << "the counter advanced";
    EXPECT_EQ(Row(f, 0), (QStringList{"PRODUCTS -->  PRODUCTS / ShopSource - ShopTarget", "ID = 11", "Error", ""}));
}

TEST_P(CouplePairLinesOnRepository, AFailureAtTheLastStatementOfTheHostsSaveLeavesEveryTableAndBothFrames) {
    repository->Run(u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
                    u"DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) "
                    u"VALUES (3, 1, 'Products', 'PRODUCTS', 'PRODUCTS', 1, 1000, 1000, 0, 0)");
    // Built by hand, because Open makes a window with a single frame and here two of them have to
    // share one save.
    window = std::make_unique<QWidget>();
    window->resize(900, 600);
    auto* values = new TNetChangeFRM(window.get(), window.get(), *config);
    values->SetMode(TNetChangeFRM::kInstanceCoupleMode);
    values->LoadCouple(1);
    auto* actions = new TDeferredActionFRM(window.get(), window.get(), *config);
    actions->SetMode(TDeferredActionFRM::kClassCoupleMode);
    actions->LoadCouple(3);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    Type(*values, 0, TNetChangeFRM::ColValue, "250");
    // Row 2 is the ORDERS value, so the save holds an update and a deletion besides the new
    // action.
    values->SetCurrentCell(2, 1);
    ExpectQuestion(kValuesQuestion, Answer::Ok);
    QTest::mouseClick(values->btnDelete, Qt::LeftButton);
    QTest::keyClick(actions->StringGrid, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    ExpectSelection(0);
    ClickCoupleButton(*actions, 0);
    // The counter set back, the new action's number is taken: its insert, the last statement, fails.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 0 WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    // Taken after the counter was set back, so that change does not count as a difference.
    const auto before = Tables();
    // The values are saved first, so their update and deletion have already run when the action's
    // insert fails. With the counter at 0 the new number is 1, which an action already has.
    EXPECT_ANY_THROW({
        RepositoryTransaction save(config->Connection());
        values->SaveLines();
        actions->SaveLines();
        save.commit();
    });
    // This covers the counter's table too: the number drawn in the failed save is given back.
    EXPECT_TRUE(Differences(before, Tables()).empty());
    EXPECT_TRUE(values->IsModified());
    EXPECT_TRUE(actions->IsModified());
    // The deleted line stays off the screen and its deletion stays pending, ready for the next
    // try.
    EXPECT_EQ(values->LineCount(), 2);
    EXPECT_EQ(values->CellText(0, TNetChangeFRM::ColValue), "250");

    // Once the counter is right again the same save goes through whole.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 4 WHERE TABLENAME = 'ORV_DEFERREDACTION'");
    {
        // Nothing is typed again: edit, deletion and new action must all have survived the
        // failure.
        RepositoryTransaction save(config->Connection());
        values->SaveLines();
        actions->SaveLines();
        save.commit();
    }
    const auto changes = Differences(before, Tables());
    EXPECT_EQ(changes.at("ORV_CLASSCOMPINST"),
              (std::vector<std::string>{"+1|1|LastKey|250", "-1|1|LastKey|100", "-2|1|LastKey|7"}));
    // Again 5, from a counter at 4. Condition and note were never typed and are null.
    EXPECT_EQ(changes.at("ORV_DEFERREDACTION"), std::vector<std::string>{"+5|1|3|null|0|null"});
}

TEST_P(CouplePairLinesOnRepository, TheSelectionDialogNamesTheCouplesOfTheSameTypeCouple) {
    // Direction 2 turns the arrow in the dialog's text, while the order of the class names stays.
    repository->Run(u"UPDATE ORV_CLASSCOUPLE SET DIRECTION = 2 WHERE CLASSCOUPLEID = 2");
    TClassCompInstCoupleDLG dialog(nullptr, repository->Connection());
    dialog.SetSelection(TClassCompInstCoupleDLG::kClassCouples, 1);
    EXPECT_EQ(dialog.windowTitle(), "Class Couple Selection");
    EXPECT_EQ(dialog.Names(), (QStringList{"CUSTOMERS -->  CUSTOMERS", "ORDERS <--  ORDERS"}));
    EXPECT_EQ(dialog.GetSelectedId(), 1);
    dialog.SetSelection(TClassCompInstCoupleDLG::kInstanceCouples, 2);
    EXPECT_EQ(dialog.windowTitle(), "Component Instance Couple Selection");
    EXPECT_EQ(dialog.Names(), QStringList{"ShopSource - ShopTarget"});
    EXPECT_EQ(dialog.GetSelectedPair(), "ShopSource - ShopTarget");
    // No couple has the id 99, so the list is empty and the selected id is -1.
    dialog.SetSelection(TClassCompInstCoupleDLG::kInstanceCouples, 99);
    EXPECT_TRUE(dialog.Names().isEmpty());
    EXPECT_EQ(dialog.GetSelectedId(), -1);

    // Escape cancels; a double-click on a row is OK.
    dialog.SetSelection(TClassCompInstCoupleDLG::kClassCouples, 1);
    // show() returns at once, unlike exec(), so the test itself can send the key and then read
    // result().
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect second = dialog.DBGrid1->visualRect(dialog.DBGrid1->model()->index(1, 0));
    // The view takes a double-click only on the cell pressed just before, so a plain click on the
    // same cell goes first.
    QTest::mouseClick(dialog.DBGrid1->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(dialog.DBGrid1->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetSelectedId(), 2);
    // The pair is the plain form without the arrow, whatever the direction.
    EXPECT_EQ(dialog.GetSelectedPair(), "ORDERS - ORDERS");
}

// A TEST_P runs only once its fixture is instantiated, and the derived fixture needs a line of its
// own.
MANAGER_ON_REPOSITORIES(CouplePairLinesOnRepository);
MANAGER_ON_REPOSITORIES(CouplePairDeletes);

}  // namespace
