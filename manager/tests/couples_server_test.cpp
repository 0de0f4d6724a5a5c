// The type couple editor with the manager's own server on the shop demo: the trees read from the
// server's meta information, the checked mapping script, and what the next run of DemoShop does
// with each saved change, into the demo's fresh, empty target.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>


#include "AdoTestDb.h"
#include "ChildProcess.h"
#include "ConfigTree.h"
#include "DLGQuestion.h"
#include "DLGScriptError.h"
#include "DMSequence.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMClassCoupleMapping.h"
#include "FRMCompTypeCouple.h"
#include "FRMConfigMain.h"
#include "FRMFieldCoupleMapping.h"
#include "FRMScriptClassCouple.h"
#include "LoginTestSupport.h"
#include "ScriptedPrompt.h"
#include "TableDump.h"
#include "UNTInitString.h"
#include "UNTLoginValues.h"
#include "UNTOptions.h"
#include "UNTServerLib.h"

namespace {

using namespace Qt::StringLiterals;
using managertest::Db;
using Changes = std::map<std::string, std::vector<std::string>>;

// Each test gets a fresh demo with its repository, source and target, then a manager window on top
// with the OleDB - OleDB couple docked in frame. A test edits through the widgets, calls Save, and
// compares table dumps taken before and after. RunDemoShop then starts the server as a separate
// process, and Target or Repository reads what that run wrote. The server's class information is
// read once in SetUp, so changes to the shop's tables belong in PrepareShop, which runs before it.
class CouplesOnDemoServer : public ::testing::TestWithParam<Db> {
protected:
    // The order matters: the login values must stand before BuildInitString reads them, and the
    // sequence and the server must exist before the window that is given both. A failed assertion
    // here skips the test body, but TearDown still runs and copes with members that were never
    // set.
    void SetUp() override {
        managertest::ClearStores();
        demo = std::make_unique<managertest::DemoRepository>(GetParam());
        // Called from SetUp rather than from a constructor, so that the override of a derived
        // fixture is the one that runs.
        PrepareShop();
        LoginValues() = MakeLoginValues(demo->Provider(), demo->UserConnectionString());
        connection = demo->Connect();
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
        sequence->EnsureSchemaParams();
        server = std::make_unique<TServerManager>(connection, QString(), BuildInitString(LoginValues()), QStringList());
        ASSERT_TRUE(server->HasServer());
        server->InitServer();
        window = std::make_unique<TConfigMainFRM>(connection, demo->Provider(), u"Demo"_s, *sequence, 1, server.get());
        window->resize(1100, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Nodes are found by their full path. When none matches, nothing is selected, and the
        // check on frame below ends the test.
        for (QTreeWidgetItemIterator it(window->TreeViewMain); *it; ++it) {
            if (window->TreeViewMain->Node(*it)->Path() == u"Component Type Couples:OleDB - OleDB"_s) {
                window->TreeViewMain->Select(window->TreeViewMain->Node(*it));
            }
        }
        // The cast gives null both when nothing is docked and when another kind of frame is, so
        // one assertion covers both.
        frame = qobject_cast<TCompTypeCoupleFRM*>(window->DockedFrame());
        ASSERT_NE(frame, nullptr);
    }
    // Takes things down in the reverse order of SetUp: the window uses the server and the
    // sequence, and the sequence was built on the connection. The connection is let go before the
    // demo it came from.
    void TearDown() override {
        window.reset();
        server.reset();
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        ClearLoginValues();
        managertest::ClearStores();
    }

    // Changes the shop's databases before the server reads their classes.
    virtual void PrepareShop() {}

    // Sends Ctrl+S as a user would. The shortcut needs an active window, hence the wait. A failed
    // wait leaves only this helper, so the test goes on without having saved.
    void Save() {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    }
    managertest::TableDump Tables() { return managertest::DumpTables(connection, demo->Provider()); }
    // Takes out the two tables that a save always touches, after checking that exactly one row
    // changed in each: a changed row counts twice, once as "-" with its old values and once as "+"
    // with the new ones. Indexing a table without changes gives an empty list, which fails the
    // check rather than passing unseen.
    static Changes Beyond(Changes changes) {
        for (const char* table : {"ORV_COMPTYPECOUPLE", "ORV_SYSPARAM"}) {
            EXPECT_EQ(changes[table].size(), 2U) << table;
            changes.erase(table);
        }
        return changes;
    }
    // Opens a new connection to the target for each query and returns the first column of the
    // first row, or an empty Value when there is no row.
    orvado::Value Target(const std::u16string& sql) {
        orvado::Connection target = demo->ConnectTarget();
        orvado::Command command(target, sql);
        orvado::Recordset rows = command.Execute();
        return rows.Eof() ? orvado::Value() : orvado::Value(rows[0].GetValue());
    }
    // The same for the repository, over the manager's own connection. Further rows are ignored, so
    // a query with several needs an ORDER BY to be definite.
    orvado::Value Repository(const std::u16string& sql) {
        orvado::Command command(connection, sql);
        orvado::Recordset rows = command.Execute();
        return rows.Eof() ? orvado::Value() : orvado::Value(rows[0].GetValue());
    }
    // DemoShop run by the server as a user starts it.
    void RunDemoShop() {
        std::vector<std::string> args = {"/Provider:Other", "/ConnectionString:" + demo->ConnectionString().toStdString(),
                                         "/PROFILE:DemoShop", "/VERBOSE:0"};
        std::vector<std::string> environment;
        // SQLite has no login. For the other database the user goes on the command line, but the
        // password goes through the environment.
        if (GetParam() != Db::SQLite) {
            args.push_back("/User:" + adotest::Cluster().user);
            environment.push_back("ORV_REPOSITORY_PASSWORD=" + adotest::Cluster().password);
        }
        const auto run = orvtest::RunChild(std::string(ORV_TEST_PROGRAMS) + "/orv-server", args, environment, {}, 120);
        // Exit codes 0 and 1 both pass here, so the tests judge a run by the rows it left. The
        // child's output is printed when the code is higher.
        EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    }
    void ClickCell(TDetailTreeGridForm& grid, int line, int column, int x = -1) {
        const QRect cell = grid.StringGrid->visualRect(grid.StringGrid->model()->index(line - 1, column));
        QTest::mouseClick(grid.StringGrid->viewport(), Qt::LeftButton, {},
                          QPoint(x < 0 ? cell.center().x() : cell.left() + x, cell.center().y()));
    }
    // Searches all levels and takes the first match. Where a caption can occur both at the top and
    // inside an opened key, find the node with Child and pass it to the other overload.
    void DoubleClickNode(QTreeWidget* tree, const QString& name) {
        QTreeWidgetItem* node = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(node, nullptr) << name.toStdString();
        DoubleClickNode(node);
    }
    // Scrolls first, because the rectangle of a node out of view lies outside the viewport and the
    // click would miss. The rectangle is in viewport coordinates, so the event goes to the
    // viewport and not to the tree.
    static void ClickNode(QTreeWidgetItem* node) {
        QTreeWidget* tree = node->treeWidget();
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }
    // The plain click first brings the node into view and makes it current, so the double click
    // lands on it. The node must not be null.
    static void DoubleClickNode(QTreeWidgetItem* node) {
        ClickNode(node);
        QTreeWidget* tree = node->treeWidget();
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }
    // The captions under a node, or at the tree's top level without one, as the tree shows them.
    static std::vector<std::string> Names(QTreeWidget* tree, QTreeWidgetItem* parent = nullptr) {
        // The invisible root holds the top-level nodes as its children, so one loop serves both
        // cases.
        QTreeWidgetItem* level = parent != nullptr ? parent : tree->invisibleRootItem();
        std::vector<std::string> names;
        for (int i = 0; i < level->childCount(); ++i) {
            names.push_back(level->child(i)->text(0).toStdString());
        }
        return names;
    }
    // Looks at one level only, which tells a field of the class from the field of the same name
    // under a foreign key. Returns null when the caption is not there.
    static QTreeWidgetItem* Child(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& name) {
        QTreeWidgetItem* level = parent != nullptr ? parent : tree->invisibleRootItem();
        for (int i = 0; i < level->childCount(); ++i) {
            if (level->child(i)->text(0) == name) {
                return level->child(i);
            }
        }
        return nullptr;
    }

    // Declared in the order they depend on each other. C++ destroys members in reverse, so this
    // order also holds for whatever TearDown leaves, such as the dialect that the sequence refers
    // to.
    std::unique_ptr<managertest::DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TServerManager> server;
    std::unique_ptr<TConfigMainFRM> window;
    // Points at the frame docked in the window and is not to be used once the window is reset.
    TCompTypeCoupleFRM* frame = nullptr;
};

// Nothing is clicked, so the field trees must already follow the first class couple, CUSTOMERS.
// Comparing whole lists checks the order too: the fields come sorted by name.
TEST_P(CouplesOnDemoServer, TheTreesHoldTheClassesAndFieldsOfTheFirstInstance) {
    TClassCoupleMappingFRM& classes = *frame->ClassCoupleFrame;
    ASSERT_EQ(classes.TreeView->topLevelItemCount(), 2);
    EXPECT_EQ(classes.TreeView->topLevelItem(0)->text(0), u"CUSTOMERS"_s);
    EXPECT_EQ(classes.TreeViewEx->topLevelItem(1)->text(0), u"ORDERS"_s);
    TFieldCoupleMappingFRM& fields = *frame->FieldCoupleFrame;
    EXPECT_EQ(Names(fields.TreeView), (std::vector<std::string>{"CITY", "EMAIL", "ID", "NAME", "SEGMENT"}));
    EXPECT_EQ(fields.LabelTree->text(), u"CUSTOMERS"_s);
}

TEST_P(CouplesOnDemoServer, TheEmailCoupleDeletedTheRunLeavesEveryEmailEmpty) {
    const auto before = Tables();
    frame->FieldCoupleFrame->SetCurrentLine(4);
    QTest::keyClick(frame->FieldCoupleFrame->StringGrid, Qt::Key_Delete);
    Save();
    // The row reads: field couple 4 of class couple 1, source EMAIL, destination EMAIL, edit mode
    // 3, not an expression. No other table may differ.
    EXPECT_EQ(Beyond(managertest::Differences(before, Tables())), (Changes{{"ORV_FIELDCOUPLE", {"-4|1|EMAIL|EMAIL|3|0"}}}));
    RunDemoShop();
    // All 40 customers must arrive, or the zero below would also hold for an empty table. The last
    // count shows that the fields still coupled are filled as before.
    EXPECT_EQ(Target(u"SELECT COUNT(*) FROM CUSTOMERS").AsInt(), 40);
    EXPECT_EQ(Target(u"SELECT COUNT(*) FROM CUSTOMERS WHERE EMAIL IS NOT NULL").AsInt(), 0);
    EXPECT_EQ(Target(u"SELECT COUNT(*) FROM CUSTOMERS WHERE NAME IS NOT NULL AND CITY IS NOT NULL AND SEGMENT IS NOT "
                     u"NULL").AsInt(),
              40);
}

TEST_P(CouplesOnDemoServer, ASourceFilterSavedTheRunWritesOnlyTheKeyCustomers) {
    const auto before = Tables();
    // The filter is on the second details page, which must be shown before its memo can take the
    // focus.
    frame->PageControlDetails->setCurrentIndex(1);
    frame->MemoFilterSource->setFocus();
    QTest::keyClicks(frame->MemoFilterSource, u"SEGMENT = 'key'"_s);
    Save();
    const Changes changes = Beyond(managertest::Differences(before, Tables()));
    ASSERT_EQ(changes.size(), 1U);
    // Two entries are one changed row, with its old and its new values.
    ASSERT_EQ(changes.at("ORV_CLASSCOUPLE").size(), 2U);
    for (const std::string& row : changes.at("ORV_CLASSCOUPLE")) {
        // Skips the sign and compares the first two columns: "+1|1|null|..." gives "1|1", class
        // couple 1 of type couple 1.
        EXPECT_EQ(row.substr(1, 3), "1|1") << row;  // class couple 1 only
    }
    EXPECT_EQ(Repository(u"SELECT FILTERSRC FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1").AsText(), u"SEGMENT = 'key'");
    RunDemoShop();
    // Equal counts with and without the condition mean that no other segment came through.
    EXPECT_EQ(Target(u"SELECT COUNT(*) FROM CUSTOMERS").AsInt(), 4);
    EXPECT_EQ(Target(u"SELECT COUNT(*) FROM CUSTOMERS WHERE SEGMENT = 'key'").AsInt(), 4);
}

TEST_P(CouplesOnDemoServer, TheCustomersDirectionConfirmedTheRunReadsFromTheTarget) {
    // With this option on, a click on an arrow asks before it changes the direction.
    SaveOption(kOptionAskOnDirectionChanged, true);
    const auto before = Tables();
    // The answer is set up before the click, because the dialog opens while the click is being
    // handled. No must be the default button, so that Enter alone does not turn the direction
    // round.
    orvtest::Prompts().expectDialog(u"TConfirmDirectionDLG"_s, [](QDialog& dialog) {
        auto& ask = static_cast<TQuestionDLG&>(dialog);
        EXPECT_TRUE(ask.ButtonNo->isDefault());
        QTest::mouseClick(ask.ButtonYes, Qt::LeftButton);
    });
    ClickCell(*frame->ClassCoupleFrame, 1, 1, 8);  // the first arrow: direction 2
    EXPECT_EQ(frame->ClassCoupleFrame->Couple(1)->Direction, 2);
    Save();
    const Changes changes = Beyond(managertest::Differences(before, Tables()));
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(Repository(u"SELECT DIRECTION FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1").AsInt(), 2);
    RunDemoShop();
    // The highest JOBACTIONID is the latest action on CUSTOMERS. Its source instance is now
    // ShopTarget, which shows that the run itself followed direction 2.
    EXPECT_EQ(Repository(u"SELECT COMPINSTSRCNAME FROM ORV_JOBACTION WHERE CLASSSRCNAME = 'CUSTOMERS' ORDER BY "
                         u"JOBACTIONID DESC").AsText(),
              u"OleDB.ShopTarget");
}

TEST_P(CouplesOnDemoServer, TheMappingScriptKeepsItsNameAndARejectedOneWritesNothing) {
    // The test changes an existing script, so class couple 1 must have one in the demo.
    const orvado::Value scriptId = Repository(u"SELECT SCRIPTID FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1");
    ASSERT_FALSE(scriptId.IsNull());
    frame->PageControlDetails->setCurrentIndex(2);
    QsciScintilla& memo = *frame->ScriptFrame->MemoScript;
    ASSERT_TRUE(frame->ScriptFrame->Text().contains(u"UCase(src.NAME)"_s));
    // Imported, it is marked as kept outside: the user takes it in first.
    if (frame->ScriptFrame->ReadOnly()) {
        QTest::mouseClick(frame->ScriptFrame->CheckBoxTextReadOnly, Qt::LeftButton);
    }
    ASSERT_FALSE(frame->ScriptFrame->ReadOnly());
    memo.setFocus();
    // Moves the caret to the end, so that the typed line is appended and the mapping code stays
    // whole. The apostrophe makes it a comment in the script, which the check accepts.
    memo.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    QTest::keyClicks(&memo, u"\r' checked"_s);
    Save();
    // Follows SCRIPTID from the class couple, so the name and the text checked are those of the
    // script it uses after the save.
    EXPECT_EQ(Repository(u"SELECT NAME FROM ORV_SCRIPT WHERE SCRIPTID = (SELECT SCRIPTID FROM ORV_CLASSCOUPLE WHERE "
                         u"CLASSCOUPLEID = 1)").AsText(),
              u"CUSTOMERS-CUSTOMERS :OleDB-OleDB");
    EXPECT_TRUE(QString::fromStdU16String(Repository(u"SELECT TEXT FROM ORV_SCRIPT WHERE SCRIPTID = (SELECT SCRIPTID "
                                                     u"FROM ORV_CLASSCOUPLE WHERE CLASSCOUPLEID = 1)")
                                              .AsText())
                    .endsWith(u"' checked"_s));

    // A hook with a parameter missing: the server refuses it, and nothing at all is written.
    const auto before = Tables();
    frame->ScriptFrame->SetText(QString());
    memo.setFocus();
    QTest::keyClicks(&memo, u"Function OnBeforeSave(src)\rEnd Function\r"_s);
    // A valid change is made along with the bad script: if a save wrote part of its work, the
    // filter would show up in ORV_CLASSCOUPLE.
    frame->MemoFilterSource->setFocus();
    QTest::keyClicks(frame->MemoFilterSource, u"ID > 0"_s);
    Save();
    EXPECT_TRUE(frame->IsModified());
    // Compared without Beyond, since a refused save must not even touch the modification date or
    // the schema version.
    const Changes changes = managertest::Differences(before, Tables());
    EXPECT_TRUE(changes.empty()) << changes.begin()->first;
    bool shown = false;
    // The error dialog does not block the test, so it is looked for among the window's children
    // after the save, and closed there.
    for (TScriptErrorDLG* error : window->findChildren<TScriptErrorDLG*>()) {
        shown = shown || error->isVisible();
        error->close();
    }
    EXPECT_TRUE(shown);
}

TEST_P(CouplesOnDemoServer, AFieldCoupleAddedFromTheTreesIsInsertAndUpdateAndAMarkClearsItsBit) {
    TFieldCoupleMappingFRM& fields = *frame->FieldCoupleFrame;
    frame->FieldCoupleFrame->SetCurrentLine(4);
    QTest::keyClick(fields.StringGrid, Qt::Key_Delete);
    // The first double click starts a line with its source side and the second, in the other tree,
    // completes that same line: the count goes from 4 to 5, not to 6.
    DoubleClickNode(fields.TreeView, u"EMAIL"_s);
    DoubleClickNode(fields.TreeViewEx, u"EMAIL"_s);
    ASSERT_EQ(fields.Lines().LineCount(), 5);
    EXPECT_EQ(fields.Lines().Text(5, 0), u"EMAIL"_s);
    EXPECT_EQ(fields.Lines().Text(5, 1), u"EMAIL"_s);
    // Edit mode is a sum of bits, 1 for insert and 2 for update, so a new couple starts with both.
    EXPECT_EQ(fields.Field(5)->EditMode, 3);
    DoubleClickNode(fields.TreeView, u"CITY"_s);
    DoubleClickNode(fields.TreeViewEx, u"NAME"_s);
    // Nine pixels into the cell is on the mark itself. Taking insert away from 3 leaves 2.
    ClickCell(fields, 6, 2, 9);  // "Insert" off
    EXPECT_EQ(fields.Field(6)->EditMode, 2);
    Save();
    EXPECT_EQ(Repository(u"SELECT EDITMODETYPE FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 1 AND FIELDSRCNAME = 'EMAIL'")
                  .AsInt(),
              3);
    EXPECT_EQ(Repository(u"SELECT EDITMODETYPE FROM ORV_FIELDCOUPLE WHERE CLASSCOUPLEID = 1 AND FIELDSRCNAME = 'CITY' "
                         u"AND FIELDDSTNAME = 'NAME'")
                  .AsInt(),
              2);
}

// The shop's source with its relations declared: an order's customer, and the customer who referred
// another (a column named in small letters, as SQLite keeps it). SQLite adds no constraint to a column
// it has, so ORDERS is made again.
class FieldTreesWithForeignKeys : public CouplesOnDemoServer {
protected:
    // SetUp calls this before the server reads the classes. The rows are copied with SELECT *, so
    // the new table must list its columns in the order of the old one. The added referrer column
    // is null in the existing rows, which satisfies its foreign key.
    void PrepareShop() override {
        orvado::Connection source = demo->ConnectSource();
        for (const char16_t* sql :
             {u"ALTER TABLE CUSTOMERS ADD COLUMN referrer integer REFERENCES CUSTOMERS (ID)",
              u"CREATE TABLE ORDERS_RELATED (ID integer not null primary key, CUSTOMERID integer not null REFERENCES "
              u"CUSTOMERS (ID), CODE varchar(20) not null, AMOUNT numeric(12,2), QUANTITY integer, ORDEREDAT "
              u"timestamp, PAID boolean)",
              u"INSERT INTO ORDERS_RELATED SELECT * FROM ORDERS", u"DROP TABLE ORDERS",
              u"ALTER TABLE ORDERS_RELATED RENAME TO ORDERS"}) {
            source.Execute(sql);
        }
    }
};

TEST_P(FieldTreesWithForeignKeys, AForeignKeyOpensOnceIntoItsClassInItsOwnTreeAndItsFieldsAreCoupled) {
    TFieldCoupleMappingFRM& fields = *frame->FieldCoupleFrame;
    // What the customers' own trees show is what a key to a customer opens into.
    const std::vector<std::string> customer = Names(fields.TreeView);
    EXPECT_EQ(customer,
              (std::vector<std::string>{"CITY", "EMAIL", "FK_referrer", "ID", "NAME", "referrer", "SEGMENT"}));

    ClickCell(*frame->ClassCoupleFrame, 2, 0);
    ASSERT_EQ(fields.LabelTree->text(), u"ORDERS"_s);
    EXPECT_EQ(Names(fields.TreeView), (std::vector<std::string>{"AMOUNT", "CODE", "CUSTOMERID", "FK_CUSTOMERID", "ID",
                                                                "ORDEREDAT", "PAID", "QUANTITY"}));
    QTreeWidgetItem* key = Child(fields.TreeView, nullptr, u"FK_CUSTOMERID"_s);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->childCount(), 0);  // read at the first opening
    // The node has no children yet, so it has to ask for its opening mark. Without it the user
    // could not see that the key opens.
    EXPECT_EQ(key->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(Child(fields.TreeView, nullptr, u"CODE"_s)->childIndicatorPolicy(),
              QTreeWidgetItem::DontShowIndicatorWhenChildless);

    // The click makes the node current, and the Right key then opens it.
    ClickNode(key);
    QTest::keyClick(fields.TreeView, Qt::Key_Right);
    ASSERT_TRUE(key->isExpanded());
    EXPECT_EQ(Names(fields.TreeView, key), customer);
    // A key met inside opens the same way, into the class it refers to.
    QTreeWidgetItem* referrer = Child(fields.TreeView, key, u"FK_referrer"_s);
    ASSERT_NE(referrer, nullptr);
    // CUSTOMERS refers to itself, so this could go on without end. Reading a level only when it is
    // opened keeps the tree finite.
    ClickNode(referrer);
    QTest::keyClick(fields.TreeView, Qt::Key_Right);
    EXPECT_EQ(Names(fields.TreeView, referrer), customer);
    // Closed and opened again: read once.
    ClickNode(key);
    QTest::keyClick(fields.TreeView, Qt::Key_Left);
    ASSERT_FALSE(key->isExpanded());
    QTest::keyClick(fields.TreeView, Qt::Key_Right);
    ASSERT_TRUE(key->isExpanded());
    EXPECT_EQ(Names(fields.TreeView, key), customer);
    EXPECT_EQ(Names(fields.TreeView, referrer), customer);

    // The right tree opens its own key, from its own type; the left one keeps its nodes.
    QTreeWidgetItem* keyEx = Child(fields.TreeViewEx, nullptr, u"FK_CUSTOMERID"_s);
    ASSERT_NE(keyEx, nullptr);
    EXPECT_EQ(keyEx->childCount(), 0);
    ClickNode(keyEx);
    // Plus opens a tree node as the Right key does, so a second way in is covered.
    QTest::keyClick(fields.TreeViewEx, Qt::Key_Plus);
    EXPECT_EQ(Names(fields.TreeViewEx, keyEx), customer);
    EXPECT_EQ(Names(fields.TreeView, key), customer);

    // The customer's name, reached through the key, coupled to the order's code.
    const int lines = fields.Lines().LineCount();
    // Child picks the NAME directly under the key. A search by caption could also meet the one
    // under FK_referrer, which is open too.
    DoubleClickNode(Child(fields.TreeView, key, u"NAME"_s));
    DoubleClickNode(Child(fields.TreeViewEx, nullptr, u"CODE"_s));
    ASSERT_EQ(fields.Lines().LineCount(), lines + 1);
    // The line holds the bare field name, without the key it was reached through.
    EXPECT_EQ(fields.Lines().Text(lines + 1, 0), u"NAME"_s);
    EXPECT_EQ(fields.Lines().Text(lines + 1, 1), u"CODE"_s);
    EXPECT_EQ(fields.Field(lines + 1)->EditMode, 3);
    // Worked out before the save: the highest stored id plus one is what the new couple must get,
    // and the sequence row must move from next - 1 to next.
    const int64_t next = Repository(u"SELECT MAX(FIELDCOUPLEID) FROM ORV_FIELDCOUPLE").AsInt() + 1;
    const auto before = Tables();
    Save();
    EXPECT_EQ(Beyond(managertest::Differences(before, Tables())),
              (Changes{{"ORV_FIELDCOUPLE", {"+" + std::to_string(next) + "|2|NAME|CODE|3|0"}},
                       {"ORV_SEQUENCE", {"+ORV_FIELDCOUPLE|" + std::to_string(next),
                                         "-ORV_FIELDCOUPLE|" + std::to_string(next - 1)}}}));
}

// Tests belong to the fixture they are written for, so the derived fixture needs its own
// instantiation and does not repeat the tests of its base.
INSTANTIATE_TEST_SUITE_P(Manager, FieldTreesWithForeignKeys, ::testing::Values(Db::SQLite, Db::Postgres),
                         managertest::ParamName);

INSTANTIATE_TEST_SUITE_P(Manager, CouplesOnDemoServer, ::testing::Values(Db::SQLite, Db::Postgres), managertest::ParamName);

}  // namespace
