// The repository's key pair and the sealing of its secure values, through the program as a user
// runs it: the secret key in a private file of the user's, never in the repository; each plain
// secure value sealed in place, once, naming the row and never the value.
#include <sys/stat.h>

#include <filesystem>

#include "ChildProcess.h"
#include "OwnedTempFolder.h"
#include "RepositoryTest.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"

namespace {

using orvado::Value;
using repotest::Db;
using repotest::Repository;
using repotest::U8;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Keys : public Repository {
protected:
    void SetUp() override {
        Repository::SetUp();
        home = orvtest::MakeTempFolder("orv-repository-keys");
        ASSERT_FALSE(home.empty());
    }
    void TearDown() override {
        std::filesystem::remove_all(home);
        Repository::TearDown();
    }
    // The program with the command on the test's database, the user's configuration in `home`.
    orvtest::ChildResult Tool(const std::string& command, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> args = {command};
        const std::vector<std::string> target = ToolTarget();
        args.insert(args.end(), target.begin(), target.end());
        std::vector<std::string> env = {"ORV_REPOSITORY_PASSWORD=" + U8(db->Password()), "XDG_CONFIG_HOME=" + home,
                                        "-ORV_SECRET_KEY_FILE"};
        env.insert(env.end(), environment.begin(), environment.end());
        return orvtest::RunChild(ORV_REPOSITORY_PROGRAM, args, env);
    }
    // Where the key of the test's repository lies: named by its file, or by its database.
    std::string KeyFile() const {
        const std::string name = Sqlite() ? std::filesystem::canonical(db->File()).string()
                                          : U8(orvado::DatabaseNameOf(db->ConnectionString()));
        return orvsecret::KeyFilePathFor(name, nullptr, home.c_str(), nullptr);
    }
    std::string PublicKey() { return U8(Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 14").ToText()); }

    std::string home;
};

// Create makes the pair; keys on a repository that has it changes nothing; a key file of another
// pair is refused and nothing changes.
TEST_P(Keys, CreateMakesThePairAndKeysKeepsIt) {
    const orvtest::ChildResult made = Tool("create");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(Contains(made.out, "the secret key lies in " + KeyFile() + " (mode 0600)")) << made.out;
    struct stat info {};
    ASSERT_EQ(stat(KeyFile().c_str(), &info), 0) << KeyFile();
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const orvsecret::SecretKey key = orvsecret::ReadKeyFile(KeyFile());
    EXPECT_EQ(PublicKey(), key.PublicKey());
    // The secret bytes are nowhere in the repository.
    EXPECT_FALSE(Contains(repotest::Dump(conn), key.SecretBase64()));

    const std::string before = repotest::Dump(conn);
    orvtest::ChildResult again = Tool("keys");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, "in place")) << again.out;
    EXPECT_EQ(repotest::Dump(conn), before);

    const std::string other = home + "/other.key";
    orvsecret::WriteKeyFile(other, orvsecret::SecretKey::Make());
    again = Tool("keys", {"ORV_SECRET_KEY_FILE=" + other});
    EXPECT_EQ(again.exitCode, 5) << again.out;
    EXPECT_TRUE(Contains(again.err, other + " holds another key")) << again.err;
    EXPECT_EQ(repotest::Dump(conn), before);
    EXPECT_EQ(orvsecret::ReadKeyFile(KeyFile()).PublicKey(), key.PublicKey());
}

// A repository without a public key takes the key file's; with the key file gone, a new pair
// replaces the lost one and says what it leaves unopenable.
TEST_P(Keys, KeysAdoptsAKeyFileOrReplacesALostOne) {
    MakeRepository();
    EXPECT_EQ(PublicKey(), "");
    const orvsecret::SecretKey key = orvsecret::SecretKey::Make();
    orvsecret::WriteKeyFile(KeyFile(), key);
    orvtest::ChildResult r = Tool("keys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "now that of the key file")) << r.out;
    EXPECT_EQ(PublicKey(), key.PublicKey());

    Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, NAME, VALUE, PASSWORD) VALUES (1, 'Secret', ?, 1)",
        {Value(orvado::FromUtf8(orvsecret::Seal("old", key.PublicKey())))});
    std::filesystem::remove(KeyFile());
    r = Tool("keys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Made the repository's key pair")) << r.out;
    EXPECT_TRUE(Contains(r.out, "1 sealed values were sealed with a key that is gone")) << r.out;
    const orvsecret::SecretKey made = orvsecret::ReadKeyFile(KeyFile());
    EXPECT_NE(made.PublicKey(), key.PublicKey());
    EXPECT_EQ(PublicKey(), made.PublicKey());
}

// Seal turns each plain secure value sealed in place, and only those; a second run finds none.
TEST_P(Keys, SealSealsEachPlainSecureValueOnce) {
    ASSERT_EQ(Tool("create").exitCode, 0);
    const orvsecret::SecretKey key = orvsecret::ReadKeyFile(KeyFile());
    const std::string already = orvsecret::Seal("kept", key.PublicKey());
    Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (1, 'DB', 'OLEDB')");
    Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME) VALUES (2, 1, 'Target')");
    for (const char16_t* row : {u"(2, 'Password', 'pw;{x}=1')", u"(2, 'User', 'writer')", u"(3, 'PASSWORD', '')"}) {
        Run(std::u16string(u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES ") + row);
    }
    Run(u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) VALUES "
        u"(1, 'ORV_COMPINSTANCE', 2, 'Token', 'T0ken', 1), (2, NULL, 0, 'Visible', 'shown', 0), "
        u"(3, NULL, 0, 'Done', ?, 1), (4, NULL, 0, 'Unset', NULL, 1)",
        {Value(orvado::FromUtf8(already))});

    const orvtest::ChildResult r = Tool("seal");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "sealed: the connect parameter Password of instance 2 (Target)\n"
              "sealed: the property 1 Token of ORV_COMPINSTANCE 2\n");
    for (const char* secret : {"pw;{x}=1", "T0ken"}) {
        EXPECT_FALSE(Contains(r.out + r.err, secret));
    }
    const auto opened = [&](const std::u16string& sql) {
        return orvsecret::Open(U8(Scalar(sql).AsText()), key);
    };
    EXPECT_EQ(opened(u"SELECT VALUE FROM ORV_CONNECTPARAM WHERE COMPINSTANCEID = 2 AND NAME = 'Password'"), "pw;{x}=1");
    EXPECT_EQ(opened(u"SELECT VALUE FROM ORV_PROPERTIES WHERE PROPERTIESID = 1"), "T0ken");
    EXPECT_EQ(Rows(u"SELECT COMPINSTANCEID, NAME, VALUE FROM ORV_CONNECTPARAM WHERE NAME <> 'Password' ORDER BY 1"),
              (std::vector<std::string>{"2|User|writer", "3|PASSWORD|"}));
    EXPECT_EQ(Rows(u"SELECT PROPERTIESID, VALUE FROM ORV_PROPERTIES WHERE PROPERTIESID > 1 ORDER BY 1"),
              (std::vector<std::string>{"2|shown", "3|" + already, "4|Null"}));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_PROPERTIES WHERE PROPERTIESID = 1 AND MODIFICATIONDATE IS NOT NULL"),
              Value(1));
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM ORV_COMPINSTANCE WHERE MODIFICATIONDATE IS NOT NULL"), Value(1));
    EXPECT_EQ(Scalar(u"SELECT PARAMVALUE FROM ORV_SYSPARAM WHERE PARAMNUMBER = 5"), Value(u"1"));

    const std::string before = repotest::Dump(conn);
    const orvtest::ChildResult again = Tool("seal");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, "holds no plain secure value")) << again.out;
    EXPECT_EQ(repotest::Dump(conn), before);
}

// What cannot be sealed seals nothing: no public key, a value its column cannot hold sealed.
TEST_P(Keys, SealRefusesWholeWhatItCannotSeal) {
    MakeRepository();
    Run(u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (1, 'Password', 'short')");
    orvtest::ChildResult r = Tool("seal");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "holds no public key")) << r.err;

    ASSERT_EQ(Tool("keys").exitCode, 0);
    Run(u"INSERT INTO ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) VALUES (2, 'Password', ?)",
        {Value(std::u16string(154, u'p'))});
    const std::string before = repotest::Dump(conn);
    r = Tool("seal");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "instance 2") && Contains(r.err, "more than its column's 275")) << r.err;
    EXPECT_EQ(repotest::Dump(conn), before);
}

INSTANTIATE_TEST_SUITE_P(Repository, Keys, ::testing::Values(Db::SQLite, Db::Postgres), repotest::ParamName);

}  // namespace
