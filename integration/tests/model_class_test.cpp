/*
 * Tests the class level of the object model against the in-memory classes of the Shop fixture:
 * building and locking a class, type names and dumps, conditions made from keys, reading,
 * deleting, and carrying a key over through a match. Calls that return a status are checked
 * directly; calls that return an object, iterator or string answer failure with an invalid or null
 * result and note the error, which the test then fetches with gGetError(true). The tests that need
 * data put rows straight into a MemClass, run the operation, and compare Rows() or the Logged()
 * calls, so they see both the answer and whether the adapter was reached.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShopModel.h"
#include "engine/ORVMatch.h"
#include "message/ORVLibMessage.h"

using namespace shop;

namespace {

// An attribute whose name, type and value list the test picks freely. It is readable and writable
// and relates to no other class.
class LooseAttribute : public ORVAttribute {
public:
    LooseAttribute(ORVClass& owner, const KXString& name, ORV::DataType type, ValueList values = {})
        : ORVAttribute(owner, name, type), values_(std::move(values)) {}
    const ORVClass* vGetRelatedClassP() const override { return nullptr; }
    // Hands out a reference to the member, so it is good only while this attribute lives.
    const ValueList& vGetValueList() const override { return values_; }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return true; }

private:
    ValueList values_;
};

// A class that a test builds by hand.
class OpenClass : public MemClass {
public:
    using MemClass::MemClass;
    using ORVClass::AddAttribute;
    using ORVClass::AddForeignKey;
    using ORVClass::AddKey;
    using ORVClass::Lock;
    // Keeps the attribute alive as long as the class object. The reference returned points at the
    // heap object, so it stays good when a later push_back moves the pointers to new storage.
    ORVAttribute& Own(std::unique_ptr<ORVAttribute> attribute) {
        owned_.push_back(std::move(attribute));
        return *owned_.back();
    }

private:
    // A member of the derived class, so these attributes are destroyed before the destructor of
    // the MemClass base runs.
    std::vector<std::unique_ptr<ORVAttribute>> owned_;
};

// Text of the noted error, or an empty string when the noted status is OK. Comparing with ""
// therefore checks that nothing went wrong, and in a failed assertion it shows the cause.
std::string Error() {
    const ORVStatus noted = ORVAdapter::gGetError(true);
    return noted.IsOk() ? std::string() : TextOf(noted);
}

}  // namespace

TEST_F(Shop, ClassesAreBuiltAndLockedAsDeclared) {
    MemClass& customers = Class(u"Customer");
    ASSERT_EQ(customers.GetNbForeignKey(), 1u);
    // Named like an attribute.
    EXPECT_EQ(customers.GetForeignKey(0).GetName().AsUTF8(), "FK_Company");
    // Look-up by name ignores case, for foreign keys as for the attribute CODE below.
    EXPECT_EQ(customers.GetForeignKeyOrder(u"fk_company"), 0);
    EXPECT_TRUE(customers.GetAttribute(u"Company").IsForeign());
    EXPECT_TRUE(customers.GetAttribute(u"CODE").IsKey());
    EXPECT_FALSE(customers.GetAttribute(u"Name").IsKey());
    // The key can be reached through an attribute that belongs to it or by its index; both give
    // the same object. An index past the last key gives null, as checked for index 1 below.
    EXPECT_EQ(customers.GetKeyP(customers.GetAttribute(u"Code")), customers.GetKeyP(0u));
    EXPECT_EQ(customers.GetAttributeOrder(u"nosuch"), -1);
    EXPECT_EQ(customers.GetKeyP(1u), nullptr);

    KXSmartPtr<OpenClass> open(new OpenClass(Connection(), ClassSpec{u"Open", {{u"Id", ORV::Integer}}}));
    // Asked before Name is added, on purpose: this look-up misses, and a name index left over from
    // it would answer -1 again below.
    EXPECT_EQ(open->GetAttributeOrder(u"NAME"), -1);
    open->AddAttribute(open->Own(std::make_unique<LooseAttribute>(*open, u"Name", ORV::String)));
    // The index of the first look-up is remade.
    EXPECT_EQ(open->GetAttributeOrder(u"NAME"), 1);

    struct Case {
        const char* what;
        ORVStatus status;
        int32_t number;
    };
    const KXString unknown[] = {u"Nosuch"};
    const uint32_t outside[] = {7};
    const KXString id[] = {u"Id"};
    // The calls run from top to bottom while the array is initialised, which must be before
    // Lock(), as a locked class answers 3080 instead. Index 7 lies outside the two attributes Id
    // and Name, and Customer has no key 3.
    const Case cases[] = {
        {"unknown name", open->AddKey(u"K", unknown, 1), 3071},
        {"index outside", open->AddKey(u"K", outside, 1), 3004},
        {"no attributes", open->AddKey(u"K", id, 0), 3024},
        {"no such referenced key", open->AddForeignKey(u"F", customers, 3, id), 3025},
    };
    for (const Case& item : cases) {
        EXPECT_TRUE(item.status.Is(item.number)) << item.what << ": " << TextOf(item.status);
    }
    EXPECT_EQ(open->AddKey(u"K", outside, 1).GetMsg().AsUTF8(), "The key names attribute 7, which class Open does not have.");
    // From here on the structure is fixed. The AddKey call below passes the valid name Id and is
    // still refused, so it is the lock that answers.
    open->Lock();
    // Not given to Own(), because the class must refuse it; the count of 2 at the end shows that
    // only Id and Name are there.
    LooseAttribute late(*open, u"Late", ORV::Integer);
    EXPECT_TRUE(open->AddAttribute(late).Is(3080));
    EXPECT_TRUE(open->AddKey(u"K", id, 1).Is(3080));
    EXPECT_TRUE(open->AddForeignKey(u"F", customers, 0, id).Is(3080));
    EXPECT_EQ(open->GetNbAttribute(), 2u);
}

TEST_F(Shop, ValueListsOfMoreThan25EntriesPrintTheirCount) {
    // The empty class serves only as the owner that an attribute needs.
    KXSmartPtr<OpenClass> open(new OpenClass(Connection(), ClassSpec{u"Open", {}}));
    // The two sides of the limit: 25 entries are still listed, 26 are replaced by their count.
    for (const int count : {25, 26}) {
        ORVAttribute::ValueList values;
        for (int i = 0; i < count; ++i) {
            // Padded to two digits, so that the names sort in the same order as their numbers, v00
            // to v25.
            values[KXString().Format(u"v%02d", i)] = i;
        }
        const LooseAttribute attribute(*open, u"State", ORV::ValueList, values);
        const std::string text = attribute.GetTypeName().AsUTF8();
        if (count == 26) {
            // Everything after the count comes from the library's message 3101, so the check
            // follows the wording of that message.
            EXPECT_EQ(text, "ValueList (26 " + ORVLibMessageText(3101, KXFormatArgs()).AsUTF8());
        } else {
            // With start position 0, rfind can match only at the beginning, which makes this a
            // prefix test.
            EXPECT_EQ(text.rfind("ValueList - v00(0), v01(1), ", 0), 0u) << text;
            EXPECT_NE(text.find(", v24(24)"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(Class(u"Order").GetAttribute(u"Lines").GetTypeName().AsUTF8(), "ORVVector(Line)");
}

TEST_F(Shop, ADumpShowsAttributesKeysAndForeignKeys) {
    KXStringStream dump;
    Class(u"Customer").Dump(dump, true);
    dump.flush();
    // The foreign key line gives the columns on this side, then the class and the key they refer
    // to: Customer.Company holds an Id of Company.
    EXPECT_EQ(dump.GetStr().AsUTF8(),
              "Customer has 4 attributes(s)\n"
              "   0 Company                        RW Integer\n"
              "   1 Code                           RW String[10]\n"
              "   2 Name                           RW String[40]\n"
              "   3 Rate                           RW Float\n"
              "-Unique index:\n"
              "   0 PK(Company, Code)\n"
              "-Foreign key:\n"
              "   0 FK_Company(Company) on Company using unique index PK(Id)\n");
    // The cast selects the overload for a class pointer; a null pointer is printed as text and not
    // followed.
    EXPECT_EQ(TextOf(static_cast<const ORVClass*>(nullptr)), "Null class\n");
    EXPECT_EQ(Class(u"Company").GetAttribute(u"Kind").GetTypeName().AsUTF8(), "ValueList - Customer(1), Supplier(2)");
}

TEST_F(Shop, KeyConditionsAndTheirMerge) {
    MemClass& customers = Class(u"Customer");
    struct Case {
        const char* what;
        std::vector<ORVData> values;
        std::string condition;
    };
    // A null needs "is Null", because in SQL a comparison with = never holds for it. The literal
    // follows the type of the value and not that of the attribute: 0.1234567 is written in full
    // although Company is an Integer. Six decimals would give 0.123457, another number.
    const Case cases[] = {
        {"integer and text", {ORVData(10), ORVData(u"AB")}, "Company = 10 AND Code = 'AB'"},
        {"null", {ORVData(10), ORVData(0, ORV::Null)}, "Company = 10 AND Code is Null"},
        {"quotes doubled", {ORVData(10), ORVData(u"a'b'c")}, "Company = 10 AND Code = 'a''b''c'"},
        {"float read back exactly", {ORVData(0.1234567), ORVData(u"x")}, "Company = 0.1234567 AND Code = 'x'"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(customers.ConditionFromKey(0, item.values).AsUTF8(), item.condition) << item.what;
    }
    // The condition names the column on the customer's side, Company, and not the Id it refers to.
    EXPECT_EQ(customers.ConditionFromForeignKey(0, {ORVData(3)}).AsUTF8(), "Company = 3");
    EXPECT_EQ(Error(), "");

    struct Refused {
        const char* what;
        bool foreign;
        uint32_t index;
        std::vector<ORVData> values;
        int32_t number;
    };
    // The number of values must equal the number of key columns. Customer's key has two, so one
    // value is refused just like three.
    const Refused refused[] = {
        {"shorter than the key", false, 0, {ORVData(10)}, 3076},
        {"longer than the key", false, 0, {ORVData(1), ORVData(2), ORVData(3)}, 3076},
        {"no such key", false, 4, {ORVData(1)}, 3024},
        {"no such foreign key", true, 2, {ORVData(1)}, 3025},
    };
    for (const Refused& item : refused) {
        // A refused key yields a null string and no partial condition. "Company = 10" alone would
        // match more rows than the key means, and an empty condition would match all of them.
        const KXString condition = item.foreign ? customers.ConditionFromForeignKey(item.index, item.values)
                                                : customers.ConditionFromKey(item.index, item.values);
        EXPECT_TRUE(condition.IsNull()) << item.what;
        EXPECT_TRUE(ORVAdapter::gGetError(true).Is(item.number)) << item.what;
    }

    struct Merge {
        KXString a, b;
        std::string merged;
    };
    // A blank side is dropped and the other comes back without brackets. Two real conditions are
    // each bracketed, since AND binds tighter than OR: without brackets, "a OR b" merged with "c"
    // would read as a OR (b AND c).
    const Merge merges[] = {
        {u"  ", u"x = 1", "x = 1"},
        {u"x = 1", u"\t\r\n", "x = 1"},
        {u"", u" ", ""},
        {u"a = 1", u"b = 2", "(a = 1) AND (b = 2)"},
    };
    for (const Merge& item : merges) {
        EXPECT_EQ(customers.vMergeConditions(item.a, item.b).AsUTF8(), item.merged);
    }
}

TEST_F(Shop, AKeyOfTheWrongLengthNeitherFindsNorDeletes) {
    MemClass& customers = Class(u"Customer");
    // Values go in by attribute order: Company, Code, Name. Rate is left out. Both rows share
    // Company 10, so a delete that used only the first key column would remove both.
    customers.Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Smith")});
    customers.Insert({ORVData(10), ORVData(u"CD"), ORVData(u"Jones")});

    EXPECT_FALSE(customers.GetObject(0, {ORVData(10)}).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3076));
    const ORVStatus deleted = customers.DeleteObject(0, {ORVData(10)});
    EXPECT_TRUE(deleted.Is(3076)) << TextOf(deleted);
    EXPECT_EQ(customers.Rows().size(), 2u);
    EXPECT_TRUE(customers.DeleteObject(5, {ORVData(10)}).Is(3024));
    EXPECT_EQ(customers.Rows().size(), 2u);
    // Neither refused call reached the adapter, not even for one row.
    EXPECT_TRUE(Logged("Delete").empty());

    EXPECT_TRUE(customers.DeleteObject(0, {ORVData(10), ORVData(u"CD")}).IsOk());
    ASSERT_EQ(customers.Rows().size(), 1u);
    EXPECT_EQ(customers.Rows()[0].values[1].AsString().AsUTF8(), "AB");
}

TEST_F(Shop, AnObjectWithAFloatKeyIsFoundByIt) {
    MemClass& measures = Class(u"Measure");
    ORVObject made = measures.NewObject();
    ASSERT_TRUE(made.SetData(u"Value", ORVData(0.1234567)).IsOk());
    made.SetData(u"Label", ORVData(u"tenth"));
    ASSERT_TRUE(made.Save().IsOk());
    // Found only if the key value keeps all its digits on the way; rounded to 0.123457 it would no
    // longer equal the stored value.
    const ORVObject found = measures.GetObject(0, ORVData(0.1234567));
    ASSERT_TRUE(found.IsValid()) << Error();
    EXPECT_EQ(found.GetData(u"Label").AsString().AsUTF8(), "tenth");
}

TEST_F(Shop, ReadingIsCheckedBeforeTheAdapterIsAsked) {
    struct Case {
        const char* what;
        const char16_t* owner;
        KXString condition;
        KXString order;
        int32_t number;
    };
    // Each row asks a class for one thing it does not support, with the other arguments left
    // empty, so that just one check can answer.
    const Case cases[] = {
        {"not readable", u"Archive", u"", u"", 3054},
        {"no filter support", u"Plain", u"Id = 1", u"", 3056},
        {"no order-by support", u"Customer", u"", u"Name", 3103},
    };
    for (const Case& item : cases) {
        EXPECT_FALSE(Class(item.owner).GetIterator(item.condition, item.order, 0).IsValid()) << item.what;
        EXPECT_TRUE(ORVAdapter::gGetError(true).Is(item.number)) << item.what;
    }
    // Neither key index exists, 3 for the iterator over a list of keys and 1 for the single
    // object.
    EXPECT_FALSE(Class(u"Customer").GetIterator(3, {{ORVData(1)}}, 0).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3024));
    EXPECT_FALSE(Class(u"Customer").GetObject(1, ORVData(1)).IsValid());
    EXPECT_TRUE(ORVAdapter::gGetError(true).Is(3024));
    // Plain has no filter: an empty condition reaches its reader.
    EXPECT_TRUE(Class(u"Plain").GetIterator(0).IsValid());
    // The only entry is the one from Plain, so none of the refused reads above got as far as the
    // adapter.
    EXPECT_EQ(Logged("Iterate"), (std::vector<std::string>{"Iterate Plain [] 0"}));
    // Archive refuses changes as well. NewObject has no status to return, so it gives a handle
    // without a body and notes 3055; DeleteObjects returns that status itself.
    EXPECT_TRUE(Class(u"Archive").NewObject().GetInternalObjectP() == nullptr);
    const ORVStatus refused = ORVAdapter::gGetError(true);
    EXPECT_TRUE(refused.Is(3055) && refused.IsFatal()) << TextOf(refused);
    EXPECT_TRUE(Class(u"Archive").DeleteObjects(u"").Is(3055));
}

TEST_F(Shop, GetObjectWarnsWhenTwoObjectsMatch) {
    MemClass& customers = Class(u"Customer");
    customers.Insert({ORVData(10), ORVData(u"AB"), ORVData(u"First")});
    customers.Insert({ORVData(10), ORVData(u"AB"), ORVData(u"Second")});
    // The in-memory class accepts two rows with one key. The first is returned as a valid object
    // and the duplicate is only noted, so a caller that checks nothing but IsValid() does not
    // learn of it.
    const ORVObject found = customers.GetObject(0, {ORVData(10), ORVData(u"AB")});
    ASSERT_TRUE(found.IsValid());
    EXPECT_EQ(found.GetData(u"Name").AsString().AsUTF8(), "First");
    const ORVStatus warned = ORVAdapter::gGetError(true);
    EXPECT_TRUE(warned.Is(3068) && warned.IsWarning()) << TextOf(warned);
}

namespace {

// Fills in the object before the class makes one, and notes whether the after-hook gets that same
// object.
class Supplier : public ORVClassObjectUE {
public:
    explicit Supplier(ORVObject supplied) : supplied_(std::move(supplied)) {}
    void OnBeforeNewObject(ORVStatus&, ORVClass&, ORVObject& object) override { object = supplied_; }
    void OnAfterNewObject(ORVStatus&, ORVClass&, ORVObject& object) override { afterSaw_ = object == supplied_; }
    // Starts as false, so a true also proves that the after-hook was called.
    bool afterSaw_ = false;

private:
    ORVObject supplied_;
};

// Records the order of the delete hooks and can add a status of its own in the before-hook; a
// veto_ of 0 adds none.
class DeleteWatcher : public ORVClassUE {
public:
    void OnBeforeDeleteObjects(ORVStatus& status, ORVClass&, const KXString& condition) override {
        calls_.push_back("before " + condition.AsUTF8());
        if (veto_ != 0) {
            status.Add(ORVErrorFromMessage(veto_));
        }
    }
    void OnAfterDeleteObjects(ORVStatus& status, ORVClass&, const KXString&) override {
        // The after-hook still sees 3088 in the status, while the caller of DeleteObjects gets a
        // plain OK.
        calls_.push_back(status.Is(3088) ? "after, handled" : "after");
    }
    std::vector<std::string> calls_;
    int32_t veto_ = 0;
};

}  // namespace

TEST_F(Shop, ABeforeNewHookMaySupplyTheObject) {
    MemClass& customers = Class(u"Customer");
    // The body is made directly and not through the class, so it leaves no NewObject entry that
    // could blur the check of the log below.
    Supplier hook((new MemObject(customers, {}, 0))->NewObject());
    customers.ObjectUE().Advise(&hook);
    const ORVObject made = customers.NewObject();
    EXPECT_TRUE(made.IsValid());
    EXPECT_TRUE(hook.afterSaw_);
    EXPECT_TRUE(Logged("NewObject").empty());
    // The class was given the hook's address, so it is taken out before the local hook is
    // destroyed. The next NewObject then makes its object itself and is logged.
    customers.ObjectUE().UnAdvise(&hook);
    EXPECT_TRUE(customers.NewObject().IsValid());
    EXPECT_EQ(Logged("NewObject"), (std::vector<std::string>{"NewObject Customer"}));
}

TEST_F(Shop, DeleteObjectsFiresItsHooksAndDeletesOneByOne) {
    MemClass& customers = Class(u"Customer");
    customers.Insert({ORVData(10), ORVData(u"AB")});
    customers.Insert({ORVData(10), ORVData(u"CD")});
    customers.Insert({ORVData(11), ORVData(u"EF")});
    DeleteWatcher watcher;
    customers.UE().Advise(&watcher);

    // With 3088 the hook declares the deletion dealt with: the class deletes nothing, all three
    // rows stay, and the caller gets OK.
    watcher.veto_ = 3088;
    EXPECT_TRUE(customers.DeleteObjects(u"Company = 10").IsOk());
    EXPECT_EQ(customers.Rows().size(), 3u);
    watcher.veto_ = 0;
    EXPECT_TRUE(customers.DeleteObjects(u"Company = 10").IsOk());
    EXPECT_EQ(watcher.calls_, (std::vector<std::string>{"before Company = 10", "after, handled", "before Company = 10",
                                                        "after"}));
    // One entry for each object deleted: two rows have Company 10, and the call the hook took over
    // added none.
    EXPECT_EQ(Logged("Delete"), (std::vector<std::string>{"Delete Customer", "Delete Customer"}));
    ASSERT_EQ(customers.Rows().size(), 1u);

    // A failing delete stops nothing but is reported.
    customers.Insert({ORVData(12), ORVData(u"GH")});
    // Rows EF and GH are there now, and the empty condition selects both. One delete fails, the
    // other still takes place, so one row is left and 3011 is returned.
    Connection().Fail(Operation::Delete, ORVErrorFromMessage(3011), 0, 1);
    const ORVStatus partly = customers.DeleteObjects(u"");
    EXPECT_TRUE(partly.Is(3011)) << TextOf(partly);
    EXPECT_EQ(customers.Rows().size(), 1u);
    customers.UE().UnAdvise(&watcher);
}

TEST_F(Shop, GetObjectKeyNeedsAFittingMatchAndAKey) {
    MemClass& customers = Class(u"Customer");
    MemClass& clients = Class(u"Client");
    customers.Insert({ORVData(10), ORVData(u"AB")});
    const ORVObject source = customers.GetObject(0, {ORVData(10), ORVData(u"AB")});
    std::vector<ORVData> values;
    // The pair gets a match without entries, which feeds no key value.
    ASSERT_TRUE(clients.GetObjectKey(values, source, nullptr, 0).IsOk());
    // Client's key has one column, so one place is made even though nothing fills it.
    EXPECT_EQ(values.size(), 1u);
    // Removes the match the call above brought about, so that the ones passed below are judged by
    // themselves.
    ORVMatchContainer::gUnmatchClass(&customers, &clients);
    // Runs from Client to Customer, but the source is a customer, so it does not fit.
    ORVMatch* wrong = new ORVMatch(clients, customers);
    KXSmartPtr<ORVMatch> held(wrong);
    EXPECT_TRUE(clients.GetObjectKey(values, source, wrong, 0).Is(3077));
    KXSmartPtr<ORVMatch> match(new ORVMatch(customers, clients));
    ASSERT_TRUE(clients.GetObjectKey(values, source, match.GetPtr(), 0).IsOk());
    // The same vector has now been through three calls and still holds one value: results do not
    // pile up.
    EXPECT_EQ(values.size(), 1u);
    // No key resolution is known for the match.
    EXPECT_TRUE(clients.GetObjectKey(values, source, match.GetPtr(), 7).Is(3060));
}
