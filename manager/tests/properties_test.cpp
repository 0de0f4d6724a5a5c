// Parameters and properties edited in the configurator on SQLite and PostgreSQL repositories with the
// demo's configuration, as a user edits them: every table is read before and after each save, and
// only the rows the edit means may differ. Secret values are stored sealed and never shown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidgetItemIterator>

#include <map>
#include <set>

#include "CellTyping.h"
#include "ConfigTree.h"
#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "DemoConfigFixture.h"
#include "DemoRepository.h"
#include "FRMAllProperties.h"
#include "FRMConfigMain.h"
#include "FRMPropertieMaster.h"
#include "FRMSysParam.h"
#include "FRMUserParam.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"
#include "TableDump.h"
#include "UNTLanguage.h"
#include "UNTManagerLog.h"

namespace {

using orvado::Value;
using Kind = UserPrompt::Kind;

// Every table's rows, each as its values' texts.
using Dump = managertest::TableDump;

// A click on the node of that path, its parents expanded.
void SelectNode(TConfigMainFRM& window, const QString& path) {
    // Walks the whole tree, collapsed branches included, and takes the first node whose full path
    // matches.
    for (QTreeWidgetItemIterator it(window.TreeViewMain); *it; ++it) {
        if (window.TreeViewMain->Node(*it)->Path() == path) {
            // An item under a collapsed parent has no place on the screen, and so no rectangle to
            // click.
            for (QTreeWidgetItem* parent = (*it)->parent(); parent != nullptr; parent = parent->parent()) {
                parent->setExpanded(true);
            }
            // Lays the tree out now; otherwise the rectangle asked for below could still be the
            // one from before the expanding.
            window.TreeViewMain->doItemsLayout();
            window.TreeViewMain->scrollToItem(*it);
            // The tree is narrow: a long caption runs past its right edge.
            const QRect rect = window.TreeViewMain->visualItemRect(*it);
            // Eight pixels in from the item's left edge and at half its height.
            const QPoint at(rect.left() + 8, rect.center().y());
            QTest::mouseMove(window.TreeViewMain->viewport(), at);
            QTest::mouseClick(window.TreeViewMain->viewport(), Qt::LeftButton, {}, at);
            // A fatal failure in a helper ends the helper only and the calling test goes on, which
            // is why the tests check the docked frame again before they use it.
            ASSERT_EQ(window.TreeViewMain->CurrentNode(), window.TreeViewMain->Node(*it)) << path.toStdString();
            return;
        }
    }
    FAIL() << "no node " << path.toStdString();
}

// Ctrl+S, with the window active again after a box.
void SaveWithCtrlS(TConfigMainFRM& window) {
    // A shortcut acts in the active window, so the key waits until this one is active.
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
}

// "Property Changed", answered.
void ExpectPropertyChanged(bool yes) {
    // Call this before the save that brings up the question: it only queues the answer. The
    // callback runs later, so `yes` is captured by value. The class name given here is also what
    // makes the cast below fit.
    orvtest::Prompts().expectDialog("TConfirmPropertyChangedDLG", [yes](QDialog& dialog) {
        auto& ask = static_cast<TConfirmPropertyChangedDLG&>(dialog);
        EXPECT_EQ(ask.windowTitle(), "Property Changed");
        // simplified() turns line breaks and runs of blanks into single blanks, so the way the
        // question is wrapped does not matter.
        EXPECT_EQ(ask.GetQuestion().simplified(), GetLanguageString(2178));
        QTest::mouseClick(yes ? ask.ButtonYes : ask.ButtonNo, Qt::LeftButton);
    });
}

using managertest::SetCurrentCell;
using managertest::TypeInCell;

// The tests share one course: put rows in by SQL, open the window, select a node, take a dump,
// edit through mouse and keys, save, and compare the tables with the dump. The repository,
// sequence and window they share come from the base class.
class PropertiesOnRepository : public managertest::OnDemoConfiguration<TConfigMainFRM> {
protected:

    // The window reads the repository as it stands, so tests that need rows of their own insert
    // them before this call.
    TConfigMainFRM& Open() {
        window = std::make_unique<TConfigMainFRM>(repository->Connection(), repository->Provider(),
                                                  QStringLiteral("Local"), *sequence, 1);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    void Select(const QString& path) { SelectNode(*window, path); }

    // Gives null, with a failure noted, when another kind of frame is docked; callers assert on it
    // before use. The tests fetch the frame again after they select another node.
    template <class Frame>
    Frame* Docked() {
        auto* frame = qobject_cast<Frame*>(window->DockedFrame());
        EXPECT_NE(frame, nullptr);
        return frame;
    }

    void Save() { SaveWithCtrlS(*window); }

    // Take the first dump after the window is open and the node selected, so that the comparison
    // covers the edit and the save alone.
    Dump Tables() { return managertest::DumpTables(repository->Connection(), repository->Provider()); }

    static std::map<std::string, std::vector<std::string>> Differences(const Dump& before, const Dump& after) {
        return managertest::Differences(before, after);
    }

    // Drops the rows and keeps the table names, so a test can name the exact set of tables a save
    // may touch.
    static std::set<std::string> TablesOf(const std::map<std::string, std::vector<std::string>>& changes) {
        std::set<std::string> tables;
        for (const auto& [table, rows] : changes) {
            tables.insert(table);
        }
        return tables;
    }


    Value Scalar(const std::u16string& sql, const std::vector<Value>& values = {}) {
        return repository->Scalar(sql, values);
    }
    std::string Text(const std::u16string& sql, const std::vector<Value>& values = {}) {
        return adotest::Text(Scalar(sql, values));
    }

    // A key pair of the test's own, its public key the repository's.
    orvsecret::SecretKey UseKey() {
        orvsecret::SecretKey key = orvsecret::SecretKey::Make();
        // Parameter 14 holds the public key that secrets are sealed with. The private half is not
        // written to the repository; the test needs the returned key to open what was sealed.
        repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = ? WHERE PARAMNUMBER = 14",
                        {Value(orvado::FromUtf8(key.PublicKey()))});
        return key;
    }

};

// Parameter 11 is the one edited and parameter 5 the schema version, which each save here raises
// by one.
TEST_P(PropertiesOnRepository, ASystemParameterSavesItsValueAndTheSchemaVersionOnly) {
    Open();
    Select(QStringLiteral("Parameters:System Parameters:ENABLE_NETCHANGE_CRC"));
    auto* frame = Docked<TSysParamFRM>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->DBEditTypeName->text(), "ENABLE_NETCHANGE_CRC");
    EXPECT_TRUE(frame->DBEditTypeName->isReadOnly());
    EXPECT_TRUE(frame->DBMemoDescription->isReadOnly());
    EXPECT_FALSE(frame->DBEditValue->isReadOnly());
    const std::string before = Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 11");
    const int64_t version = std::stoll(Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"));
    const Dump old = Tables();

    frame->DBEditValue->setFocus();
    frame->DBEditValue->selectAll();
    // Types the opposite of what is stored, so there is something to save whatever the repository
    // starts with: "0" becomes "1", anything else becomes "0".
    QTest::keyClicks(frame->DBEditValue, before == "0" ? "1" : "0");
    Save();
    const auto changes = Differences(old, Tables());
    EXPECT_EQ(TablesOf(changes), std::set<std::string>({"ORV_SYSPARAM"}));
    EXPECT_EQ(changes.at("ORV_SYSPARAM").size(), 4U);  // two rows, each before and after
    EXPECT_EQ(Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 11"), before == "0" ? "1" : "0");
    EXPECT_EQ(std::stoll(Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5")), version + 1);
}

// Ctrl+N on the group's node makes the parameter, the frame fills it in, and the save gives it its
// id. The second round repeats this with a name already taken.
TEST_P(PropertiesOnRepository, ANewUserParameterIsOneRowWithoutOwnerAndItsNameIsUnique) {
    Open();
    Select(QStringLiteral("Parameters:User Parameters"));
    // CURVAL is the last id given out, so the new row has to get this number plus one.
    const int64_t counter = Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_PROPERTIES'").AsInt();
    const Dump old = Tables();
    QTest::keyClick(window->TreeViewMain, Qt::Key_N, Qt::ControlModifier);
    auto* frame = Docked<TUserParamFRM>();
    ASSERT_NE(frame, nullptr);
    frame->DBEdit1->setFocus();
    frame->DBEdit1->selectAll();
    QTest::keyClicks(frame->DBEdit1, "ShopRegion");
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->text(0), "ShopRegion");  // letter by letter
    QTest::keyClicks(frame->DBEdit2, "North");
    Save();
    const auto changes = Differences(old, Tables());
    // The parameter's row, the id counter and the schema version: nothing else may change.
    EXPECT_EQ(TablesOf(changes), std::set<std::string>({"ORV_PROPERTIES", "ORV_SEQUENCE", "ORV_SYSPARAM"}));
    // An inserted row is in the later dump only and counts once; a changed row would count twice,
    // as it was and as it is.
    ASSERT_EQ(changes.at("ORV_PROPERTIES").size(), 1U);
    // One count checks every column together. A parameter without an owner has neither a table
    // name nor a record id, which sets it apart from the properties of types and instances in the
    // same table.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE PROPERTIESID = ? AND NAME = 'ShopRegion' AND "
                     u"VALUE = 'North' AND TABLENAME IS NULL AND RECORDID IS NULL AND PASSWORD = 0 AND "
                     u"MODIFICATIONDATE IS NOT NULL",
                     {Value(counter + 1)})
                  .AsInt(),
              1);
    // The node has to take over the id of its row after the save.
    EXPECT_EQ(window->TreeViewMain->CurrentNode()->Id(), counter + 1);

    // A second one of that name is refused and writes nothing.
    Select(QStringLiteral("Parameters:User Parameters"));
    QTest::keyClick(window->TreeViewMain, Qt::Key_N, Qt::ControlModifier);
    frame = Docked<TUserParamFRM>();
    ASSERT_NE(frame, nullptr);
    frame->DBEdit1->setFocus();
    frame->DBEdit1->selectAll();
    // Differs from the stored ShopRegion in case alone, so the names are compared without regard
    // to it.
    QTest::keyClicks(frame->DBEdit1, "SHOPREGION");
    // Taken after the new node was made and typed into, so the comparison below speaks of the
    // refused save alone.
    const Dump saved = Tables();
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression("used by another object"));
    Save();
    EXPECT_TRUE(Differences(saved, Tables()).empty());
    // What the user typed stays in the frame, still unsaved, and can be corrected.
    EXPECT_TRUE(frame->IsModified());
}

// One secret goes through its whole life here: typed, sealed, left alone by saves that do not
// touch it, replaced by a plain value and sealed again, and at last stored without a key.
TEST_P(PropertiesOnRepository, TypeLevelPropertiesWithASealedSecret) {
    // With its private half in hand, the test can open the stored value and compare it with what
    // was typed.
    const orvsecret::SecretKey key = UseKey();
    Open();
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    auto* frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    EXPECT_EQ(grid->StringGrid->model()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(grid->StringGrid->model()->headerData(1, Qt::Horizontal).toString(), "Value");
    const Dump old = Tables();

    // Typing into the empty line makes a property of it; "Insert Password Property" adds a line.
    TypeInCell(grid->StringGrid, 0, 0, "Region");
    TypeInCell(grid->StringGrid, 0, 1, "EU");
    QTest::mouseClick(grid->AddPswButton, Qt::LeftButton);
    TypeInCell(grid->StringGrid, 1, 0, "ApiKey");
    TypeInCell(grid->StringGrid, 1, 1, "s3cr;et");
    // Masked as soon as it is typed, before anything is saved.
    EXPECT_EQ(grid->CellText(1, 1), "********");
    EXPECT_TRUE(window->ActionSave->isEnabled());
    ExpectPropertyChanged(true);
    Save();
    auto changes = Differences(old, Tables());
    EXPECT_EQ(TablesOf(changes), std::set<std::string>({"ORV_PROPERTIES", "ORV_SEQUENCE", "ORV_SYSPARAM"}));
    // Two inserted rows, Region and ApiKey, each counted once.
    EXPECT_EQ(changes.at("ORV_PROPERTIES").size(), 2U);
    // The owner is the OleDB type, record 1 of ORV_COMPTYPE, and PASSWORD = 1 marks the value as a
    // secret.
    const std::string sealed =
        Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey' AND TABLENAME = 'ORV_COMPTYPE' AND RECORDID = 1 "
             u"AND PASSWORD = 1");
    // Fatal, because a value that is not sealed cannot be opened in the next check.
    ASSERT_TRUE(orvsecret::IsSealed(sealed)) << sealed;
    EXPECT_EQ(orvsecret::Open(sealed, key), "s3cr;et");
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'Region' AND PASSWORD = 0"), "EU");
    EXPECT_EQ(grid->CellText(1, 1), "********");
    EXPECT_FALSE(frame->IsModified());

    // Two saves that change only the description leave the sealed value as it is.
    for (const QString& description : {QStringLiteral("The shop's key"), QStringLiteral("The key")}) {
        // The description button works on the current line, so ApiKey's line is made current
        // first.
        SetCurrentCell(grid->StringGrid, 1, 0);
        orvtest::Prompts().expectText("ApiKey Description", "Description:", description);
        QTest::mouseClick(grid->EditDescButton, Qt::LeftButton);
        EXPECT_TRUE(frame->IsModified());
        EXPECT_TRUE(window->ActionSave->isEnabled());
        ExpectPropertyChanged(true);
        Save();
        // Compares the sealed text itself, not what it opens to: the stored value has to be left
        // alone, not just keep its meaning.
        EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey'"), sealed);
        EXPECT_EQ(Text(u"SELECT DESCRIPTION FROM ORV_PROPERTIES WHERE NAME = 'ApiKey'"), description.toStdString());
    }
    // An untouched secret editor keeps the value.
    TypeInCell(grid->StringGrid, 0, 1, "EU2");
    // Region's new value gives the save something to write, while the secret's editor is merely
    // opened and closed.
    SetCurrentCell(grid->StringGrid, 1, 1);
    QTest::keyClick(grid->StringGrid, Qt::Key_F2);
    // F2 has moved the focus from the grid into the cell's editor; the next lines talk to that
    // editor through the focus.
    ASSERT_NE(QApplication::focusWidget(), grid->StringGrid);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget())->text(), "");  // never the secret
    // Return commits an empty editor. For a secret this must not be taken as clearing the value.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Lets the events queued by closing the editor run before the save.
    QCoreApplication::processEvents();
    ExpectPropertyChanged(true);
    Save();
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey'"), sealed);

    // A value stored plain is offered for sealing when its owner is shown.
    repository->Run(u"UPDATE ORV_PROPERTIES SET VALUE = 'plain;pw' WHERE NAME = 'ApiKey'");
    // Going to the parent node and back makes the frame read the changed row again.
    Select(QStringLiteral("Parameters:All Properties:Component Types"));
    // The question comes up while the node is being selected, so its answer is queued before the
    // click.
    orvtest::Prompts().expect(Kind::Confirm, FormatLanguageString(2250, {"OleDB"}), UserPrompt::Answer::Yes);
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    // Yes alone stores nothing: it leaves the frame modified, and the save below writes the sealed
    // value.
    EXPECT_TRUE(frame->IsModified());
    ExpectPropertyChanged(true);
    Save();
    const std::string resealed = Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey'");
    ASSERT_TRUE(orvsecret::IsSealed(resealed));
    EXPECT_EQ(orvsecret::Open(resealed, key), "plain;pw");

    // Without a key the value is stored as typed, after a warning.
    repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '' WHERE PARAMNUMBER = 14");
    // The key was just removed from the table with the window still open, and the next save
    // already does without it.
    grid = frame->Properties;
    ASSERT_EQ(grid->CellText(0, 0), "ApiKey");  // read again in the order of names
    TypeInCell(grid->StringGrid, 0, 1, "typed");
    orvtest::Prompts().expect(Kind::Warning, GetLanguageString(2251));
    ExpectPropertyChanged(true);
    Save();
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey'"), "typed");
    // Looks through all prompts shown in this test, the question about sealing and the warning
    // included, for either secret.
    for (const orvtest::ShownPrompt& shown : orvtest::Prompts().shown()) {
        EXPECT_FALSE(shown.text.contains("s3cr") || shown.text.contains("plain;pw")) << shown.text.toStdString();
    }
}

// A type's properties give the lines, and an instance may override their values: an override is a
// row of its own, cleared by emptying its cell and deleted along with the type's property.
TEST_P(PropertiesOnRepository, InstanceOverridesAndTheirDeletes) {
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, DESCRIPTION, "
                    u"PASSWORD) VALUES (101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 'Where the shop is', 0), "
                    u"(102, 'ORV_COMPTYPE', 1, 'Mode', 'fast', NULL, 0)");
    // Rows inserted by SQL do not move the counter. Set to 102, it makes 103 the next id, which
    // the check of the first override relies on.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 102 WHERE TABLENAME = 'ORV_PROPERTIES'");
    Open();
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB:ShopTarget"));
    auto* frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    // In child mode the columns are the name, the type's value and the override. The lines belong
    // to the type, so none can be added here.
    EXPECT_TRUE(grid->ChildMode());
    EXPECT_EQ(grid->windowTitle(), "ChildPropertyMasterFRM");
    EXPECT_FALSE(grid->AddButton->isEnabled());
    ASSERT_EQ(grid->LineCount(), 2);
    // Lines are ordered by name: Mode comes before Region although its id is higher.
    EXPECT_EQ(grid->CellText(0, 0), "Mode");
    EXPECT_EQ(grid->CellText(1, 1), "EU");
    // Insert does nothing at instance level.
    grid->StringGrid->setFocus();
    QTest::keyClick(grid->StringGrid, Qt::Key_Insert);
    EXPECT_EQ(grid->LineCount(), 2);

    Dump old = Tables();
    TypeInCell(grid->StringGrid, 1, 2, "US");
    ExpectPropertyChanged(true);
    Save();
    auto changes = Differences(old, Tables());
    // One inserted row and nothing else: the type's own row with EU is untouched, or the count
    // would be higher.
    ASSERT_EQ(changes.at("ORV_PROPERTIES").size(), 1U);
    // ShopTarget is record 2 of ORV_COMPINSTANCE.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = 2 AND "
                     u"NAME = 'Region' AND VALUE = 'US' AND PASSWORD = 0 AND PROPERTIESID = 103")
                  .AsInt(),
              1);

    // Clearing the value deletes the override; No to the question puts back what is stored.
    SetCurrentCell(grid->StringGrid, 1, 2);
    QTest::keyClick(grid->StringGrid, Qt::Key_Delete);
    // With No the save is given up and the grid shows the stored US again, so the cleared cell is
    // not kept as a pending edit.
    ExpectPropertyChanged(false);
    Save();
    EXPECT_EQ(grid->CellText(1, 2), "US");
    SetCurrentCell(grid->StringGrid, 1, 2);
    QTest::keyClick(grid->StringGrid, Qt::Key_Delete);
    ExpectPropertyChanged(true);
    Save();
    // An emptied override is removed as a row, not stored as an empty value; the type's value then
    // has no override.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE'").AsInt(), 0);

    // Deleting the type's property deletes its overrides in the same save.
    TypeInCell(grid->StringGrid, 1, 2, "US");
    // Makes the override once more, so that deleting the type's property has one to take along.
    ExpectPropertyChanged(true);
    Save();
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    grid = frame->Properties;
    ASSERT_EQ(grid->CellText(1, 0), "Region");
    SetCurrentCell(grid->StringGrid, 1, 0);
    QTest::mouseClick(grid->DeleteButton, Qt::LeftButton);
    // The line leaves the grid at once; its rows are deleted by the save.
    EXPECT_EQ(grid->LineCount(), 1);
    ExpectPropertyChanged(true);
    Save();
    // Counts the type's row and the override alike, whatever the case of their names. Mode is then
    // the one row left in the table.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE upper(NAME) = 'REGION'").AsInt(), 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES").AsInt(), 1);

    // Two lines of one name, whatever the case, are refused and nothing is written, a delete included.
    QTest::mouseClick(grid->AddButton, Qt::LeftButton);
    TypeInCell(grid->StringGrid, 1, 0, "Region");
    QTest::mouseClick(grid->AddButton, Qt::LeftButton);
    TypeInCell(grid->StringGrid, 2, 0, "REGION");
    SetCurrentCell(grid->StringGrid, 0, 0);
    QTest::mouseClick(grid->DeleteButton, Qt::LeftButton);  // Mode
    old = Tables();
    orvtest::Prompts().expect(Kind::Information, GetLanguageString(2118));
    Save();
    EXPECT_TRUE(Differences(old, Tables()).empty());
    EXPECT_TRUE(frame->IsModified());
    // The refused save leaves the cursor on the second of the two equal names, where the user can
    // correct it.
    EXPECT_EQ(grid->StringGrid->currentIndex().row(), 1);
    // The delete of Mode is still pending and waits for a save that goes through.
    EXPECT_EQ(grid->DeletedProperties.size(), 1U);
    // An empty name is refused the same way.
    TypeInCell(grid->StringGrid, 1, 0, "Area");
    SetCurrentCell(grid->StringGrid, 0, 0);
    QTest::keyClick(grid->StringGrid, Qt::Key_Delete);
    orvtest::Prompts().expect(Kind::Information, FormatLanguageString(2030, {"Name"}));
    Save();
    // Still compared with the dump taken before the first refusal, so it covers both.
    EXPECT_TRUE(Differences(old, Tables()).empty());
}

// An override row finds its line however the case of its name differs (ASCII, other letters and
// letters outside the first plane alike), and a save rewrites that row.
TEST_P(PropertiesOnRepository, OverridesFindTheirLinesWithoutRegardToCase) {
    // Rows 101 to 104 are the type's properties and 105 to 108 the instance's. Three overrides
    // differ from their property in case alone; Moder begins like Mode but is another name and
    // must find no line.
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                    u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 0), (102, 'ORV_COMPTYPE', 1, '\u00C4rger', 'a', 0), "
                    u"(103, 'ORV_COMPTYPE', 1, '\U00010400rt', 'b', 0), (104, 'ORV_COMPTYPE', 1, 'Mode', 'fast', 0), "
                    u"(105, 'ORV_COMPINSTANCE', 2, 'REGION', 'US', 0), (106, 'ORV_COMPINSTANCE', 2, '\u00E4RGER', 'A', 0), "
                    u"(107, 'ORV_COMPINSTANCE', 2, '\U00010428RT', 'B', 0), (108, 'ORV_COMPINSTANCE', 2, 'Moder', 'x', 0)");
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 108 WHERE TABLENAME = 'ORV_PROPERTIES'");
    Open();
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB:ShopTarget"));
    auto* frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    // Lines are looked up by name, so the test does not rest on how these letters sort.
    std::map<QString, int> rowOf;
    for (int row = 0; row < grid->LineCount(); ++row) {
        rowOf[grid->CellText(row, 0)] = row;
    }
    // Four lines for the type's four properties: the override without a match adds none.
    ASSERT_EQ(rowOf.size(), 4U);
    // One character outside the first plane takes two UTF-16 units in a QString, so folding case
    // unit by unit would miss this pair.
    const QString astral = QString::fromUcs4(U"\U00010400rt");
    // The names are in the type's spelling, not the override's. Mode shows an empty override,
    // since Moder is not its own.
    const std::pair<QString, QString> shown[] = {{QStringLiteral("Region"), QStringLiteral("US")},
                                                 {QStringLiteral("\u00C4rger"), QStringLiteral("A")},
                                                 {astral, QStringLiteral("B")},
                                                 {QStringLiteral("Mode"), QString()}};
    for (const auto& [name, value] : shown) {
        ASSERT_EQ(rowOf.count(name), 1U) << name.toStdString();
        EXPECT_EQ(grid->CellText(rowOf.at(name), 2), value) << name.toStdString();
    }
    const Dump old = Tables();
    TypeInCell(grid->StringGrid, rowOf.at(astral), 2, "C");
    ExpectPropertyChanged(true);
    Save();
    const auto changes = Differences(old, Tables());
    ASSERT_EQ(changes.count("ORV_PROPERTIES"), 1U);
    EXPECT_EQ(changes.at("ORV_PROPERTIES").size(), 2U);  // one row, as it was and as it is
    // Looked up by its id: the row that was there has the new value, and no second one was written
    // beside it.
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE PROPERTIESID = 107"), "C");
}

// The same property name stands at a type and at a couple of types. The first half edits the
// couple's override in the main window, the second sees all owners together in the overview.
TEST_P(PropertiesOnRepository, OverridesOfACoupleBelongToTheirOwnersLines) {
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                    u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 0), (102, 'ORV_COMPTYPECOUPLE', 1, 'Region', 'ALL', 0), "
                    u"(103, 'ORV_COMPTYPECOUPLE', 1, 'Token', 'x', 1)");
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 103 WHERE TABLENAME = 'ORV_PROPERTIES'");
    Open();
    // The instance couple's node: the type couple's properties, the couple's overrides.
    Select(QStringLiteral("Parameters:All Properties:Component Type Couples:OleDB - OleDB:ShopSource - ShopTarget"));
    auto* frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    // Only the couple's own Region and Token are listed; Region of the OleDB type is not a line of
    // this node.
    ASSERT_EQ(grid->LineCount(), 2);
    EXPECT_EQ(grid->CellText(1, 1), "********");
    TypeInCell(grid->StringGrid, 0, 2, "NORTH");
    ExpectPropertyChanged(true);
    Save();
    // The override goes to the instance couple, not to either of its two instances.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE' AND RECORDID = 1 AND "
                     u"NAME = 'Region' AND VALUE = 'NORTH'")
                  .AsInt(),
              1);

    // The overview, as the type couple editor hosts it: one line per owner, overrides by owner.
    QWidget host;
    host.resize(600, 300);
    // The frame is a child of host but lives on the stack. Declared after host it is destroyed
    // first; the other way round, host would try to delete it.
    TPropertieMasterFRM overview(&host, &host, window->Config());
    overview.SetChildMode(true);
    // Set before loading, as it says which instance couple the overview is for. The properties are
    // loaded before the overrides, which are placed on their lines.
    overview.CoupleId = 1;
    overview.LoadProperties(u"ORV_COMPTYPECOUPLE", TPropertieMasterFRM::kOverview);
    overview.LoadOverrides(u"ORV_COMPINSTCOUPLE", TPropertieMasterFRM::kOverview);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(overview.StringGrid->model()->headerData(0, Qt::Horizontal).toString(), "Source");
    std::map<std::string, int> rowOf;
    for (int row = 0; row < overview.LineCount(); ++row) {
        // The name alone is not unique here, so owner and name together find a line. In the
        // overview the columns are owner, name, value and override.
        rowOf[(overview.CellText(row, 0) + "/" + overview.CellText(row, 1)).toStdString()] = row;
    }
    // Both instances are of type OleDB, so its Region is there once for each; the couple's Region
    // and Token make four.
    ASSERT_EQ(rowOf.size(), 4U);
    const int first = rowOf.at("ShopSource/Region");
    const int second = rowOf.at("ShopTarget/Region");
    const int couple = rowOf.at("ShopSource - ShopTarget/Region");
    // NORTH was saved for the couple, and shows on the couple's line and not on the instances'
    // lines of the same name.
    EXPECT_EQ(overview.CellText(couple, 3), "NORTH");
    EXPECT_EQ(overview.CellText(first, 3), "");
    TypeInCell(overview.StringGrid, first, 3, "one");
    TypeInCell(overview.StringGrid, second, 3, "two");
    TypeInCell(overview.StringGrid, couple, 3, "both");
    // The frame is used directly, without the main window's question, so the test itself checks
    // first and then saves.
    ASSERT_TRUE(overview.CheckProperties());
    ASSERT_TRUE(overview.SaveProperties());
    // Three lines named Region are saved under three owners: instance 1 is ShopSource, instance 2
    // ShopTarget, and the third value belongs to the couple.
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = 1"), "one");
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = 2"), "two");
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE' AND NAME = 'Region'"),
              "both");
    // Reading again shows that the values come back to the lines they were typed on, not just that
    // they were stored.
    overview.LoadProperties(u"ORV_COMPTYPECOUPLE", TPropertieMasterFRM::kOverview);
    overview.LoadOverrides(u"ORV_COMPINSTCOUPLE", TPropertieMasterFRM::kOverview);
    EXPECT_EQ(overview.CellText(first, 3), "one");
    EXPECT_EQ(overview.CellText(second, 3), "two");
    EXPECT_EQ(overview.CellText(couple, 3), "both");
    overview.close();
}

// The overview of a couple of two different types, on the frame alone.
TEST_P(PropertiesOnRepository, TheOverviewOfTwoTypesKeepsEachOwnersOverrides) {
    // Builds a couple of unlike types: type 2 with instance 3, Archive, then type couple 2 from
    // type 1 to type 2, and instance couple 2 from ShopSource to Archive. Every id differs from
    // the demo's first couple, so a mix-up of ids would show.
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'Files', 'FILES')");
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (3, 2, 'Archive')");
    repository->Run(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (2, 1, 2)");
    repository->Run(u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
                    u"COMPTYPECOUPLEID) VALUES (2, 1, 3, 2)");
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                    u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 0), (102, 'ORV_COMPTYPE', 2, 'Region', 'ANY', 0), "
                    u"(103, 'ORV_COMPTYPECOUPLE', 2, 'Mode', 'copy', 0), "
                    u"(104, 'ORV_COMPINSTANCE', 2, 'Region', 'other instance', 0)");
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 104 WHERE TABLENAME = 'ORV_PROPERTIES'");
    // Stands in for the main window's configuration module. Declared before the frame that uses
    // it, so it is destroyed after it.
    TConfigDM config(repository->Connection(), repository->Provider(), *sequence, 1);
    config.Open();
    QWidget host;
    host.resize(600, 300);
    TPropertieMasterFRM overview(&host, &host, config);
    overview.SetChildMode(true);
    overview.CoupleId = 2;
    const auto load = [&overview] {
        overview.LoadProperties(u"ORV_COMPTYPECOUPLE", TPropertieMasterFRM::kOverview);
        overview.LoadOverrides(u"ORV_COMPINSTCOUPLE", TPropertieMasterFRM::kOverview);
    };
    load();
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    std::map<std::string, int> rowOf;
    for (int row = 0; row < overview.LineCount(); ++row) {
        rowOf[(overview.CellText(row, 0) + "/" + overview.CellText(row, 1)).toStdString()] = row;
    }
    // Region of OleDB for ShopSource, Region of Files for Archive, and the couple's own Mode.
    ASSERT_EQ(rowOf.size(), 3U);
    const int first = rowOf.at("ShopSource/Region");
    const int second = rowOf.at("Archive/Region");
    const int couple = rowOf.at("ShopSource - Archive/Mode");
    // The value comes from Archive's own type, ANY and not OleDB's EU.
    EXPECT_EQ(overview.CellText(second, 2), "ANY");
    EXPECT_EQ(overview.CellText(first, 3), "");  // ShopTarget's override is not this couple's
    TypeInCell(overview.StringGrid, first, 3, "north");
    TypeInCell(overview.StringGrid, second, 3, "south");
    TypeInCell(overview.StringGrid, couple, 3, "move");
    ASSERT_TRUE(overview.CheckProperties());
    ASSERT_TRUE(overview.SaveProperties());
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = 1"), "north");
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND RECORDID = 3"), "south");
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTCOUPLE' AND RECORDID = 2"), "move");
    // ShopTarget has the same type and property name as ShopSource but is not in this couple, so
    // its override has to survive the save.
    EXPECT_EQ(Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE PROPERTIESID = 104"), "other instance");
    load();
    EXPECT_EQ(overview.CellText(first, 3), "north");
    EXPECT_EQ(overview.CellText(second, 3), "south");
    EXPECT_EQ(overview.CellText(couple, 3), "move");
    overview.close();
}

TEST_P(PropertiesOnRepository, ADescriptionRestsAsAHintAfterHalfASecond) {
    repository->Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, DESCRIPTION, "
                    u"PASSWORD) VALUES (101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 'Where the shop is', 0), "
                    u"(102, 'ORV_COMPTYPE', 1, 'Mode', 'fast', NULL, 0)");
    Open();
    Select(QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    auto* frame = Docked<TAllPropertiesFRM>();
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    QWidget* viewport = grid->StringGrid->viewport();
    const QPoint region = grid->StringGrid->visualRect(grid->StringGrid->model()->index(1, 0)).center();
    QTest::mouseMove(viewport, region);
    // The mouse move just starts the timer; the hint must not be there yet.
    EXPECT_TRUE(grid->HintTimer.isActive());
    EXPECT_EQ(grid->HintTimer.interval(), 500);
    EXPECT_FALSE(QToolTip::isVisible());
    // Waits far longer than the half second, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 3000);
    EXPECT_EQ(QToolTip::text(), "Where the shop is");
    // A line without description shows none.
    QTest::mouseMove(viewport, grid->StringGrid->visualRect(grid->StringGrid->model()->index(0, 0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 3000);
    // 700 ms is more than the timer's 500, so a hint that was on its way would have come up by
    // now.
    QTest::qWait(700);
    EXPECT_FALSE(QToolTip::isVisible());
}

MANAGER_ON_REPOSITORIES(PropertiesOnRepository);

// The demo made as a user makes it, the configurator on its repository, and the server's runs of
// DemoShop after each save.
class PropertiesOnTheDemo : public ::testing::TestWithParam<managertest::Db> {
protected:
    static constexpr int kOrders = 200;
    // Two of these hundred customers are without an address, enough for the run to end with
    // warnings.
    static constexpr int kCustomers = 100;

    // Each object is built on the ones before it: the demo gives the connection, the dialect and
    // sequence work on that, and the window takes them all.
    void SetUp() override {
        managertest::ClearStores();
        // Every 50th customer has no e-mail address: the run ends with the demo's warnings.
        demo = std::make_unique<managertest::DemoRepository>(GetParam(), kOrders, kCustomers);
        connection = demo->Connect();
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
        window = std::make_unique<TConfigMainFRM>(connection, demo->Provider(), QStringLiteral("Demo"), *sequence, 1);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The reverse of SetUp: the window goes before the sequence and connection it works with, and
    // the connection is let go before the demo is taken down.
    void TearDown() override {
        window.reset();
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        managertest::ClearStores();
    }

    // The first column of the first row, or an empty string when there is no row, so a missing row
    // fails the caller's comparison.
    std::string Text(const std::u16string& sql) {
        orvado::Recordset rows = connection.Execute(sql);
        return rows.Eof() ? std::string() : adotest::Text(rows[size_t{0}].GetValue());
    }
    // Opens a connection of its own to the target for each count. The table name is joined into
    // the statement as it is; the tests pass fixed names.
    int64_t TargetRows(const std::u16string& table) {
        orvado::Connection target = demo->ConnectTarget();
        return target.Execute(u"SELECT COUNT(*) FROM " + table)[size_t{0}].GetValue().AsInt();
    }
    orvtest::ChildResult RunDemoShop() { return demo->RunServer({"/PROFILE:DemoShop", "/VERBOSE:0"}); }

    std::unique_ptr<managertest::DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TConfigMainFRM> window;
};

// Without ENABLE_NETCHANGE_CRC the customers' transfer (type 3) cannot run and the run fails; with
// it again the run ends with the demo's warnings and moves every row.
TEST_P(PropertiesOnTheDemo, TheNetChangeParameterSavedDecidesTheNextRun) {
    // The refused run comes first, while the target is still empty. After the good run its rows
    // could still be there, and the zero counts would say nothing.
    const struct {
        const char* value;
        int exitCode;
        int64_t customers, orders;
    } runs[] = {{"0", 3, 0, 0}, {"1", 1, kCustomers, kOrders}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.value);
        SelectNode(*window, QStringLiteral("Parameters:System Parameters:ENABLE_NETCHANGE_CRC"));
        auto* frame = qobject_cast<TSysParamFRM*>(window->DockedFrame());
        ASSERT_NE(frame, nullptr);
        frame->DBEditValue->setFocus();
        frame->DBEditValue->selectAll();
        QTest::keyClicks(frame->DBEditValue, QString::fromLatin1(run.value));
        SaveWithCtrlS(*window);
        // Fatal, since a run on an unsaved parameter would test nothing.
        ASSERT_EQ(Text(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 11"), run.value);

        const orvtest::ChildResult ran = RunDemoShop();
        EXPECT_EQ(ran.exitCode, run.exitCode) << ran.out << ran.err;
        // The second pass also finds the first one's note in the view; the descending order puts
        // the latest run on top, and Text reads the first row.
        const std::string note = Text(u"SELECT NOTE FROM ORV_JOBACTION_VIEW WHERE NAME = 'Customers' ORDER BY JOBACTIONID DESC");
        const std::string refused = "The transfer type 3 cannot run here";
        // Holds both ways: the refusal must be in the note of the failed run and absent from the
        // other.
        EXPECT_EQ(note.find(refused) != std::string::npos, run.exitCode == 3) << note;
        EXPECT_EQ(TargetRows(u"CUSTOMERS"), run.customers);
        EXPECT_EQ(TargetRows(u"ORDERS"), run.orders);
    }
}

// Every text the window puts on the screen or in a hint: labels, buttons, fields not masked, the
// cells of every list, tree and grid, titles and tool tips. A screenshot shows no more than these.
QStringList ShownTexts(const QWidget& window) {
    // findChildren below leaves out the window itself, so its title is taken here.
    QStringList texts{window.windowTitle()};
    // A lambda cannot call itself by name, so it is handed to itself as `self`. The return type is
    // written out because the call inside needs it before the body is complete.
    const auto cellTexts = [&texts](const QAbstractItemModel& model, auto& self, const QModelIndex& parent) -> void {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            for (int column = 0; column < model.columnCount(parent); ++column) {
                const QModelIndex cell = model.index(row, column, parent);
                texts << model.data(cell, Qt::DisplayRole).toString() << model.data(cell, Qt::ToolTipRole).toString();
                // By Qt's convention the children of a row hang on its first column; descending
                // from every column could list them several times.
                if (column == 0)
                    self(model, self, cell);
            }
        }
    };
    // Takes in hidden widgets at any depth as well, so the list holds at least what is on the
    // screen. Masked fields are left out, because their text is the secret itself while the screen
    // shows dots.
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->windowTitle();
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        else if (const auto* field = qobject_cast<const QLineEdit*>(widget); field && field->echoMode() == QLineEdit::Normal)
            texts << field->text();
        else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
            texts << edit->toPlainText();
        else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model()) {
            const QAbstractItemModel& model = *view->model();
            for (int column = 0; column < model.columnCount(); ++column)
                texts << model.headerData(column, Qt::Horizontal).toString();
            cellTexts(model, cellTexts, QModelIndex());
        }
    }
    return texts;
}

// A password property typed in the configurator is stored sealed with the demo's own key, which the
// server's run opens; the secret is on no screen (typed, saved or shown again), in no box and not in
// the manager's log.
TEST_P(PropertiesOnTheDemo, ASealedSecretOpensWithTheDemosKeyAndStaysOutOfTheLog) {
    const std::string secret = "s3cr;et";
    SelectNode(*window, QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    auto* frame = qobject_cast<TAllPropertiesFRM*>(window->DockedFrame());
    ASSERT_NE(frame, nullptr);
    TPropertieMasterFRM* grid = frame->Properties;
    QTest::mouseClick(grid->AddPswButton, Qt::LeftButton);
    // The button adds its line at the end, so the last row is the new one.
    const int line = grid->StringGrid->model()->rowCount() - 1;
    TypeInCell(grid->StringGrid, line, 0, QStringLiteral("ApiKey"));
    TypeInCell(grid->StringGrid, line, 1, QString::fromStdString(secret));
    // The first check keeps the second from passing on nothing: a grid missing from the list would
    // hold no secret either. The list is asked for whole entries, while each text is searched for
    // the secret as a part of it.
    const auto expectNotShown = [&](const char* when) {
        const QStringList shown = ShownTexts(*window);
        EXPECT_TRUE(shown.contains(QStringLiteral("ApiKey")) && shown.contains(QStringLiteral("********"))) << when;  // the grid is seen
        for (const QString& text : shown)
            EXPECT_FALSE(text.contains(QString::fromStdString(secret))) << when << ": " << text.toStdString();
    };
    expectNotShown("typed");
    ExpectPropertyChanged(true);
    SaveWithCtrlS(*window);
    expectNotShown("saved");
    // Leaving the node and coming back makes the frame load the stored, sealed value, a third way
    // for it to reach the screen.
    SelectNode(*window, QStringLiteral("Parameters:All Properties:Component Types"));
    SelectNode(*window, QStringLiteral("Parameters:All Properties:Component Types:OleDB"));
    expectNotShown("shown again");
    const std::string sealed = Text(u"SELECT VALUE FROM ORV_PROPERTIES WHERE NAME = 'ApiKey' AND PASSWORD = 1");
    ASSERT_TRUE(orvsecret::IsSealed(sealed)) << sealed;
    // Opened with the demo's key file, not with a key the test made.
    EXPECT_EQ(orvsecret::Open(sealed, orvsecret::ReadKeyFile(demo->KeyFile())), secret);

    const orvtest::ChildResult ran = RunDemoShop();
    // The same exit code as the good run with the demo's warnings: the sealed property does not
    // stop the server.
    EXPECT_EQ(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_EQ((ran.out + ran.err).find(secret), std::string::npos);
    for (const orvtest::ShownPrompt& shown : orvtest::Prompts().shown()) {
        EXPECT_FALSE(shown.text.contains(QString::fromStdString(secret))) << shown.text.toStdString();
    }
    // Without a log file there is nothing the secret could have been written to, so a failed open
    // is no failure here.
    QFile log(ManagerLogPath());
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(log.readAll().contains(QByteArray::fromStdString(secret)));
    }
}

// Runs each test of this suite once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Manager, PropertiesOnTheDemo,
                         ::testing::Values(managertest::Db::SQLite, managertest::Db::Postgres), managertest::ParamName);

}  // namespace
