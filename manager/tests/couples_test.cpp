// The type couple editor docked in the configurator on the demo's repository: what each save writes
// (one transaction, every cascade, the lines it leaves out and lists), the direction of a class
// couple with its field couples, and the field couple marks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "ConfigTree.h"
#include "DMSequence.h"
#include "DemoConfigFixture.h"
#include "FRMClassCoupleMapping.h"
#include "FRMCompInstCoupleMapping.h"
#include "FRMCompTypeCouple.h"
#include "FRMConfigMain.h"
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

const QString kSideMissing = u"The following couples have been ignored because one side is missing:"_s;
const QString kDuplicated = u"The following class couples have been ignored because they are duplicated:"_s;
const QString kNameQuestion =
    u"A name must be given to the class couple.\nContinue editing (YES) or lose modifications (NO)?"_s;

// The configurator of a test with the type couple "OleDB - OleDB" chosen.
class CouplesOnRepository : public managertest::OnDemoConfiguration<TConfigMainFRM> {
protected:
    void SetUp() override {
        managertest::OnDemoConfiguration<TConfigMainFRM>::SetUp();
        SaveOption(kOptionAskOnDirectionChanged, false);
    }

    TCompTypeCoupleFRM& Open(const QString& path = u"Component Type Couples:OleDB - OleDB"_s) {
        if (!window) {
            window = std::make_unique<TConfigMainFRM>(repository->Connection(), repository->Provider(),
                                                      u"Local"_s, *sequence, 1);
            window->resize(1100, 800);
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        for (QTreeWidgetItemIterator it(window->TreeViewMain); *it; ++it) {
            if (window->TreeViewMain->Node(*it)->Path() == path) {
                window->TreeViewMain->Select(window->TreeViewMain->Node(*it));
            }
        }
        frame = qobject_cast<TCompTypeCoupleFRM*>(window->DockedFrame());
        EXPECT_NE(frame, nullptr);
        return *frame;
    }
    void Save() {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    }
    managertest::TableDump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }
    int64_t Count(const std::u16string& sql) { return repository->Scalar(sql).AsInt(); }
    // The changes but the two every save makes: the couple's MODIFICATIONDATE and SCHEMA_VERSION.
    static Changes Beyond(Changes changes) {
        for (const char* table : {"ORV_COMPTYPECOUPLE", "ORV_SYSPARAM"}) {
            if (changes[table].size() == 2) {
                changes.erase(table);
            } else if (changes[table].empty()) {
                changes.erase(table);
            }
        }
        return changes;
    }
    void ClickLine(TDetailTreeGridForm& grid, int line, int column = 0) {
        const QRect cell = grid.StringGrid->visualRect(grid.StringGrid->model()->index(line - 1, column));
        QTest::mouseClick(grid.StringGrid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void DeleteLine(TDetailTreeGridForm& grid, int line) {
        ClickLine(grid, line);
        QTest::keyClick(grid.StringGrid, Qt::Key_Delete);
    }
    // Rows of the class couple's instance values and deferred actions, as the server writes them.
    void AddValues(int classCouple, int instanceCouple) {
        repository->Run(u"INSERT INTO ORV_CLASSCOMPINST (CLASSCOUPLEID, COMPINSTCOUPLEID, NAME, VALUE) VALUES (?, ?, "
                        u"'LASTRUN', '2026-12-01')",
                        {classCouple, instanceCouple});
        repository->Run(u"INSERT INTO ORV_DEFERREDACTION (DEFERREDACTIONID, COMPINSTCOUPLEID, CLASSCOUPLEID, CONDITION, "
                        u"ACTIONSTATUS, NOTE) VALUES (?, ?, ?, 'ID = 7', 0, 'retry')",
                        {classCouple * 100 + instanceCouple, instanceCouple, classCouple});
    }

    TCompTypeCoupleFRM* frame = nullptr;
};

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
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(4, 2), u"1"_s);
    ASSERT_EQ(f.CompInstCoupleFrame->Lines().LineCount(), 1);
    EXPECT_EQ(f.CompInstCoupleFrame->Lines().Text(1, 1), u"ShopTarget"_s);
    EXPECT_EQ(f.CompInstCoupleFrame->TreeView->topLevelItemCount(), 2);
    EXPECT_FALSE(f.IsModified());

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
    EXPECT_EQ(changes.at("ORV_COMPTYPECOUPLE").size(), 2U);
    EXPECT_EQ(changes.at("ORV_SYSPARAM").size(), 2U);
    EXPECT_EQ(Beyond(changes),
              (Changes{{"ORV_CLASSCOUPLE", {"+1|1|null|Customers|CUSTOMERS|CUSTOMERS|SEGMENT = 'key'|null|1|1000|1000|0|0",
                                            "-1|1|null|Customers|CUSTOMERS|CUSTOMERS|null|null|1|1000|1000|0|0"}},
                       {"ORV_FIELDCOUPLE", {"-4|1|EMAIL|EMAIL|3|0"}}}));
}

TEST_P(CouplesOnRepository, BatchSizesTakeDigitsOnlyAndAnEmptiedOneIsZero) {
    TCompTypeCoupleFRM& f = Open();
    f.PageControlDetails->setCurrentIndex(1);
    f.EditBatchSizeRead->setFocus();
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
    repository->Run(u"UPDATE ORV_FIELDCOUPLE SET FIELDSRCNAME = 'B_' || FIELDSRCNAME WHERE CLASSCOUPLEID = 2");
    TCompTypeCoupleFRM& f = Open();
    TClassCoupleMappingFRM& classes = *f.ClassCoupleFrame;
    EXPECT_EQ(classes.Lines().Text(2, 0), u"ORDERS_A"_s);
    EXPECT_EQ(classes.Lines().Text(2, 2), u"ORDERS_B"_s);
    ClickLine(classes, 2);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(1, 0), u"ID"_s);
    EXPECT_EQ(f.FieldCoupleFrame->Lines().Text(1, 1), u"B_ID"_s);

    // A click on the second arrow asks for direction 1 (the option is off: no question).
    const QRect cell = classes.StringGrid->visualRect(classes.StringGrid->model()->index(1, 1));
    QTest::mouseClick(classes.StringGrid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 25, cell.center().y()));
    EXPECT_EQ(classes.Couple(2)->Direction, 1);
    Save();
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 2 AND DIRECTION = 1 AND "
                    u"CLASSSRCNAME = 'ORDERS_A' AND CLASSDSTNAME = 'ORDERS_B'"),
              1);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 2 AND FIELDDSTNAME LIKE 'B\\_%' "
                    u"ESCAPE '\\'"),
              7);
    EXPECT_EQ(Count(u"SELECT COUNT(*) FROM ORV_FIELDCOUPLE WHERE FIELDSRCNAME LIKE 'B%'"), 0);
}

MANAGER_ON_REPOSITORIES(CouplesOnRepository);

}  // namespace
