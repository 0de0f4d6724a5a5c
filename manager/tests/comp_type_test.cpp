// The component type editor in the configurator on the demo's repository with the manager's own
// server: the classes and services of the type's model instance, their scripts and the connection
// script, each checked by the server before it is written, and every table compared around a save.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include <memory>

#include "CellTyping.h"
#include "ChildProcess.h"
#include "ConfigTree.h"
#include "DLGConfirmPropertyChanged.h"
#include "DLGScriptError.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "DemoMainWindowFixture.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMAdapterList.h"
#include "FRMCompType.h"
#include "FRMCompTypeInst.h"
#include "FRMConfigMain.h"
#include "FRMMain.h"
#include "FRMPropertieMaster.h"
#include "FRMScriptFlat.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "ServerChildren.h"
#include "TableDump.h"
#include "UNTLoginValues.h"
#include "UNTServerLib.h"

namespace {

using namespace Qt::StringLiterals;
using managertest::Db;
using Kind = UserPrompt::Kind;

constexpr int kTypeNode = 1;

// The configurator of a main window started on the demo's repository as after the login of
// "administrator", with its server.
class CompTypeOnDemo : public managertest::OnDemoMainWindow {
protected:
    void SetUp() override {
        OnDemoMainWindow::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        main->ShowConfigurator();
        configurator = main->Configurator();
        ASSERT_NE(configurator, nullptr);
        configurator->resize(1000, 700);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(configurator));
    }

    QString Text(const std::u16string& sql) {
        orvado::Command command(connection, sql);
        orvado::Recordset rows = command.Execute();
        return rows.Eof() || rows[0].GetValue().IsNull() ? QString() : QString::fromStdU16String(rows[0].GetValue().ToText());
    }
    managertest::TableDump Dump() { return managertest::DumpTables(connection, demo->Provider()); }

    // The user goes back to the configurator (from a "Script Error" window, say) and presses a key
    // where the focus is.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        configurator->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(configurator));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : configurator, key, modifiers);
    }
    template <class Frame>
    Frame* Show(int kind, int64_t id) {
        configurator->SelectNode(kind, id);
        return qobject_cast<Frame*>(configurator->DockedFrame());
    }
    // The user makes ShopSource the type's model with its box.
    void MakeShopSourceTheModel() {
        auto* instance = Show<TCompTypeInstFRM>(TConfigDM::kCompInstance, 1);
        ASSERT_NE(instance, nullptr);
        // On the box itself, at the left of its row.
        QTest::mouseClick(instance->CheckModel, Qt::LeftButton, {}, QPoint(8, instance->CheckModel->height() / 2));
        Key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_EQ(Text(u"SELECT MODEL FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = 1"), u"1"_s);
    }
    static QStringList Lines(const TAdapterListFRM& list) {
        QStringList lines;
        for (int line = 0; line < list.LineCount(); ++line) {
            lines << list.LineText(line).toUpper() + (list.LineBold(line) ? u" (bold)"_s : QString());
        }
        return lines;
    }
    static void ClickLine(TAdapterListFRM& list, const QString& upperName) {
        for (int line = 0; line < list.LineCount(); ++line) {
            if (list.LineText(line).toUpper() == upperName) {
                QTest::mouseClick(list.StringGrid->viewport(), Qt::LeftButton, {},
                                  list.StringGrid->visualRect(list.StringGrid->model()->index(line, 0)).center());
                return;
            }
        }
        ADD_FAILURE() << "no line " << upperName.toStdString();
    }
    // The user replaces the editor's whole text by typing `lines`, each ended by Return.
    static void TypeScript(TScriptFlatFRM& editor, const QStringList& lines) {
        editor.MemoScript->setFocus();
        editor.MemoScript->selectAll();
        QTest::keyClick(editor.MemoScript, Qt::Key_Delete);
        for (const QString& line : lines) {
            QTest::keyClicks(editor.MemoScript, line);
            QTest::keyClick(editor.MemoScript, Qt::Key_Return);
        }
    }
    std::vector<TScriptErrorDLG*> ErrorWindows() const {
        std::vector<TScriptErrorDLG*> open;
        for (TScriptErrorDLG* dialog : configurator->findChildren<TScriptErrorDLG*>()) {
            if (dialog->isVisible()) {
                open.push_back(dialog);
            }
        }
        return open;
    }

    TConfigMainFRM* configurator = nullptr;
};

const QStringList kUpperCaseCities = {u"Function OnBeforeInsert(obj)"_s, u"obj.CITY = UCase(obj.CITY)"_s,
                                      u"End Function"_s};

}  // namespace

TEST_P(CompTypeOnDemo, ClassesComeWithTheModelAndAScriptSavedWritesExactlyItsRowsUnlessTheServerRejectsIt) {
    auto* frame = Show<TCompTypeFRM>(TConfigDM::kCompType, kTypeNode);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->PageControl->currentIndex(), 0);
    QStringList tabs;
    for (int tab = 0; tab < frame->PageControl->count(); ++tab) {
        tabs << frame->PageControl->tabText(tab);
    }
    EXPECT_EQ(tabs, (QStringList{u"Class Scripts"_s, u"Service Scripts"_s, u"Connection Scripts"_s, u"Properties"_s}));
    EXPECT_EQ(frame->ComboAdapter->currentText(), u"OLEDB"_s);
    EXPECT_FALSE(frame->ComboAdapter->isEditable());
    // No model yet: no classes, their editor disabled; the services of the first instance.
    EXPECT_EQ(frame->ClassList->LineCount(), 0);
    EXPECT_FALSE(frame->ClassScript->MemoScript->isEnabled());
    EXPECT_EQ(frame->ServiceScript->MemoScript->isEnabled(), frame->ServiceList->LineCount() > 0);
    EXPECT_FALSE(frame->IsModified());

    MakeShopSourceTheModel();
    frame = Show<TCompTypeFRM>(TConfigDM::kCompType, kTypeNode);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Lines(*frame->ClassList), (QStringList{u"CUSTOMERS"_s, u"ORDERS"_s}));
    EXPECT_TRUE(frame->ClassScript->MemoScript->isEnabled());
    const managertest::TableDump before = Dump();

    // Typing turns the line bold at once; the save writes the script, its link and the connection
    // script every saved type has.
    ClickLine(*frame->ClassList, u"CUSTOMERS"_s);
    TypeScript(*frame->ClassScript, kUpperCaseCities);
    EXPECT_EQ(Lines(*frame->ClassList), (QStringList{u"CUSTOMERS (bold)"_s, u"ORDERS"_s}));
    EXPECT_TRUE(configurator->ActionSave->isEnabled());
    const QString typed = frame->ClassScript->Text();
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(ErrorWindows().empty());
    EXPECT_FALSE(configurator->ActionSave->isEnabled());
    const auto changes = managertest::Differences(before, Dump());
    QStringList changed;
    for (const auto& [table, rows] : changes) {
        changed << QString::fromStdString(table);
    }
    EXPECT_EQ(changed, (QStringList{u"ORV_COMPTYPE"_s, u"ORV_SCRIPT"_s, u"ORV_SCRIPTCOMPTYPE"_s, u"ORV_SEQUENCE"_s,
                                    u"ORV_SYSPARAM"_s}));
    EXPECT_EQ(changes.at("ORV_SCRIPT").size(), 2u);          // two rows added
    EXPECT_EQ(changes.at("ORV_SCRIPTCOMPTYPE").size(), 2u);  // their links
    EXPECT_EQ(Text(u"SELECT S.TEXT FROM ORV_SCRIPT S JOIN ORV_SCRIPTCOMPTYPE L ON L.SCRIPTID = S.SCRIPTID WHERE "
                   u"L.COMPTYPEID = 1 AND L.NAME = 'CUSTOMERS' AND S.NAME = 'CUSTOMERS' AND S.SCRIPTTYPE = 1"),
              typed);
    EXPECT_EQ(Text(u"SELECT COUNT(*) FROM ORV_SCRIPT S JOIN ORV_SCRIPTCOMPTYPE L ON L.SCRIPTID = S.SCRIPTID WHERE "
                   u"L.COMPTYPEID = 1 AND L.NAME = 'OLEDB.SCRIPT_CONNECT' AND S.NAME = 'OLEDB.SCRIPT_CONNECT' AND "
                   u"S.SCRIPTTYPE = 5"),
              u"1"_s);

    // A hook with a parameter too many: the server's Script Error, nothing written, Save still on.
    const managertest::TableDump saved = Dump();
    frame->ClassScript->MemoScript->setFocus();
    TypeScript(*frame->ClassScript, {u"Function OnBeforeInsert(obj, x)"_s, u"End Function"_s});
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(ErrorWindows().size(), 1u);
    EXPECT_EQ(ErrorWindows().front()->windowTitle(), u"Script Error"_s);
    EXPECT_EQ(Dump(), saved);
    EXPECT_TRUE(configurator->ActionSave->isEnabled());
    EXPECT_TRUE(frame->ClassScript->Text().contains(u"(obj, x)"_s));
    // Cancel (the tool bar's button: the editor keeps Escape) shows the stored script again.
    QTest::mouseClick(configurator->MainToolbar->widgetForAction(configurator->ActionUndo), Qt::LeftButton);
    EXPECT_EQ(frame->ClassScript->Text(), typed);
    EXPECT_FALSE(frame->IsModified());
    EXPECT_EQ(Dump(), saved);
    main.reset();
    EXPECT_TRUE(Within(30, [] { return managertest::ServerChildren().empty(); }));

    // The next run writes every city in capitals (the run on the SQLite demo).
    if (GetParam() != Db::SQLite) {
        return;
    }
    const auto run = orvtest::RunChild(std::string(ORV_TEST_PROGRAMS) + "/orv-server",
                                       {"/Provider:Other", "/ConnectionString:" + demo->ConnectionString().toStdString(),
                                        "/PROFILE:DemoShop", "/VERBOSE:0"},
                                       {}, {}, 120);
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    orvado::Connection target = demo->ConnectTarget();
    const auto count = [&](const std::u16string& sql) {
        orvado::Command command(target, sql);
        return QString::fromStdU16String(command.Execute()[0].GetValue().ToText());
    };
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM CUSTOMERS"), u"40"_s);
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM CUSTOMERS WHERE CITY <> UPPER(CITY)"), u"0"_s);
    EXPECT_NE(count(u"SELECT COUNT(*) FROM CUSTOMERS WHERE CITY <> ''"), u"0"_s);
}

TEST_P(CompTypeOnDemo, ImportedScriptsAreFoundAsTheImportNamedThemAndSavesAddNoSecondOne) {
    // As the server's import leaves them: the connection script under the type's spelling, a class
    // script under the class upper-cased.
    connection.Execute(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, SCRIPTLANGUAGEID, TEXT) "
                       u"VALUES (901, 'OleDB.SCRIPT_CONNECT', 5, 0, 0, '')");
    connection.Execute(u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (1, 901, "
                       u"'OleDB.SCRIPT_CONNECT')");
    connection.Execute(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, SCRIPTLANGUAGEID, TEXT) "
                       u"VALUES (902, 'CUSTOMERS', 1, 0, 0, '''imported')");
    connection.Execute(u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (1, 902, 'CUSTOMERS')");
    MakeShopSourceTheModel();
    auto* frame = Show<TCompTypeFRM>(TConfigDM::kCompType, kTypeNode);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Lines(*frame->ClassList), (QStringList{u"CUSTOMERS (bold)"_s, u"ORDERS"_s}));
    EXPECT_EQ(frame->ClassScript->Text(), u"'imported"_s);

    for (const QString& note : {u"first"_s, u"second"_s}) {
        SCOPED_TRACE(note.toStdString());
        frame->DBMemo1->setFocus();
        QTest::keyClicks(frame->DBMemo1, note);
        frame->PageControl->setCurrentIndex(2);
        TypeScript(*frame->ConnectionScript, {u"' "_s + note});
        ClickLine(*frame->ClassList, u"CUSTOMERS"_s);
        TypeScript(*frame->ClassScript, {u"' "_s + note});
        Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(configurator->ActionSave->isEnabled());
        EXPECT_EQ(Text(u"SELECT COUNT(*) FROM ORV_SCRIPTCOMPTYPE WHERE COMPTYPEID = 1"), u"2"_s);
        EXPECT_EQ(Text(u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTTYPE IN (1, 5)"), u"2"_s);
        EXPECT_TRUE(Text(u"SELECT TEXT FROM ORV_SCRIPT WHERE SCRIPTID = 901").startsWith(u"' "_s + note));
        EXPECT_TRUE(Text(u"SELECT TEXT FROM ORV_SCRIPT WHERE SCRIPTID = 902").startsWith(u"' "_s + note));
        EXPECT_EQ(Text(u"SELECT NAME FROM ORV_SCRIPTCOMPTYPE WHERE SCRIPTID = 901"), u"OleDB.SCRIPT_CONNECT"_s);
    }
}

TEST_P(CompTypeOnDemo, ANewTypeSavedOnceHasItsConnectionScriptAndAnAdapterTheLibraryLacksIsKept) {
    configurator->SelectNode(0, TConfigNode::kListId);
    Key(Qt::Key_N, Qt::ControlModifier);
    auto* frame = qobject_cast<TCompTypeFRM*>(configurator->DockedFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->PageControl->isTabEnabled(3));
    frame->DBEdit1->setFocus();
    frame->DBEdit1->selectAll();
    QTest::keyClicks(frame->DBEdit1, u"Mail"_s);
    frame->ComboAdapter->setFocus();
    ASSERT_GE(frame->ComboAdapter->findText(u"OLEDB"_s), 0);
    for (int item = 0; item < frame->ComboAdapter->count() && frame->ComboAdapter->currentText() != u"OLEDB"_s; ++item) {
        QTest::keyClick(frame->ComboAdapter, Qt::Key_Down);
    }
    ASSERT_EQ(frame->ComboAdapter->currentText(), u"OLEDB"_s);
    Key(Qt::Key_S, Qt::ControlModifier);
    const QString id = Text(u"SELECT COMPTYPEID FROM ORV_COMPTYPE WHERE NAME = 'Mail'");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(Text(u"SELECT ADAPTERNAME FROM ORV_COMPTYPE WHERE NAME = 'Mail'"), u"OLEDB"_s);
    EXPECT_EQ(Text(u"SELECT L.NAME FROM ORV_SCRIPTCOMPTYPE L JOIN ORV_SCRIPT S ON S.SCRIPTID = L.SCRIPTID WHERE "
                   u"S.SCRIPTTYPE = 5 AND S.NAME = 'MAIL.SCRIPT_CONNECT' AND L.COMPTYPEID = " +
                   id.toStdU16String()),
              u"MAIL.SCRIPT_CONNECT"_s);
    EXPECT_TRUE(frame->PageControl->isTabEnabled(3));

    // A stored adapter the library does not have is shown and kept by a save.
    connection.Execute(u"UPDATE ORV_COMPTYPE SET ADAPTERNAME = 'GONE' WHERE NAME = 'Mail'");
    Key(Qt::Key_F5);
    frame = Show<TCompTypeFRM>(TConfigDM::kCompType, id.toLongLong());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->ComboAdapter->currentText(), u"GONE"_s);
    frame->DBMemo1->setFocus();
    QTest::keyClicks(frame->DBMemo1, u"kept"_s);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Text(u"SELECT ADAPTERNAME FROM ORV_COMPTYPE WHERE NAME = 'Mail'"), u"GONE"_s);
    EXPECT_EQ(Text(u"SELECT COUNT(*) FROM ORV_SCRIPT WHERE SCRIPTTYPE = 5 AND NAME = 'MAIL.SCRIPT_CONNECT'"), u"1"_s);
}

// The type's "Properties" tab: a changed value is asked about before the save's transaction; Yes
// writes it with the row, No writes the row alone and shows the stored value again.
TEST_P(CompTypeOnDemo, ChangedPropertiesAreAskedAboutFirstAndWrittenOrShownAgain) {
    connection.Execute(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                       u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 0)");
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = 101 WHERE TABLENAME = 'ORV_PROPERTIES'");
    auto* frame = Show<TCompTypeFRM>(TConfigDM::kCompType, kTypeNode);
    ASSERT_NE(frame, nullptr);
    // A first save gives the type its connection script, so that the cases below write nothing else.
    frame->DBMemo1->setFocus();
    QTest::keyClicks(frame->DBMemo1, u"shop"_s);
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(configurator->ActionSave->isEnabled());
    TPropertieMasterFRM& grid = *frame->PropertyGrid;
    EXPECT_FALSE(grid.ChildMode());
    ASSERT_EQ(grid.LineCount(), 1);
    EXPECT_EQ(grid.CellText(0, 0), u"Region"_s);
    EXPECT_EQ(grid.CellText(0, grid.ValueColumn()), u"EU"_s);
    frame->PageControl->setCurrentIndex(3);
    ASSERT_EQ(frame->PageControl->tabText(3), u"Properties"_s);
    const std::u16string stored =
        u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPTYPE' AND RECORDID = 1 AND NAME = 'Region'";

    struct Case {
        const char* what;
        QString typed;
        bool yes;
        QString stored;
    };
    const Case cases[] = {{"Yes writes the value", u"US"_s, true, u"US"_s},
                          {"No writes the row alone and shows the stored value", u"XX"_s, false, u"US"_s}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const managertest::TableDump before = Dump();
        managertest::TypeInCell(grid.StringGrid, 0, grid.ValueColumn(), test.typed);
        EXPECT_TRUE(frame->IsModified());
        EXPECT_TRUE(configurator->ActionSave->isEnabled());
        // The question comes before anything is written.
        orvtest::Prompts().expectDialog(u"TConfirmPropertyChangedDLG"_s, [&](QDialog& dialog) {
            EXPECT_EQ(Dump(), before);
            auto& ask = static_cast<TConfirmPropertyChangedDLG&>(dialog);
            QTest::mouseClick(test.yes ? ask.ButtonYes : ask.ButtonNo, Qt::LeftButton);
        });
        Key(Qt::Key_S, Qt::ControlModifier);
        orvtest::Prompts().VerifyAllShown();
        EXPECT_FALSE(frame->IsModified());
        EXPECT_FALSE(configurator->ActionSave->isEnabled());
        EXPECT_EQ(Text(stored), test.stored);
        EXPECT_EQ(grid.CellText(0, grid.ValueColumn()), test.stored);
        const auto changes = managertest::Differences(before, Dump());
        EXPECT_EQ(changes.count("ORV_PROPERTIES"), test.yes ? 1u : 0u);
        if (test.yes) {
            // The one row, its value replaced.
            ASSERT_EQ(changes.at("ORV_PROPERTIES").size(), 2u);
            EXPECT_NE(changes.at("ORV_PROPERTIES")[0].find("Region"), std::string::npos);
            EXPECT_NE(changes.at("ORV_PROPERTIES")[1].find("Region"), std::string::npos);
        }
        for (const auto& [table, rows] : changes) {
            // Beside the value only the row's MODIFICATIONDATE (unless within the same second) and the
            // schema version the server reloads by.
            EXPECT_TRUE(table == "ORV_PROPERTIES" || table == "ORV_COMPTYPE" || table == "ORV_SYSPARAM") << table;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Manager, CompTypeOnDemo, ::testing::Values(Db::SQLite, Db::Postgres), managertest::ParamName);

namespace {

using ClassListOnRepository = managertest::OnRepository;

// The lines over the type's script rows as they may stand: two links spelled alike (the older
// script serves), classes that differ only in case (each line shows that script), a class without
// one; the grid draws the lines with scripts in bold and moves with the keys.
TEST_P(ClassListOnRepository, EachLineShowsTheOlderScriptLinkedUnderItsNameInAnyCase) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, SCRIPTLANGUAGEID, TEXT) "
                    u"VALUES (903, 'Customers', 1, 1, 0, 'first'), (904, 'CUSTOMERS', 1, 0, 0, 'second')");
    repository->Run(u"INSERT INTO ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) VALUES (1, 904, 'CUSTOMERS'), "
                    u"(1, 903, 'Customers')");
    TSequenceDM sequence(repository->Connection(), repository->Dialect(), [](int32_t) {});
    TConfigDM config(repository->Connection(), repository->Provider(), sequence, TConfigDM::kFullRights);
    QWidget host;
    TClassListFRM list(&host, &host, config);
    host.resize(300, 200);
    host.show();
    list.TAdapterListFRM::LoadDetail(1);
    list.ShowScripts({u"customers"_s, u"CUSTOMERS"_s, u"ORDERS"_s});

    ASSERT_EQ(list.LineCount(), 3);
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(list.LineInfo(line)->ScriptId, 903);
        EXPECT_EQ(list.LineInfo(line)->Text, u"first"_s);
        EXPECT_TRUE(list.LineInfo(line)->ReadOnly);
        EXPECT_TRUE(list.LineBold(line));
    }
    EXPECT_EQ(list.LineText(2), u"ORDERS"_s);
    EXPECT_EQ(list.LineInfo(2)->ScriptId, 0);
    EXPECT_FALSE(list.LineBold(2));
    EXPECT_EQ(list.CurrentInfo(), list.LineInfo(0));
    list.StringGrid->setFocus();
    QTest::keyClick(list.StringGrid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(list.CurrentInfo(), list.LineInfo(2));
    QTest::keyClick(list.StringGrid, Qt::Key_Up);
    EXPECT_EQ(list.CurrentInfo(), list.LineInfo(1));
}

MANAGER_ON_REPOSITORIES(ClassListOnRepository);

}  // namespace
