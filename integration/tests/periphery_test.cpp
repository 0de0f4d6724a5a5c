/*
 * Tests the parts around the core object model: services bound to a connection, deltas, views and
 * objects made without a store. Job and Changes are small subclasses that count the calls they
 * receive and give the tests something to drive. Calls that return a status are checked directly;
 * for those that return an object, a pointer or a value, the error is fetched with
 * ORVAdapter::gGetError(true) right after the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ShopModel.h"
#include "model/ORVDelta.h"
#include "model/ORVOffLine.h"
#include "model/ORVService.h"
#include "model/ORVVector.h"
#include "model/ORVView.h"

using namespace shop;

namespace {

// Counts its stops in a variable owned by the test, which must outlive the job.
class Job : public ORVService {
public:
    Job(ORVConnection* connection, std::atomic<int>& stops) : ORVService(u"Job", connection), stops_(stops) {}
    ORVStatus vStart(bool) override {
        SetState(ORV::ServiceRunning);
        // Repeated on purpose: reporting the same state twice must not register the service with
        // the connection a second time.
        SetState(ORV::ServiceRunning);
        return ORVStatus();
    }
    ORVStatus vStop() override {
        ++stops_;
        SetState(ORV::ServiceKilled);
        return ORVStatus();
    }
    using ORVService::SetState;
    using ORVService::SetStatus;

private:
    std::atomic<int>& stops_;
};

class Changes : public ORVDelta {
public:
    Changes(ORVConnection& connection, const ORVPropertyCollection& properties) : ORVDelta(connection, properties) {}
    ORVStatus vReset(ORVPropertyCollection& properties) override {
        // Writes into the collection it is handed, which is how the test sees the reset after
        // vFlush.
        properties.SetValue(u"Position", ORVData(0));
        ++resets_;
        return ORVStatus();
    }
    int resets_ = 0;
};

}  // namespace

TEST_F(Shop, RunningServicesAreStoppedOnceWhenTheConnectionCloses) {
    std::atomic<int> stops{0};
    KXSmartPtr<Job> job(new Job(connection_.GetPtr(), stops));
    EXPECT_EQ(job->GetState(), ORV::ServiceNotStarted);
    EXPECT_TRUE(job->GetStatus().IsOk());
    ASSERT_TRUE(job->vStart(false).IsOk());
    // Registered once: the connection holds one reference.
    EXPECT_EQ(job->NbRef(), 2u);
    EXPECT_TRUE(Connection().Close().IsOk());
    EXPECT_EQ(stops.load(), 1);
    // Closing released the connection's reference, leaving the test's own, so the job can still be
    // asked for its state.
    EXPECT_EQ(job->NbRef(), 1u);
    EXPECT_EQ(job->GetState(), ORV::ServiceKilled);

    KXSmartPtr<Job> finished(new Job(connection_.GetPtr(), stops));
    finished->vStart(false);
    // A service that completes by itself is released as well: the count is back to 1 with no call
    // to Close.
    finished->SetState(ORV::ServiceCompleted);
    EXPECT_EQ(finished->NbRef(), 1u);
    EXPECT_TRUE(Connection().vCreateServiceInstance(u"Nosuch").IsNull());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3033));
    std::vector<KXString> names;
    EXPECT_TRUE(Connection().vListService(names).Is(3011));
}

TEST_F(Shop, AServiceThreadSetsStateAndStatusWhileTheCallerPolls) {
    std::atomic<int> stops{0};
    // Without a connection there is nothing to register with, so the test is about the job's own
    // state and status alone.
    KXSmartPtr<Job> job(new Job(nullptr, stops));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            // Odd rounds set Running with error 3011, even rounds Completed with OK, so a status
            // mixed from two rounds would show up in the polling loop.
            job->SetState(i % 2 ? ORV::ServiceRunning : ORV::ServiceCompleted);
            job->SetStatus(i % 2 ? ORVErrorFromMessage(3011) : ORVStatus());
        }
        done = true;
    });
    while (!done) {
        // State and status are set by two separate calls, so a poll may see one new and the other
        // old; each is checked by itself.
        const ORVStatus status = job->GetStatus();
        EXPECT_TRUE(status.IsOk() || status.Is(3011));
        EXPECT_LE(job->GetState(), ORV::ServiceKilled);
    }
    worker.join();
}

TEST_F(Shop, DeltasPresentChangesAsObjectsOfTheDeltaClass) {
    ORVPropertyCollection properties;
    KXSmartPtr<Changes> changes(new Changes(Connection(), properties));
    KXSmartPtr<Changes> other(new Changes(Connection(), properties));
    ORVDeltaClass& deltaClass = changes->GetDeltaClass();
    // Each delta has a delta class of its own, even on the same connection and properties.
    EXPECT_NE(&deltaClass, &other->GetDeltaClass());
    EXPECT_EQ(deltaClass.GetName().AsUTF8(), "_delta");
    EXPECT_EQ(deltaClass.vGetType(), ORV::cInternalClass);
    // The values are listed by name, not by number, which is why Deleted(3) comes first.
    EXPECT_EQ(deltaClass.GetAttribute(u"status").GetTypeName().AsUTF8(),
              "ValueList - Deleted(3), Inserted(1), Unchanged(0), Updated(2)");

    Class(u"Company").Insert({ORVData(1), ORVData(u"Gone")});
    const ORVObject gone = Class(u"Company").GetObject(0, ORVData(1));
    // The previous object comes before the current one; a deletion has no current object, so that
    // attribute reads as Null.
    const ORVObject deleted = changes->NewObject(ORVDeltaObject::Deleted, gone, ORVObject());
    EXPECT_EQ(deleted.GetData(u"status").AsInteger(), 3);
    EXPECT_EQ(deleted.GetData(u"current").GetType(), ORV::Null);
    EXPECT_EQ(deleted.GetData(u"previous").AsObject(), gone);
    // Undefined means that the read failed, here for an index past the attributes, unlike the Null
    // of an attribute without a value.
    EXPECT_EQ(deleted.GetData(7u).GetType(), ORV::Undefined);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3071));

    // Changes overrides neither of these calls, so the inherited answer is 3011. vFlush does
    // succeed, and calls vReset once.
    EXPECT_TRUE(changes->vDelete(deleted).Is(3011));
    EXPECT_TRUE(changes->vDeleteAll().Is(3011));
    EXPECT_TRUE(changes->vFlush(properties).IsOk());
    EXPECT_EQ(changes->resets_, 1);
    // The property was set as Position and is found as position, so case does not matter. The
    // default of -1 keeps a missing value from passing as 0.
    EXPECT_EQ(properties.Get(u"position").Value().AsInteger(-1), 0);
    EXPECT_FALSE(deltaClass.GetIterator(0).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3011));

    // A class without delta support refuses the delta.
    EXPECT_FALSE(Class(u"Customer").GetIterator(*changes, KXString(), KXString(), 0).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3104));
    EXPECT_TRUE(Class(u"Customer").FlushObjects(*changes, KXString()).Is(3104));
}

TEST(Views, AttributesAreReplacedAppendedAndReindexed) {
    KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
    // The empty name ends the list and does not become an attribute.
    const KXString names[] = {u"Id", u"CODE", u"Name", KXString()};
    KXSmartPtr<ORVView> view(new ORVView(*adapter, u"Customers", u"Shop::Customer", names, nullptr));
    EXPECT_EQ(view->GetAttributeOrder(u"code"), 1);
    // Replacing moves the attribute to the end: CODE leaves index 1, Name slides from 2 to 1, and
    // code gets index 2 with its new spelling. The count stays at 3.
    EXPECT_EQ(view->AddAttribute(u"code", u"Code", true, false), 2);
    EXPECT_EQ(view->GetNbAttribute(), 3u);
    EXPECT_EQ(view->GetAttributeOrder(u"Name"), 1);
    EXPECT_EQ(view->GetAttributes()[2].name.AsUTF8(), "code");
    // This form does not replace, so a name already taken, whatever its case, gives -1.
    EXPECT_EQ(view->AddAttribute(u"NAME", true), -1);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3044));
    // A hidden attribute still takes an index; it is only missing from the visible count.
    EXPECT_EQ(view->AddAttribute(u"Secret", u"Password", false, true), 3);
    EXPECT_EQ(view->GetAttributeOrder(u"secret"), 3);
    EXPECT_EQ(view->GetNbHiddenAttribute(), 1u);
    EXPECT_EQ(view->GetNbVisibleAttribute(), 3u);
    EXPECT_TRUE(view->DeleteAttribute(u"Nosuch").Is(3070));
    EXPECT_TRUE(view->DeleteAttribute(u"ID").IsOk());
    // Deleting index 0 moves the others down by one, so lookups by name must follow: Secret goes
    // from 3 to 2.
    EXPECT_EQ(view->GetAttributeOrder(u"Secret"), 2);
    EXPECT_EQ(TextOf(view.GetPtr()), "view Customers on source (Shop::Customer) has 3 attributes(s) (2 visible)\n"
                                     "  Name\n  code\nH Secret\n");
    // The cast picks the overload for views; a null pointer prints a text of its own.
    EXPECT_EQ(TextOf(static_cast<const ORVView*>(nullptr)), "Null view\n");
}

TEST_F(Shop, OffLineIteratorsMakeObjectsWithoutAStore) {
    ORVObjectFactory factory;
    MemClass& customers = Class(u"Customer");
    // With a count of 0 the very first GetNext already reports the end, 3051.
    ORVIterator none(new OffLineIterator(factory, customers, 0));
    EXPECT_TRUE(none.GetNext().Is(3051));
    ORVIterator three(new OffLineIterator(factory, customers, 3));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(three.GetNext().IsOk());
        const ORVObject made = three.GetObject();
        EXPECT_TRUE(made.IsNew());
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix Name.
        EXPECT_EQ(made.GetData(u"Name").AsString().AsUTF8().rfind("Name", 0), 0u);
        // The default of -1 lies outside the accepted range, so a missing company fails the check
        // below.
        const int32_t company = made.GetData(u"Company").AsInteger(-1);
        EXPECT_TRUE(company >= 0 && company <= 32767) << company;
    }
    EXPECT_TRUE(three.GetNext().Is(3051));
    EXPECT_TRUE(three.Reset().Is(3011));
    EXPECT_TRUE(Logged("").empty());
}

TEST_F(Shop, OffLineObjectsKeepTheirTypes) {
    ORVObjectFactory factory;
    ORVObject customer;
    factory.NewObject(Class(u"Customer"), customer);
    // A number is refused for a text attribute, and the failed call must not mark the object as
    // modified.
    EXPECT_TRUE(customer.SetData(u"Name", ORVData(5)).Is(3021));
    EXPECT_FALSE(customer.IsModified());
    EXPECT_TRUE(customer.SetData(u"Name", ORVData(u"Smith")).IsOk());
    EXPECT_TRUE(customer.IsModified());

    // The key of Order is its second attribute.
    ORVObject order;
    factory.GetObject(Class(u"Order"), 0, {ORVData(4711)}, order);
    ASSERT_TRUE(order.IsValid());
    EXPECT_FALSE(order.IsNew());
    EXPECT_EQ(order.GetData(u"Number").AsInteger(), 4711);
    EXPECT_EQ(order.GetCount(u"Lines"), 0u);
    // Two values do not fit a key of one attribute; the variable, which held a valid order, must
    // come back invalid.
    factory.GetObject(Class(u"Order"), 0, {ORVData(1), ORVData(2)}, order);
    EXPECT_FALSE(order.IsValid());

    factory.GetObject(Class(u"Order"), 0, {ORVData(7)}, order);
    ORVObject line;
    factory.NewObject(Class(u"Line"), line);
    // 0xFFFFFFFF is accepted as an index even while the vector is empty, whereas 5 is refused
    // below because it lies past the two entries.
    EXPECT_TRUE(order.AddVectorData(u"Lines", line, 0xFFFFFFFF).IsOk());
    EXPECT_TRUE(order.AddVectorData(u"Lines", line, 0).IsOk());
    EXPECT_TRUE(order.AddVectorData(u"Lines", line, 5).Is(3021));
    EXPECT_TRUE(order.AddVectorData(u"Number", line, 0).Is(3071));
    EXPECT_EQ(order.GetCount(u"Lines"), 2u);
    // Reads up to 5 entries from the given start. Start 2 equals the size and gives an empty
    // vector, start 1 gives the one entry left, and start 3 is an error.
    EXPECT_EQ(order.GetData(u"Lines", 2, 5).AsVector().size(), 0u);
    EXPECT_EQ(order.GetData(u"Lines", 1, 5).AsVector().size(), 1u);
    // Takes out any earlier error, so that the check below sees the one from the next read.
    ORVAdapter::gGetError(true);
    EXPECT_EQ(order.GetData(u"Lines", 3, 5).GetType(), ORV::Undefined);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3051));
    // With two entries the last index is 1, so 2 is refused and nothing is removed.
    EXPECT_TRUE(order.DelVectorData(u"Lines", 2u).Is(3021));
    EXPECT_TRUE(order.DelVectorData(u"Lines", 0u).IsOk());
    EXPECT_EQ(order.GetCount(u"Lines"), 1u);
    EXPECT_TRUE(order.DelVectorData(u"Lines", 0xFFFFFFFF).IsOk());
    EXPECT_EQ(order.GetCount(u"Lines"), 0u);
}
