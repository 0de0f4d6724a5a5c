// Net-change values of a class couple on an instance couple: loaded and replaced as one set, apart
// from every other pair's, and a failed save that leaves the stored set as it was.
#include <gtest/gtest.h>

#include "RepositoryFixture.h"
#include "ServerConfig/ORVDeltaProperties.h"

namespace {

using servertest::Numbers;
using servertest::TextOf;

// Both instance couples share one class couple and one type couple and differ only in their ids, 9
// and 10, so a mix-up between pairs shows as one pair loading the other's values.
class NetChange : public servertest::RepositoryTest {
protected:
    // Declared first because the three couples below are constructed with its address.
    ServerCfg::CompTypeCouple types;
    ServerCfg::ClassCouple classCouple{4, &types, u"Orders", u"ORDERS", u"ORDERS_COPY", true, 0, 0, u"", false,
                                       u"", false, nullptr};
    ServerCfg::CompInstCouple first{9, &types, nullptr, nullptr};
    ServerCfg::CompInstCouple second{10, &types, nullptr, nullptr};

    // Joins the values in the order they were loaded, so comparing the text checks order as well
    // as content. A failed load is recorded as a test failure, but the text is still returned.
    std::string Load(const ServerCfg::CompInstCouple& couple) {
        ORVPropertyCollection values;
        const ORVStatus status = LoadDeltaProperties(&repository->Connection(), &classCouple, &couple, values);
        EXPECT_TRUE(status.IsOk()) << TextOf(status);
        std::string text;
        for (const ORVProperty& value : values) {
            text += (text.empty() ? "" : ", ") + value.Name().AsUTF8() + "=" + value.Value().AsString().AsUTF8();
        }
        return text;
    }
    // Keeps the given order and any repeated name, which the rollback test relies on.
    static ORVPropertyCollection Values(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries) {
        ORVPropertyCollection values;
        for (const auto& [name, value] : entries) {
            values.push_back(ORVProperty(KXString(name), ORVData(KXString(value)), 3));
        }
        return values;
    }
    ORVStatus Save(const ServerCfg::CompInstCouple& couple, const ORVPropertyCollection& values) {
        return SaveDeltaProperties(&repository->Connection(), &classCouple, &couple, values);
    }
};

TEST_P(NetChange, EachPairIsOneSetOfItsOwn) {
    EXPECT_EQ(Load(first), "") << "no rows: OK and empty";
    ASSERT_TRUE(Save(first, Values({{u"LastKey", u"100"}, {u"Stamp", u"2024-06-10"}})).IsOk());
    ASSERT_TRUE(Save(second, Values({{u"LastKey", u"7"}})).IsOk());
    EXPECT_EQ(Load(first), "LastKey=100, Stamp=2024-06-10");
    EXPECT_EQ(Load(second), "LastKey=7");

    // Stamp is not in the new set, so it must disappear rather than survive beside LastKey=200.
    ASSERT_TRUE(Save(first, Values({{u"LastKey", u"200"}})).IsOk());
    EXPECT_EQ(Load(first), "LastKey=200");
    EXPECT_EQ(Load(second), "LastKey=7");
    // Saving an empty collection clears the pair.
    ASSERT_TRUE(Save(first, ORVPropertyCollection()).IsOk());
    EXPECT_EQ(Load(first), "");
    // Counts rows directly, across all pairs: only LastKey=7 of the second couple may remain.
    EXPECT_EQ(repository->Scalar(u"select count(*) from ORV_CLASSCOMPINST"), "1");
}

TEST_P(NetChange, FailedInsertRollsBackTheSameSavesDeletes) {
    ASSERT_TRUE(Save(first, Values({{u"LastKey", u"100"}})).IsOk());
    // The repeated name makes the save fail as a whole; neither the removal of LastKey=100 nor the
    // first Twice may persist.
    const ORVStatus failed = Save(first, Values({{u"Twice", u"1"}, {u"Twice", u"2"}}));
    EXPECT_TRUE(failed.IsError()) << TextOf(failed);
    EXPECT_EQ(Load(first), "LastKey=100");
}

TEST_P(NetChange, MissingCoupleOrClassIsRefused) {
    ORVPropertyCollection values;
    // Load gets a null class couple and save a null connection; each returns the single number
    // 5084.
    EXPECT_EQ(Numbers(LoadDeltaProperties(&repository->Connection(), nullptr, &first, values)),
              std::vector<int32_t>{5084});
    EXPECT_EQ(Numbers(SaveDeltaProperties(nullptr, &classCouple, &first, values)), std::vector<int32_t>{5084});
}

SERVER_REPOSITORY_TESTS(NetChange);

}  // namespace
