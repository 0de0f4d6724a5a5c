// The component instance frame on the demo's repository: its connection parameters as the OLEDB
// adapter declares them, a dynamic provider that rebuilds them, and the rows a save writes.
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "CellTyping.h"
#include "ChildProcess.h"
#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DemoRepository.h"
#include "DMSequence.h"
#include "Dataset.h"
#include "FRMCompTypeInst.h"
#include "FRMPropertieMaster.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"
#include "TableDump.h"
#include "UNTDetailFrames.h"
#include "UNTManagerLog.h"

namespace {

using namespace Qt::StringLiterals;
using Kind = UserPrompt::Kind;
using managertest::OnRepository;
using CompTypeInstOnRepository = OnRepository;

// A save asks this when no instance of the type would be left as the model. Each test that saves
// in that state has to register the answer before calling SaveDetail.
const QString kModelQuestion =
    u"There is no component instance defined as a model. Do you want this one to be the model?"_s;

// Stands in for the window around the frame. Only the requests to clear the meta information are
// counted; the other calls do nothing.
struct Host : TDetailHost {
    void RebuildTree() override {}
    void ClearMetaInformation() override { ++cleared; }
    void SetSelectedCaption(const QString&) override {}
    void DeleteSelectedNode() override {}
    int cleared = 0;
};

// Builds a config on a repository and shows the instance frame in a real window. The members are
// constructed in the order of their declaration, and that order is needed: the sequence uses the
// dialect, the config uses the sequence, and the window comes last so that it is destroyed before
// the config and host the frame was given. `frame` stays null if another kind of frame comes back,
// so each test checks it first.
struct Docked {
    explicit Docked(managertest::ManagerTestRepository& repository)
        : Docked(repository.Connection(), repository.Provider()) {}
    Docked(orvado::Connection connection, ProviderKind provider)
        : dialect(provider),
          sequence(connection, dialect, [](int32_t) {}),
          config(connection, provider, sequence, 1) {
        config.Open();
        config.OpenInstances(1);
        window.resize(520, 640);
        frame = qobject_cast<TCompTypeInstFRM*>(
            GetDetailFrame({&window, config, TConfigDM::kCompInstance, &window, &host}));
        // The tests work by focus, keys and mouse and also ask isVisible, so the window has to be
        // on the screen before they go on. EXPECT is used because the ASSERT macros return from
        // the function, which a constructor does not allow.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ORVManagerDialect dialect;
    TSequenceDM sequence;
    TConfigDM config;
    Host host;
    QWidget window;
    TCompTypeInstFRM* frame = nullptr;
};

// The panel's labels in order, and the texts of its fields ("[a|b|c]=b" for a list).
QStringList Panel(const TCompTypeInstFRM& frame) {
    QStringList lines;
    // The control is told by its class, and a control of another kind would give an empty value.
    // The entries are read on every call, so the result follows a rebuilt panel.
    for (const auto& entry : frame.Properties()) {
        QString value;
        if (const auto* combo = qobject_cast<QComboBox*>(entry->Control)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) {
                items << combo->itemText(i);
            }
            value = u"["_s + items.join(u'|') + u"]="_s + combo->currentText();
        } else if (const auto* edit = qobject_cast<QLineEdit*>(entry->Control)) {
            // The mark shows that the field hides its input, and the real text follows it, so a
            // test can see both that the field is masked and whether it is empty.
            value = edit->echoMode() == QLineEdit::Password ? u"(masked)"_s + edit->text() : edit->text();
        } else if (const auto* box = qobject_cast<QCheckBox*>(entry->Control)) {
            value = box->isChecked() ? u"checked"_s : u"unchecked"_s;
        }
        // The blank is added even before an empty value, which is why the expected lines contain
        // "User: " with a blank at the end.
        lines << entry->Label->text() + u" "_s + value;
    }
    return lines;
}

// The instance's ORV_CONNECTPARAM rows, "NAME=VALUE" by name.
QStringList Rows(orvado::Connection connection, int instance) {
    Dataset rows(connection);
    // Sorting by name makes the result independent of the order in which the rows were written, so
    // whole lists can be compared.
    rows.setSql(u"SELECT NAME, VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = :ID ORDER BY NAME");
    rows.setParam(u"ID", instance);
    rows.open();
    QStringList lines;
    for (rows.first(); !rows.eof(); rows.next()) {
        lines << QString::fromStdU16String(rows.field(u"NAME").asText()) + u"="_s +
                     QString::fromStdU16String(rows.field(u"VALUE").asText());
    }
    return lines;
}

// Returns the first field of the first row as text. No row and an empty value both give an empty
// string, and further rows go unnoticed, so uniqueness has to be tested with a COUNT.
QString Scalar(orvado::Connection connection, const std::u16string& sql) {
    Dataset rows(connection);
    rows.setSql(sql);
    rows.open();
    return rows.isEmpty() ? QString() : QString::fromStdU16String(rows.field(0).asText());
}

}  // namespace

TEST_P(CompTypeInstOnRepository, TheParametersAreTheAdaptersAndAProviderRebuildsThemUntilCancel) {
    repository->LoadDemo();
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(1);
    // Read from the table and not written out here, because the path in it depends on where the
    // demo was set up.
    const QString source = Scalar(repository->Connection(),
                                  u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 1 AND NAME = 'ConnectionString'");
    const QStringList first = {u"Provider*: [SQLServer|Oracle|Informix|Other]=Other"_s, u"User: "_s,
                               u"Password: (masked)"_s, u"ConnectionString: "_s + source};
    EXPECT_EQ(Panel(*docked.frame), first);
    EXPECT_EQ(docked.frame->EditCompType->text(), u"OleDB"_s);
    // Filling the controls from the database must not count as an edit.
    EXPECT_FALSE(docked.frame->IsModified());

    // The property is found although its name is written in lower case here, so the lookup does
    // not depend on case.
    auto* provider = qobject_cast<QComboBox*>(docked.frame->FindProperty(u"provider"_s)->Control);
    ASSERT_NE(provider, nullptr);
    provider->setFocus();
    QTest::keyClick(provider, Qt::Key_Home);  // SQLServer, the first choice
    QStringList names;
    // Choosing another provider rebuilds the list of properties, so the entries are read afresh
    // and the old control pointer is not used again. ConnectionString has gone; Server, Database
    // and TrustedConnection have come.
    for (const auto& entry : docked.frame->Properties()) {
        names << entry->Label->text();
    }
    EXPECT_EQ(names, (QStringList{u"Provider*:"_s, u"User:"_s, u"Password:"_s, u"Server:"_s, u"Database*:"_s,
                                  u"TrustedConnection:"_s}));
    EXPECT_TRUE(docked.frame->IsModified());

    // Cancel has to bring back the fields of the stored provider too, not only their values.
    docked.frame->CancelDetail();
    EXPECT_EQ(Panel(*docked.frame), first);
    EXPECT_FALSE(docked.frame->IsModified());
}

TEST_P(CompTypeInstOnRepository, SavingWritesEveryFieldUnderItsUpperCasedNameAndNothingElse) {
    repository->LoadDemo();
    orvado::Connection connection = repository->Connection();
    // Instance 1 is the control sample: saving instance 2 must leave its rows exactly as they are
    // here.
    const QString otherInstance = Rows(connection, 1).join(u';');
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(2);
    auto* string = qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"ConnectionString"_s)->Control);
    ASSERT_NE(string, nullptr);
    string->setFocus();
    // Selecting everything first makes the typed text replace the old string instead of being
    // added to it.
    string->selectAll();
    QTest::keyClicks(string, u"Data Source=/new/target.db"_s);
    // Registered before the save, since SaveDetail asks and waits for the answer. The demo has no
    // model, so the question is sure to come.
    orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
    ASSERT_TRUE(docked.frame->SaveDetail());
    // The whole list is compared: empty fields are written as rows of their own, and a row left
    // over under another spelling of a name would show up as an extra line.
    EXPECT_EQ(Rows(connection, 2), (QStringList{u"CONNECTIONSTRING=Data Source=/new/target.db"_s, u"PASSWORD="_s,
                                                u"PROVIDER=Other"_s, u"USER="_s}));
    EXPECT_EQ(Rows(connection, 1).join(u';'), otherInstance);
    EXPECT_EQ(Scalar(connection, u"SELECT COUNT(*) FROM ORV_COMPINSTANCE WHERE MODEL = 1"), u"0"_s);
    // The answer was No, so the model has not changed and the host is not told to drop its meta
    // information.
    EXPECT_EQ(docked.host.cleared, 0);
    EXPECT_FALSE(docked.frame->IsModified());
}

TEST_P(CompTypeInstOnRepository, TheModelQuestionsYesMakesTheModelAndAnotherModelClearsIt) {
    repository->LoadDemo();
    orvado::Connection connection = repository->Connection();
    // Reads the counter anew on each call. The test compares it with its first value, so it does
    // not matter where the demo starts.
    const auto metaVersion = [&] {
        return Scalar(connection, u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 6");
    };
    const QString before = metaVersion();
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(1);
    docked.frame->DBEdit1->setFocus();
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_End);
    // A small change of the name, from ShopSource to ShopSource2, gives the frame something to
    // save.
    QTest::keyClicks(docked.frame->DBEdit1, u"2"_s);
    orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::Yes);
    ASSERT_TRUE(docked.frame->SaveDetail());
    EXPECT_TRUE(docked.frame->CheckModel->isChecked());
    EXPECT_EQ(Scalar(connection, u"SELECT COMPINSTANCEID FROM ORV_COMPINSTANCE WHERE MODEL = 1"), u"1"_s);
    // A save that changes the model raises the counter by one and clears the host's meta
    // information once.
    EXPECT_EQ(metaVersion().toInt(), before.toInt() + 1);
    EXPECT_EQ(docked.host.cleared, 1);

    // ShopTarget made the model: ShopSource's mark goes in the same save.
    docked.frame->LoadDetail(2);
    EXPECT_EQ(docked.frame->DBEdit1->text(), u"ShopTarget"_s);
    EXPECT_FALSE(docked.frame->CheckModel->isChecked());
    EXPECT_TRUE(docked.frame->CheckModel->isEnabled());
    EXPECT_TRUE(docked.frame->CheckModel->isVisible()) << docked.frame->CheckModel->geometry().height();
    // The click goes near the left edge, where the box is drawn. The middle of a wide check box
    // can lie beyond its text, where a click has no effect.
    QTest::mouseClick(docked.frame->CheckModel, Qt::LeftButton, {}, QPoint(8, docked.frame->CheckModel->height() / 2));
    EXPECT_TRUE(docked.frame->CheckModel->isChecked());
    EXPECT_TRUE(docked.frame->IsModified());
    // No question is registered here, because the save itself provides a model.
    ASSERT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(Scalar(connection, u"SELECT COMPINSTANCEID FROM ORV_COMPINSTANCE WHERE MODEL = 1"), u"2"_s);
    // The query above sees only the first row, so the count is needed to prove that the old model
    // lost its mark.
    EXPECT_EQ(Scalar(connection, u"SELECT COUNT(*) FROM ORV_COMPINSTANCE WHERE MODEL = 1"), u"1"_s);
    // Moving the mark from one instance to another is one change, although two rows are written:
    // the counter goes from +1 to +2.
    EXPECT_EQ(metaVersion().toInt(), before.toInt() + 2);

    // The model's own box cleared: the type then has none, and the question comes again.
    QTest::mouseClick(docked.frame->CheckModel, Qt::LeftButton, {}, QPoint(8, docked.frame->CheckModel->height() / 2));
    orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
    ASSERT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(Scalar(connection, u"SELECT COUNT(*) FROM ORV_COMPINSTANCE WHERE MODEL = 1"), u"0"_s);
    // Taking the mark away without a successor counts as a change as well, so the third save makes
    // it +3.
    EXPECT_EQ(metaVersion().toInt(), before.toInt() + 3);
}

TEST_P(CompTypeInstOnRepository, ANameWithACommaIsRefusedBeforeAnythingIsWritten) {
    repository->LoadDemo();
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(1);
    docked.frame->DBEdit1->setFocus();
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_End);
    // The field now holds "ShopSource,x", which the check on saving has to refuse.
    QTest::keyClicks(docked.frame->DBEdit1, u",x"_s);
    orvtest::Prompts().expect(Kind::Information, u"Character \",\" cannot be used in field \"Name\"."_s);
    EXPECT_FALSE(docked.frame->SaveDetail());
    EXPECT_EQ(Scalar(repository->Connection(), u"SELECT NAME FROM ORV_COMPINSTANCE WHERE COMPINSTANCEID = 1"),
              u"ShopSource"_s);
    // The frame selects the whole refused text, so the user can type a new name straight away. The
    // edit is kept, while the table still has the old name.
    EXPECT_EQ(docked.frame->DBEdit1->selectedText(), u"ShopSource,x"_s);
}

TEST_P(CompTypeInstOnRepository, ATypedPasswordIsStoredSealedAndAnUntouchedOneStays) {
    repository->LoadDemo();
    const orvsecret::SecretKey key = orvsecret::SecretKey::Make();
    // The repository holds the public key, with which the frame seals. Opening needs the key
    // object kept in this test. It is stored before Docked is built, so the frame finds it from
    // the start.
    repository->Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = ? WHERE PARAMNUMBER = 14",
                    {orvado::Value(orvado::FromUtf8(key.PublicKey()))});
    orvado::Connection connection = repository->Connection();
    const std::u16string password =
        u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 2 AND NAME = 'PASSWORD'";
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(2);
    auto* edit = qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"Password"_s)->Control);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    // The semicolon separates the parts of a connection string, so a password containing one shows
    // that it is kept whole and not cut at that point.
    QTest::keyClicks(edit, u"s3cr;et"_s);
    orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
    ASSERT_TRUE(docked.frame->SaveDetail());
    const std::string sealed = Scalar(connection, password).toStdString();
    // An ASSERT, because opening a text that is not sealed would say nothing about the password.
    ASSERT_TRUE(orvsecret::IsSealed(sealed)) << sealed;
    EXPECT_EQ(orvsecret::Open(sealed, key), "s3cr;et");

    // Loaded again, the field is empty; another change leaves the stored secret as it is.
    docked.frame->LoadDetail(2);
    // The stored secret is not brought back into the control. An empty password field therefore
    // has to mean "unchanged" on saving, not "delete it".
    EXPECT_EQ(qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"Password"_s)->Control)->text(), QString());
    auto* user = qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"User"_s)->Control);
    user->setFocus();
    QTest::keyClicks(user, u"shop"_s);
    orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
    ASSERT_TRUE(docked.frame->SaveDetail());
    // The stored text is the very same, so the save neither emptied it nor sealed it anew. The
    // user name checked next proves that this save did write its rows.
    EXPECT_EQ(Scalar(connection, password).toStdString(), sealed);
    EXPECT_EQ(Scalar(connection, u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 2 AND NAME = 'USER'"),
              u"shop"_s);
}

// The instance's "Properties" tab: the type's properties with the instance's values, asked about before
// the save writes them with the row, in one transaction.
TEST_P(CompTypeInstOnRepository, PropertiesAreAskedAboutFirstAndWrittenWithTheRowOrShownAgain) {
    repository->LoadDemo();
    orvado::Connection connection = repository->Connection();
    // A property defined on the component type. The instance has no row of its own yet, so the
    // line that the grid shows for it comes from the type.
    connection.Execute(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
                       u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 0)");
    // Row 101 was inserted by hand, past the counter. Without this update a number handed out
    // later could collide with it.
    connection.Execute(u"UPDATE ORV_SEQUENCE SET CURVAL = 101 WHERE TABLENAME = 'ORV_PROPERTIES'");
    // With a model in place the save does not ask the model question, and the dialog about the
    // properties is the only one to expect.
    connection.Execute(u"UPDATE ORV_COMPINSTANCE SET MODEL = 1 WHERE COMPINSTANCEID = 1");
    Docked docked(*repository);
    ASSERT_NE(docked.frame, nullptr);
    docked.frame->LoadDetail(2);
    TPropertieMasterFRM& grid = *docked.frame->PropertyGrid;
    EXPECT_TRUE(grid.ChildMode());
    ASSERT_EQ(grid.LineCount(), 1);
    EXPECT_EQ(grid.CellText(0, 0), u"Region"_s);
    EXPECT_EQ(docked.frame->PageControl->tabText(1), u"Properties"_s);
    docked.frame->PageControl->setCurrentIndex(1);

    struct Case {
        const char* what;
        QString typed;
        bool yes;
        QString stored;  // the instance's value afterwards; empty: none
    };
    // The order matters: the first case stores US, and the second types XX over it and expects US
    // to be still there.
    const Case cases[] = {{"Yes writes the instance's value", u"US"_s, true, u"US"_s},
                          {"No writes the row alone and shows the stored value", u"XX"_s, false, u"US"_s}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Taken anew for each case, so the differences contain only what this case's save has
        // written.
        const managertest::TableDump before = managertest::DumpTables(connection, repository->Provider());
        managertest::TypeInCell(grid.StringGrid, 0, grid.ValueColumn(), test.typed);
        EXPECT_TRUE(docked.frame->IsModified());
        // The handler presses the button inside the dialog, while SaveDetail is waiting for it.
        orvtest::Prompts().expectDialog(u"TConfirmPropertyChangedDLG"_s, [&](QDialog& dialog) {
            auto& ask = static_cast<TConfirmPropertyChangedDLG&>(dialog);
            QTest::mouseClick(test.yes ? ask.ButtonYes : ask.ButtonNo, Qt::LeftButton);
        });
        ASSERT_TRUE(docked.frame->SaveDetail());
        // Checked inside the loop, so a dialog that did not appear is reported for the case it
        // belongs to.
        orvtest::Prompts().VerifyAllShown();
        EXPECT_FALSE(docked.frame->IsModified());
        EXPECT_EQ(Scalar(connection, u"SELECT VALUE FROM ORV_PROPERTIES WHERE TABLENAME = 'ORV_COMPINSTANCE' AND "
                                     u"RECORDID = 2 AND NAME = 'Region'"),
                  test.stored);
        // After No the grid must drop the typed XX and show the stored US again, or a later save
        // would offer the refused value once more.
        EXPECT_EQ(grid.CellText(0, grid.ValueColumn()), test.stored);
        const auto changes =
            managertest::Differences(before, managertest::DumpTables(connection, repository->Provider()));
        // The differences are kept by table name, so the count is 1 if the table changed at all
        // and 0 if it did not, however many rows are involved.
        EXPECT_EQ(changes.count("ORV_PROPERTIES"), test.yes ? 1u : 0u);
        for (const auto& [table, rows] : changes) {
            // Beside the properties only the row's MODIFICATIONDATE (unless within the same second)
            // and the properties' counter.
            EXPECT_TRUE(table == "ORV_PROPERTIES" || table == "ORV_COMPINSTANCE" || (test.yes && table == "ORV_SEQUENCE"))
                << table;
        }
    }
}

// A TEST_P body runs only for the parameters that an instantiation gives it. The tests below use
// TEST and set up their own demo, so this line does not concern them.
MANAGER_ON_REPOSITORIES(CompTypeInstOnRepository);

// The saved connection string is what the next run of the server uses: the profile fills a new,
// empty target and leaves the old one as it was.
TEST(CompTypeInst, TheNextServerRunUsesTheSavedConnectionParameters) {
    managertest::DemoRepository demo(managertest::Db::SQLite);
    const std::string newTarget = demo.Folder() + "/demo/new-target.db";
    // Copied before any run, so the new file has the tables but no customers. The ASSERT below
    // makes sure of that, as the final count would otherwise prove nothing.
    std::filesystem::copy_file(demo.Folder() + "/demo/target.db", newTarget);
    // Opens a connection of its own for each count and drops it on return, so no handle from the
    // test stays open on the file while the server writes.
    const auto customers = [](const std::string& database) {
        orvado::Connection target;
        target.Open(orvado::FromUtf8("Driver=SQLite3;Database=" + database));
        Dataset rows(target);
        rows.setSql(u"SELECT COUNT(*) FROM CUSTOMERS");
        rows.open();
        return rows.field(0).asInteger();
    };
    ASSERT_EQ(customers(newTarget), 0);
    {
        // The block ends the frame and its config before the server starts on the same repository.
        Docked docked(demo.Connect(), demo.Provider());
        ASSERT_NE(docked.frame, nullptr);
        docked.frame->LoadDetail(2);
        auto* string = qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"ConnectionString"_s)->Control);
        string->setFocus();
        string->selectAll();
        QTest::keyClicks(string, QString::fromStdString("Driver=SQLite3;Database=" + newTarget));
        orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
        ASSERT_TRUE(docked.frame->SaveDetail());
    }
    // The server gets only the repository's connection and the profile. The path of the target is
    // not passed, so it can come only from the saved instance.
    const auto run = orvtest::RunChild(std::string(ORV_TEST_PROGRAMS) + "/orv-server",
                                       {"/Provider:Other", "/ConnectionString:" + demo.ConnectionString().toStdString(),
                                        "/PROFILE:DemoShop", "/VERBOSE:0"},
                                       {}, {}, 120);
    EXPECT_LE(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(customers(newTarget), 40);
    // Both counts are needed: 40 in the new file shows that the saved string was used, and 0 here
    // that the former target was not filled as well.
    EXPECT_EQ(customers(demo.Folder() + "/demo/target.db"), 0);
}

// On PostgreSQL the target's password typed in the instance's field is stored sealed, and the server's
// next run opens it with the repository's key file: with no password file the target's login fails
// before the save and succeeds after it. The secret is in no output, box or manager log.
TEST(CompTypeInst, ASealedPasswordLogsTheServerIntoTheTargetWithoutAPasswordFile) {
    managertest::DemoRepository demo(managertest::Db::Postgres);
    const std::string secret = demo.Password();
    // An empty secret is found in any text, so the searches below would fail without meaning
    // anything.
    ASSERT_FALSE(secret.empty());
    // The demo's own password file is out of reach from here on; the destructor restores PGPASSFILE.
    qputenv("PGPASSFILE", QByteArray::fromStdString(demo.Folder() + "/no-pgpass"));
    // Counts through the demo's own access to the target, which has to work even while the
    // server's login fails.
    const auto customers = [&demo] {
        orvado::Connection target = demo.ConnectTarget();
        Dataset rows(target);
        rows.setSql(u"SELECT COUNT(*) FROM CUSTOMERS");
        rows.open();
        return rows.field(0).asInteger();
    };
    const auto secretIn = [&secret](const std::string& text) { return text.find(secret) != std::string::npos; };

    // The run before the save is the counterpart: it has to fail, or the later success could not
    // be put down to the stored password.
    const orvtest::ChildResult refused = demo.RunServer({"/PROFILE:DemoShop", "/VERBOSE:1"});
    EXPECT_GT(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_EQ(customers(), 0);

    // The name is compared in upper case, so the row is found under any spelling.
    const std::u16string stored =
        u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 2 AND UPPER(NAME) = 'PASSWORD'";
    {
        Docked docked(demo.Connect(), demo.Provider());
        ASSERT_NE(docked.frame, nullptr);
        docked.frame->LoadDetail(2);
        auto* edit = qobject_cast<QLineEdit*>(docked.frame->FindProperty(u"Password"_s)->Control);
        ASSERT_NE(edit, nullptr);
        // The input must be hidden from the start, before anything is typed.
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        edit->setFocus();
        QTest::keyClicks(edit, QString::fromStdString(secret));
        orvtest::Prompts().expect(Kind::Confirm, kModelQuestion, UserPrompt::Answer::No);
        ASSERT_TRUE(docked.frame->SaveDetail());
        orvtest::Prompts().VerifyAllShown();
        const std::string sealed = Scalar(docked.config.Connection(), stored).toStdString();
        ASSERT_TRUE(orvsecret::IsSealed(sealed)) << sealed;
        // Opened with the key read from the repository's key file, which proves that the text was
        // sealed for that key and that the typed password came through whole.
        EXPECT_EQ(orvsecret::Open(sealed, orvsecret::ReadKeyFile(demo.KeyFile())), secret);
    }

    // The same arguments as in the refused run. Between the two only the instance was saved, so
    // the login now succeeds through the stored password.
    const orvtest::ChildResult ran = demo.RunServer({"/PROFILE:DemoShop", "/VERBOSE:1"});
    EXPECT_LE(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_EQ(customers(), 40);
    // The output of both runs is searched, since a failed login could also print what it tried.
    EXPECT_FALSE(secretIn(refused.out + refused.err + ran.out + ran.err));
    for (const orvtest::ShownPrompt& shown : orvtest::Prompts().shown()) {
        EXPECT_FALSE(secretIn(shown.text.toStdString())) << shown.text.toStdString();
    }
    QFile log(ManagerLogPath());
    // The log may not exist if nothing was written to it, and then there is nothing to search.
    if (log.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(secretIn(log.readAll().toStdString()));
    }
}
