// Widgets bound to a data set's fields, typed into as a user types, and the grid model over its rows,
// on SQLite and PostgreSQL repositories.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "DatasetBinders.h"
#include "DatasetTableModel.h"
#include "ManagerTestRepository.h"

namespace {

using managertest::Db;
using managertest::OnRepository;
using managertest::U8;
using orvado::Value;

using BindersOnRepository = OnRepository;

// Two rows chosen for their edge cases: the first has a note with a CR LF break and level 1, the
// second a NULL note and level 7, which the list of levels does not contain.
class Profiles {
public:
    explicit Profiles(managertest::ManagerTestRepository& repository) : dataset(repository.Connection()) {
        repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE, LOGLEVELTYPE) VALUES "
                       u"(1, 'DemoShop', 'first\r\nsecond', 1), (2, 'Nightly', NULL, 7)");
        dataset.setSql(u"SELECT PROFILEID, NAME, NOTE, LOGLEVELTYPE FROM ORV_PROFILE ORDER BY PROFILEID");
        // The update table and the key fields are what make the data set writable; the read-only
        // test leaves both out. PROFILEID ends up in the WHERE clause of each update.
        dataset.setUpdateTable(u"ORV_PROFILE");
        dataset.setKeyFields({u"PROFILEID"});
        dataset.open();
    }
    Dataset dataset;
};

// The statements sent while it lives.
class SentStatements {
public:
    // The recorder holds a pointer to this object, so the object must stay where it was made.
    // `sent` is declared before `before_` and therefore exists by the time the recorder is
    // installed. Statements are kept in upper case, so checks do not depend on how the SQL was
    // spelled.
    SentStatements() : before_(orvado::SetSqlRecorder([this](std::u16string_view sql) {
                           sent.push_back(QString::fromStdU16String(std::u16string(sql)).toUpper().toStdString());
                       })) {}
    // Puts the previous recorder back, so nested objects have to end in reverse order.
    ~SentStatements() { orvado::SetSqlRecorder(before_); }
    std::vector<std::string> sent;

private:
    orvado::SqlRecorder before_;
};

TEST_P(BindersOnRepository, TypingEditsTheRowAndOnlyWhatTheUserChangedIsWritten) {
    Profiles profiles(*repository);
    Dataset& data = profiles.dataset;
    QLineEdit name;
    QPlainTextEdit note;
    new LineEditBinder(&name, data, u"NAME");
    new PlainTextEditBinder(&note, data, u"NOTE");
    EXPECT_EQ(name.text(), "DemoShop");
    // The limit comes from the NAME field, not from the test.
    EXPECT_EQ(name.maxLength(), 64);
    EXPECT_EQ(note.toPlainText(), "first\nsecond");
    EXPECT_EQ(data.state(), DatasetState::Browse);

    DataSource source(data);
    // Six characters are typed, yet the state changes once: the first one moves the data set to
    // Edit and the others find it there. The End key alone changes nothing.
    QSignalSpy states(&source, &DataSource::stateChanged);
    QTest::keyClick(&name, Qt::Key_End);
    QTest::keyClicks(&name, " daily");
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states[0][0].value<DatasetState>(), DatasetState::Edit);
    EXPECT_EQ(U8(data.field(u"NAME").asText()), "DemoShop daily");
    // The note is shown with a plain line feed instead of CR LF, but showing a value must not
    // count as a change to it.
    EXPECT_FALSE(data.isModified(data.fieldIndex(u"NOTE")));
    // "DemoShop daily" has 14 characters, so 50 of these 70 fit before the limit of 64.
    QTest::keyClicks(&name, QString(70, QLatin1Char('x')));
    EXPECT_EQ(name.text().size(), 64);
    {
        // The block ends the recording before the posts further down. NAME is the one column in
        // the SET list, since unchanged fields are left out.
        SentStatements statements;
        EXPECT_TRUE(data.post());
        ASSERT_EQ(statements.sent.size(), 1u);
        EXPECT_EQ(statements.sent[0], "UPDATE ORV_PROFILE SET NAME = ? WHERE PROFILEID = ?");
    }

    // Lines typed into a text that had CR LF breaks keep them.
    note.moveCursor(QTextCursor::End);
    QTest::keyClick(&note, Qt::Key_Return);
    QTest::keyClicks(&note, "third");
    EXPECT_EQ(U8(data.field(u"NOTE").asText()), "first\r\nsecond\r\nthird");
    EXPECT_TRUE(data.post());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 1"),
              Value(u"first\r\nsecond\r\nthird"));

    // Values set by code and other rows show; a closed data set leaves the widgets disabled and empty.
    const QString posted = name.text();
    data.edit();
    data.field(u"NAME").setValue(u"Set by code");
    EXPECT_EQ(name.text(), "Set by code");
    data.cancel();
    EXPECT_EQ(name.text(), posted);
    data.next();
    EXPECT_EQ(name.text(), "Nightly");
    EXPECT_EQ(note.toPlainText(), "");
    data.close();
    EXPECT_FALSE(name.isEnabled());
    EXPECT_EQ(name.text(), "");
}

// SQLite keeps a text over its column's size (PostgreSQL refuses it), as older repositories may hold.
TEST(Binders, AStoredTextLongerThanItsFieldShowsWholeAndDoesNotStopOtherFieldsFromSaving) {
    auto repository = std::make_unique<managertest::ManagerTestRepository>(Db::SQLite);
    Profiles profiles(*repository);
    const std::u16string legacy(3000, u'n');
    // The data set is already open and has read the short note, so it must be refreshed to see
    // this one.
    repository->Run(u"UPDATE ORV_PROFILE SET NOTE = ? WHERE PROFILEID = 1", {legacy});
    Dataset& data = profiles.dataset;
    data.refresh();
    QLineEdit name;
    QPlainTextEdit note;
    new LineEditBinder(&name, data, u"NAME");
    new PlainTextEditBinder(&note, data, u"NOTE");
    EXPECT_EQ(note.toPlainText().size(), 3000);
    // Only the name is edited, so the overlong note is not part of the update and its length
    // cannot hold up the save.
    QTest::keyClicks(&name, "A");
    EXPECT_TRUE(data.post());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(legacy));
}

TEST_P(BindersOnRepository, ANumberTypedHalfWayIsWrittenOnceItReadsAndShownBackWhenLeftSo) {
    Profiles profiles(*repository);
    Dataset& data = profiles.dataset;
    QLineEdit level;
    auto* binder = new LineEditBinder(&level, data, u"LOGLEVELTYPE");
    QSignalSpy refused(binder, &FieldBinder::refused);
    level.selectAll();
    // A lone minus is not yet a number, so nothing is written and no edit begins. With the 2 added
    // it reads as -2 and goes to the field.
    QTest::keyClicks(&level, "-");
    EXPECT_EQ(data.state(), DatasetState::Browse);
    QTest::keyClicks(&level, "2");
    EXPECT_EQ(data.field(u"LOGLEVELTYPE").value(), Value(-2));
    level.selectAll();
    QTest::keyClicks(&level, "x");
    EXPECT_EQ(data.field(u"LOGLEVELTYPE").value(), Value(-2));
    // Simulated key clicks do not leave the field, so the signal is emitted by hand. The "x"
    // cannot be read: the widget returns to the field's -2 and reports one refusal.
    emit level.editingFinished();
    EXPECT_EQ(level.text(), "-2");
    EXPECT_EQ(refused.count(), 1);
    level.selectAll();
    // An emptied field is not a refusal: it writes NULL.
    QTest::keyClick(&level, Qt::Key_Delete);
    EXPECT_TRUE(data.field(u"LOGLEVELTYPE").isNull());
    data.cancel();
}

TEST_P(BindersOnRepository, ALookupChoosesAmongTheListsRowsAndACheckBoxWritesAFlag) {
    Profiles profiles(*repository);
    Dataset& data = profiles.dataset;
    Dataset levels(repository->Connection());
    levels.setSql(u"SELECT TYPENUMBER, TYPEDESCRIPTION FROM ORV_LOGLEVELTYPE WHERE TYPELANGUAGE = 'ENU' "
                  u"ORDER BY TYPENUMBER");
    levels.open();
    ASSERT_EQ(levels.recordCount(), 3);
    QComboBox level;
    // The combo box shows TYPEDESCRIPTION and writes the TYPENUMBER of the chosen row. Level 1 is
    // the second item, so the Down key picks the third and writes 2 straight to the field, before
    // any post.
    new LookupComboBinder(&level, data, u"LOGLEVELTYPE", levels, u"TYPENUMBER", u"TYPEDESCRIPTION");
    ASSERT_EQ(level.count(), 3);
    EXPECT_EQ(level.currentIndex(), 1);
    QTest::keyClick(&level, Qt::Key_Down);
    EXPECT_EQ(data.state(), DatasetState::Edit);
    EXPECT_EQ(data.field(u"LOGLEVELTYPE").value(), Value(2));
    EXPECT_TRUE(data.post());
    EXPECT_EQ(repository->Scalar(u"SELECT LOGLEVELTYPE FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(2));
    data.next();
    EXPECT_EQ(level.currentIndex(), -1);  // 7 stands for no level
    // The items follow the list's rows.
    levels.close();
    EXPECT_EQ(level.count(), 0);

    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME) VALUES (1, 'OleDB')");
    repository->Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL) VALUES (1, 1, 'A', 1)");
    Dataset instances(repository->Connection());
    instances.setSql(u"SELECT COMPINSTANCEID, MODEL FROM ORV_COMPINSTANCE");
    instances.setUpdateTable(u"ORV_COMPINSTANCE");
    instances.setKeyFields({u"COMPINSTANCEID"});
    instances.open();
    QCheckBox model;
    new CheckBoxBinder(&model, instances, u"MODEL");
    EXPECT_TRUE(model.isChecked());
    // Space clears the box, and the stored 1 becomes 0 in the field at once; the table follows
    // with the post.
    QTest::keyClick(&model, Qt::Key_Space);
    EXPECT_EQ(instances.field(u"MODEL").value(), Value(0));
    EXPECT_TRUE(instances.post());
    EXPECT_EQ(repository->Scalar(u"SELECT MODEL FROM ORV_COMPINSTANCE"), Value(0));
}

TEST_P(BindersOnRepository, AReadOnlyDataSetLeavesItsWidgetsReadOnly) {
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (1, 'DemoShop')");
    Dataset data(repository->Connection());
    // With no update table and no key fields the data set cannot be written. The widget stays
    // enabled but read-only, unlike the disabled one of a closed data set, and typing does not
    // start an edit.
    data.setSql(u"SELECT PROFILEID, NAME FROM ORV_PROFILE");
    data.open();
    QLineEdit name;
    new LineEditBinder(&name, data, u"NAME");
    EXPECT_TRUE(name.isEnabled());
    EXPECT_TRUE(name.isReadOnly());
    QTest::keyClicks(&name, "x");
    EXPECT_EQ(name.text(), "DemoShop");
    EXPECT_EQ(data.state(), DatasetState::Browse);
}

TEST_P(BindersOnRepository, TheGridModelFollowsTheDataSet) {
    Profiles profiles(*repository);
    Dataset& data = profiles.dataset;
    DatasetTableModel model(data);
    // Checks the model's rules on every change it signals and aborts the run at the first breach,
    // so the steps below also test the order of its signals.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "DemoShop");
    EXPECT_EQ(model.data(model.index(1, 2)).toString(), "");
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString().toUpper(), "LOGLEVELTYPE");
    // A name that is no field still gets a column: its header shows the name and its cells are
    // empty.
    model.setColumns({u"NAME", u"NOSUCH"});
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "NOSUCH");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "Nightly");
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "");

    // The spies start after setColumns, so the counts cover just the data set's own changes.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    data.insert();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    data.field(u"NAME").setValue(u"New");
    ASSERT_FALSE(changed.isEmpty());
    // The inserted row is the last of three, and NAME is column 0 since setColumns.
    EXPECT_EQ(changed.last()[0].toModelIndex(), model.index(2, 0));
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "New");
    data.cancel();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    data.refresh();
    data.close();
    // One reset for the refresh and one for the close.
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
}

MANAGER_ON_REPOSITORIES(BindersOnRepository);

}  // namespace
