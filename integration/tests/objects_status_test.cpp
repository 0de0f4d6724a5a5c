/*
 * Checks the records ORVObjectsStatus keeps for pairs of source and target objects. One test
 * records many pairs twice and looks at their order, merged contents and lookup by pair. The other
 * looks at the names a record takes from the objects' keys. Both make their objects through the
 * classes of the Shop fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ShopModel.h"
#include "engine/ORVObjectsStatus.h"

using namespace shop;

namespace {

// Gives these tests a suite name of their own on top of the shared fixture.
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
        // Ids run from -2500 to 2499, so every target has a different key text, negative numbers
        // and zero included.
        ASSERT_TRUE(targets.back().SetData(u"Id", ORVData(i - kPairs / 2)).IsOk());
        results.AddStatus(sources.back(), u"S", targets.back(), KXString(), ORVStatus(), ORV::Update);
    }
    for (int i = kPairs - 1; i >= 0; --i) {
        // Walks backwards, so an order taken from the latest recording would show. The repeated
        // pair takes over the error but keeps its first names and its Update action, although
        // Insert is passed here.
        results.AddStatus(sources[i], targets[i], ORVErrorFromMessage(3049), ORV::Insert);
    }
    // Without a source the pair starts with null, so this is a record of its own even though
    // targets[0] already belongs to the first pair.
    results.AddStatusTarget(targets[0], ORVStatus(ORV::Warning, 1), ORV::Delete);

    const auto& records = results.Get();
    ASSERT_EQ(records.size(), static_cast<size_t>(kPairs) + 1);
    int i = 0;
    for (const auto& [pair, record] : records) {
        // The target-only record was added last and must come after the 5000 pairs.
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
    // Samples every 97th pair; the distance from begin() must equal the position of its first
    // recording.
    for (int k = 0; k < kPairs; k += 97) {
        const auto found = records.find({sources[k].GetInternalObjectP(), targets[k].GetInternalObjectP()});
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found - records.begin(), k);
    }
    // Source and target are not interchangeable: the swapped pair was never recorded.
    EXPECT_EQ(records.find({targets[1].GetInternalObjectP(), sources[1].GetInternalObjectP()}), records.end());
}

// Names taken from the objects' keys: equal texts share one buffer, whatever the key is made of.
TEST_F(ObjectsStatus, EqualKeyTextsOfSourceAndTargetShareOneBuffer) {
    struct Case {
        const char16_t* className;
        std::vector<std::pair<const char16_t*, ORVData>> sourceKey;
        std::vector<std::pair<const char16_t*, ORVData>> targetKey;
        const char* sourceText;
        const char* targetText;
    };
    // Covers number, text and two-part keys, each once with equal and once with different texts.
    // The parts of a longer key are joined by a dash, so 3 and X give 3-X.
    const std::vector<Case> cases = {
        {u"Company", {{u"Id", ORVData(-7)}}, {{u"Id", ORVData(-7)}}, "-7", "-7"},
        {u"Company", {{u"Id", ORVData(7)}}, {{u"Id", ORVData(70)}}, "7", "70"},
        {u"Client", {{u"Code", ORVData(u"A1")}}, {{u"Code", ORVData(u"A1")}}, "A1", "A1"},
        {u"Client", {{u"Code", ORVData(u"A1")}}, {{u"Code", ORVData(u"A2")}}, "A1", "A2"},
        {u"Customer",
         {{u"Company", ORVData(3)}, {u"Code", ORVData(u"X")}},
         {{u"Company", ORVData(3)}, {u"Code", ORVData(u"X")}},
         "3-X",
         "3-X"},
        {u"Customer",
         {{u"Company", ORVData(3)}, {u"Code", ORVData(u"X")}},
         {{u"Company", ORVData(3)}, {u"Code", ORVData(u"Y")}},
         "3-X",
         "3-Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sourceText) + " / " + c.targetText);
        // Source and target are separate objects even when their keys are equal, so a shared
        // buffer cannot come from using one object twice.
        ORVObject source = Class(c.className).NewObject();
        ORVObject target = Class(c.className).NewObject();
        for (const auto& [name, value] : c.sourceKey) {
            ASSERT_TRUE(source.SetData(name, value).IsOk());
        }
        for (const auto& [name, value] : c.targetKey) {
            ASSERT_TRUE(target.SetData(name, value).IsOk());
        }
        ORVObjectsStatus results;
        results.AddStatus(source, target, ORVStatus(), ORV::Insert);
        const ORVObjectsStatus::ObjectStatus& record = results.Get().begin()->second;
        EXPECT_EQ(record.sourceName.AsUTF8(), c.sourceText);
        EXPECT_EQ(record.targetName.AsUTF8(), c.targetText);
        // Compares addresses on purpose: the pointers must match exactly when the texts do, so 7
        // and 70 need separate buffers.
        EXPECT_EQ(record.sourceName.c_str() == record.targetName.c_str(),
                  std::string(c.sourceText) == c.targetText);
    }
}
