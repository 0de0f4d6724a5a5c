// The user's filters as the configurator's tree and the execution dialog read them.
#include <gtest/gtest.h>

#include "DMFilter.h"
#include "UNTRegistry.h"

namespace {

using namespace orvwin;

// The store and the cache are emptied around each test, as a flag read by one test would otherwise
// stay in memory for the next.
class FilterFlag : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE");
        TFilterDM::DropFilterCache();
    }

    // Writes integer flags into the key of a kind, creating the key if needed. It leaves the cache
    // alone on purpose of the caching test below, so a test that has already read this kind must
    // drop the cache itself to see the new values.
    static void Store(int32_t kind, std::initializer_list<std::pair<const char*, int32_t>> values) {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) +
                                         QStringLiteral("\\Filters") + TFilterDM::FilterKey(kind),
                                     true));
        for (const auto& [name, value] : values) {
            registry.WriteInteger(QString::fromLatin1(name), value);
        }
    }
};

// The six kinds are numbered 0 to 5 in the order of the names. A number outside that range has an
// empty key name, and reading a flag for it answers "shown" instead of failing.
TEST_F(FilterFlag, KeysNameTheKindsAndAnUnknownKindHasNone) {
    const char* names[] = {"\\CompType",     "\\CompTypeCouple", "\\Profile",
                           "\\ProfileGroup", "\\ScriptGlobal",   "\\ScriptSpecific"};
    for (int32_t kind = 0; kind < 6; ++kind) {
        EXPECT_EQ(TFilterDM::FilterKey(kind), QString::fromLatin1(names[kind]));
    }
    EXPECT_EQ(TFilterDM::FilterKey(6), QString());
    EXPECT_EQ(TFilterDM::FilterKey(-1), QString());
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("DemoShop"), 6));
}

TEST_F(FilterFlag, ANewUserSeesEverything) {
    for (int32_t kind = 0; kind < 6; ++kind) {
        EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("DemoShop"), kind)) << kind;
    }
}

TEST_F(FilterFlag, StoredValuesDecideByNameWithoutRegardToCase) {
    // Only 0 hides. The values 7 and -1 stand for any other number and must both read as shown.
    Store(kFilterProfile, {{"Hidden", 0}, {"Shown", 1}, {"Seven", 7}, {"Minus", -1}});
    {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) +
                                         QStringLiteral("\\Filters\\Profile"),
                                     false));
        // A string value "0" does not hide, because only a value stored as an integer is taken as
        // a flag.
        registry.WriteString(QStringLiteral("Text"), QStringLiteral("0"));
    }
    const struct {
        const char* name;
        bool shown;
    } cases[] = {{"Hidden", false}, {"HIDDEN", false}, {"hidden", false}, {"Shown", true}, {"Seven", true},
                 {"Minus", true},   {"Text", true},    {"Other", true}};
    for (const auto& row : cases) {
        EXPECT_EQ(TFilterDM::ReadFilterFlag(QString::fromLatin1(row.name), kFilterProfile), row.shown) << row.name;
    }
    // The same name of another kind is not hidden.
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("Hidden"), kFilterProfileGroup));
}

TEST_F(FilterFlag, AKeyIsReadOncePerFillUntilTheCacheIsDropped) {
    Store(kFilterCompType, {{"VornIV", 0}});
    // This read fills the cache for the kind, so the next line is answered from the same fill:
    // OleDB had no value then and is shown.
    EXPECT_FALSE(TFilterDM::ReadFilterFlag(QStringLiteral("VornIV"), kFilterCompType));
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("OleDB"), kFilterCompType));

    Store(kFilterCompType, {{"VornIV", 1}, {"OleDB", 0}});
    // The registry now says the reverse for both names, yet the answers stay those of the first
    // fill.
    EXPECT_FALSE(TFilterDM::ReadFilterFlag(QStringLiteral("VornIV"), kFilterCompType));
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("OleDB"), kFilterCompType));

    TFilterDM::DropFilterCache();
    // The next read after the drop fills again, and both answers turn round to match the second
    // Store.
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("VornIV"), kFilterCompType));
    EXPECT_FALSE(TFilterDM::ReadFilterFlag(QStringLiteral("OleDB"), kFilterCompType));

    // A key that appears after a fill read its absence counts from the next fill.
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("Nightly"), kFilterScriptGlobal));
    Store(kFilterScriptGlobal, {{"Nightly", 0}});
    // The absence of a key is remembered like its contents, so the 0 just stored has no effect
    // until the cache is dropped.
    EXPECT_TRUE(TFilterDM::ReadFilterFlag(QStringLiteral("Nightly"), kFilterScriptGlobal));
    TFilterDM::DropFilterCache();
    EXPECT_FALSE(TFilterDM::ReadFilterFlag(QStringLiteral("Nightly"), kFilterScriptGlobal));
}

}  // namespace
