// Script import and export: the server's commands, the folder rules and the host check without a
// window, then the dialog as a user drives it, its runs handed to a stand-in for the server's Execute
// that records each command and answers as told.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>

#include "FRMImportExport.h"
#include "KXCommandLine.h"
#include "ManagerTestRepository.h"
#include "OwnedTempFolder.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTImportExport.h"
#include "UNTLanguage.h"
#include "UNTRegistry.h"

namespace {

using managertest::Db;
using orvado::Value;

// A quote inside the folder is doubled and the whole is put in quotes, so the folder x" /FORCE
// becomes "x"" /FORCE" and stays one word. Without the advanced mode, both the folder and the
// force flag are left out of the command.
TEST(ImportExportCommand, TheFolderIsOneQuotedWordAndOnlyAnImportForces) {
    const struct {
        bool advanced;
        bool import;
        const char* folder;
        bool force;
        const char* command;
    } cases[] = {
        {false, true, "/ignored", true, "/IMPORTSCRIPT"},
        {true, true, "/srv/Scripts", true, "/IMPORTSCRIPT:\"/srv/Scripts\" /FORCE"},
        {true, true, "/srv/Scripts", false, "/IMPORTSCRIPT:\"/srv/Scripts\""},
        {true, false, "/srv/Scripts", true, "/EXPORTSCRIPT:\"/srv/Scripts\""},
        {true, false, "/tmp/ex port\"1", false, "/EXPORTSCRIPT:\"/tmp/ex port\"\"1\""},
        {true, true, "x\" /FORCE", false, "/IMPORTSCRIPT:\"x\"\" /FORCE\""},
        {true, true, "x\" /PROFILE:\"P", false, "/IMPORTSCRIPT:\"x\"\" /PROFILE:\"\"P\""},
    };
    for (const auto& row : cases) {
        const QString folder = QString::fromUtf8(row.folder);
        const QString command = ImportExportCommand(row.advanced, row.import, folder, row.force);
        EXPECT_EQ(command, QString::fromUtf8(row.command)) << row.folder;
        // The server's own parser reads the folder back whole, and no switch of the folder's.
        const KXCommandLine line(KXString(command.toStdU16String()));
        // The switch to look for depends on the direction, and it must be present even in the
        // short form without a folder.
        const char16_t* option = row.import ? u"IMPORTSCRIPT" : u"EXPORTSCRIPT";
        EXPECT_TRUE(line.ArgPresent(option)) << row.command;
        if (row.advanced) {
            EXPECT_EQ(QString::fromStdU16String(std::u16string(line.GetArg(option, u""))), folder) << row.command;
        }
        // The switch must come from the force flag alone. The folder that contains /FORCE is run
        // with the flag off, so a broken quoting would show up here.
        EXPECT_EQ(line.ArgPresent(u"FORCE"), row.advanced && row.import && row.force) << row.command;
        EXPECT_FALSE(line.ArgPresent(u"PROFILE")) << row.command;
    }
}

TEST(ImportExportFolders, TheNearestExistingFolderCutsAtTheLastSlash) {
    const std::string root = orvtest::MakeTempFolder("orv-import-export");
    ASSERT_FALSE(root.empty());
    std::filesystem::create_directories(root + "/a b/c");
    const QString base = QString::fromStdString(root);
    // For "/a b/gone/deeper" the last part is cut, "/a b/gone" does not exist either and is cut
    // too, and "/a b" is the answer. Going up makes one cut before looking, which for this path
    // ends at the same folder. When nothing is left, as with a relative or an empty path, the
    // answer is the root.
    const struct {
        QString path;
        bool up;
        QString nearest;
    } cases[] = {
        {base + "/a b/c", false, base + "/a b/c"},
        {base + "/a b/c/", false, base + "/a b/c"},
        {base + "/a b/c", true, base + "/a b"},
        {base + "/a b/gone/deeper", false, base + "/a b"},
        {base + "/a b/gone/deeper", true, base + "/a b"},
        {QStringLiteral("relative/nowhere"), false, QStringLiteral("/")},
        {QString(), false, QStringLiteral("/")},
        {QStringLiteral("/"), true, QStringLiteral("/")},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(NearestExistingFolder(row.path, row.up), row.nearest) << row.path.toStdString() << " " << row.up;
    }
    std::filesystem::remove_all(root);
}

TEST(ImportExportHost, TheRemoteNameNamesThisComputerByNameShortNameOrLocalhost) {
    // The remote name matches without regard to case, either in full or as the part before the
    // first dot. "build" is only a beginning of "build7" and does not match, nor does the same
    // short name in another domain. An empty name means this computer.
    const struct {
        const char* remote;
        const char* self;
        bool local;
    } cases[] = {{"", "build7.example.org", true},      {"localhost", "build7", true},
                 {"BUILD7", "build7.example.org", true}, {"build7.example.org", "BUILD7.EXAMPLE.ORG", true},
                 {"otherhost", "build7", false},        {"build", "build7", false},
                 {"build7.other.org", "build7.example.org", false}};
    for (const auto& row : cases) {
        EXPECT_EQ(IsThisComputer(QString::fromLatin1(row.remote), QString::fromLatin1(row.self)), row.local)
            << row.remote << " on " << row.self;
    }
    // Starts at -1 so that the 0 checked below must have been set by the call.
    int error = -1;
    const std::optional<QString> self = ThisComputerName(error);
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(error, 0);
    // The name comes in capitals, so the comparison with a stored server name has to ignore case.
    EXPECT_EQ(*self, self->toUpper());
    EXPECT_FALSE(self->isEmpty());
}

// The dialog on the demo's repository, a folder of the test's own, and the store emptied.
class ImportExport : public ::testing::Test {
protected:
    void SetUp() override {
        orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE");
        repository.LoadDemo();
        root = QString::fromStdString(orvtest::MakeTempFolder("orv-import-export"));
        ASSERT_FALSE(root.isEmpty());
    }
    void TearDown() override {
        orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE");
        std::filesystem::remove_all(root.toStdString());
    }

    // The dialog is given a function in place of the server's Execute. It holds a pointer to the
    // fixture and reads the answer at the time of each run, so a test may change the answer while
    // the dialog is open.
    std::unique_ptr<TImportExportFRM> Open() {
        auto dialog = std::make_unique<TImportExportFRM>(nullptr, repository.Connection(), [this](const QString& command) {
            commands.push_back(command);
            return answer;
        });
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
        return dialog;
    }

    // Parameter 1 holds the name of the server's computer. It has to be set before Open, as the
    // tests expect a new dialog to follow it.
    void SetRemoteServer(const QString& name) {
        repository.Run(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = ? WHERE PARAMNUMBER = 1", {Value(name.toStdU16String())});
    }

    // The user types a folder and applies it to the tree.
    static void Pick(TImportExportFRM& dialog, const QString& folder) {
        // Selects the old text first so that the typed folder replaces it and is not added to it.
        dialog.txtDirName->selectAll();
        QTest::keyClicks(dialog.txtDirName, folder);
        QTest::mouseClick(dialog.rzbtnApplyPathToTree, Qt::LeftButton);
    }

    managertest::ManagerTestRepository repository{Db::SQLite};
    QString root;
    // Collects the commands of all dialogs opened in one test, in the order they were run.
    std::vector<QString> commands;
    // Empty means that the run succeeded; a text is the error message the dialog has to show.
    std::optional<QString> answer;
};

TEST_F(ImportExport, CompactModeImportsFromTheDefaultLocationAndCloses) {
    auto dialog = Open();
    EXPECT_EQ(dialog->windowTitle(), GetLanguageString(1212));
    // The design size holds unless the fonts of the platform need more room; expandedTo takes the
    // larger value for the width and for the height separately.
    EXPECT_EQ(dialog->size(), QSize(332, 108).expandedTo(dialog->minimumSizeHint()));
    EXPECT_EQ(dialog->lblMainMessage->text(), QStringLiteral("Import scripts from default location?"));
    EXPECT_EQ(dialog->btnOK->text(), QStringLiteral("OK"));
    EXPECT_FALSE(dialog->PanelAdvanced->isVisible());
    // With an empty store the dialog starts at the folder of the application, which is also its
    // home folder.
    EXPECT_EQ(dialog->CurrentFolder(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(dialog->HomeFolder(), QCoreApplication::applicationDirPath());
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    EXPECT_EQ(commands, std::vector<QString>{QStringLiteral("/IMPORTSCRIPT")});
    // A successful run in the compact mode closes the dialog as accepted, unlike one in the
    // advanced mode, which leaves it open.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(ImportExport, AdvancedIsOfferedOnlyWhenTheServerRunsOnThisComputer) {
    int error = 0;
    // If the name cannot be found, the row becomes an empty one, which is offered as well, so the
    // expectation still holds.
    const QString self = ThisComputerName(error).value_or(QString());
    const struct {
        QString remote;
        bool offered;
    } cases[] = {{QStringLiteral("otherhost"), false}, {self.toLower(), true}, {QStringLiteral("localhost"), true},
                 {QString(), true}};
    for (const auto& row : cases) {
        SetRemoteServer(row.remote);
        auto dialog = Open();
        EXPECT_EQ(dialog->btnAdvanced->isEnabled(), row.offered) << row.remote.toStdString();
    }
}

TEST_F(ImportExport, AnAdvancedRunSendsTheFolderStoresTheChoiceAndReopensWithIt) {
    // The space and the quote in the name carry the quoting rule through the whole path from the
    // typed text to the command and the stored choice.
    const QString folder = root + QStringLiteral("/ex port\"1");
    ASSERT_TRUE(QDir().mkdir(folder));
    {
        auto dialog = Open();
        QTest::mouseClick(dialog->btnAdvanced, Qt::LeftButton);
        EXPECT_TRUE(dialog->Advanced());
        EXPECT_EQ(dialog->size(), QSize(376, 477).expandedTo(dialog->minimumSizeHint()));
        EXPECT_EQ(dialog->lblMainMessage->text(), QStringLiteral("Import scripts from selected directory?"));
        EXPECT_EQ(dialog->btnOK->text(), QStringLiteral("Import"));
        EXPECT_EQ(dialog->btnCancel->text(), QStringLiteral("Close"));
        EXPECT_EQ(dialog->btnAdvanced->text(), QStringLiteral("Default"));
        Pick(*dialog, folder + QStringLiteral("/not yet"));
        // The typed folder does not exist, so the dialog goes to the nearest one that does and
        // puts that path into the edit field too.
        EXPECT_EQ(dialog->CurrentFolder(), folder);
        EXPECT_EQ(dialog->txtDirName->text(), folder);

        // Export: "Force Import" cleared and disabled, never sent.
        QTest::mouseClick(dialog->chkForceImport, Qt::LeftButton);
        // Ticked first, so that the switch to export has something to clear.
        EXPECT_TRUE(dialog->chkForceImport->isChecked());
        QTest::mouseClick(dialog->rdoExport, Qt::LeftButton);
        EXPECT_FALSE(dialog->chkForceImport->isChecked());
        EXPECT_FALSE(dialog->chkForceImport->isEnabled());
        EXPECT_EQ(dialog->lblDirResult->text(), QStringLiteral("Save Scripts To:"));
        EXPECT_EQ(dialog->lblMainMessage->text(), QStringLiteral("Export scripts to selected directory?"));
        EXPECT_EQ(dialog->btnOK->text(), QStringLiteral("Export"));
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());

        // Import with "Force Import".
        QTest::mouseClick(dialog->rdoImport, Qt::LeftButton);
        EXPECT_EQ(dialog->lblDirResult->text(), QStringLiteral("Import Scripts From:"));
        QTest::mouseClick(dialog->chkForceImport, Qt::LeftButton);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        // The export comes first and has no /FORCE although the box had been ticked before. The
        // quote in the folder is doubled in both commands.
        EXPECT_EQ(commands, (std::vector<QString>{QStringLiteral("/EXPORTSCRIPT:\"") + root + QStringLiteral("/ex port\"\"1\""),
                                                  QStringLiteral("/IMPORTSCRIPT:\"") + root + QStringLiteral("/ex port\"\"1\" /FORCE")}));
        EXPECT_TRUE(dialog->isVisible());
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
        // The Close button rejects the dialog even after successful runs. The choice survives all
        // the same, because the runs store it and not the closing.
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    }
    // A failed run stores nothing and keeps the dialog open.
    {
        auto dialog = Open();
        EXPECT_EQ(dialog->CurrentFolder(), folder);
        // The last successful run was the forced import, so that is what the new dialog shows, and
        // not the export before it.
        EXPECT_TRUE(dialog->rdoImport->isChecked());
        EXPECT_TRUE(dialog->chkForceImport->isChecked());
        QTest::mouseClick(dialog->btnAdvanced, Qt::LeftButton);
        QTest::mouseClick(dialog->rdoExport, Qt::LeftButton);
        Pick(*dialog, root);
        answer = QStringLiteral("The folder does not exist.");
        // Announced before the click, because the message appears while the click is still being
        // handled.
        orvtest::Prompts().expect(UserPrompt::Kind::Error, *answer);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(commands.back(), QStringLiteral("/EXPORTSCRIPT:\"") + root + QStringLiteral("\""));
    }
    // Still the folder and the direction of the forced import: the failed export to the test's
    // root folder has left no trace in the store.
    auto dialog = Open();
    EXPECT_EQ(dialog->CurrentFolder(), folder);
    EXPECT_TRUE(dialog->rdoImport->isChecked());
    EXPECT_TRUE(dialog->chkForceImport->isChecked());
}

TEST_F(ImportExport, TheButtonsMoveTheTreeAndBackReturnsAlongTheFoldersVisited) {
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a/b")));
    auto dialog = Open();
    QTest::mouseClick(dialog->btnAdvanced, Qt::LeftButton);
    // Nothing has been visited yet, so there is nothing to go back to.
    EXPECT_FALSE(dialog->rzbtnBack->isEnabled());
    Pick(*dialog, root + QStringLiteral("/a/b"));
    EXPECT_TRUE(dialog->rzbtnBack->isEnabled());
    QTest::mouseClick(dialog->rzbtnUp, Qt::LeftButton);
    EXPECT_EQ(dialog->CurrentFolder(), root + QStringLiteral("/a"));
    QTest::mouseClick(dialog->rzbtnHome, Qt::LeftButton);
    EXPECT_EQ(dialog->CurrentFolder(), dialog->HomeFolder());
    // The way was home, a/b, a and home again. Back walks it in reverse from the last stop, giving
    // a, a/b and then home, after which the button is disabled.
    for (const QString& back : {root + QStringLiteral("/a"), root + QStringLiteral("/a/b"), dialog->HomeFolder()}) {
        QTest::mouseClick(dialog->rzbtnBack, Qt::LeftButton);
        EXPECT_EQ(dialog->CurrentFolder(), back);
        EXPECT_EQ(dialog->txtDirName->text(), back);
    }
    EXPECT_FALSE(dialog->rzbtnBack->isEnabled());
    // Compares only the last part of the path, so the check holds whether the tree's item shows a
    // bare name or a full path.
    EXPECT_EQ(QFileInfo(dialog->RzDirectoryTree->model()->data(dialog->RzDirectoryTree->currentIndex()).toString()).fileName(),
              QFileInfo(dialog->HomeFolder()).fileName());
}

TEST_F(ImportExport, ANewFolderIsMadeAndAnEmptyOneDeletedWithAMessage) {
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/full/inside")));
    auto dialog = Open();
    QTest::mouseClick(dialog->btnAdvanced, Qt::LeftButton);
    const QString made = root + QStringLiteral("/new one");
    dialog->txtDirName->selectAll();
    QTest::keyClicks(dialog->txtDirName, made);
    // The button makes the folder from the typed text directly, without it being applied to the
    // tree first, and then moves there.
    QTest::mouseClick(dialog->rzbtnNew, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo(made).isDir());
    EXPECT_EQ(dialog->CurrentFolder(), made);

    // The message is expected before the command is triggered, as it is shown during the deletion.
    orvtest::Prompts().expect(UserPrompt::Kind::Information, QStringLiteral("Directory ") + made + QStringLiteral(" removed!"));
    dialog->DeleteDirectoryMenuItem->trigger();
    EXPECT_FALSE(QFileInfo::exists(made));
    // The folder that was current is gone, so the dialog moves to its parent.
    EXPECT_EQ(dialog->CurrentFolder(), root);

    // A folder that is not empty stays, and nothing is said; so does a second make of one that exists.
    Pick(*dialog, root + QStringLiteral("/full"));
    dialog->DeleteDirectoryMenuItem->trigger();
    // The deletion must not reach into the contents: the inner folder is checked, not just the
    // outer one.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/full/inside")).isDir());
    QTest::mouseClick(dialog->rzbtnNew, Qt::LeftButton);
    EXPECT_EQ(dialog->CurrentFolder(), root + QStringLiteral("/full"));
}

}  // namespace
