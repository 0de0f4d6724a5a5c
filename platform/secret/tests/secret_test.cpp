// Sealed values and key files: what one side seals the other opens, what it cannot open fails with
// a reason that never holds the value, and a key file is made whole, private, and never replaced.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "OwnedTempFolder.h"
#include "SecretKeyFile.h"
#include "SecretSeal.h"

namespace {

using orvsecret::SecretError;
using orvsecret::SecretKey;
using Kind = SecretError::Kind;

// The kind of what `run` throws; nullopt when it throws nothing.
template <class Run>
std::optional<Kind> Thrown(Run run, std::string* text = nullptr) {
    // Only SecretError is caught; another exception passes through and fails the test. When
    // nothing is thrown, text keeps what it had.
    try {
        run();
    } catch (const SecretError& e) {
        if (text) {
            *text = e.what();
        }
        return e.GetKind();
    }
    return std::nullopt;
}

TEST(SealedValue, WhatIsSealedOpensAsItWas) {
    const SecretKey key = SecretKey::Make();
    // The longest value a connect parameter's 275 characters hold, and one byte more.
    const std::string longest(153, 'p');
    for (const std::string& value :
         {std::string(), std::string("pw;{x}=1 'quoted\""), std::string("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"), longest}) {
        const std::string sealed = orvsecret::Seal(value, key.PublicKey());
        EXPECT_TRUE(orvsecret::IsSealed(sealed)) << sealed;
        EXPECT_EQ(sealed.size(), orvsecret::SealedLength(value.size()));
        // An empty string is found in every text, so a control character that base64 cannot
        // contain stands in for it.
        EXPECT_EQ(sealed.find(value.empty() ? std::string("\x01") : value), std::string::npos);
        EXPECT_EQ(orvsecret::Open(sealed, key), value);
        // A fresh key each time: the same value never seals alike.
        EXPECT_NE(orvsecret::Seal(value, key.PublicKey()), sealed);
    }
    // 153 bytes and 48 of overhead make 67 groups of 3, so 268 characters and the 7 of the prefix
    // give exactly 275. One byte more starts another group and gives 279.
    EXPECT_LE(orvsecret::SealedLength(longest.size()), 275u);
    EXPECT_GT(orvsecret::SealedLength(longest.size() + 1), 275u);
    // The prefix must match in case and stand at the very start. The bare prefix counts as sealed,
    // and it is Open that refuses it, as the next test shows.
    EXPECT_FALSE(orvsecret::IsSealed("Sealed:abc"));
    EXPECT_FALSE(orvsecret::IsSealed(" sealed:abc"));
    EXPECT_TRUE(orvsecret::IsSealed("sealed:"));
}

// Whatever cannot be opened says why, never what it holds.
TEST(SealedValue, WhatCannotBeOpenedFailsWithoutTheValue) {
    const SecretKey key = SecretKey::Make();
    const SecretKey other = SecretKey::Make();
    const std::string value = "tiger-lily-42";
    const std::string sealed = orvsecret::Seal(value, key.PublicKey());
    std::string changed = sealed;
    // Index 20 lies past the prefix, and the new character is still valid base64, so the text
    // decodes and it is the authentication that has to notice the change.
    changed[20] = changed[20] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string text;
        // Held by reference, so both keys must outlive the table.
        const SecretKey& key;
        Kind kind;
    } cases[] = {
        {"plain", value, key, Kind::NotSealed},
        {"another key", sealed, other, Kind::Damaged},
        {"one character changed", changed, key, Kind::Damaged},
        {"cut short", sealed.substr(0, 40), key, Kind::Damaged},
        {"no base64", "sealed:not base64!", key, Kind::Damaged},
        {"base64 with a blank", "sealed: " + sealed.substr(7), key, Kind::Damaged},
        {"nothing sealed", "sealed:", key, Kind::Damaged},
    };
    // The cases stop Open at different steps: a missing prefix, text that is no strict base64 (the
    // 33 characters left by the cut are no whole groups), a box shorter than the overhead, and a
    // failed authentication for the other key and the changed character.
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(Thrown([&] { orvsecret::Open(c.text, c.key); }, &text), c.kind) << c.name;
        // The message is checked as well as the kind, since it may end up in a log or on a screen.
        EXPECT_EQ(text.find(value), std::string::npos) << c.name << ": " << text;
    }
    // In turn: no bytes at all, base64 without its padding, valid base64 of only 29 bytes, and the
    // right length with a character outside the alphabet.
    for (const std::string& publicKey : {std::string(), std::string("abc"), key.SecretBase64().substr(4),
                                         std::string(key.PublicKey()).replace(0, 1, "*")}) {
        EXPECT_EQ(Thrown([&] { orvsecret::Seal(value, publicKey); }), Kind::BadPublicKey) << publicKey;
    }
}

TEST(SealedValue, AKeyFromItsSecretBytesHasItsPublicKey) {
    const SecretKey key = SecretKey::Make();
    // Only the secret passes through the text, so equal public keys show that the public half was
    // derived again correctly.
    const SecretKey again = SecretKey::FromBase64(key.SecretBase64());
    EXPECT_EQ(again.PublicKey(), key.PublicKey());
    EXPECT_EQ(key.PublicKey().size(), 44u);
    EXPECT_EQ(orvsecret::Open(orvsecret::Seal("x", key.PublicKey()), again), "x");
    // Well-formed base64 of 3 bytes, so it is the length check that refuses it.
    EXPECT_EQ(Thrown([] { SecretKey::FromBase64("AAAA"); }), Kind::BadKeyFile);
}

TEST(SecretKeyFile, ThePathFollowsTheEnvironment) {
    const struct {
        const char* name;
        const char* variable;
        const char* configHome;
        const char* home;
        std::string path;
    } cases[] = {
        {"/data/repo.db", "/keys/given.key", "/config", "/home/u", "/keys/given.key"},
        {"/data/repo.db", "", "/config", "/home/u", "/config/orv23/keys/_data_repo.db.key"},
        {"postgres", nullptr, nullptr, "/home/u", "/home/u/.config/orv23/keys/postgres.key"},
        {"..\\..\\x", nullptr, "relative", "/home/u", "/home/u/.config/orv23/keys/.._.._x.key"},
        {"../../etc/x", nullptr, "/config", "/home/u", "/config/orv23/keys/.._.._etc_x.key"},
        {"", "/keys/given.key", nullptr, "/home/u", "/keys/given.key"},
    };
    // The rows walk down the precedence: a given file wins, even for an empty name; an empty
    // variable counts as unset; a relative config folder gives way to home. The values go in as
    // arguments because KeyFilePath keeps the environment it first saw.
    for (const auto& c : cases) {
        EXPECT_EQ(orvsecret::KeyFilePathFor(c.name, c.variable, c.configHome, c.home), c.path) << c.name;
    }
    // With neither a name nor a variable there is nothing to build a path from.
    EXPECT_EQ(Thrown([] { orvsecret::KeyFilePathFor("", nullptr, "/config", "/home/u"); }), Kind::BadKeyFile);
}

class KeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = orvtest::MakeTempFolder("orv-secret-test");
        // With an empty folder name the tests would build their paths from the root of the file
        // system, so a failure here keeps the test body from running.
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The mask drops the file type and keeps the permission and special bits. If stat fails, info
    // stays zero and the result matches none of the expected modes.
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    std::string folder;
};

// Made in folders of its own, private, read back as the same key, and never replaced.
TEST_F(KeyFile, IsMadePrivateAndNeverReplaced) {
    // None of the folders below the temporary one exists yet, so WriteKeyFile has to make all
    // three.
    const std::string path = folder + "/config/orv23/keys/repo.key";
    const SecretKey key = SecretKey::Make();
    orvsecret::WriteKeyFile(path, key);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Mode(folder + "/config/orv23/keys"), 0700u);
    EXPECT_EQ(Mode(folder + "/config"), 0700u);
    EXPECT_EQ(orvsecret::ReadKeyFile(path).PublicKey(), key.PublicKey());

    // A different key is offered here, so reading the first public key again proves that the file
    // was left alone.
    EXPECT_EQ(Thrown([&] { orvsecret::WriteKeyFile(path, SecretKey::Make()); }), Kind::KeyFileExists);
    EXPECT_EQ(orvsecret::ReadKeyFile(path).PublicKey(), key.PublicKey());
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder + "/config/orv23/keys"),
                            std::filesystem::directory_iterator()),
              1);
    // Here a regular file stands where a folder is needed. Making it reports that it exists, which
    // is accepted, and making "under" below it then fails.
    EXPECT_EQ(Thrown([&] { orvsecret::WriteKeyFile(path + "/under/a/file.key", key); }), Kind::Unwritable);
}

TEST_F(KeyFile, WhatHoldsNoKeyIsRefusedNamingThePath) {
    const SecretKey key = SecretKey::Make();
    const struct {
        const char* name;
        std::string content;  // "" for no file
        Kind kind;
    } cases[] = {
        {"missing", "", Kind::NoKeyFile},
        {"a public key's length but no base64", std::string(44, '*') + "\n", Kind::BadKeyFile},
        {"two lines", key.SecretBase64() + "\n" + key.SecretBase64() + "\n", Kind::BadKeyFile},
        {"too large", std::string(4096, 'A'), Kind::BadKeyFile},
    };
    // The stars have a key's length but are outside the alphabet. The two lines come to 90 bytes,
    // which fit the buffer, but the line feed between them breaks the strict decoding. The 4096
    // letters fill the buffer and are refused for their size.
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name + ".key";
        if (!c.content.empty()) {
            // The temporary stream closes at the end of the statement, so the content is in the
            // file before it is read.
            std::ofstream(path) << c.content;
        }
        std::string text;
        EXPECT_EQ(Thrown([&] { orvsecret::ReadKeyFile(path); }, &text), c.kind) << c.name;
        // The message must name the file, so that a user can find it, yet not repeat the key it
        // may contain.
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_EQ(text.find(key.SecretBase64()), std::string::npos) << text;
    }
    // Opening a folder for reading succeeds, so this exercises the regular file check and not the
    // failed open.
    EXPECT_EQ(Thrown([&] { orvsecret::ReadKeyFile(folder); }), Kind::BadKeyFile);
    // A key written by hand without its line feed still reads.
    std::ofstream(folder + "/bare.key") << key.SecretBase64();
    EXPECT_EQ(orvsecret::ReadKeyFile(folder + "/bare.key").PublicKey(), key.PublicKey());
}

}  // namespace
