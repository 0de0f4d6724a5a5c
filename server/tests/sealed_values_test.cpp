// Sealed secure values in the configuration: the main opens them once with the repository's key and
// hands them opened to a slave, marked secret; what it cannot open keeps its instance's connection
// from opening, in the main and in the slave, naming the instance and the property, never a value.
#include <gtest/gtest.h>

#include <filesystem>

#include "ORVServer/ORVServerMessage.h"
#include "OwnedTempFolder.h"
#include "RepositoryFixture.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"
#include "ServerConfig/ServerCfg.h"
#include "engine/ORVAdapter.h"

namespace {

using servertest::TextOf;
using namespace ServerCfg;

constexpr char kTargetPassword[] = "pw;{target}=1";
constexpr char kPropertySecret[] = "s3cret";

class SealedValues : public servertest::RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        folder = orvtest::MakeTempFolder("orv-sealed-values");
        ASSERT_FALSE(folder.empty());
        keyFile = folder + "/repository.key";
        orvsecret::WriteKeyFile(keyFile, key);
    }
    void TearDown() override {
        ORVAdapter::gGetError(true);
        std::filesystem::remove_all(folder);
        RepositoryTest::TearDown();
    }
    std::u16string Sealed(const std::string& value, const orvsecret::SecretKey& with) {
        return orvado::FromUtf8(orvsecret::Seal(value, with.PublicKey()));
    }
    // The target's password and the source's secret property sealed, the other values plain.
    void SealValues(const std::u16string& password, const std::u16string& property) {
        repository->Execute(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (11, 'Password', '" +
                            password + u"')");
        repository->Execute(u"update ORV_PROPERTIES set VALUE = '" + property + u"' where PROPERTIESID = 71");
    }

    orvsecret::SecretKey key = orvsecret::SecretKey::Make();
    std::string folder;
    std::string keyFile;
};

TEST_P(SealedValues, TheMainOpensThemOnceAndTheSlaveHoldsThemOpened) {
    SealValues(Sealed(kTargetPassword, key), Sealed(kPropertySecret, key));
    const auto loaded = servertest::LoadBoth(*repository, keyFile);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    ASSERT_TRUE(loaded->slaveStatus.IsOk()) << TextOf(loaded->slaveStatus);
    // The key file is read while the main loads, not again: gone now, nothing changes.
    std::filesystem::remove(keyFile);
    for (Cfg* cfg : {&loaded->main, &loaded->slave}) {
        const char* side = cfg == &loaded->main ? "main" : "slave";
        CompInstance& target = *cfg->GetCompInstanceP(11);
        const ORVProperty* password = target.connectParams.Find(u"Password");
        ASSERT_NE(password, nullptr) << side;
        EXPECT_EQ(password->Value().AsString().AsUTF8(), kTargetPassword) << side;
        EXPECT_TRUE(password->IsSecure()) << side;
        EXPECT_TRUE(target.unopened.empty()) << side;
        EXPECT_TRUE(target.UnopenedSealedValue(*cfg).IsOk()) << side;
        // A plain value is used as it stands, and stays plain.
        const ORVProperty* client = cfg->GetCompInstanceP(12)->connectParams.Find(u"Client");
        EXPECT_EQ(client->Value().AsString(), u"100") << side;
        EXPECT_FALSE(client->IsSecure()) << side;
        EXPECT_EQ(cfg->GetProperties(u"ORV_CompInstance", 10)->Find(u"Password")->Value().AsString().AsUTF8(),
                  kPropertySecret)
            << side;
        const std::string listing = servertest::Listing(*cfg);
        for (const std::string& hidden : {std::string(kTargetPassword), std::string(kPropertySecret),
                                          std::string(orvsecret::kSealedPrefix)}) {
            EXPECT_EQ(listing.find(hidden), std::string::npos) << side << listing;
        }
    }
}

// Each way a value stays sealed fails the connection of the instance that needs it, and only that.
TEST_P(SealedValues, WhatCannotBeOpenedFailsItsInstancesConnection) {
    const orvsecret::SecretKey other = orvsecret::SecretKey::Make();
    std::u16string changed = Sealed(kTargetPassword, key);
    changed[30] = changed[30] == u'A' ? u'B' : u'A';
    const struct {
        const char* name;
        std::u16string password;
        std::string keyFile;
        std::string reason;  // in the main's text
    } cases[] = {
        {"no key file", Sealed(kTargetPassword, key), folder + "/missing.key", "there is no key file " + folder},
        {"another repository's key", Sealed(kTargetPassword, other), keyFile, "the key does not open it"},
        {"changed text", changed, keyFile, "the key does not open it"},
        {"no base64", u"sealed:???", keyFile, "the sealed text is damaged"},
        {"no name to find the key by", Sealed(kTargetPassword, key), "", "ORV_SECRET_KEY_FILE can name it"},
    };
    SealValues(u"", Sealed(kPropertySecret, key));
    for (const auto& c : cases) {
        repository->Execute(u"update ORV_CONNECTPARAM set VALUE = '" + c.password +
                            u"' where COMPINSTANCEID = 11 and NAME = 'Password'");
        const auto loaded = servertest::LoadBoth(*repository, c.keyFile);
        ASSERT_TRUE(loaded->mainStatus.IsOk()) << c.name << TextOf(loaded->mainStatus);
        ASSERT_TRUE(loaded->slaveStatus.IsOk()) << c.name << TextOf(loaded->slaveStatus);
        for (Cfg* cfg : {&loaded->main, &loaded->slave}) {
            const bool main = cfg == &loaded->main;
            CompInstance& target = *cfg->GetCompInstanceP(11);
            ASSERT_EQ(target.unopened.size(), 1u) << c.name;
            EXPECT_EQ(target.unopened[0].first, u"Password") << c.name;
            const std::string reason = main ? c.reason : ORVServerText(5284).AsUTF8();
            EXPECT_NE(target.unopened[0].second.AsUTF8().find(reason), std::string::npos)
                << c.name << ": " << target.unopened[0].second.AsUTF8();
            ORVAdapter::gGetError(true);
            const ORVStatus open = target.OpenConnection(*cfg, nullptr);
            EXPECT_TRUE(open.IsFatal() && open.Is(5283)) << c.name << TextOf(open);
            EXPECT_EQ(target.connection, nullptr) << c.name;
            const std::string text = TextOf(open);
            EXPECT_NE(text.find("property Password of the component instance DB.Target"), std::string::npos) << text;
            EXPECT_EQ(text.find(kTargetPassword), std::string::npos) << text;
            EXPECT_EQ(text.find(orvado::ToUtf8(c.password.substr(7, 20))), std::string::npos) << text;
            // The library keeps it for the callers that read its failures.
            EXPECT_TRUE(ORVAdapter::gGetError(true).Is(5283)) << c.name;
            // The property of the other instance opened with the key, whatever the password's fate.
            const bool keyOpens = c.keyFile == keyFile;
            EXPECT_EQ(cfg->GetCompInstanceP(10)->UnopenedSealedValue(*cfg).IsOk(), keyOpens) << c.name;
        }
    }
}

// A sealed property of a component type keeps every instance of the type from opening.
TEST_P(SealedValues, ASealedPropertyOfATypeThatStaysSealedFailsEachInstance) {
    repository->Execute(u"update ORV_PROPERTIES set VALUE = '" + Sealed("30", orvsecret::SecretKey::Make()) +
                        u"' where PROPERTIESID = 70");
    const auto loaded = servertest::LoadBoth(*repository, keyFile);
    ASSERT_TRUE(loaded->mainStatus.IsOk()) << TextOf(loaded->mainStatus);
    for (const int32_t id : {10, 11}) {
        const ORVStatus failed = loaded->slave.GetCompInstanceP(id)->UnopenedSealedValue(loaded->slave);
        EXPECT_TRUE(failed.Is(5283)) << TextOf(failed);
        EXPECT_NE(TextOf(failed).find("property Timeout"), std::string::npos) << TextOf(failed);
    }
    EXPECT_TRUE(loaded->slave.GetCompInstanceP(12)->UnopenedSealedValue(loaded->slave).IsOk());
}

SERVER_REPOSITORY_TESTS(SealedValues);

}  // namespace
