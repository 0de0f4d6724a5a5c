// The plan of a profile: which records its actions make, what each waits for, and its parallel parts.
#include <gtest/gtest.h>

#include <set>

#include "ORVServer/ORVServerMessage.h"
#include "RepositoryFixture.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerMain/ORVExecutionAction.h"

namespace {

using namespace ServerCfg;
using servertest::Numbers;
using servertest::TextOf;

// A configuration made in memory: one component type "DB", instances by name, couples between them
// (all of one type couple) and a profile that holds them.
class Plan : public ::testing::Test {
protected:
    Plan() : profile(new ProfileAction(1, u"Daily", false, 0, false)) {
        type = new CompType;
        type->id = 1;
        type->name = u"DB";
        config.compTypes[1] = type;
        typeCouple = new CompTypeCouple;
        typeCouple->id = 5;
        typeCouple->type1 = type.GetPtr();
        typeCouple->type2 = type.GetPtr();
        config.compTypeCouples[5] = typeCouple;
        config.compTypeCouplesByTypes[{type.GetPtr(), type.GetPtr()}] = typeCouple.GetPtr();
        classCouple = new ClassCouple(40, typeCouple.GetPtr(), u"Orders", u"ORDERS", u"ORDERS_COPY", true, 0,
                                      0, u"", false, u"", false, nullptr);
        script = new Script;
        script->id = 31;
        script->name = u"Nightly";
    }

    CompInstance* Instance(const char16_t* name) {
        for (const auto& [id, instance] : config.compInstances) {
            if (instance->name == KXString(name)) {
                return instance.GetPtr();
            }
        }
        const int32_t id = static_cast<int32_t>(config.compInstances.size()) + 10;
        config.compInstances[id] = new CompInstance(id, name, type.GetPtr(), KXString());
        return config.compInstances[id].GetPtr();
    }
    // A couple from `first` to `second`; the profile's unless it is for a transfer.
    CompInstCouple* Couple(const char16_t* first, const char16_t* second, bool inProfile = true) {
        const int32_t id = static_cast<int32_t>(config.compInstCouples.size()) + 20;
        config.compInstCouples[id] =
            new CompInstCouple(id, typeCouple.GetPtr(), Instance(first), Instance(second));
        if (inProfile) {
            profile->instanceCouples.emplace_back(config.compInstCouples[id]);
        }
        return config.compInstCouples[id].GetPtr();
    }
    // A transfer on exactly one couple: the others of the profile are set aside meanwhile.
    ORVStatus Transfer(CompInstCouple* couple, const ORVInstanceFilter& filter = {}) {
        const auto all = profile->instanceCouples;
        profile->instanceCouples.clear();
        if (couple) {
            profile->instanceCouples.emplace_back(couple);
        }
        KXSmartPtr<DataTfrAction> transfer = new DataTfrAction(classCouple.GetPtr(), 3, 1, 2);
        actions.push_back(transfer.GetPtr());
        const ORVStatus status = AddDataTransferExecutions(*profile, *transfer, config, plan, filter);
        profile->instanceCouples = all;
        return status;
    }
    ORVStatus ScriptOn(CompType* first, CompType* second, int32_t runType,
                       const ORVInstanceFilter& filter = {}) {
        KXSmartPtr<ScriptAction> action = new ScriptAction(script.GetPtr(), first, second, runType);
        actions.push_back(action.GetPtr());
        return AddScriptExecutions(*profile, *action, config, plan, filter);
    }
    // The records whose done events record `index` waits for.
    std::set<size_t> Waits(size_t index) const {
        std::set<size_t> waits;
        for (const KXSmartPtr<ORVDoneEvent>& event : plan.records.at(index).waits) {
            for (size_t j = 0; j < plan.records.size(); ++j) {
                if (plan.records[j].doneEvent == event) {
                    waits.insert(j);
                }
            }
        }
        return waits;
    }

    Cfg config;
    KXSmartPtr<CompType> type;
    KXSmartPtr<CompTypeCouple> typeCouple;
    KXSmartPtr<ClassCouple> classCouple;
    KXSmartPtr<Script> script;
    KXSmartPtr<ProfileAction> profile;
    std::vector<KXSmartPtr<Action>> actions;
    ExecutionActionVWithRefCount plan;
};

// Writers of one instance and readers of what was written wait in plan order, each for its nearest
// predecessor; two readers of one source do not wait; a record on no instance waits for all before.
TEST_F(Plan, WaitsFollowWhatRecordsReadAndWrite) {
    CompInstCouple* sourceTarget = Couple(u"Source", u"Target");
    ASSERT_TRUE(Transfer(sourceTarget).IsOk());                 // 0
    ASSERT_TRUE(Transfer(sourceTarget).IsOk());                 // 1: writes Target too
    ASSERT_TRUE(Transfer(Couple(u"Target", u"Copy")).IsOk());   // 2: reads Target
    ASSERT_TRUE(Transfer(Couple(u"Source", u"Other")).IsOk());  // 3: reads Source only
    ASSERT_TRUE(ScriptOn(nullptr, nullptr, 1).IsOk());          // 4: no instance
    ASSERT_EQ(plan.records.size(), 5u);
    EXPECT_EQ(Waits(0), std::set<size_t>{});
    EXPECT_EQ(Waits(1), std::set<size_t>{0});
    EXPECT_EQ(Waits(2), std::set<size_t>{1});
    EXPECT_EQ(Waits(3), std::set<size_t>{});
    EXPECT_EQ(Waits(4), (std::set<size_t>{2, 3}));
    EXPECT_EQ(plan.records[2].executionInstance, Instance(u"Copy"));
    EXPECT_EQ(plan.records[4].executionInstance, nullptr);

    // Parts by execution instance, in plan order.
    const auto parts = SplitByExecutionInstance(plan);
    ASSERT_EQ(parts.size(), 4u);
    const std::vector<std::pair<CompInstance*, size_t>> expected = {
        {Instance(u"Target"), 2}, {Instance(u"Copy"), 1}, {Instance(u"Other"), 1}, {nullptr, 1}};
    for (size_t i = 0; i < parts.size(); ++i) {
        ASSERT_EQ(parts[i]->records.size(), expected[i].second) << i;
        EXPECT_EQ(parts[i]->records.front().executionInstance, expected[i].first) << i;
    }
    EXPECT_EQ(parts[0]->records[1].doneEvent, plan.records[1].doneEvent);
}

// Run type 1: one record on the last couple with every couple's waits; run type 2: one per pair,
// sharing one done event that is set once all of them are done.
TEST_F(Plan, RunTypesOfAScriptOnTwoTypes) {
    ASSERT_TRUE(Transfer(Couple(u"S2", u"Target", false)).IsOk());  // 0: writes Target
    ASSERT_TRUE(Transfer(Couple(u"S3", u"Copy", false)).IsOk());    // 1: writes Copy
    CompInstCouple* first = Couple(u"Source", u"Target");
    CompInstCouple* second = Couple(u"Copy", u"Other");
    ASSERT_TRUE(ScriptOn(type.GetPtr(), type.GetPtr(), 1).IsOk());
    ASSERT_EQ(plan.records.size(), 3u);
    EXPECT_EQ(plan.records[2].instanceCouple, second);
    EXPECT_EQ(Waits(2), (std::set<size_t>{0, 1}));

    ASSERT_TRUE(ScriptOn(type.GetPtr(), type.GetPtr(), 2).IsOk());
    ASSERT_EQ(plan.records.size(), 5u);
    EXPECT_EQ(plan.records[3].instanceCouple, first);
    EXPECT_EQ(plan.records[4].instanceCouple, second);
    EXPECT_EQ(plan.records[3].doneEvent, plan.records[4].doneEvent);
    EXPECT_EQ(Waits(3), (std::set<size_t>{0}));
    EXPECT_EQ(Waits(4), (std::set<size_t>{2}));
    ORVDoneEvent& shared = *plan.records[3].doneEvent;
    shared.Post();
    EXPECT_FALSE(shared.IsPosted());
    shared.Post();
    EXPECT_TRUE(shared.IsPosted());

    const ORVStatus odd = ScriptOn(type.GetPtr(), type.GetPtr(), 3);
    EXPECT_EQ(Numbers(odd), std::vector<int32_t>{5039}) << TextOf(odd);
    EXPECT_NE(TextOf(odd).find("ORV_RunType"), std::string::npos) << TextOf(odd);
    EXPECT_EQ(plan.records.size(), 5u);
}

// Nothing to plan: without a filter an error naming the profile and the action; with a filter the
// action is left out silently.
TEST_F(Plan, NothingToPlan) {
    Couple(u"Source", u"Target");
    const ORVStatus noCouple = Transfer(nullptr);
    ASSERT_EQ(Numbers(noCouple), std::vector<int32_t>{5116}) << TextOf(noCouple);
    EXPECT_EQ(noCouple.Get(0).GetContext(u"Daily").AsString(), actions.back()->GetDisplayName());

    EXPECT_TRUE(Transfer(profile->instanceCouples[0].GetPtr(), {u"source"}).IsOk());
    EXPECT_TRUE(plan.records.empty());
    EXPECT_TRUE(Transfer(profile->instanceCouples[0].GetPtr(), {u"source", u"TARGET"}).IsOk());
    EXPECT_EQ(plan.records.size(), 1u);

    KXSmartPtr<CompType> erp = new CompType;
    erp->name = u"ERP";
    EXPECT_EQ(Numbers(ScriptOn(erp.GetPtr(), nullptr, 1)), std::vector<int32_t>{5094});
    EXPECT_EQ(Numbers(ScriptOn(erp.GetPtr(), type.GetPtr(), 1)), std::vector<int32_t>{5094});
    EXPECT_TRUE(ScriptOn(erp.GetPtr(), nullptr, 1, {u"Source"}).IsOk());
    KXSmartPtr<ServiceAction> release = new ServiceAction(u"RELEASE", erp.GetPtr(), nullptr, 1);
    EXPECT_EQ(Numbers(AddServiceExecutions(*profile, *release, config, plan, {})),
              std::vector<int32_t>{5093});

    // One type: a record per instance of the profile of that type, the filter's only.
    profile->instances.emplace_back(Instance(u"Source"));
    profile->instances.emplace_back(Instance(u"Target"));
    plan.records.clear();
    ASSERT_TRUE(ScriptOn(type.GetPtr(), nullptr, 1, {u"target"}).IsOk());
    ASSERT_EQ(plan.records.size(), 1u);
    EXPECT_EQ(plan.records[0].instance, Instance(u"Target"));
}

}  // namespace
