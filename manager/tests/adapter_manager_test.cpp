// TAdapterManager over the real integration library: created through the library loader as
// registered in the tests' registry store, or the loader beside the manager's libraries, or by the
// surrogate of another host reached through a test sshd, or not at all; the OLEDB adapter's
// connection properties in its own order; the editors without it.
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "ComBase.h"
#include "ComClassRegistry.h"
#include "LoginTestSupport.h"
#include "ScriptedPrompt.h"
#include "TestRegistry.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMCompType.h"
#include "ManagerTestRepository.h"
#include "UNTAdapterManager.h"
#include "UNTDetailFrames.h"
#include "UNTLanguage.h"
#include "ChildProcess.h"
#include "DemoRepository.h"
#include "Eventually.h"
#include "FRMCompTypeInst.h"
#include "FRMConfigMain.h"
#include "FRMMain.h"
#include "ORVManagerDialect.h"
#include "OwnedTempFolder.h"
#include "RpcActivation.h"
#include "ServerChildren.h"
#include "TestSshd.h"
#include "UNTLoginValues.h"
#include "UNTServerLib.h"

namespace {

using namespace Qt::StringLiterals;
using Kind = UserPrompt::Kind;

const std::u16string kServerKey =
    u"Software\\Classes\\CLSID\\" + orvcom::GuidToString(CLSID_AdapterManager) + u"\\InprocServer32";

QStringList PropertyNames(const TAdapterManager& adapters, const QString& adapter) {
    QStringList names;
    for (const auto& property : adapters.GetConnectionProperties(adapter)) {
        names.append(property->Name());
    }
    return names;
}

// The manager links the integration library, whose classes the process then holds; for the scope of
// this guard it does not, so that creation goes the way of a process without it.
class ClassesNotHeld {
public:
    ClassesNotHeld() { orvcom::ClassRegistry::Instance().UnregisterClass(CLSID_AdapterManager); }
    ~ClassesNotHeld() {
        orvcom::ClassRegistry::Instance().RegisterLibraryClass(CLSID_AdapterManager, u"ORV.AdapterManager.1",
                                                               u"ORV.AdapterManager", kLibrary);
    }

private:
    const std::string kLibrary = std::string(ORV_TEST_BUILT_LIBRARIES) + "/libORV23-Lib.so";
};

const QStringList kOleDbProperties = {u"Provider"_s, u"User"_s, u"Password"_s, u"DataSource"_s,
                                      u"Server"_s,   u"Database"_s, u"ConnectionString"_s,
                                      u"TrustedConnection"_s};

}  // namespace

TEST(AdapterManager, ListsTheLibrarysAdaptersAndTheirPropertiesRegisteredOrNot) {
    struct Case {
        const char* name;
        std::string server;  // the registered InprocServer32; empty: not registered
    };
    const Case cases[] = {
        {"registered", std::string(ORV_TEST_BUILT_LIBRARIES) + "/libORV23-LibLdr.so"},
        {"not registered: the loader beside", ""},
        {"held by this process", "-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<ClassesNotHeld> notHeld;
        if (test.server != "-") {
            notHeld.emplace();
        }
        managertest::ClearStores();
        if (!test.server.empty() && test.server != "-") {
            orvtest::SetRegistryText(kServerKey, nullptr, test.server);
        }
        const TAdapterManager adapters(QString(), true);
        ASSERT_NE(adapters.GetManager(), nullptr);
        EXPECT_TRUE(adapters.GetAdapterNames().contains(u"OLEDB"_s)) << adapters.GetAdapterNames().join(u',').toStdString();
        EXPECT_EQ(PropertyNames(adapters, u"OLEDB"_s), kOleDbProperties);
        EXPECT_TRUE(adapters.GetConnectionProperties(QString()).empty());
        EXPECT_THROW(adapters.GetConnectionProperties(u"NOSUCHADAPTER"_s), std::exception);
    }
    managertest::ClearStores();
}

TEST(AdapterManager, ACreationThatFailsShowsItsBoxAndLeavesNoManager) {
    managertest::ClearStores();
    const ClassesNotHeld notHeld;
    orvtest::SetRegistryText(kServerKey, nullptr, "/no/such/libORV23-LibLdr.so");
    orvtest::Prompts().expectMatching(
        Kind::Error, QRegularExpression(u"^"_s +
                                        QRegularExpression::escape(GetLanguageString(2270) + u"\n"_s +
                                                                   GetLanguageString(2063) + u"\n"_s) +
                                        u".+"_s));
    const TAdapterManager adapters(QString(), true);
    EXPECT_EQ(adapters.GetManager(), nullptr);
    EXPECT_TRUE(adapters.GetAdapterNames().isEmpty());
    EXPECT_TRUE(adapters.GetConnectionProperties(u"OLEDB"_s).empty());
    EXPECT_EQ(GetLanguageString(2270), u"Unable to create ORVAdapter."_s);
    managertest::ClearStores();
}

TEST(AdapterManager, ARemoteServerThatDidNotAnswerCreatesNothing) {
    // No box: the main window already said that the machine did not answer.
    const TAdapterManager adapters(u"unreachable.invalid"_s, false);
    EXPECT_EQ(adapters.GetManager(), nullptr);
    EXPECT_TRUE(adapters.GetAdapterNames().isEmpty());
}

TEST(AdapterManager, WithoutItAnInstanceNodeShowsBox2183AndDocksNothing) {
    managertest::ManagerTestRepository repository(managertest::Db::SQLite);
    repository.LoadDemo();
    TSequenceDM sequence(repository.Connection(), repository.Dialect(), [](int32_t) {});
    TConfigDM config(repository.Connection(), repository.Provider(), sequence, 1);
    config.Open();
    config.OpenInstances(1);
    managertest::ClearStores();
    const ClassesNotHeld notHeld;
    orvtest::SetRegistryText(kServerKey, nullptr, "/no/such/libORV23-LibLdr.so");
    QWidget window;
    orvtest::Prompts().expectMatching(Kind::Error, QRegularExpression(QRegularExpression::escape(GetLanguageString(2270))));
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2183));
    EXPECT_EQ(GetDetailFrame({&window, config, TConfigDM::kCompInstance, &window, nullptr}), nullptr);
    // The window's adapter manager is made once: the next node asks the library no more.
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2183));
    EXPECT_EQ(GetDetailFrame({&window, config, TConfigDM::kCompInstance, &window, nullptr}), nullptr);
    // A type is shown without adapters to choose, its stored one kept.
    auto* type = qobject_cast<TCompTypeFRM*>(GetDetailFrame({&window, config, TConfigDM::kCompType, &window, nullptr}));
    ASSERT_NE(type, nullptr);
    type->LoadDetail(1);
    EXPECT_EQ(type->ComboAdapter->count(), 1);
    EXPECT_EQ(type->ComboAdapter->currentText(), u"OLEDB"_s);
    managertest::ClearStores();
}

// ---- The adapters of another host ----------------------------------------------------------------

namespace {

constexpr char16_t kRemotingKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\Remoting";

bool Maps(pid_t pid, const std::string& file) {
    return managertest::FileText("/proc/" + std::to_string(pid) + "/maps").find(file) != std::string::npos;
}

// The surrogates running below the test's sshd.
std::vector<pid_t> SurrogatesBelowSshd() {
    std::vector<pid_t> found;
    for (const auto& process : managertest::LiveDescendants()) {
        if (process.program == "orv23-surrogate" && !process.ancestors.empty() && process.ancestors.back() == "sshd") {
            found.push_back(process.pid);
        }
    }
    return found;
}

QStringList ComboItems(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) {
        items << combo.itemText(i);
    }
    return items;
}

// The demo's repository with SERVERNAME_REMOTE 127.0.0.1, where an sshd of the test's own is "the
// other host": its sessions use a registry store of their own, in which the library loader is
// registered as an installation there registers it (orv-regsvr). The store of this process registers
// no adapter manager, and the process does not hold the class.
class RemoteAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!orvtest::TestSshd::Available()) {
            GTEST_SKIP() << "no sshd (openssh-server)";
        }
        managertest::ClearStores();
        notHeld.emplace();
        hostFolder = orvtest::MakeTempFolder("orv-adapters-host");
        ASSERT_FALSE(hostFolder.empty());
        hostStore = {"ORV_ETC=" + hostFolder + "/etc", "XDG_CONFIG_HOME=" + hostFolder + "/config"};
        RegisterOnTheHost({});
        orvtest::TestSshd::Place place;
        place.environment = hostStore;
        ASSERT_TRUE(sshd.Start(place)) << sshd.Problem();
        UseRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
        demo = std::make_unique<managertest::DemoRepository>(managertest::Db::SQLite);
        connection = demo->Connect();
        connection.Execute(u"UPDATE ORV_SYSPARAM SET PARAMVALUE = '127.0.0.1' WHERE PARAMNUMBER = 1");
        LoginValues() = MakeLoginValues(demo->Provider(), demo->UserConnectionString());
        dialect = std::make_unique<ORVManagerDialect>(demo->Provider());
        sequence = std::make_unique<TSequenceDM>(connection, *dialect, [](int32_t) {});
    }
    void TearDown() override {
        configurator.reset();
        main.reset();
        // ssh and the surrogate go with the adapter manager's last reference: only the sshd is left.
        EXPECT_TRUE(Within(30, [] {
            const auto below = managertest::LiveDescendants();
            return std::all_of(below.begin(), below.end(), [](const auto& process) { return process.program == "sshd"; });
        })) << Processes();
        sshd.Stop();
        sequence.reset();
        connection = orvado::Connection();
        demo.reset();
        ClearLoginValues();
        if (!hostFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(hostFolder, ignored);
        }
        notHeld.reset();
        managertest::ClearStores();
    }

    // orv-regsvr on the other host, in its store.
    void RegisterOnTheHost(const std::vector<std::string>& switches) {
        std::vector<std::string> args = switches;
        args.push_back(std::string(ORV_TEST_BUILT_LIBRARIES) + "/libORV23-LibLdr.so");
        // It unloads the libraries it registers, and the leak checker at its exit would no longer see
        // the globals that held what they made.
        std::vector<std::string> environment = hostStore;
        environment.push_back("LSAN_OPTIONS=detect_leaks=0");
        const orvtest::ChildResult registered = orvtest::RunChild(ORV_REGSVR, args, environment);
        ASSERT_EQ(registered.exitCode, 0) << registered.out << registered.err;
    }
    static void UseRemoteCommand(const std::string& command) {
        orvtest::SetRegistryText(kRemotingKey, u"RemoteCommand", command);
    }
    static std::string Processes() {
        std::string text;
        for (const auto& process : managertest::LiveDescendants()) {
            text += std::to_string(process.pid) + " " + process.program + "\n";
        }
        return text;
    }

    // The configurator as the main window opens it on this repository (server: the main window's).
    void OpenConfigurator(TServerManager* server = nullptr) {
        configurator = std::make_unique<TConfigMainFRM>(connection, demo->Provider(), u"Demo"_s, *sequence, 1, server);
        ASSERT_TRUE(configurator->Opened());
        configurator->resize(1000, 700);
        configurator->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(configurator.get()));
    }
    template <class Frame>
    Frame* Show(int kind, int64_t id) {
        configurator->SelectNode(kind, id);
        return qobject_cast<Frame*>(configurator->DockedFrame());
    }
    static QStringList Labels(const TCompTypeInstFRM& frame) {
        QStringList labels;
        for (const auto& entry : frame.Properties()) {
            labels << entry->Label->text();
        }
        return labels;
    }

    std::optional<ClassesNotHeld> notHeld;
    std::string hostFolder;
    std::vector<std::string> hostStore;
    orvtest::TestSshd sshd;
    std::unique_ptr<managertest::DemoRepository> demo;
    orvado::Connection connection;
    std::unique_ptr<ORVManagerDialect> dialect;
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
    std::unique_ptr<TConfigMainFRM> configurator;
};

}  // namespace

TEST_F(RemoteAdapters, TheTypeEditorsAdaptersAndTheInstancesFieldsComeFromTheSurrogateThere) {
    OpenConfigurator();
    TAdapterManager* adapters = AdapterManagerOf(configurator.get(), QString());
    ASSERT_NE(adapters->GetManager(), nullptr);
    // The manager talks to ssh; below the sshd a surrogate serves the class through the loader that
    // host registered, which nothing here names.
    const std::shared_ptr<orvrpc::ServerProcess> ssh = orvrpc::ProcessOf(adapters->GetManager());
    ASSERT_TRUE(ssh);
    EXPECT_EQ(managertest::FileText("/proc/" + std::to_string(ssh->Pid()) + "/comm"), "ssh\n");
    const std::vector<pid_t> surrogates = SurrogatesBelowSshd();
    ASSERT_EQ(surrogates.size(), 1u) << Processes();
    EXPECT_TRUE(Maps(surrogates[0], "/libORV23-LibLdr.so"));
    EXPECT_TRUE(Maps(surrogates[0], "/libORV23-Lib.so"));

    auto* type = Show<TCompTypeFRM>(TConfigDM::kCompType, 1);
    ASSERT_NE(type, nullptr);
    const QStringList names = ComboItems(*type->ComboAdapter);
    EXPECT_TRUE(names.contains(u"OLEDB"_s)) << names.join(u',').toStdString();
    EXPECT_EQ(names, adapters->GetAdapterNames());
    EXPECT_EQ(type->ComboAdapter->currentText(), u"OLEDB"_s);

    auto* instance = Show<TCompTypeInstFRM>(TConfigDM::kCompInstance, 1);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(Labels(*instance), (QStringList{u"Provider*:"_s, u"User:"_s, u"Password:"_s, u"ConnectionString:"_s}));
    // Choosing another provider asks the remote connection for the fields it needs.
    auto* provider = qobject_cast<QComboBox*>(instance->Properties().front()->Control);
    ASSERT_NE(provider, nullptr);
    provider->setCurrentText(u"SQLServer"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return Labels(*instance) ==
               QStringList{u"Provider*:"_s, u"User:"_s, u"Password:"_s, u"Server:"_s, u"Database*:"_s, u"TrustedConnection:"_s};
    }, 5000)) << Labels(*instance).join(u',').toStdString();
    EXPECT_EQ(SurrogatesBelowSshd(), surrogates);
}

TEST_F(RemoteAdapters, ARefusedLoginNoSurrogateOrNoRegistrationThereShowsTheBoxAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* said;  // what the box's description holds
    };
    const Case cases[] = {
        {"the sshd refuses the key",
         [this] { UseRemoteCommand(sshd.RemoteCommand("stranger", sshd.Port())); },
         "refused the login"},
        {"no surrogate at its path",
         [] { orvtest::SetRegistryText(kRemotingKey, u"Surrogate", "/no/such/orv23-surrogate"); },
         "did not answer"},
        // The loader beside this process would serve: the other host's registration decides.
        {"the host does not register the class", [this] { RegisterOnTheHost({"-u"}); }, "Class not registered"},
    };
    const QString box = QRegularExpression::escape(GetLanguageString(2270) + u"\n"_s + GetLanguageString(2063) + u"\n"_s);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UseRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
        orvtest::SetRegistryText(kRemotingKey, u"Surrogate", "");  // the one beside the remoting
        test.arrange();
        orvtest::Prompts().expectMatching(
            Kind::Error, QRegularExpression(u"^"_s + box + u".*"_s + QRegularExpression::escape(QString::fromUtf8(test.said)) +
                                            u".*"_s, QRegularExpression::DotMatchesEverythingOption));
        OpenConfigurator();
        EXPECT_EQ(AdapterManagerOf(configurator.get(), QString())->GetManager(), nullptr);
        // The type keeps its stored adapter with nothing to choose; an instance is not shown.
        auto* type = Show<TCompTypeFRM>(TConfigDM::kCompType, 1);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(ComboItems(*type->ComboAdapter), QStringList{u"OLEDB"_s});
        orvtest::Prompts().expect(Kind::Error, GetLanguageString(2183));
        EXPECT_EQ(Show<TCompTypeInstFRM>(TConfigDM::kCompInstance, 1), nullptr);
        configurator.reset();
        EXPECT_TRUE(Within(30, [] { return SurrogatesBelowSshd().empty(); })) << Processes();
        EXPECT_TRUE(Within(30, [] {
            const auto children = managertest::LiveChildren();
            return std::none_of(children.begin(), children.end(), [](const auto& child) { return child.second == "ssh"; });
        })) << Processes();
    }
}

// The main window's server host did not answer, so its remote flag is clear: the configurator asks
// no host for adapters, with no box of its own, even though SERVERNAME_REMOTE names one.
TEST_F(RemoteAdapters, AConfiguratorWhoseServerHostDidNotAnswerAsksNoHost) {
    UseRemoteCommand(sshd.RemoteCommand("client", orvtest::TestSshd::FreePort()));
    main = std::make_unique<TMainFRM>(connection, demo->Provider(), u"Demo"_s, *sequence);
    main->SetAccessLevel(1);
    main->SetLoginName(u"administrator"_s);
    main->SetManagerArguments({});
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2127));
    ASSERT_EQ(main->Start(), TMainFRM::StartResult::Started);
    ASSERT_FALSE(main->ServerManager()->RemoteNameValid());
    // The host answers again; the window's flag stays as it was.
    UseRemoteCommand(sshd.RemoteCommand("client", sshd.Port()));
    OpenConfigurator(main->ServerManager());
    EXPECT_EQ(AdapterManagerOf(configurator.get(), QString())->GetManager(), nullptr);
    const auto children = managertest::LiveChildren();
    EXPECT_TRUE(std::none_of(children.begin(), children.end(), [](const auto& child) { return child.second == "ssh"; }))
        << Processes();
    EXPECT_TRUE(SurrogatesBelowSshd().empty());
    auto* type = Show<TCompTypeFRM>(TConfigDM::kCompType, 1);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(ComboItems(*type->ComboAdapter), QStringList{u"OLEDB"_s});
    orvtest::Prompts().expect(Kind::Error, GetLanguageString(2183));
    EXPECT_EQ(Show<TCompTypeInstFRM>(TConfigDM::kCompInstance, 1), nullptr);
}
