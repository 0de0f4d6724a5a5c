// The manager's own server on the demo's repository: the run of a profile from the execution dialog
// with its live output, and the server's check of a script.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "DLGQuestion.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMSequence.h"
#include "DemoRepository.h"
#include "FRMMain.h"
#include "LoginTestSupport.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTScriptCheck.h"
#include "UNTServerLib.h"

namespace {

using managertest::Db;
using managertest::DemoRepository;
using Kind = UserPrompt::Kind;

constexpr int kRunMilliseconds = 120000;

// A main window started on the demo's repository as after the login of "administrator".
class OnDemoServer : public ::testing::TestWithParam<Db> {
protected:
    void SetUp() override {
        managertest::ClearStores();
        demo = std::make_unique<DemoRepository>(GetParam());
        LoginValues() = MakeLoginValues(demo->Provider(), demo->UserConnectionString());
        connection = demo->Connect();
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
        main = std::make_unique<TMainFRM>(connection, demo->Provider(), QStringLiteral("Demo"), *sequence);
        main->SetAccessLevel(1);
        main->SetLoginName(QStringLiteral("administrator"));
        main->SetManagerArguments({});
        ASSERT_EQ(main->Start(), TMainFRM::StartResult::Started);
        ASSERT_NE(main->ServerManager(), nullptr);
        ASSERT_TRUE(main->ServerManager()->HasServer());
    }
    void TearDown() override {
        main.reset();
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        ClearLoginValues();
        managertest::ClearStores();
    }

    orvado::Value Repository(const std::u16string& sql) {
        orvado::Command command(connection, sql);
        orvado::Recordset rows = command.Execute();
        return rows.Eof() ? orvado::Value() : orvado::Value(rows[0].GetValue());
    }

    std::unique_ptr<DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
};

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command lines and environments of this process's children.
std::vector<std::string> ChildrenTexts() {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = FileText(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        if (parent == getpid()) {
            texts.push_back(FileText(entry.path().string() + "/cmdline"));
            texts.push_back(FileText(entry.path().string() + "/environ"));
        }
    }
    return texts;
}

void AnswerYes(QDialog& dialog) { QTest::mouseClick(static_cast<TQuestionDLG&>(dialog).ButtonYes, Qt::LeftButton); }

TEST_P(OnDemoServer, DemoShopRunsFromTheDialogWithItsOutputLiveInTabsOfTheServersChannels) {
    TServerExecutionDLG* dialog = main->OpenServerExecution(true);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*dialog));
    dialog->SelectProfile(QStringLiteral("DemoShop"));
    ASSERT_NE(dialog->TreeView->currentItem(), nullptr);
    EXPECT_EQ(dialog->TreeView->currentItem()->text(0), QStringLiteral("DemoShop"));

    // The password travels only inside Init: in no child's command line or environment, nor the log.
    const std::vector<std::string> children = ChildrenTexts();
    EXPECT_FALSE(children.empty());
    if (!demo->Password().empty()) {
        for (const std::string& text : children) {
            EXPECT_EQ(text.find(demo->Password()), std::string::npos);
        }
        const std::string log = FileText(std::string(getenv("XDG_STATE_HOME")) + "/orv23/ORVMANAGER.LOG");
        EXPECT_EQ(log.find(demo->Password()), std::string::npos);
    }

    orvtest::Prompts().expectDialog(QStringLiteral("TConfirmExecuteDLG"), AnswerYes);
    QTest::mouseClick(dialog->ButtonStart, Qt::LeftButton);
    EXPECT_EQ(dialog->ButtonStart->text(), GetLanguageString(2011));
    EXPECT_TRUE(main->RunningState());
    EXPECT_TRUE(main->Busy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Executing(); }, kRunMilliseconds));
    EXPECT_EQ(dialog->ButtonStart->text(), GetLanguageString(2014));
    EXPECT_FALSE(main->RunningState());
    EXPECT_FALSE(main->Busy());

    TServerOutputDLG* output = dialog->OutputWindow();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->isVisible());
    const std::vector<int32_t> channels = output->Channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_LT(channels[0], channels[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output->TabCaption(channels[1]).isEmpty(); }, 10000));
    EXPECT_EQ(output->TabCaption(channels[0]), QStringLiteral("Main"));
    EXPECT_EQ(output->TabCaption(channels[1]), QStringLiteral("OleDB.ShopTarget"));
    for (const int32_t channel : channels) {
        EXPECT_FALSE(output->Buffer(channel)->Lines().empty()) << channel;
        EXPECT_EQ(output->Memo(channel)->toPlainText(), output->Buffer(channel)->PlainText()) << channel;
    }

    EXPECT_EQ(Repository(u"SELECT USERID FROM ORV_JOB WHERE PROFILENAME = 'DemoShop' ORDER BY JOBID DESC"),
              orvado::Value(u"administrator"));
    EXPECT_EQ(Repository(u"SELECT COUNT(*) FROM ORV_JOB WHERE JOBEXECSTATUS = 0"), orvado::Value(0));
}

TEST_P(OnDemoServer, TheServerChecksAScriptAndAnEmptyOneIsNotSent) {
    bool scriptError = false;
    EXPECT_TRUE(ValidateScript(main->ServerManager(), QStringLiteral("Dim total\ntotal = 1 + 2\n"),
                               QStringLiteral("CheckTotals"), scriptError));
    EXPECT_FALSE(scriptError);

    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QStringLiteral(".+")), UserPrompt::Answer::Ok,
                                      QStringLiteral("Script Error"));
    EXPECT_FALSE(ValidateScript(main->ServerManager(), QStringLiteral("If total Then\n"), QStringLiteral("CheckTotals"),
                                scriptError));
    EXPECT_TRUE(scriptError);
    ASSERT_EQ(orvtest::Prompts().shown().size(), 1u);
    EXPECT_FALSE(orvtest::Prompts().shown()[0].text.trimmed().isEmpty());

    EXPECT_TRUE(ValidateScript(main->ServerManager(), QString(), QStringLiteral("CheckTotals"), scriptError));
    EXPECT_FALSE(scriptError);
    EXPECT_TRUE(ValidateScript(nullptr, QStringLiteral("If total Then\n"), QStringLiteral("CheckTotals"), scriptError));
    EXPECT_FALSE(scriptError);
}

INSTANTIATE_TEST_SUITE_P(Manager, OnDemoServer, ::testing::Values(Db::SQLite, Db::Postgres), managertest::ParamName);

}  // namespace
