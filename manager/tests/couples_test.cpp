// The type couple editor docked in the configurator on the demo's repository: what each save writes
// (one transaction, every cascade, the lines it leaves out and lists), the direction of a class
// couple with its field couples, and the field couple marks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "ConfigTree.h"
#include "CouplePairRows.h"
#include "DataSource.h"
#include "DLGDetailError.h"
#include "DMSequence.h"
#include "DemoConfigFixture.h"
#include "FRMClassCoupleMapping.h"
#include "FRMCompInstCoupleMapping.h"
#include "FRMCompTypeCouple.h"
#include "FRMConfigMain.h"
#include "FRMDeferredAction.h"
#include "FRMNetChange.h"
#include "FRMPropertieMaster.h"
#include "FRMFieldCoupleMapping.h"
#include "FRMScriptClassCouple.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "TableDump.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"

namespace {

using namespace Qt::StringLiterals;
using Changes = std::map<std::string, std::vector<std::string>>;
using Kind = UserPrompt::Kind;
using Answer = UserPrompt::Answer;

// The texts are compared with the messages of a save. The ignored couples follow, each on its own
// line as "side 1 - side 2", so a missing second side reads "CUSTOMERS - ".
const QString kSideMissing = u"The following couples have been ignored because one side is missing:"_s;
const QString kDuplicated = u"The following class couples have been ignored because they are duplicated:"_s;
// Asked during a save for each class couple line without a name. After Yes the couple is saved as
// "New Object" if nothing else is wrong with it; after No it is left out.
const QString kNameQuestion =
    u"A name must be given to the class couple.\nContinue editing (YES) or lose modifications (NO)?"_s;

// The configurator of a test with the type couple "OleDB - OleDB" chosen.
class CouplesOnRepository : public managertest::OnDemoConfiguration<TConfigMainFRM> {
protected:
    // The direction question is off by default here, so a click on an arrow acts at once and needs
    // no expected prompt.
    void SetUp() override {
        managertest::OnDemoConfiguration<TConfigMainFRM>::SetUp();
        SaveOption(kOptionAskOnDirectionChanged, false);
    }

    // Also sets frame, which PutClassLine and Shown rely on, so a test calls this first or sets
    // frame itself.
    TCompTypeCoupleFRM& Open(const QString& path = u"Component Type Couples:OleDB - OleDB"_s) {
        Select(path);
        frame = qobject_cast<TCompTypeCoupleFRM*>(window->DockedFrame());
        EXPECT_NE(frame, nullptr);
        return *frame;
    }
    // The window is made at the first selection and not in SetUp, so a test can still change
    // repository rows beforehand and have the editor read them.
    void Select(const QString& path) {
        if (!window) {
            window = std::make_unique<TConfigMainFRM>(repository->Connection(), repository->Provider(),
                                                      u"Local"_s, *sequence, 1);
            window->resize(1100, 800);
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        // Walks the whole tree and compares full paths. A path that matches no node leaves the
        // selection as it was.
        for (QTreeWidgetItemIterator it(window->TreeViewMain); *it; ++it) {
            if (window->TreeViewMain->Node(*it)->Path() == path) {
                window->TreeViewMain->Select(window->TreeViewMain->Node(*it));
            }
        }
    }
    // Ctrl+S reaches the save action only in an active window, so activation is waited for.
    void Save() {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    }
    managertest::TableDump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }
    // Reads the first value of a query as a number. It serves for a COUNT(*) as well as for a
    // single integer column.
    int64_t Count(const std::u16string& sql) { return repository->Scalar(sql).AsInt(); }
    // The changes but the two every save makes: the couple's MODIFICATIONDATE and SCHEMA_VERSION.
    static Changes Beyond(Changes changes) {
        // New rows take ids from the sequences, so this table's changes follow from the others and
        // would only repeat them.
        changes.erase("ORV_SEQUENCE");
        for (const char* table : {"ORV_COMPTYPECOUPLE", "ORV_SYSPARAM"}) {
            // Two entries are the old and the new values of one row. Any other number stays in the
            // result and fails the comparison. Indexing creates an empty entry for a table that
            // did not change, and the second branch removes it again.
            if (changes[table].size() == 2) {
                changes.erase(table);
            } else if (changes[table].empty()) {
                changes.erase(table);
            }
        }
        return changes;
    }
    // Clicks the middle of a cell. Lines count from 1 and model rows from 0.
    void ClickLine(TDetailTreeGridForm& grid, int line, int column = 0) {
        const QRect cell = grid.StringGrid->visualRect(grid.StringGrid->model()->index(line - 1, column));
        QTest::mouseClick(grid.StringGrid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Delete acts on the current line, so the line is clicked first. On the class couples that
    // click also brings up the details of the line.
    void DeleteLine(TDetailTreeGridForm& grid, int line) {
        ClickLine(grid, line);
        QTest::keyClick(grid.StringGrid, Qt::Key_Delete);
    }
    // Rows of the class couple's instance values and deferred actions, as the server writes them.
    void AddValues(int classCouple, int instanceCouple) {
        repository->Run(u"INSERT INTO ORV_CLASSCOMPINST (CLASSCOUPLEID, COMPINSTCOUPLEID, NAME, VALUE) VALUES (?, ?, "
                        u"'LASTRUN', '2026-12-01')",
                        {classCouple, instanceCouple});
        // The id is built from the pair to stay unique within a test: class couple 3 with instance
        // couple 1 gives 301.
        repository->Run(u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, CONDITION, "
                        u"ACTIONSTATUS, NOTE) VALUES (?, ?, ?, 'ID = 7', 0, 'retry')",
                        {classCouple * 100 + instanceCouple, instanceCouple, classCouple});
    }

    // A class couple line as the trees would make it.
    void PutClassLine(const QString& side1, const QString& side2, const QString& name) {
        // Only the name is set, so the other values are the defaults of TClassInfo. They are what
        // the save then writes, for instance direction 1 and batch sizes 0.
        TClassInfo couple;
        couple.Name = name;
        frame->ClassCoupleFrame->PutLine({side1, QString(), side2, name}, &couple, -1, false, true);
        // Marks the change by hand, as the line did not come from a user's action. The save goes
        // by this mark.
        frame->ClassCoupleFrame->SetModified();
    }
    // Calls the double-click handler of the tree directly, after making the node current because
    // the handler gets no argument. The left tree gives side 1 of an instance couple and the right
    // tree side 2. Top-level nodes only are searched.
    void AddInstance(TCompInstCoupleMappingFRM& instances, QTreeWidget* tree, const QString& name) {
        QTreeWidgetItem* node = tree->findItems(name, Qt::MatchExactly).value(0);
        ASSERT_NE(node, nullptr) << name.toStdString();
        tree->setCurrentItem(node);
        if (tree == instances.TreeView) {
            instances.TreeViewDblClick();
        } else {
            instances.TreeViewExDblClick();
        }
    }

    // Clicks the toolbar button that belongs to the undo action, so the button's connection is
    // tested too.
    void Cancel() {
        QTest::mouseClick(window->MainToolbar->widgetForAction(window->ActionUndo), Qt::LeftButton);
    }
    // What the editor shows and holds of the type couple: its lines with their objects and the
    // current class couple's details.
    std::vector<std::string> Shown() {
        std::vector<std::string> shown;
        const auto texts = [](const TreeGridLines& lines, int line) {
            QStringList cells;
            for (int column = 0; column < lines.ColumnCount(); ++column) {
                cells << lines.Text(line, column);
            }
            return cells.join(u'|');
        };
        const TClassCoupleMappingFRM& classes = *frame->ClassCoupleFrame;
        for (int n = 1; n <= classes.Lines().LineCount(); ++n) {
            QString text = u"class "_s + texts(classes.Lines(), n);
            // The object behind a line is listed next to its texts, because a save could leave the
            // two at odds while the grid looks right. A line without an object shows its texts
            // alone.
            if (const TClassInfo* c = classes.Couple(n)) {
                text += QStringList{QString::number(c->CoupleId),
                                    QString::number(c->ScriptId),
                                    QString::number(c->ReadBatchSize),
                                    QString::number(c->WriteBatchSize),
                                    c->FilterSource,
                                    c->FilterDestination,
                                    QString::number(c->FilterSourceUserDefined),
                                    QString::number(c->FilterDestinationUserDefined),
                                    c->Side1Class,
                                    c->Side2Class,
                                    QString::number(c->Direction),
                                    c->Name,
                                    QString::number(c->StoredDirection),
                                    QString::number(c->Edited)}
                            .join(u',');
            }
            shown.push_back(text.toStdString());
        }
        const TFieldCoupleMappingFRM& fields = *frame->FieldCoupleFrame;
        for (int n = 1; n <= fields.Lines().LineCount(); ++n) {
            QString text = u"field "_s + texts(fields.Lines(), n);
            if (const TFieldInfo* field = fields.Field(n)) {
                text += u' ' + QStringList{QString::number(field->Id), field->SourceName,
                                           field->DestinationName, QString::number(field->EditMode),
                                           QString::number(field->SourceIsExpression)}
                                   .join(u',');
            }
            shown.push_back(text.toStdString());
        }
        const TCompInstCoupleMappingFRM& instances = *frame->CompInstCoupleFrame;
        for (int n = 1; n <= instances.Lines().LineCount(); ++n) {
            const orvcouples::TCompInstInfo* line = instances.Line(n);
            shown.push_back((u"instance "_s + texts(instances.Lines(), n) + u' ' +
                             QString::number(line != nullptr ? line->CoupleId : 0))
                                .toStdString());
        }
        // Each page opened as a user opens it, then the pages as they were.
        const std::vector<int> pages{frame->PageControl->currentIndex(),
                                     frame->PageControlDetails->currentIndex(),
                                     frame->PageControlInstance->currentIndex()};
        // Each entry names a list, the main page it is on and the inner page to open there. The
        // lists are opened before they are read, as a page is filled for the current couple when
        // it is shown.
        for (auto [pairs, page, details] :
             std::initializer_list<std::tuple<const TCouplePairLinesFRM*, int, int>>{
                 {frame->ClassNetChange, 0, 3},
                 {frame->ClassDeferredActions, 0, 4},
                 {frame->InstanceNetChange, 1, 0}}) {
            frame->PageControl->setCurrentIndex(page);
            (page == 0 ? frame->PageControlDetails : frame->PageControlInstance)->setCurrentIndex(details);
            for (int row = 0; row < pairs->LineCount(); ++row) {
                shown.push_back((pairs->objectName() + u' ' + pairs->CellText(row, 0) + u'|' +
                                 pairs->CellText(row, 1) + u'|' + pairs->CellText(row, 2))
                                    .toStdString());
            }
        }
        // The loop ended on main page 1, so only the inner page needs to change for the
        // properties.
        frame->PageControlInstance->setCurrentIndex(2);
        const TPropertieMasterFRM& properties = *frame->InstanceProperties;
        for (int row = 0; row < properties.LineCount(); ++row) {
            shown.push_back((u"property "_s + properties.CellText(row, 0) + u'|' +
                             properties.CellText(row, properties.ValueColumn()))
                                .toStdString());
        }
        // Puts the pages back, so that a later call starts from the same state and looking at the
        // editor does not change what the test does next.
        frame->PageControl->setCurrentIndex(pages[0]);
        frame->PageControlDetails->setCurrentIndex(pages[1]);
        frame->PageControlInstance->setCurrentIndex(pages[2]);
        shown.push_back((u"current "_s + QString::number(classes.CurrentLine()) + u' ' +
                         classes.NameEdit->text() + u'|' + frame->EditBatchSizeRead->text() + u'|' +
                         frame->MemoFilterSource->toPlainText() + u'|' + frame->ScriptFrame->Text())
                            .toStdString());
        // Read after all the pages were opened, so a page that marked the editor as modified
        // merely by loading would show here.
        shown.push_back(frame->IsModified() ? "modified" : "unmodified");
        return shown;
    }

    // Null until Open, or a test that makes a new type couple, sets it.
    TCompTypeCoupleFRM* frame = nullptr;
};

// Opening, moving to another line and hiding the details must show the stored rows, and opening
// must not mark the editor as modified. Columns 0 and 2 of a class couple line are its two sides;
// the direction is drawn between them in column 1.
TEST_P(CouplesOnRepository, TheDemosCoupleShowsItsLinesAndTheCurrentCouplesDetails) {
    TCompTypeCoupleFRM& f = Open();
    TClassCoupleMappingFRM& classes = *f.ClassCoupleFrame;
    ASSERT_EQ(classes.Lines().LineCount(), 2);
    EXPECT_EQ(classes.Lines().Text(1, 0), u"CUSTOMERS"_s);
    EXPECT_EQ(classes.Lines().Text(2, 2), u"ORDERS"_s);
    EXPECT_EQ(classes.NameEdit->text(), u"Customers"_s);
    EXPECT_EQ(f.EditBatchSizeRead->text(), u"1000"_s);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().LineCount(), 5);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(4, 0), u"EMAIL"_s);
    // Column 2 of a field couple is the insert mark, "1" when it is set.
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(4, 2), u"1"_s);
    ASSERT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 1);
    EXPECT_EQ(f.CompInstCoupleFrame->Lines().Text(1, 1), u"ShopTarget"_s);
    EXPECT_EQ(f.CompInstCoupleFrame->TreeView->topLevelItemCount(), 2);
    EXPECT_FALSE(f.IsModified());

    // Moving to the other couple replaces the name and the field couples together, 5 lines of
    // Customers by 7 of Orders.
    ClickLine(classes, 2);
    EXPECT_EQ(classes.NameEdit->text(), u"Orders"_s);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().LineCount(), 7);

    // "Hide Details" hides the lower pane and turns into "Show Details".
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_EQ(f.Button1->text(), u"Show Details"_s);
    EXPECT_FALSE(f.PageControlDetails->isVisible());
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_EQ(f.Button1->text(), u"Hide Details"_s);
    EXPECT_TRUE(f.PageControlDetails->isVisible());
}

TEST_P(CouplesOnRepository, DeletingAFieldCoupleAndChangingAFilterWriteOnlyThose) {
    TCompTypeCoupleFRM& f = Open();
    const auto before = Tables();
    DeleteLine(*f.FieldCoupleFrame, 4);
    f.PageControlDetails->setCurrentIndex(1);
    f.MemoFilterSource->setFocus();
    QTest::keyClicks(f.MemoFilterSource, u"SEGMENT = 'key'"_s);
    EXPECT_TRUE(f.IsModified());
    Save();
    EXPECT_FALSE(f.IsModified());
    const Changes changes = managertest::Differences(before, Tables());
    // Checked before Beyond is used, because Beyond passes over a table without changes as well as
    // one with a changed row.
    EXPECT_EQ(changes.at("ORV_COMPTYPECOUPLE").size(), 2U);
    EXPECT_EQ(changes.at("ORV_SYSPARAM").size(), 2U);
    // A class couple row lists its id, type couple, script, name, the two classes, the two
    // filters, direction, read and write batch sizes and the two expression flags. Only the source
    // filter differs between the two rows.
    EXPECT_EQ(Beyond(changes),
              (Changes{{"ORV_CLASSCOUPLE", {"+1|1|null|Customers|CUSTOMERS|CUSTOMERS|SEGMENT = 'key'|null|1|1000|1000|0|0",
                                            "-1|1|null|Customers|CUSTOMERS|CUSTOMERS|null|null|1|1000|1000|0|0"}},
                       {"ORV_FIELDCOUPLE", {"-4|1|EMAIL|EMAIL|3|0"}}}));
}

// The letter and the minus sign are dropped while typing, so "2a5-0" becomes 250. Emptying the
// field puts 0 in it at once, so the save always has a number to write.
TEST_P(CouplesOnRepository, BatchSizesTakeDigitsOnlyAndAnEmptiedOneIsZero) {
    TCompTypeCoupleFRM& f = Open();
    f.PageControlDetails->setCurrentIndex(1);
    f.EditBatchSizeRead->setFocus();
    // Everything is selected first, so the digits replace the stored 1000 and are not added to it.
    f.EditBatchSizeRead->selectAll();
    QTest::keyClicks(f.EditBatchSizeRead, u"2a5-0"_s);
    EXPECT_EQ(f.EditBatchSizeRead->text(), u"250"_s);
    f.EditBatchSizeWrite->setFocus();
    f.EditBatchSizeWrite->selectAll();
    QTest::keyClick(f.EditBatchSizeWrite, Qt::Key_Backspace);
    EXPECT_EQ(f.EditBatchSizeWrite->text(), u"0"_s);
    Save();
    EXPECT_EQ(Count(u"SELECT READBATCHSIZE FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1"), 250);
    EXPECT_EQ(Count(u"SELECT WRITEBATCHSIZE FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1"), 0);
}

TEST_P(CouplesOnRepository, ACoupleFlippedToTheOtherDirectionStoresItsNamesAndFieldCouplesSwapped) {
    // Orders stored with direction 2 and one-sided names: the side-1 class is CLASSDSTNAME.
    repository->Run(u"UPDATE ORV_CLASSCOUPLE SET DIRECTION = 2, CLASSSRCNAME = 'ORDERS_B', CLASSDSTNAME = 'ORDERS_A' "
                    u"WHERE CLASSCOUPLEID = 2");
    // In direction 2 the source is side 2, so the prefix on the source names marks the fields of
    // side 2.
    repository->Run(u"UPDATE ORV_FIELDCOUPLE SET FIELDSRCNAME = 'B_' || FIELDSRCNAME WHERE CLASSCOUPLEID = 2");
    TCompTypeCoupleFRM& f = Open();
    TClassCoupleMappingFRM& classes = *f.ClassCoupleFrame;
    // Side 1 stays in the left column whatever the direction. In direction 2 it is the stored
    // destination, so ORDERS_A comes first although the row has it as CLASSDSTNAME.
    EXPECT_EQ(classes.Lines().Text(2, 0), u"ORDERS_A"_s);
    EXPECT_EQ(classes.Lines().Text(2, 2), u"ORDERS_B"_s);
    ClickLine(classes, 2);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(1, 0), u"ID"_s);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(1, 1), u"B_ID"_s);

    // A click on the second arrow asks for direction 1 (the option is off: no question).
    const QRect cell = classes.StringGrid->visualRect(classes.StringGrid->model()->index(1, 1));
    // The second arrow lies about 25 pixels into the cell; the first is near the left edge.
    QTest::mouseClick(classes.StringGrid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 25, cell.center().y()));
    EXPECT_EQ(classes.Couple(2)->Direction, 1);
    Save();
    // The sides stay where they are and the source changes, so the stored names must change
    // places: with direction 1 the source is side 1, ORDERS_A. Saving the direction alone would
    // swap the meaning of both classes.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 2 AND DIRECTION = 1 AND "
                    u"CLASSSRCNAME = 'ORDERS_A' AND CLASSDSTNAME = 'ORDERS_B'"),
              1);
    // An underscore matches any character in LIKE, so it is escaped to find the prefix "B_"
    // itself. All seven field couples must have it on the destination side now.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 2 AND FIELDDSTNAME LIKE 'B\\_%' "
                    u"ESCAPE '\\'"),
              7);
    // No source name may keep the prefix, which would mean a field couple left unswapped.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE FIELDSRCNAME LIKE 'B%'"), 0);
}

// Five additions, each with something to settle, go through one save. One new class couple is
// written, and the user is told which couples were ignored as incomplete or repeated.
TEST_P(CouplesOnRepository, LinesWithASideMissingRepeatedOrLeftNamelessAreNotWrittenAndAreListed) {
    TCompTypeCoupleFRM& f = Open();
    PutClassLine(u"ORDERS"_s, u"ORDERS"_s, QString());       // Yes, then a duplicate of "Orders"
    PutClassLine(u"CUSTOMERS"_s, QString(), u"Half"_s);       // a class missing
    PutClassLine(u"CUSTOMERS"_s, u"ORDERS"_s, QString());     // No: left unsaved
    PutClassLine(u"ORDERS"_s, u"CUSTOMERS"_s, QString());     // Yes: "New Object"
    // Only side 1 is given, so this instance couple is incomplete and must be listed with the
    // incomplete class couple.
    AddInstance(*f.CompInstCoupleFrame, f.CompInstCoupleFrame->TreeView, u"ShopTarget"_s);
    ASSERT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 2);
    const auto before = Tables();
    // The prompts are expected in this order. First comes the name question for the three nameless
    // lines in the order they were added; "Half" has a name and is not asked about. Then the
    // duplicates are listed, then the lines with a side missing. The couple answered with No
    // appears in neither list.
    orvtest::Prompts()
        .expect(Kind::Confirm, kNameQuestion, Answer::Yes, u"Information"_s)
        .expect(Kind::Confirm, kNameQuestion, Answer::No, u"Information"_s)
        .expect(Kind::Confirm, kNameQuestion, Answer::Yes, u"Information"_s)
        .expect(Kind::Information, kDuplicated + u"\nORDERS - ORDERS\n"_s)
        .expect(Kind::Information, kSideMissing + u"\nCUSTOMERS - \nShopTarget - \n"_s);
    Save();
    // Of the four new class couples only ORDERS - CUSTOMERS is left. It takes the next id, 3, and
    // the default name.
    EXPECT_EQ(Beyond(managertest::Differences(before, Tables())),
              (Changes{{"ORV_CLASSCOUPLE", {"+3|1|null|New Object|ORDERS|CUSTOMERS|null|null|1|0|0|0|0"}}}));
    // Shown again as stored.
    EXPECT_EQ(f.ClassCoupleFrame->Lines().LineCount(), 3);
    EXPECT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 1);
    EXPECT_FALSE(f.IsModified());
}

TEST_P(CouplesOnRepository, RemovedCouplesTakeTheirRowsAndCouplesInUseStayWithTheirProfilesListed) {
    // A class couple no transfer uses, with a script, and an instance couple no profile uses, each
    // with values, deferred actions and (the instance couple) a property.
    repository->Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) VALUES (7, "
                    u"'ORDERS-CUSTOMERS :OleDB-OleDB', 3, 0, 'Sub Main')");
    // Class couple 3 gets a script and a field couple of its own, so that the save has dependent
    // rows to remove.
    repository->Run(u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
                    u"CLASSDSTNAME, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) VALUES (3, 1, "
                    u"7, 'Spare', 'ORDERS', 'CUSTOMERS', 1, 0, 0, 0, 0)");
    repository->Run(u"INSERT INTO ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, "
                    u"EDITMODETYPE, EXPRESSIONSRC) VALUES (13, 3, 'ID', 'ID', 3, 0)");
    // The same two instances the other way round, 2 and 1, which makes it a different couple from
    // the demo's.
    repository->Run(u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
                    u"COMPTYPECOUPLEID) VALUES (2, 2, 1, 1)");
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE) VALUES (50, "
                    u"'ORV_COMPINSTCOUPLE', 2, 'MODE', 'back')");
    // Three pairs of class and instance couple: (1, 1), (1, 2) and (3, 1). Removing instance
    // couple 2 takes the second and removing class couple 3 takes the third, so the first must
    // remain.
    AddValues(1, 1);
    AddValues(1, 2);
    AddValues(3, 1);
    TCompTypeCoupleFRM& f = Open();
    ASSERT_EQ(f.ClassCoupleFrame->Lines().LineCount(), 3);
    ASSERT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 2);
    // Deleted from the last line up in each grid, so that the numbers of the lines still to be
    // deleted do not shift.
    DeleteLine(*f.ClassCoupleFrame, 3);  // Spare
    DeleteLine(*f.ClassCoupleFrame, 1);  // Customers: DemoShop transfers it
    DeleteLine(*f.CompInstCoupleFrame, 2);
    DeleteLine(*f.CompInstCoupleFrame, 1);  // DemoShop runs on it
    QStringList used;
    // Keeps the text of the dialog for the checks below and closes it, so that the save can go on.
    const auto listed = [&used](QDialog& dialog) {
        used << static_cast<TDetailErrorDLG&>(dialog).MemoErrorDetails->toPlainText();
        dialog.reject();
    };
    // Two dialogs are expected, as one class couple and one instance couple are still in use. Each
    // must name the profile DemoShop.
    orvtest::Prompts().expectDialog(u"TDetailErrorDLG"_s, listed).expectDialog(u"TDetailErrorDLG"_s, listed);
    Save();
    ASSERT_EQ(used.size(), 2);
    EXPECT_TRUE(used[0].contains(u"DemoShop"_s)) << used[0].toStdString();
    EXPECT_TRUE(used[1].contains(u"DemoShop"_s)) << used[1].toStdString();
    // Of three class couples only Spare goes. The couple in use stays although its line was
    // deleted in the editor, and the checks below show that it keeps its five field couples.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE"), 2);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 3"), 0);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 3"), 0);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTID = 7"), 0);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 1"), 5);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_COMPINSTCOUPLE"), 1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE'"), 0);
    // Left: the values of the couples that stayed, couple 1 with couple 1.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOMPINST"), 1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_DEFERREDACTION"), 1);
    // Ids start at 1, so a sum of 2 can only come from class couple 1 with instance couple 1.
    EXPECT_EQ(Count(u"SELECT CLASSCOUPLEID + COMPINSTCOUPLEID FROM ORV_DEFERREDACTION"), 2);
    // The couples in use are shown again.
    EXPECT_EQ(f.ClassCoupleFrame->Lines().LineCount(), 2);
    EXPECT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 1);
}

TEST_P(CouplesOnRepository, ANewTypeCoupleSavesItsCouplesUnderItsNewIdAndShowsThem) {
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'Files', 'OLEDB')");
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (3, 2, 'Inbox')");
    // Instance 3 was inserted by hand, so the counter is moved along with it. Otherwise the next
    // id taken from it could meet an existing row.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 3 WHERE TABLENAME = 'ORV_COMPINSTANCE'");
    // New applies to the kind of node that is selected, so the folder of the type couples is
    // chosen first.
    Select(u"Component Type Couples"_s);
    window->New();
    frame = qobject_cast<TCompTypeCoupleFRM*>(window->DockedFrame());
    ASSERT_NE(frame, nullptr);
    TCompTypeCoupleFRM& f = *frame;
    // Setting the index in code does not send activated, which Qt keeps for a choice made by the
    // user. It is therefore emitted by hand, so that the editor takes the type and can offer its
    // instances.
    for (auto [combo, type] : {std::pair{f.DBLookupComboBox1, u"OleDB"_s}, std::pair{f.DBLookupComboBox2, u"Files"_s}}) {
        combo->setFocus();
        const int item = combo->findText(type);
        ASSERT_GE(item, 0);
        combo->setCurrentIndex(item);
        emit combo->activated(item);
    }
    // The two calls fill the two sides of one line, stored below as the couple of instances 1 and
    // 3.
    AddInstance(*f.CompInstCoupleFrame, f.CompInstCoupleFrame->TreeView, u"ShopSource"_s);
    AddInstance(*f.CompInstCoupleFrame, f.CompInstCoupleFrame->TreeViewEx, u"Inbox"_s);
    PutClassLine(u"CUSTOMERS"_s, u"INBOX"_s, u"In"_s);
    EXPECT_FALSE(f.Properties->isEnabled());  // no owner yet
    Save();
    EXPECT_TRUE(f.Properties->isEnabled());
    // The type couple gets id 2, and its instance and class couples must be stored under that id,
    // which did not exist while they were being edited.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_COMPTYPECOUPLE WHERE COMPTYPECOUPLEID = 2 AND COMPTYPE1ID = 1 AND "
                    u"COMPTYPE2ID = 2 AND MODIFICATIONDATE IS NOT NULL"),
              1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_COMPINSTCOUPLE WHERE COMPTYPECOUPLEID = 2 AND COMPINSTANCE1ID = 1 AND "
                    u"COMPINSTANCE2ID = 3"),
              1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE COMPTYPECOUPLEID = 2 AND NAME = 'In'"), 1);
    // The editor must have taken over the new key and show the saved lines, so that a second save
    // changes this couple and does not make another.
    EXPECT_EQ(f.GetKey(), 2);
    EXPECT_EQ(f.CompInstCoupleFrame->Lines().Text(1, 1), u"Inbox"_s);
    EXPECT_EQ(f.ClassCoupleFrame->Lines().Text(1, 2), u"INBOX"_s);
    // The node's caption is made from the names of the two types.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), u"OleDB - Files"_s);
}

// Makes several kinds of change and lets the database refuse the insert of a field couple. If the
// statements before it were not in the same transaction, their rows would remain and show in the
// dump.
TEST_P(CouplesOnRepository, AFailureAtTheLastStatementLeavesEveryTableAsItWas) {
    // Both databases get a trigger that fails on insert only, so updates and deletes still go
    // through. PostgreSQL needs a function for the trigger to call, while SQLite takes the
    // statement in the trigger itself.
    if (GetParam() == managertest::Db::SQLite) {
        repository->Run(u"CREATE TRIGGER FAIL_FIELDS BEFORE INSERT ON ORV_FIELDCOUPLE BEGIN SELECT RAISE(ABORT, "
                        u"'injected failure'); END");
    } else {
        repository->Run(u"CREATE FUNCTION FAIL_FIELDS() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'injected failure'; "
                        u"END $$ LANGUAGE plpgsql");
        repository->Run(u"CREATE TRIGGER FAIL_FIELDS BEFORE INSERT ON ORV_FIELDCOUPLE FOR EACH ROW EXECUTE FUNCTION "
                        u"FAIL_FIELDS()");
    }
    TCompTypeCoupleFRM& f = Open();
    // Dumped after the trigger is made and before the first edit, so that any difference comes
    // from the save.
    const auto before = Tables();
    // This instance couple is used by DemoShop, so the save also brings up the dialog that lists
    // where it is in use.
    DeleteLine(*f.CompInstCoupleFrame, 1);
    AddInstance(*f.CompInstCoupleFrame, f.CompInstCoupleFrame->TreeView, u"ShopTarget"_s);
    AddInstance(*f.CompInstCoupleFrame, f.CompInstCoupleFrame->TreeViewEx, u"ShopSource"_s);
    f.MemoFilterSource->setFocus();
    QTest::keyClicks(f.MemoFilterSource, u"ID > 3"_s);
    ClickLine(*f.ClassCoupleFrame, 2);
    DeleteLine(*f.FieldCoupleFrame, 1);
    TFieldInfo field;
    // The new field couple is what sets off the trigger. It is added to Orders, while the filter
    // above was typed for Customers, so the changes concern both class couples.
    f.FieldCoupleFrame->PutLine({u"NOTE"_s, u"NOTE"_s, u"1"_s, u"1"_s}, &field, -1, false, true);
    f.FieldCoupleFrame->SetModified();
    orvtest::Prompts().expectDialog(u"TDetailErrorDLG"_s, [](QDialog& dialog) { dialog.reject(); });
    // The message may have several lines, so the dot must match line breaks too for the text to be
    // found anywhere in it.
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(u".*injected failure.*"_s,
                                                                      QRegularExpression::DotMatchesEverythingOption));
    Save();
    // Beyond is not used, as the modification date and the schema version must be rolled back as
    // well.
    const Changes changes = managertest::Differences(before, Tables());
    EXPECT_TRUE(changes.empty()) << changes.begin()->first;
}

TEST_P(CouplesOnRepository, TheMarksOfAFieldCoupleChangeItsTwoBitsOnlyAndTheLastLineGoneDisablesTheSource) {
    // 7 is 4 + 2 + 1. The grid has marks for 1 and 2 only, so the 4 shows whether a click keeps
    // bits that the user cannot see.
    repository->Run(u"UPDATE ORV_FIELDCOUPLE SET EDITMODETYPE = 7 WHERE FIELDCOUPLEID = 1");
    TCompTypeCoupleFRM& f = Open();
    TFieldCoupleMappingFRM& fields = *f.FieldCoupleFrame;
    // Clicks on the mark near the left edge of the cell, since a click in the middle could miss
    // it.
    const auto mark = [&fields](int line, int column) {
        const QRect cell = fields.StringGrid->visualRect(fields.StringGrid->model()->index(line - 1, column));
        QTest::mouseClick(fields.StringGrid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 9, cell.center().y()));
    };
    EXPECT_TRUE(fields.EditFieldSRC->isEnabled());
    // Only the bit of the clicked mark may change: 7 - 1 leaves 6, and 3 - 2 leaves 1.
    mark(1, 2);  // "Insert" off: 7 -> 6
    mark(2, 3);  // "Update" off: 3 -> 1
    EXPECT_EQ(fields.Lines().Text(1, 2), u"0"_s);
    Save();
    EXPECT_EQ(Count(u"SELECT EDITMODETYPE FROM ORV_FIELDCOUPLE WHERE FIELDCOUPLEID = 1"), 6);
    EXPECT_EQ(Count(u"SELECT EDITMODETYPE FROM ORV_FIELDCOUPLE WHERE FIELDCOUPLEID = 2"), 1);

    // Counts down, so that each line still has its number when it is deleted.
    for (int line = 5; line >= 1; --line) {
        DeleteLine(fields, line);
    }
    EXPECT_TRUE(fields.Lines().HasNoLines());
    // Without a line there is no field couple to edit, so the controls for its source must not
    // take input.
    EXPECT_FALSE(fields.EditFieldSRC->isEnabled());
    EXPECT_FALSE(fields.CheckBoxExpressionSRC->isEnabled());
}

TEST_P(CouplesOnRepository, MovingToAnotherClassCoupleAsksAboutTheChangedFieldCouplesAndSavesOrDropsThem) {
    const QString question = u"Field coupling and/or script has changed. Do you want to save changes?"_s;
    // The schema version goes up by one with each save. Comparing it tells whether a save took
    // place, and that there was just one, even when no other row would show it.
    const auto schemaVersion = [this] {
        return std::stoll(adotest::Text(repository->Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5")));
    };
    TCompTypeCoupleFRM& f = Open();
    const int64_t version = schemaVersion();
    DeleteLine(*f.FieldCoupleFrame, 4);
    // The expected answer is set before the click, as the question comes up while the click is
    // handled.
    orvtest::Prompts().expect(Kind::Confirm, question, Answer::Yes);
    ClickLine(*f.ClassCoupleFrame, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ClassCoupleFrame->CurrentLine() == 2; }, 5000));
    // Yes writes the deletion to the couple that is being left: 5 field couples become 4, while
    // the editor already shows the 7 of Orders.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 1"), 4);
    EXPECT_EQ(schemaVersion(), version + 1);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().LineCount(), 7);
    EXPECT_FALSE(f.IsModified());

    // No: the changes go, nothing is written, and the other couple is shown.
    DeleteLine(*f.FieldCoupleFrame, 1);
    orvtest::Prompts().expect(Kind::Confirm, question, Answer::No);
    ClickLine(*f.ClassCoupleFrame, 1);
    EXPECT_EQ(f.ClassCoupleFrame->CurrentLine(), 1);
    // Customers shows 4 field couples, as saved by the first move. Orders keeps all 7 in the
    // table, because its deletion was dropped with the answer No.
    EXPECT_EQ(f.FieldCoupleFrame->Lines().LineCount(), 4);
    EXPECT_FALSE(f.IsModified());
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 2"), 7);
    // Still one save in total, so the answer No wrote nothing.
    EXPECT_EQ(schemaVersion(), version + 1);
}

TEST_P(CouplesOnRepository, AClassCoupleNameEmptiedIsRefusedWhenTheEditIsLeft) {
    TCompTypeCoupleFRM& f = Open();
    QLineEdit& name = *f.ClassCoupleFrame->NameEdit;
    name.setFocus();
    name.selectAll();
    QTest::keyClick(&name, Qt::Key_Delete);
    // The grid follows the edit while it is typed, so the name is already empty there before the
    // edit is left.
    EXPECT_EQ(f.ClassCoupleFrame->Lines().Text(1, TClassCoupleMappingFRM::kNameColumn), QString());
    orvtest::Prompts().expect(Kind::Information, u"A name must be given to the class couple."_s);
    // Leaving the empty edit brings up the message and must give the focus back, so the user
    // cannot go on with a nameless couple.
    f.MemoFilterSource->setFocus();
    EXPECT_TRUE(name.hasFocus());
    QTest::keyClicks(&name, u"Clients"_s);
    Save();
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1").AsText(), u"Clients");
}

TEST_P(CouplesOnRepository, TheValuesOfTheCurrentCoupleAreWrittenInTheSaveAndDroppedWhenAnotherIsShown) {
    managertest::AddCouplePairRows(*repository);
    const QString question = u"Modifying these fields can have disastrous consequences. Do you wish to continue ?"_s;
    // Counts the stored values of one class couple over all its instance couples.
    const auto values = [this](int classCouple) {
        return Count(u"SELECT COUNT(*) FROM ORV_CLASSCOMPINST WHERE CLASSCOUPLEID = " +
                     orvado::FromUtf8(std::to_string(classCouple)));
    };
    TCompTypeCoupleFRM& f = Open();
    f.PageControlDetails->setCurrentIndex(3);
    ASSERT_EQ(f.ClassNetChange->LineCount(), 2);

    // Delete All, then another couple shown without saving: nothing is ever deleted.
    orvtest::Prompts().expect(Kind::Confirm, question, Answer::Ok, GetLanguageString(2088));
    // Delete All asks first, but after Ok it only empties the list in the editor. The rows are
    // deleted when the couple is saved.
    QTest::mouseClick(f.ClassNetChange->btnDeleteAll, Qt::LeftButton);
    EXPECT_EQ(f.ClassNetChange->CellText(0, TNetChangeFRM::ColName), QString());
    // A pending deletion counts as a change of the couple, so moving away asks the same question
    // as for field couples. No must drop the deletion.
    orvtest::Prompts().expect(Kind::Confirm, u"Field coupling and/or script has changed. Do you want to save changes?"_s,
                              Answer::No);
    ClickLine(*f.ClassCoupleFrame, 2);
    EXPECT_EQ(f.ClassNetChange->CellText(0, TNetChangeFRM::ColName), u"LastKey"_s);
    // A save of the other couple follows, because a deletion kept by mistake would be carried out
    // only at that point, possibly on the wrong couple.
    f.MemoFilterSource->setFocus();
    QTest::keyClicks(f.MemoFilterSource, u"ID > 0"_s);
    Save();
    // Customers still has its 2 values and Orders its 1.
    EXPECT_EQ(values(1), 2);
    EXPECT_EQ(values(2), 1);

    // Delete All, then Save: deleted in the save, with the couple's other changes.
    orvtest::Prompts().expect(Kind::Confirm, question, Answer::Ok, GetLanguageString(2088));
    QTest::mouseClick(f.ClassNetChange->btnDeleteAll, Qt::LeftButton);
    Save();
    // This time Orders is current: its value goes in the save, and those of Customers stay at 2.
    EXPECT_EQ(values(2), 0);
    EXPECT_EQ(values(1), 2);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE FILTERSRC = 'ID > 0' AND CLASSCOUPLEID = 2"), 1);
    EXPECT_FALSE(f.IsModified());
}

TEST_P(CouplesOnRepository, AfterEachSaveTheEditorHoldsWhatAReloadShowsAndTheNextSaveBuildsOnIt) {
    // Gives the pages of values and deferred actions some rows, so that Shown has something to
    // compare there.
    managertest::AddCouplePairRows(*repository);
    // Orders stored with direction 2 and one-sided names, as in the flip above.
    repository->Run(
        u"UPDATE ORV_CLASSCOUPLE SET DIRECTION = 2, CLASSSRCNAME = 'ORDERS_B', CLASSDSTNAME = 'ORDERS_A' "
        u"WHERE CLASSCOUPLEID = 2");
    repository->Run(
        u"UPDATE ORV_FIELDCOUPLE SET FIELDSRCNAME = 'B_' || FIELDSRCNAME WHERE CLASSCOUPLEID = 2");
    TCompTypeCoupleFRM& f = Open();
    TClassCoupleMappingFRM& classes = *f.ClassCoupleFrame;
    // The text goes in at the caret and nothing is selected first, so it is added to what is
    // there: 1000 and "5" give 10005.
    const auto type = [](QWidget* control, const QString& text) {
        control->setFocus();
        QTest::keyClicks(control, text);
    };
    // The steps run in this order on one open editor and build on each other. The flip makes
    // Orders the current couple, which the last step needs, as it types its filter into whichever
    // couple is shown.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"a batch size", [&] { type(f.EditBatchSizeRead, u"5"_s); }},
        {"a name", [&] { type(classes.NameEdit, u" 2"_s); }},
        {"a field couple deleted", [&] { DeleteLine(*f.FieldCoupleFrame, 4); }},
        {"a value renamed",
         [&] {
             f.PageControlDetails->setCurrentIndex(3);
             TNetChangeFRM& values = *f.ClassNetChange;
             // Finds the line edit that the grid has open for a cell, or null when none is
             // visible. It is looked up anew each time, because the grid makes one for each edit
             // and removes it afterwards.
             const auto editor = [&values] {
                 for (QLineEdit* open : values.StringGrid->viewport()->findChildren<QLineEdit*>()) {
                     if (open->isVisible()) {
                         return open;
                     }
                 }
                 return static_cast<QLineEdit*>(nullptr);
             };
             values.StringGrid->setFocus();
             values.SetCurrentCell(0, TNetChangeFRM::ColName);
             // F2 opens the editor of the current cell, so the cell is chosen first.
             QTest::keyClick(values.StringGrid, Qt::Key_F2);
             ASSERT_NE(editor(), nullptr);
             // Selects the old name, so that "X" replaces it.
             QTest::keyClick(editor(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(editor(), u"X"_s);
             QTest::keyClick(editor(), Qt::Key_Return);
             // The editor may close a little after Return. Waiting for that makes sure the new
             // name is in the grid before the save.
             EXPECT_TRUE(QTest::qWaitFor([&editor] { return editor() == nullptr; }));
         }},
        {"Orders flipped to direction 1",
         [&] {
             ClickLine(classes, 2);
             const QRect cell = classes.StringGrid->visualRect(classes.StringGrid->model()->index(1, 1));
             QTest::mouseClick(classes.StringGrid->viewport(), Qt::LeftButton, {},
                               QPoint(cell.left() + 25, cell.center().y()));
         }},
        {"a filter of Orders after its flip", [&] { type(f.MemoFilterSource, u"ID > 1"_s); }},
    };
    for (const auto& [name, edit] : edits) {
        edit();
        ASSERT_TRUE(f.IsModified()) << name;
        Save();
        // Taken before the reload: this is what the save itself left in the editor. The reload
        // then reads the same couple from the repository, and any difference means that the next
        // save would start from stale values or ids.
        const std::vector<std::string> shown = Shown();
        // Shown includes the current line, so the reload has to keep it. The last step depends on
        // that, with Orders still current after the flip was reloaded.
        f.LoadDetail(f.GetKey());
        EXPECT_EQ(shown, Shown()) << name;
    }
    // Each change must have outlived the saves that followed it, so the results of the earlier
    // steps are checked only at the end.
    EXPECT_EQ(Count(u"SELECT READBATCHSIZE FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1"), 10005);
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1").AsText(),
              u"Customers 2");
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 1"), 4);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOMPINST WHERE CLASSCOUPLEID = 1 AND NAME LIKE 'X%'"), 1);
    // Flipped once: the second save of Orders leaves its field couples as the first wrote them.
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 2 AND DIRECTION = 1 AND "
                    u"CLASSSRCNAME = 'ORDERS_A' AND FILTERSRC = 'ID > 1'"),
              1);
    // If the editor still held the old direction as the stored one, saving the filter would swap
    // the names a second time and the prefix would be back on the source side.
    EXPECT_EQ(
        Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 2 AND FIELDDSTNAME LIKE 'B\\_%' "
              u"ESCAPE '\\'"),
        7);
}

TEST_P(CouplesOnRepository, APageOpenedOnlyAfterAnotherCoupleWasChosenShowsThatCouplesRows) {
    managertest::AddCouplePairRows(*repository);
    // The same property is stored at two levels, "forth" for the type couple and "back" for the
    // instance couple, so that the page must show both without mixing them up.
    repository->Run(
        u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE) VALUES (50, "
        u"'ORV_COMPTYPECOUPLE', 1, 'MODE', 'forth')");
    repository->Run(
        u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE) VALUES (51, "
        u"'ORV_COMPINSTCOUPLE', 1, 'MODE', 'back')");
    TCompTypeCoupleFRM& f = Open();
    ClickLine(*f.ClassCoupleFrame, 2);  // Orders, its pages never opened
    // The page is opened for the first time after the move, so it must load the rows of Orders and
    // not those of the couple that was current when the editor opened.
    f.PageControlDetails->setCurrentIndex(3);
    ASSERT_EQ(f.ClassNetChange->LineCount(), 1);
    EXPECT_EQ(f.ClassNetChange->CellText(0, TNetChangeFRM::ColName), u"LastKey"_s);
    f.PageControlDetails->setCurrentIndex(4);
    ASSERT_EQ(f.ClassDeferredActions->LineCount(), 1);
    // Column 1 holds the condition of the deferred action.
    EXPECT_EQ(f.ClassDeferredActions->CellText(0, 1), u"ID = 4"_s);

    f.PageControl->setCurrentIndex(1);
    // The instance couple's page is not limited to the current class couple: it shows the 2 values
    // of Customers and the 1 of Orders.
    EXPECT_EQ(f.InstanceNetChange->LineCount(), 3);
    f.PageControlInstance->setCurrentIndex(2);
    const TPropertieMasterFRM& properties = *f.InstanceProperties;
    QStringList shown;
    for (int row = 0; row < properties.LineCount(); ++row) {
        for (int column = 0; column <= properties.ValueColumn(); ++column) {
            shown << properties.CellText(row, column);
        }
    }
    // One row is expected: the instance couple, the property's name, the value of the type couple
    // and the value of the instance couple.
    EXPECT_EQ(shown.join(u'|'), u"ShopSource - ShopTarget|MODE|forth|back"_s);
    // Opening pages only reads, so nothing may be marked for saving.
    EXPECT_FALSE(f.IsModified());
}

TEST_P(CouplesOnRepository, DeletionsUndoneByCancelAreNeverCarriedOutByALaterSave) {
    // No transfer uses this couple, so a deletion left over by mistake would really go through and
    // would not be stopped as in use.
    repository->Run(
        u"INSERT INTO ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
        u"DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) VALUES (3, 1, 'Spare', "
        u"'ORDERS', 'CUSTOMERS', 1, 0, 0, 0, 0)");
    TCompTypeCoupleFRM& f = Open();
    const auto before = Tables();
    // Two deletions of different kinds are left pending, a class couple and a field couple, as
    // each grid has its own to forget.
    DeleteLine(*f.ClassCoupleFrame, 3);
    ClickLine(*f.ClassCoupleFrame, 1);
    DeleteLine(*f.FieldCoupleFrame, 4);
    // Cancel must bring the lines back and also drop the record of what was to be deleted. The
    // counts below show the first; the save further down shows the second.
    Cancel();
    ASSERT_EQ(f.ClassCoupleFrame->Lines().LineCount(), 3);
    ASSERT_EQ(f.FieldCoupleFrame->Lines().LineCount(), 5);
    ASSERT_FALSE(f.IsModified());

    // Another change of the same field couples and of the class couples, saved.
    const QRect cell =
        f.FieldCoupleFrame->StringGrid->visualRect(f.FieldCoupleFrame->StringGrid->model()->index(0, 3));
    // Takes the update mark off field couple 1, so its edit mode goes from 3 to 1. A change in
    // each of the two tables makes the save go through both grids again.
    QTest::mouseClick(f.FieldCoupleFrame->StringGrid->viewport(), Qt::LeftButton, {},
                      QPoint(cell.left() + 9, cell.center().y()));
    f.MemoFilterSource->setFocus();
    QTest::keyClicks(f.MemoFilterSource, u"ID > 2"_s);
    Save();
    // The dump was taken before the deletions, so a row lost to either of them would appear here
    // as an extra "-3|..." or "-4|..." entry.
    EXPECT_EQ(Beyond(managertest::Differences(before, Tables())),
              (Changes{{"ORV_CLASSCOUPLE",
                        {"+1|1|null|Customers|CUSTOMERS|CUSTOMERS|ID > 2|null|1|1000|1000|0|0",
                         "-1|1|null|Customers|CUSTOMERS|CUSTOMERS|null|null|1|1000|1000|0|0"}},
                       {"ORV_FIELDCOUPLE", {"+1|1|ID|ID|1|0", "-1|1|ID|ID|3|0"}}}));
}

MANAGER_ON_REPOSITORIES(CouplesOnRepository);

}  // namespace
