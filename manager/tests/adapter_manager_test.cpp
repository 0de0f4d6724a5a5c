// TAdapterManager over the real integration library: created through the library loader as
// registered in the tests' registry store, or the loader beside the manager's libraries, or not at
// all; the OLEDB adapter's connection properties in its own order; the editors without it.
#include <QComboBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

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
