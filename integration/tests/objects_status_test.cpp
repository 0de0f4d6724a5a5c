#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShopModel.h"
#include "engine/ORVObjectsStatus.h"

using namespace shop;

namespace {

class ObjectsStatus : public Shop {};

}  // namespace

// Enough pairs for the table of records to grow many times: each pair recorded again joins its first
// record, wherever the growing moved it; the records keep the order of their first recording. An
// empty name is the key's text.
TEST_F(ObjectsStatus, PairsRecordedAgainJoinTheirRecordsAsTheTableGrows) {
    constexpr int kPairs = 5000;
    MemClass& companies = Class(u"Company");
    std::vector<ORVObject> sources;
    std::vector<ORVObject> targets;
    ORVObjectsStatus results;
    for (int i = 0; i < kPairs; ++i) {
        sources.push_back(companies.NewObject());
        targets.push_back(companies.NewObject());
        ASSERT_TRUE(targets.back().SetData(u"Id", ORVData(i - kPairs / 2)).IsOk());
        results.AddStatus(sources.back(), u"S", targets.back(), KXString(), ORVStatus(), ORV::Update);
    }
    for (int i = kPairs - 1; i >= 0; --i) {
        results.AddStatus(sources[i], targets[i], ORVErrorFromMessage(3049), ORV::Insert);
    }
    results.AddStatusTarget(targets[0], ORVStatus(ORV::Warning, 1), ORV::Delete);

    const auto& records = results.Get();
    ASSERT_EQ(records.size(), static_cast<size_t>(kPairs) + 1);
    int i = 0;
    for (const auto& [pair, record] : records) {
        if (i == kPairs) {
            EXPECT_EQ(pair.first, nullptr);
            EXPECT_EQ(record.action, ORV::Delete);
            break;
        }
        ASSERT_EQ(pair.first, sources[i].GetInternalObjectP()) << i;
        ASSERT_EQ(pair.second, targets[i].GetInternalObjectP()) << i;
        EXPECT_EQ(record.sourceName.AsUTF8(), "S");
        EXPECT_EQ(record.targetName.AsUTF8(), std::to_string(i - kPairs / 2));
        EXPECT_EQ(record.action, ORV::Update) << i;
        EXPECT_TRUE(record.status.Is(3049)) << i;
        ++i;
    }
    for (int k = 0; k < kPairs; k += 97) {
        const auto found = records.find({sources[k].GetInternalObjectP(), targets[k].GetInternalObjectP()});
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found - records.begin(), k);
    }
    EXPECT_EQ(records.find({targets[1].GetInternalObjectP(), sources[1].GetInternalObjectP()}), records.end());
}
