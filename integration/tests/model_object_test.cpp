/*
 * Tests objects and what is built on them: the handles that share a counted body, values, the save
 * and delete hooks, copying through a match, foreign objects, dumps, CRCs, iterators and vectors.
 * A MemObject body is made by its class or directly with new, and NewObject() on it gives the
 * first handle; the body goes when its last handle does, which Instances() lets the tests count.
 * Rows inserted into a MemClass are read back as objects, and the log and the Fail() setting of
 * the connection show which calls reach the adapter and what happens when one of them fails. The
 * last test runs a scenario through RunScenario, with and without an environment setting, and
 * compares the values it prints.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "ShopModel.h"
#include "engine/ORVMatch.h"
#include "model/ORVOffLine.h"
#include "model/ORVVector.h"
#include "util/ORVCrc64.h"

using namespace shop;

namespace {

// Records the save and delete hooks it sees, answering `answer` in its before-hooks.
class Recorder : public ORVClassObjectUE {
public:
    // The list is held by reference, so that recorders of several classes can write into one list
    // and show their order among each other. It must outlive them.
    Recorder(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
    void OnBeforeSave(ORVStatus& status, ORVClass&, ORVObject&) override { Before("before save", status); }
    void OnAfterSave(ORVStatus&, ORVClass&, ORVObject&) override { calls_.push_back(name_ + " after save"); }
    void OnBeforeDelete(ORVStatus& status, ORVClass&, ORVObject&) override { Before("before delete", status); }
    void OnAfterDelete(ORVStatus&, ORVClass&, ORVObject&) override { calls_.push_back(name_ + " after delete"); }
    // With 0 the status is left as it came; 3088 tells the caller that the hook has dealt with the
    // operation.
    int32_t answer_ = 0;

private:
    // Records the call before it adds the answer, so a hook that takes over shows up in the list
    // too.
    void Before(const std::string& what, ORVStatus& status) {
        calls_.push_back(name_ + " " + what);
        if (answer_ != 0) {
            status.Add(ORVErrorFromMessage(answer_));
        }
    }
    std::string name_;
    std::vector<std::string>& calls_;
};

// Makes exactly count steps and does not stop at an error or at the end, so the last entry is the
// answer to the last step asked for.
std::vector<ORVStatus> Steps(ORVIterator& iterator, size_t count) {
    std::vector<ORVStatus> steps;
    for (size_t i = 0; i < count; ++i) {
        steps.push_back(iterator.GetNext());
    }
    return steps;
}

}  // namespace

TEST_F(Shop, TheLastHandleDeletesTheBody) {
    // Only the difference to this value counts, as other bodies may exist already.
    const int64_t before = MemObject::Instances();
    {
        ORVObject made = Class(u"Customer").NewObject();
        ORVObject copy = made;
        EXPECT_EQ(made.GetInternalObjectP()->GetRefCount(), 2u);
        // Drops one of two handles. The body has to stay, since copy still holds it, and it goes
        // at the end of the block.
        made = ORVObject();
        EXPECT_EQ(MemObject::Instances(), before + 1);
        EXPECT_TRUE(copy.IsNew());
        // An attribute never set reads Null, whereas an invalid handle answers Undefined, as the
        // next test shows.
        EXPECT_TRUE(copy.GetData(u"Name").GetType() == ORV::Null);
    }
    EXPECT_EQ(MemObject::Instances(), before);
}

TEST_F(Shop, ValuesOfTheReadyMadeBody) {
    MemClass& customers = Class(u"Customer");
    // A String for the Integer attribute reads Null.
    ORVObject read = (new MemObject(customers, {ORVData(u"10"), ORVData(u"AB"), ORVData(u"N"), ORVData(1.5)}, 7))->NewObject();
    EXPECT_EQ(read.GetData(0u).GetType(), ORV::Null);
    EXPECT_EQ(read.GetData(u"rate").AsFloat(), 1.5);
    EXPECT_FALSE(read.IsModified());
    // Company reads Null already, and setting it to Null still marks the object as modified.
    EXPECT_TRUE(read.SetData(u"Company", ORVData(0, ORV::Null)).IsOk());
    EXPECT_TRUE(read.IsModified());
    // SetData converts to the type of the attribute: the text 5 becomes the Integer 5. The text 10
    // given to the constructor above was not converted and read Null.
    EXPECT_TRUE(read.SetData(u"Company", ORVData(u"5")).IsOk());
    EXPECT_EQ(read.GetData(u"Company").GetType(), ORV::Integer);
    EXPECT_EQ(read.GetData(u"Company").AsInteger(), 5);
    EXPECT_TRUE(read.SetData(u"Nosuch", ORVData(1)).Is(3071));
    EXPECT_TRUE(read.SetData(9u, ORVData(1)).Is(3071));
    // Joins the key values with the given separator: Company 5 and Code AB make 5-AB.
    EXPECT_EQ(read.GetUniqueKey(u"-").AsUTF8(), "5-AB");
    EXPECT_EQ(ORVData(&read, ORV::Duplicate).AsCharP(), KXString(u"Customer(5-AB)"));

    // A handle without a body must answer each call without following a pointer. Calls that return
    // a status give 3021; GetData has none to return, so it notes 3021 and answers Undefined.
    ORVObject invalid;
    EXPECT_TRUE(invalid.IsNew());
    EXPECT_EQ(invalid.GetData(0u).GetType(), ORV::Undefined);
    const ORVStatus noted = ORVAdapter::gGetError(true);
    EXPECT_TRUE(noted.Is(3021));
    EXPECT_FALSE(noted.GetContext(u"Stack").IsNull());
    EXPECT_TRUE(invalid.Save().Is(3021));
    EXPECT_TRUE(invalid.SetData(0u, ORVData(1)).Is(3021));
    EXPECT_TRUE(invalid.GetForeignObject(0).GetInternalObjectP() == nullptr);
    EXPECT_EQ(TextOf(invalid), "Invalid object\n");
}

TEST_F(Shop, SavingClearsTheReindexFlagAndHooksMayTakeItOver) {
    MemClass& customers = Class(u"Customer");
    std::vector<std::string> calls;
    Recorder recorder("customer", calls);
    customers.ObjectUE().Advise(&recorder);
    ORVObject made = customers.NewObject();
    made.SetData(u"Name", ORVData(u"Smith"));
    // Name is not part of the key, so changing it needs no reindexing; Code is, and sets the flag.
    EXPECT_FALSE(made.GetInternalObjectP()->NeedsReindex());
    made.SetData(u"Code", ORVData(u"AB"));
    EXPECT_TRUE(made.GetInternalObjectP()->NeedsReindex());

    // The hook takes over the save: the adapter is not called, the object stays new, and the
    // caller sees an OK in which 3088 no longer appears.
    recorder.answer_ = 3088;
    const ORVStatus handled = made.Save();
    EXPECT_TRUE(handled.IsOk() && !handled.Is(3088)) << TextOf(handled);
    EXPECT_TRUE(Logged("Save").empty());
    EXPECT_TRUE(made.IsNew());

    recorder.answer_ = 0;
    // Just one save fails; the one after it succeeds with nothing changed in between.
    Connection().Fail(Operation::Save, ORVErrorFromMessage(3011), 0, 1);
    EXPECT_TRUE(made.Save().Is(3011));
    // Cleared whatever the adapter's save answered.
    EXPECT_FALSE(made.GetInternalObjectP()->NeedsReindex());
    EXPECT_TRUE(made.Save().IsOk());
    EXPECT_FALSE(made.IsNew());
    EXPECT_EQ(customers.Rows().size(), 1u);
    // Three saves, one taken over, one failed and one successful, and the after-hook ran for each.
    EXPECT_EQ(calls, (std::vector<std::string>{"customer before save", "customer after save", "customer before save",
                                               "customer after save", "customer before save", "customer after save"}));
    customers.ObjectUE().UnAdvise(&recorder);
}

TEST_F(Shop, DeletingASubclassObjectFiresItsHooksThenItsParents) {
    MemClass& special = Class(u"Special");
    MemClass& customers = Class(u"Customer");
    std::vector<std::string> calls;
    Recorder child("special", calls);
    Recorder parent("customer", calls);
    special.ObjectUE().Advise(&child);
    // Listens on Customer, although only objects of Special are deleted here: the hooks of the
    // parent class hear of them as well.
    customers.ObjectUE().Advise(&parent);
    special.Insert({ORVData(1), ORVData(u"A")});
    special.Insert({ORVData(1), ORVData(u"B")});

    ORVObject first = special.GetObject(0, {ORVData(1), ORVData(u"A")});
    ASSERT_TRUE(first.Delete().IsOk());
    // Both before-hooks run ahead of both after-hooks, and within each pair the object's own class
    // comes first.
    EXPECT_EQ(calls, (std::vector<std::string>{"special before delete", "customer before delete",
                                               "special after delete", "customer after delete"}));
    calls.clear();
    // Once the subclass hook has taken over, the parent's before-hook is no longer asked, but both
    // after-hooks still run. Row B stays, which leaves one row.
    child.answer_ = 3088;
    ORVObject second = special.GetObject(0, {ORVData(1), ORVData(u"B")});
    const ORVStatus handled = second.Delete();
    EXPECT_TRUE(handled.IsOk() && !handled.Is(3088)) << TextOf(handled);
    EXPECT_EQ(calls, (std::vector<std::string>{"special before delete", "special after delete", "customer after delete"}));
    EXPECT_EQ(special.Rows().size(), 1u);
    special.ObjectUE().UnAdvise(&child);
    customers.ObjectUE().UnAdvise(&parent);
}

TEST_F(Shop, CopyingGoesThroughTheEntriesThatFit) {
    MemClass& customers = Class(u"Customer");
    MemClass& clients = Class(u"Client");
    customers.Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Smith"), ORVData(2.5)});
    const ORVObject source = customers.GetObject(0, {ORVData(10), ORVData(u"AB")});
    ORVObject target = clients.NewObject();
    // A pair without a match gets the automatic one: same names, on insert and on update, but the key
    // on insert only: a target that exists was found by it.
    ASSERT_TRUE(target.CopyFrom(source, false, nullptr).IsOk());
    // Client prints as Code, Name, Rate, and the float with six decimals.
    EXPECT_EQ(TextOf(target), "AB,Smith,2.500000");
    ASSERT_TRUE(target.Save().IsOk());
    customers.Insert({ORVData(11), ORVData(u"CD"), ORVData(u"Jones"), ORVData(1.5)});
    // The target has been saved, so this copy is an update: Name and Rate change to Jones and 1.5,
    // while Code stays AB although the source has CD.
    ASSERT_TRUE(target.CopyFrom(customers.GetObject(0, {ORVData(11), ORVData(u"CD")}), false, nullptr).IsOk());
    EXPECT_EQ(TextOf(target), "AB,Jones,1.500000");
    // A fresh, unsaved target, so that the entries for OnInsert apply again.
    target = clients.NewObject();

    KXSmartPtr<ORVMatch> match(new ORVMatch(customers, clients));
    auto entry = [&](ORVMatch::Status status, int32_t active, const char16_t* from, const char16_t* to) {
        match->AddInfo({status, active, ORVMatch::Sync, customers.GetAttributeExt(from), clients.GetAttributeExt(to)});
    };
    // Each entry is set up to apply in a different case: Name only to a new target, Code only to
    // an existing one, and Rate, being Manual, in neither copy below.
    entry(ORVMatch::Matched, ORVMatch::OnInsert, u"Name", u"Name");
    entry(ORVMatch::Matched, ORVMatch::OnUpdate, u"Code", u"Code");
    entry(ORVMatch::Manual, ORVMatch::OnInsert | ORVMatch::OnUpdate, u"Rate", u"Rate");
    // From now on a copy that passes no match finds this one for the pair.
    ORVMatchContainer::gAddMatch(*match);

    ASSERT_TRUE(target.CopyFrom(source, false, nullptr).IsOk());
    EXPECT_EQ(TextOf(target), ",Smith,");
    // After the save the target counts as existing, so the Code entry applies and replaces ZZ with
    // AB. Smith is still there from the first copy, and Rate stays empty.
    target.SetData(u"Code", ORVData(u"ZZ"));
    target.Save();
    ASSERT_TRUE(target.CopyFrom(source, false, match.GetPtr()).IsOk());
    EXPECT_EQ(TextOf(target), "AB,Smith,");
    // Between objects of one class of one connection only entries On replication are copied.
    KXSmartPtr<ORVMatch> same(new ORVMatch(customers, customers));
    // Lacks OnReplication, so Name is not copied between two customers; Rate below has it and is.
    same->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert, ORVMatch::Sync, customers.GetAttributeExt(u"Name"),
                   customers.GetAttributeExt(u"Name")});
    same->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert | ORVMatch::OnReplication, ORVMatch::Sync,
                   customers.GetAttributeExt(u"Rate"), customers.GetAttributeExt(u"Rate")});
    ORVObject twin = customers.NewObject();
    ASSERT_TRUE(twin.CopyFrom(source, false, same.GetPtr()).IsOk());
    EXPECT_EQ(TextOf(twin), ",,,2.500000");
    // This match leads to Client, but twin is a customer. The call after it has a fitting match
    // but a source without a body.
    EXPECT_TRUE(twin.CopyFrom(source, false, match.GetPtr()).Is(3077));
    EXPECT_TRUE(twin.CopyFrom(ORVObject(), false, same.GetPtr()).Is(3027));
    // The match was registered through a static call and is not tied to this test's variables, so
    // the pair is taken out again; the look-up then finds none.
    ORVMatchContainer::gUnmatchClass(&customers, &clients);
    EXPECT_EQ(ORVMatchContainer::gFindMatch(&customers, &clients), nullptr);
}

// A deep copy reads each vector whole, also from a body that hands out only the part asked for.
TEST_F(Shop, ADeepCopyTakesTheWholeVector) {
    ORVObjectFactory factory;
    ORVObject order;
    // No Order row was inserted. The order still carries the key it was asked for, and the copy
    // below shows Number 7.
    factory.GetObject(Class(u"Order"), 0, {ORVData(7)}, order);
    for (int number = 1; number <= 3; ++number) {
        ORVObject line;
        factory.NewObject(Class(u"Line"), line);
        ASSERT_TRUE(line.SetData(u"Number", ORVData(number)).IsOk());
        // The same index is passed three times and the lines end up in the order of the calls, 1,
        // 2, 3.
        ASSERT_TRUE(order.AddVectorData(u"Lines", line, 0xFFFFFFFF).IsOk());
    }
    ASSERT_EQ(order.GetCount(u"Lines"), 3u);
    // A second connection has an Order class of its own. Within one connection the copy would be
    // limited to entries marked OnReplication.
    const KXSmartPtr<MemConnection> other(new MemConnection(*adapter_, u"Other", Classes()));
    MemClass& orders = static_cast<MemClass&>(*other->GetClassP(u"Order"));
    ORVObject deep = orders.NewObject();
    ASSERT_TRUE(deep.CopyFrom(order, true, nullptr).IsOk());
    const ORVData lines = deep.GetData(u"Lines", 0, 0xFFFFFFFF);
    ASSERT_EQ(lines.AsVector().size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines.AsVector()[static_cast<size_t>(i)].GetData(u"Number").AsInteger(), i + 1);
    }
    EXPECT_EQ(deep.GetData(u"Number").AsInteger(), 7);
    // A shallow copy leaves the vector as it was.
    ORVObject shallow = orders.NewObject();
    ASSERT_TRUE(shallow.CopyFrom(order, false, nullptr).IsOk());
    EXPECT_EQ(shallow.GetData(u"Lines").GetType(), ORV::Null);
    // The copies above passed no match, so the pair got an automatic one. It is removed before the
    // classes of the second connection are dropped.
    ORVMatchContainer::gUnmatchClass(&Class(u"Order"), &orders);
    other->DropClasses();
}

TEST_F(Shop, CopyingFollowsAForeignKeyPath) {
    MemClass& customers = Class(u"Customer");
    MemClass& clients = Class(u"Client");
    Class(u"Company").Insert({ORVData(10), ORVData(u"Acme")});
    // The customer is given no Name, so the Acme found in the target can come only from the
    // company.
    customers.Insert({ORVData(10), ORVData(u"AB")});
    const ORVObject source = customers.GetObject(0, {ORVData(10), ORVData(u"AB")});
    // The part before the dot is a foreign key of Customer, the part after it an attribute of the
    // class that key refers to. For this source the path goes from Company 10 to the row with Id
    // 10 and reads its Name.
    const ORVAttributeExt path = customers.GetAttributeExt(u"FK_Company.Name");
    ASSERT_TRUE(path.IsValid());
    EXPECT_EQ(path.GetName().AsUTF8(), "FK_Company.Name");
    EXPECT_TRUE(path.IsForeignKey());
    KXSmartPtr<ORVMatch> match(new ORVMatch(customers, clients));
    match->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert, ORVMatch::Sync, path, clients.GetAttributeExt(u"Name")});
    ORVObject target = clients.NewObject();
    ASSERT_TRUE(target.CopyFrom(source, false, match.GetPtr()).IsOk());
    EXPECT_EQ(target.GetData(u"Name").AsString().AsUTF8(), "Acme");
}

TEST_F(Shop, ForeignObjectsFollowTheirKey) {
    MemClass& customers = Class(u"Customer");
    MemClass& companies = Class(u"Company");
    companies.Insert({ORVData(10), ORVData(u"Acme")});
    companies.Insert({ORVData(11), ORVData(u"Bolt")});
    ORVObject customer = customers.NewObject();
    customer.SetData(u"Company", ORVData(10));
    EXPECT_EQ(customer.GetForeignObject(0).GetData(u"Name").AsString().AsUTF8(), "Acme");
    // The foreign object already handed out for 10 must not be reused; it has to follow the new
    // value.
    customer.SetData(u"Company", ORVData(11));
    EXPECT_EQ(customer.GetForeignObject(0).GetData(u"Name").AsString().AsUTF8(), "Bolt");
    ASSERT_TRUE(customer.SetForeignKey(0, {ORVData(10)}).IsOk());
    EXPECT_EQ(customer.GetForeignObject(0).GetData(u"Name").AsString().AsUTF8(), "Acme");
    // Here a condition selects the company, and the key found goes into the customer's own column:
    // Bolt has Id 11, so Company becomes 11.
    ASSERT_TRUE(customer.SetForeignKey(0, KXString(u"Name = 'Bolt'")).IsOk());
    EXPECT_EQ(customer.GetData(u"Company").AsInteger(), 11);
    // The refusals in turn: no company matches, the object is a customer and not a company, there
    // is no foreign key 3, and two values are given for a key of one column.
    EXPECT_TRUE(customer.SetForeignKey(0, KXString(u"Name = 'None'")).Is(3085));
    EXPECT_TRUE(customer.SetForeignKey(0, customer).Is(3061));
    EXPECT_TRUE(customer.SetForeignKey(3, {ORVData(10)}).Is(3025));
    EXPECT_TRUE(customer.SetForeignKey(0, {ORVData(10), ORVData(1)}).Is(3076));
    EXPECT_TRUE(customer.GetForeignObject(3).GetInternalObjectP() == nullptr);
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3025));
}

TEST_F(Shop, ADumpLeadsWithACommaWhenTheFirstAttributeIsAVector) {
    MemClass& orders = Class(u"Order");
    MemClass& lines = Class(u"Line");
    lines.Insert({ORVData(1), ORVData(u"one")});
    lines.Insert({ORVData(2), ORVData(u"two\nlines")});
    ORVIterator read = lines.GetIterator(0);
    // A maximum of 0 sets no limit, so both lines are read.
    ORVVector items(read, 0);
    ORVObject order = orders.NewObject();
    // The data gets a duplicate; items itself is still whole when it is printed at the end of the
    // dump checks.
    order.SetData(u"Lines", ORVData(&items, ORV::Duplicate));
    order.SetData(u"Number", ORVData(4711));
    EXPECT_EQ(order.GetCount(u"Lines"), 2u);
    // The vector prints nothing in the flat form, but its separator stays, hence the leading
    // comma.
    EXPECT_EQ(TextOf(order), ",4711");
    KXStringStream deep;
    order.Dump(deep, true, 0);
    deep.flush();
    // The deep form adds one indented line for each entry. The line break inside "two\nlines" is
    // printed as a single backslash, so that an entry stays on one line.
    EXPECT_EQ(deep.GetStr().AsUTF8(), ",4711\n\t- Lines has 2 attributes\n\t1,one\n\t2,two\\lines");
    EXPECT_EQ(ORVData(&items, ORV::Duplicate).AsCharP(), KXString(u"Line[2]"));

    ORVCrc64 once;
    ORVCrc64 twice;
    order.ComputeObjectCrc(once);
    order.ComputeObjectCrc(twice);
    EXPECT_EQ(once.GetValue(), twice.GetValue());
    ORVCrc64 key;
    order.ComputeUniqueKeyCrc(0, key);
    // The CRC of the key alone must not be mistaken for that of the whole object.
    EXPECT_NE(key.GetValue(), once.GetValue());
}

// A CRC kept where the object is made answers as its values do, from the start state and within a
// larger CRC, until a value changes.
TEST_F(Shop, AKeptObjectCrcAnswersAsTheValuesDoUntilOneChanges) {
    MemClass& customers = Class(u"Customer");
    const std::vector<ORVData> values = {ORVData(10), ORVData(u"AB"), ORVData(u"N"), ORVData(1.5)};
    // Has the same values but keeps no CRC, so it serves as the reference.
    const ORVObject plain = (new MemObject(customers, values, 7))->NewObject();
    // The plain pointer is good as long as the handle kept holds the body.
    auto* body = new MemObject(customers, values, 7);
    ORVObject kept = body->NewObject();
    body->KeepObjectCrc();
    const auto crcOf = [](const ORVObject& object, bool prefixed) {
        ORVCrc64 crc;
        if (prefixed) {
            // Puts the CRC past its start state, so a kept value must be combined with what is
            // already there and cannot simply replace it.
            crc.Update("x", 1);
        }
        object.ComputeObjectCrc(crc);
        return crc.GetValue();
    };
    for (const bool prefixed : {false, true}) {
        EXPECT_EQ(crcOf(kept, prefixed), crcOf(plain, prefixed));
    }
    // The kept CRC must be given up here; if it were still used, kept would go on answering like
    // plain. The object changed is built with M from the start and gives the value expected.
    ASSERT_TRUE(kept.SetData(u"Name", ORVData(u"M")).IsOk());
    const ORVObject changed =
        (new MemObject(customers, {ORVData(10), ORVData(u"AB"), ORVData(u"M"), ORVData(1.5)}, 7))
            ->NewObject();
    EXPECT_NE(crcOf(kept, false), crcOf(plain, false));
    EXPECT_EQ(crcOf(kept, false), crcOf(changed, false));

    // Nulls, a value of another type (read as Null), a missing value and a text longer than a row's
    // gathering room: the kept CRC is the one the values give through vGetData.
    const std::u16string longName(200, u'\u4E2D');
    const std::vector<std::vector<ORVData>> rows = {
        {ORVData(0, ORV::Null), ORVData(u"AB"), ORVData(0, ORV::Null), ORVData(-0.0)},
        {ORVData(10), ORVData(7), ORVData(longName.c_str()), ORVData(1e300)},
        {ORVData(10), ORVData(u"")},
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        const ORVObject read = (new MemObject(customers, rows[r], 7))->NewObject();
        auto* keeping = new MemObject(customers, rows[r], 7);
        const ORVObject keptRow = keeping->NewObject();
        keeping->KeepObjectCrc();
        // Stops the test before the pointer is followed below.
        ASSERT_NE(keeping->KeptObjectCrc(), nullptr);
        EXPECT_EQ(*keeping->KeptObjectCrc(), crcOf(read, false)) << r;
        EXPECT_EQ(crcOf(keptRow, true), crcOf(read, true)) << r;
    }
}

TEST_F(Shop, RangesSteerCalls) {
    // Skips 2 and then takes 3. Each status is OK, and its value does the steering: 3049 for the
    // two to skip, 3010 for the three to use, 3050 once the range is used up.
    ORVIteratorRange range(2, 3);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 6; ++i) {
        const ORVStatus status = range();
        EXPECT_TRUE(status.IsOk());
        numbers.push_back(status.GetVal());
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{3049, 3049, 3010, 3010, 3010, 3050}));
    // A count of 0 means no limit, so 3050 does not come.
    ORVIteratorRange unlimited(0, 0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(unlimited().GetVal(), 3010);
    }
}

TEST_F(Shop, ACustomIteratorYieldsANullObjectForAKeyNothingHas) {
    MemClass& companies = Class(u"Company");
    companies.Insert({ORVData(1), ORVData(u"One")});
    companies.Insert({ORVData(3), ORVData(u"Three")});
    ORVIterator byKey = companies.GetIterator(0, {{ORVData(1)}, {ORVData(2)}, {ORVData(3)}}, 0);
    ASSERT_TRUE(byKey.IsValid());
    // The second round starts without Reset(): the step that answers 3051 at the end is followed
    // by the first key again.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(byKey.GetNext().IsOk());
            const ORVObject object = byKey.GetObject();
            // A key without a row still makes a successful step, so the third result belongs to
            // the third key. The caller has to check IsValid() before using the object.
            names.push_back(object.IsValid() ? object.GetData(u"Name").AsString().AsUTF8() : "(null)");
        }
        EXPECT_EQ(names, (std::vector<std::string>{"One", "(null)", "Three"}));
        EXPECT_TRUE(byKey.GetNext().Is(3051));
    }
    ORVAdapter::gGetError(true);
}

TEST_F(Shop, IteratorsMoveAndDumpTables) {
    MemClass& companies = Class(u"Company");
    companies.Insert({ORVData(1), ORVData(u"Acme"), ORVData(2, ORV::ValueList)});
    companies.Insert({ORVData(2), ORVData(u"Bolt\r\nworks"), ORVData(1, ORV::ValueList)});
    ORVIterator first = companies.GetIterator(0);
    // The iterator moved from holds nothing, and its calls answer 3020.
    ORVIterator second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_TRUE(first.GetNext().Is(3020));
    EXPECT_TRUE(first.Reset().Is(3020));
    // Moving an iterator onto itself must not empty it.
    second = std::move(second);
    ASSERT_TRUE(second.IsValid());
    EXPECT_EQ(second.GetAttributeOrder(u"name"), 1);

    KXStringStream table;
    EXPECT_TRUE(second.Dump(table, 0, true).IsOk());
    table.flush();
    // Name is padded to 50 places: Acme has 4 characters and gets 46 blanks. Carriage return and
    // line feed each become a backslash, so "Bolt\\works" has 11 characters and gets 39.
    EXPECT_EQ(table.GetStr().AsUTF8(), std::string("       Id Name") + std::string(46, ' ') + " Kind     \n" +
                                           std::string(9, '-') + " " + std::string(50, '-') + " " +
                                           std::string(9, '-') + "\n" + "        1 Acme" + std::string(46, ' ') +
                                           " Supplier \n" + "        2 Bolt\\\\works" + std::string(39, ' ') +
                                           " Customer \n\n");
    // The dump has read to the end, so the iterator must go back before it is dumped again.
    second.Reset();
    KXStringStream separated;
    // Skips one row and takes one, which leaves only Bolt. Without the header and with a
    // separator, nothing is padded.
    ORVIteratorRange onlySecond(1, 1);
    EXPECT_TRUE(second.Dump(separated, u';', false, &onlySecond).IsOk());
    separated.flush();
    EXPECT_EQ(separated.GetStr().AsUTF8(), "2;Bolt\\\\works;Customer\n\n");
}

TEST_F(Shop, VectorsReadUpToTheirMaximum) {
    MemClass& lines = Class(u"Line");
    for (int i = 0; i < 10; ++i) {
        lines.Insert({ORVData(i)});
    }
    // Reads the ten lines in batches of 4.
    ORVIterator read = lines.GetIterator(4);
    ORVVector three(read, 3);
    ASSERT_EQ(three.size(), 3u);
    // The maximum is the size the vector may reach and not the number to add: 3 objects are there,
    // so 2 more are read and the last is number 4.
    EXPECT_TRUE(three.AddObjects(read, 5).IsOk());
    EXPECT_EQ(three.size(), 5u);
    EXPECT_EQ(three.back().GetData(0u).AsInteger(), 4);
    EXPECT_TRUE(three.IsValid());

    // One more step succeeds before the failure. Its object is kept, giving 6, but the vector is
    // marked invalid so that it does not pass for complete.
    Connection().Fail(Operation::GetNext, ORVErrorFromMessage(3011), 1, 1);
    EXPECT_TRUE(three.AddObjects(read, 0).Is(3011));
    EXPECT_FALSE(three.IsValid());
    EXPECT_EQ(three.size(), 6u);

    read.Reset();
    ORVIterator again(new ORVVectorIterator(read, lines));
    // Ten steps yield rows, and the eleventh reports the end with 3051.
    EXPECT_EQ(Steps(again, 11).back().GetVal(), 3051);
    // Starts over from the rows held in the vector; the fetch log below has no entry for it.
    again.Reset();
    EXPECT_TRUE(again.GetNext().IsOk());
    EXPECT_EQ(again.GetData(0u).AsInteger(), 0);
    EXPECT_TRUE(ORVVector().DeepLoad().Is(3027));
    // Batches of 4: two while the vector was filled, three for the vector iterator's 10 rows.
    EXPECT_EQ(Logged("Fetch"), (std::vector<std::string>{"Fetch Line 4", "Fetch Line 4", "Fetch Line 4",
                                                          "Fetch Line 4", "Fetch Line 2"}));
}

TEST_F(Shop, SharedBodiesDieOnceWhateverThreadDropsThem) {
    MemClass& lines = Class(u"Line");
    const int64_t before = MemObject::Instances();
    for (int round = 0; round < 20; ++round) {
        std::vector<ORVObject> shared;
        for (int i = 0; i < 16; ++i) {
            shared.push_back(lines.NewObject());
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Each thread gets its own copy of the vector, so the threads share no handle, only
            // the bodies and their reference counts.
            threads.emplace_back([copies = shared] {
                for (int i = 0; i < 2000; ++i) {
                    ORVObject copy = copies[i % copies.size()];
                    ORVObject another(copy);
                    copy = ORVObject();
                }
            });
        }
        // Drops the handles of the main thread while the others may still be running, so the last
        // handle of a body can go in a different thread each time.
        shared.clear();
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Compared after the joins and in each round: a body deleted too often or not at all would
        // change the count.
        EXPECT_EQ(MemObject::Instances(), before);
    }
}

// Prints its findings as name=value lines, which the test below reads back by name.
ORV_CHILD_SCENARIO(model_disconnect_warnings) {
    using namespace orvmem;
    KXSmartPtr<MemAdapter> adapter(new MemAdapter(u"Mem"));
    KXSmartPtr<MemConnection> connection(new MemConnection(*adapter, u"Shop", shop::Classes()));
    // A reference of its own, so that the class is still in use when the connection drops its
    // classes.
    KXSmartPtr<ORVClass> held(connection->GetClassP(u"Company"));
    auto& companies = static_cast<MemClass&>(*held);
    companies.Insert({ORVData(7), ORVData(u"Seven")});
    ORVObject object = companies.GetObject(0, ORVData(7));
    // The handle still holds the body when it is disconnected, which is what the warning is about.
    // This comes before DropClasses, while the class is still connected.
    const ORVStatus objectWarning = object.GetInternalObjectP()->Disconnect();
    const ORVStatus classWarning = connection->DropClasses();
    std::printf("class=%d %d\n", classWarning.GetVal(), static_cast<int>(classWarning.GetSeverity()));
    std::printf("class_text=%s\n", classWarning.GetMsg().AsUTF8().c_str());
    std::printf("object=%d %d\n", objectWarning.GetVal(), static_cast<int>(objectWarning.GetSeverity()));
    std::printf("object_text=%s\n", objectWarning.GetMsg().AsUTF8().c_str());
    // The handle outlives the disconnection but no longer counts as valid.
    std::printf("valid=%d\n", object.IsValid() ? 1 : 0);
    return 0;
}

TEST(ModelDisconnect, ReferencedClassesAndObjectsWarnInDevelopmentMode) {
    // Each value is the status number followed by its severity. With KXDEVENV set both leftovers
    // are reported as warnings of severity 1; without it the same steps answer 0 0.
    const auto developing = orvtest::RunScenario("model_disconnect_warnings", {"KXDEVENV=1"}).Values();
    EXPECT_EQ(developing.at("class"), "3093 1");
    EXPECT_NE(developing.at("class_text").find("Shop::Company"), std::string::npos);
    EXPECT_EQ(developing.at("object"), "3094 1");
    // The text names the object by connection, class and key: Shop, Company and 7.
    EXPECT_EQ(developing.at("object_text"), "Shop::Company: 7");
    EXPECT_EQ(developing.at("valid"), "0");
    const auto released = orvtest::RunScenario("model_disconnect_warnings", {}).Values();
    EXPECT_EQ(released.at("class"), "0 0");
    EXPECT_EQ(released.at("object"), "0 0");
}
