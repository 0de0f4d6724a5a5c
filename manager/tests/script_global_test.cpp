// The editor of global and specific scripts on SQLite and PostgreSQL repositories: what a save
// writes, and that a text the check rejects is never written, with its "Script Error" window.
#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <map>

#include "DLGScriptError.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "Dataset.h"
#include "FRMScriptFlat.h"
#include "FRMScriptGlobal.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTScriptCheck.h"
#include "UNTScriptSearch.h"

namespace {

using managertest::OnRepository;
using orvado::Value;

using ScriptGlobal = OnRepository;

// The answer the test's check gives to a rejected text. Its lines end in "\r\n", while a Qt text
// widget gives its text back with "\n" alone, so the comparison with the error window converts it
// first.
const QString kRejection = QStringLiteral(
    "Script CheckTotals: RunScript takes 2 parameters, not 1\r\nLine 5: Sub RunScript(source)\r\nThe script was not saved.");

// Turns a plain literal of the case table into the UTF-16 text that a query parameter takes.
Value Name(const char* name) {
    return Value(QString::fromLatin1(name).toStdU16String());
}

// The demo script as the tests store it. The "\n" line ends of the file become "\r\n", so the file
// must hold bare "\n": a "\r\n" in it would turn into "\r\r\n". A file that cannot be opened fails
// the test but still yields an empty text.
QString DemoText() {
    QFile file(QStringLiteral(ORV_DEMO_SCRIPTS "/Specific/CheckTotals.vbs"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// Each row of a table as column=value lines, by its first column.
std::map<std::string, std::map<std::string, std::string>> Rows(orvado::Connection& connection, const char16_t* sql) {
    // Two rows with the same first column would fall into one entry, so each query here selects a
    // table whose first column tells its rows apart. Column names are upper-cased because
    // PostgreSQL folds unquoted names to lower case, and a null is written as "<null>" to differ
    // from an empty text.
    std::map<std::string, std::map<std::string, std::string>> rows;
    for (orvado::Recordset rs = connection.Execute(sql); !rs.Eof(); rs.MoveNext()) {
        auto& row = rows[adotest::Text(rs[size_t{0}].GetValue())];
        for (size_t c = 0; c < rs.GetFields().Count(); ++c) {
            const Value value = rs[c].GetValue();
            row[QString::fromStdU16String(rs.GetFields()[c].Name()).toUpper().toStdString()] = value.IsNull() ? "<null>" : adotest::Text(value);
        }
    }
    return rows;
}

// The configurator's part: its window, its data module with the query of the node kind's rows, the
// row ids, the data module's save, and the server's check, which rejects a RunScript hook of one
// parameter and records what it was sent.
struct Configurator {
    // Builds the window, the data module and the check, then opens the data and puts the frame
    // over one of its datasets. `nodeKind` picks that dataset and is handed to the frame too, so
    // both speak of the same kind of script.
    Configurator(managertest::ManagerTestRepository& repository, int nodeKind)
        : repository(repository),
          sequence(repository.Connection(), repository.Dialect(), [](int32_t text) { ADD_FAILURE() << text; }),
          config(repository.Connection(), repository.Provider(), sequence, TConfigDM::kFullRights),
          scripts(*config.DatasetOfKind(nodeKind)),
          check(&window, [this](const QString& name, const QString& text) -> std::optional<QString> {
              // Recorded before the verdict, so `sent` counts rejected texts as well as accepted
              // ones.
              sent.push_back(name + u'|' + text);
              if (text.contains(QStringLiteral("Sub RunScript(source)"))) {
                  return kRejection;
              }
              return std::nullopt;
          }) {
        config.Open();
        window.resize(700, 500);
        // The save callback turns the data module's outcome into a yes or no: only Saved is a yes.
        // It writes the script and does not raise the schema counter, which is why the tests can
        // expect that counter to stand still.
        frame = new TScriptGlobalFRM(&window, &window, scripts, nodeKind, check, [this] {
            return config.Save({&scripts}).outcome == TConfigDM::SaveOutcome::Saved;
        });
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(window));
    }

    TScriptFlatFRM& editor() { return *frame->ScriptFrame; }

    // The user replaces `from` by `to` in the editor.
    void Retype(const QString& from, const QString& to) {
        // Selects the first occurrence of `from` and types over it, so the change goes through the
        // editor's own key handling. A missing `from` fails the test, but the assertion leaves
        // only this helper and the caller goes on.
        QsciScintilla& memo = *editor().MemoScript;
        const qsizetype at = editor().Text().indexOf(from);
        ASSERT_GE(at, 0) << from.toStdString();
        memo.setFocus();
        // The editor counts positions in bytes of its text, `at` counts UTF-16 units. The two
        // agree only while the text up to the end of the match is ASCII, as in the demo script.
        memo.SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(at), static_cast<long>(at + from.size()));
        QTest::keyClicks(&memo, to);
    }

    // Counts the visible windows only: a window just closed may still be a child of the main one
    // until the event loop deletes it.
    std::vector<TScriptErrorDLG*> ErrorWindows() const {
        std::vector<TScriptErrorDLG*> open;
        for (TScriptErrorDLG* dialog : window.findChildren<TScriptErrorDLG*>()) {
            if (dialog->isVisible()) {
                open.push_back(dialog);
            }
        }
        return open;
    }

    std::string SchemaVersion() {
        return adotest::Text(repository.Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"));
    }

    managertest::ManagerTestRepository& repository;
    // Members are built in the order they are declared, whatever the initializer list says:
    // `config` needs `sequence`, `scripts` refers into `config`, and `check` is given the address
    // of `window`. Keep that order when adding a member.
    QWidget window;
    TSequenceDM sequence;
    TConfigDM config;
    Dataset& scripts;
    // One entry for each call of the check, as name, "|" and text.
    std::vector<QString> sent;
    TServerScriptCheck check;
    TScriptGlobalFRM* frame;
};

class ScriptGlobalDemo : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        // The search state outlives a single test, so it is put back to its initial value before
        // each one.
        ScriptSearchState() = TScriptSearchState();
        repository->LoadDemo();
        // Gives script 1, CheckTotals, a text known to the byte, against which the tests compare
        // what a save leaves behind.
        repository->Run(u"UPDATE ORV_SCRIPT SET TEXT = ? WHERE SCRIPTID = 1", {Value(DemoText().toStdU16String())});
    }
};

// The frame leaves counting the change to its host (the configurator's save counts it).
TEST_P(ScriptGlobalDemo, ASavedSpecificScriptWritesItsTextFlagAndDateAndNothingElse) {
    Configurator configurator(*repository, TScriptGlobalFRM::kSpecificScript);
    auto& connection = repository->Connection();
    // Whole tables are read before and after the save, so a change in a column or row that nobody
    // thought of fails the comparison too.
    const auto before = Rows(connection, u"SELECT * FROM ORV_SCRIPT ORDER BY SCRIPTID");
    const auto sequences = Rows(connection, u"SELECT * FROM ORV_SEQUENCE ORDER BY TABLENAME");
    const std::string version = configurator.SchemaVersion();
    configurator.frame->LoadDetail(1);
    TScriptFlatFRM& editor = configurator.editor();
    EXPECT_TRUE(editor.ReadOnly());
    EXPECT_TRUE(editor.LanguageKey().IsNull());
    EXPECT_EQ(editor.DBLookupComboBoxLanguage->currentIndex(), -1);
    EXPECT_EQ(configurator.scripts.state(), DatasetState::Browse);

    // The script opens read-only. Clearing the box lets the typing through and puts the dataset
    // into Edit; the cleared flag is itself saved, as the "0" expected below shows.
    QTest::mouseClick(editor.CheckBoxTextReadOnly, Qt::LeftButton);
    EXPECT_EQ(configurator.scripts.state(), DatasetState::Edit);
    configurator.Retype(QStringLiteral("Totals:"), QStringLiteral("Totals now:"));
    ASSERT_TRUE(configurator.frame->SaveDetail());

    const auto after = Rows(connection, u"SELECT * FROM ORV_SCRIPT ORDER BY SCRIPTID");
    // The expected table is the old one with three columns of script 1 changed. The date cannot be
    // known beforehand, so it is taken from the result and only checked for not being null.
    auto expected = before;
    expected["1"]["TEXT"] = DemoText().replace(QStringLiteral("Totals:"), QStringLiteral("Totals now:")).toStdString();
    expected["1"]["TEXTREADONLY"] = "0";
    expected["1"]["MODIFICATIONDATE"] = after.at("1").at("MODIFICATIONDATE");
    EXPECT_NE(after.at("1").at("MODIFICATIONDATE"), "<null>");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Rows(connection, u"SELECT * FROM ORV_SEQUENCE ORDER BY TABLENAME"), sequences);
    EXPECT_EQ(configurator.SchemaVersion(), version);
    EXPECT_FALSE(editor.Modified);
    EXPECT_EQ(configurator.scripts.state(), DatasetState::Browse);
    ASSERT_EQ(configurator.sent.size(), 1u);
    EXPECT_EQ(configurator.sent[0], QStringLiteral("CheckTotals|") + editor.Text());

    // Saved again untouched: checked again, nothing written, the text byte for byte as stored.
    ASSERT_TRUE(configurator.frame->SaveDetail());
    EXPECT_EQ(configurator.sent.size(), 2u);
    EXPECT_EQ(Rows(connection, u"SELECT * FROM ORV_SCRIPT ORDER BY SCRIPTID"), after);
}

TEST_P(ScriptGlobalDemo, ARejectedTextIsNeverWrittenAndStaysInTheEditor) {
    Configurator configurator(*repository, TScriptGlobalFRM::kSpecificScript);
    auto& connection = repository->Connection();
    const auto before = Rows(connection, u"SELECT * FROM ORV_SCRIPT ORDER BY SCRIPTID");
    const std::string version = configurator.SchemaVersion();
    configurator.frame->LoadDetail(1);
    TScriptFlatFRM& editor = configurator.editor();
    QTest::mouseClick(editor.CheckBoxTextReadOnly, Qt::LeftButton);
    configurator.Retype(QStringLiteral("Sub RunScript(source, target)"), QStringLiteral("Sub RunScript(source)"));
    const QString typed = editor.Text();

    EXPECT_FALSE(configurator.frame->SaveDetail());
    EXPECT_EQ(Rows(connection, u"SELECT * FROM ORV_SCRIPT ORDER BY SCRIPTID"), before);
    EXPECT_EQ(configurator.SchemaVersion(), version);
    EXPECT_EQ(editor.Text(), typed);
    EXPECT_TRUE(editor.Modified);
    // The dataset stays in Edit after a rejected save, so the user can correct the text and save
    // again without loading the script anew.
    EXPECT_EQ(configurator.scripts.state(), DatasetState::Edit);
    std::vector<TScriptErrorDLG*> windows = configurator.ErrorWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("Script Error"));
    EXPECT_EQ(windows[0]->RichEditError->toPlainText(), QString(kRejection).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_TRUE(windows[0]->RichEditError->isReadOnly());

    // A second failed save opens a window of its own; a closed window is freed.
    EXPECT_FALSE(configurator.frame->SaveDetail());
    windows = configurator.ErrorWindows();
    ASSERT_EQ(windows.size(), 2u);
    QPointer<TScriptErrorDLG> closed(windows[0]);
    closed->close();
    // The pointer turns null when the window is deleted. The deletion may wait for the event loop,
    // which this macro keeps running while it retries.
    QTRY_VERIFY(closed.isNull());
    EXPECT_EQ(configurator.ErrorWindows().size(), 1u);
}

TEST_P(ScriptGlobalDemo, ANoteSavedWithAStoredTextThatFailsLeavesNothingModified) {
    // The stored text itself fails the check here, and it must be in the table before the
    // configurator opens its data. The user then types a note and leaves the text alone.
    repository->Run(u"UPDATE ORV_SCRIPT SET TEXT = ? WHERE SCRIPTID = 1",
                    {Value(u"Sub RunScript(source)\r\nEnd Sub\r\n")});
    Configurator configurator(*repository, TScriptGlobalFRM::kSpecificScript);
    configurator.frame->LoadDetail(1);
    QTest::keyClicks(configurator.frame->EditNote, QStringLiteral("Totals at the end"));
    // The check still complains, hence the one error window below, but as the text was not edited
    // the save succeeds: the note is written and the stored text stays as it was.
    EXPECT_TRUE(configurator.frame->SaveDetail());
    EXPECT_EQ(adotest::Text(repository->Scalar(u"SELECT NOTE FROM ORV_SCRIPT WHERE SCRIPTID = 1")), "Totals at the end");
    EXPECT_EQ(adotest::Text(repository->Scalar(u"SELECT TEXT FROM ORV_SCRIPT WHERE SCRIPTID = 1")),
              "Sub RunScript(source)\r\nEnd Sub\r\n");
    EXPECT_EQ(configurator.ErrorWindows().size(), 1u);
    EXPECT_FALSE(configurator.editor().Modified);
    EXPECT_EQ(configurator.scripts.state(), DatasetState::Browse);
}

TEST_P(ScriptGlobalDemo, ANewScriptIsWrittenWithAFreshIdOnlyWhenItsTextPasses) {
    // One text that is rejected, one that passes and an empty one. Each row gets a configurator of
    // its own, so error windows and sent texts are counted from zero.
    const struct {
        int nodeKind;
        const char* name;
        const char* text;
        bool passes;
    } cases[] = {{TScriptGlobalFRM::kSpecificScript, "Broken", "Sub RunScript(source)\r\nEnd Sub", false},
                 {TScriptGlobalFRM::kGlobalScript, "Helpers", "Function Twice(x)\r\n    Twice = 2 * x\r\nEnd Function", true},
                 {TScriptGlobalFRM::kGlobalScript, "Empty", "", true}};
    for (const auto& row : cases) {
        Configurator configurator(*repository, row.nodeKind);
        // The counter holds the last id handed out. A script that is written must take counter +
        // 1, and a rejected one must leave the counter where it is.
        const int64_t counter = repository->Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_SCRIPT'").AsInt();
        // The dataset must already stand on a new row when the frame is loaded with -1, the id
        // used for a script that has none yet.
        configurator.scripts.insert();
        configurator.frame->LoadDetail(-1);
        EXPECT_EQ(configurator.editor().LanguageKey().ToText(), u"0");
        QTest::keyClicks(configurator.frame->EditName, QString::fromLatin1(row.name));
        configurator.editor().MemoScript->setFocus();
        // Typing "\r" presses Return, for which the editor inserts "\r\n" by itself. With the "\n"
        // left in, each line end would be typed twice; the next line checks that the text came out
        // as meant.
        QTest::keyClicks(configurator.editor().MemoScript, QString::fromLatin1(row.text).remove(u'\n'));
        EXPECT_EQ(configurator.editor().Text(), QString::fromLatin1(row.text));
        EXPECT_EQ(configurator.frame->SaveDetail(), row.passes) << row.name;
        const Value id = repository->Scalar(u"SELECT SCRIPTID FROM ORV_SCRIPT WHERE NAME = ?", {Name(row.name)});
        const int64_t now = repository->Scalar(u"SELECT CURVAL FROM ORV_SEQUENCE WHERE TABLENAME = 'ORV_SCRIPT'").AsInt();
        if (!row.passes) {
            // A query that finds no row may give a null or an empty value, and both mean that
            // nothing was written.
            EXPECT_TRUE(id.IsNull() || id.Kind() == orvado::ValueKind::Empty) << row.name;
            EXPECT_EQ(now, counter);
            EXPECT_EQ(configurator.scripts.state(), DatasetState::Insert);
            EXPECT_EQ(configurator.editor().Text(), QString::fromLatin1(row.text));
            EXPECT_EQ(configurator.frame->EditName->text(), QString::fromLatin1(row.name));
            EXPECT_EQ(configurator.ErrorWindows().size(), 1u);
            continue;
        }
        EXPECT_EQ(id.AsInt(), counter + 1) << row.name;
        EXPECT_EQ(now, counter + 1);
        EXPECT_EQ(adotest::Text(repository->Scalar(u"SELECT SCRIPTTYPE FROM ORV_SCRIPT WHERE NAME = ?", {Name(row.name)})), "4");
        EXPECT_EQ(adotest::Text(repository->Scalar(u"SELECT SCRIPTLANGUAGEID FROM ORV_SCRIPT WHERE NAME = ?", {Name(row.name)})), "0");
        EXPECT_EQ(configurator.editor().ScriptId, counter + 1);
        EXPECT_TRUE(configurator.ErrorWindows().empty());
        // An empty text is saved without being sent to the check, so "Empty" expects no call and
        // "Helpers" expects one.
        EXPECT_EQ(configurator.sent.size(), row.text[0] == 0 ? 0u : 1u) << row.name;
    }
}

MANAGER_ON_REPOSITORIES(ScriptGlobalDemo);

}  // namespace
