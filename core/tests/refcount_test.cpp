/*
 * Exercises intrusive reference counting: the counters themselves, the two smart pointer holders,
 * and objects that answer interface queries. Objects count themselves and are deleted when the
 * last reference is released, while holders take and give back one reference each. `Counted`
 * supplies the evidence, with a static tally of live objects and a callback run from its
 * destructor. Tests therefore note the tally first and compare with it at the end. The later part
 * checks how ids travel through `QueryInterface()` and what that does to the count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "KXObject.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"

namespace {

// Counts the live objects and lets a test look at a holder from the destructor.
struct Counted : KXRefCount {
    // Shared by the whole test program, so tests compare it with an earlier reading instead of
    // with 0.
    static inline int live = 0;
    explicit Counted(std::function<void()> onDestroy = {}) : onDestroy(std::move(onDestroy)) { ++live; }
    ~Counted() override {
        --live;
        // Runs while the members still exist and after the tally has dropped, so the callback sees
        // the state in the middle of a destruction.
        if (onDestroy) {
            onDestroy();
        }
    }
    uint32_t Count() const { return static_cast<uint32_t>(*this); }
    std::function<void()> onDestroy;
    // Lets one object own the next, so that releasing the first can release the second.
    KXSmartPtr<Counted> next;
};

struct Derived : Counted {};

TEST(KXRefCount, CountsAreNeverCopied) {
    Counted five;
    for (int i = 0; i < 5; ++i) {
        five.AddRef();
    }
    // The count belongs to the object's own holders, not to its value: a copy starts at 0 and,
    // below, an assigned object keeps its own 2.
    Counted copy(five);
    EXPECT_EQ(copy.Count(), 0u);
    Counted two;
    two.AddRef();
    two.AddRef();
    two = five;
    EXPECT_EQ(two.Count(), 2u);
    EXPECT_EQ(five.Count(), 5u);
}

TEST(KXRefCount, LastReleaseDeletes) {
    auto* object = new Counted;
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    // Read before the last `Release()`, since the object may not be touched afterwards.
    const int before = Counted::live;
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(Counted::live, before - 1);
}

TEST(KXSafeCounter, WrapsAt32Bits) {
    KXSafeCounter c;
    EXPECT_EQ(++c, 1u);
    EXPECT_EQ(--c, 0u);
    // Stepping below 0 wraps to the largest 32-bit value instead of stopping.
    EXPECT_EQ(--c, 0xFFFFFFFFu);
    KXSafeCounter copy(c);
    EXPECT_EQ(static_cast<uint32_t>(copy), 0u);
    ++copy;
    // Assignment leaves the target's count alone: it stays at 1 although `c` holds 0xFFFFFFFF.
    copy = c;
    EXPECT_EQ(static_cast<uint32_t>(copy), 1u);
}

TEST(KXCollatorRefCount, CountsLikeRefCount) {
    struct Table : KXCollatorRefCount {};
    auto* t = new Table;
    EXPECT_EQ(t->AddRef(), 1u);
    EXPECT_EQ(t->NbRef(), 1u);
    Table copy(*t);
    EXPECT_EQ(copy.NbRef(), 0u);
    EXPECT_EQ(t->Release(), 0u);
}

TEST(KXSmartPtr, NullHoldersTouchNothing) {
    KXSmartPtr<Counted> a;
    KXSmartPtr<Counted> b(nullptr);
    KXSmartPtrToConst<Counted> c(nullptr);
    EXPECT_TRUE(a.IsNull());
    EXPECT_TRUE(a == 0);
    EXPECT_TRUE(b == nullptr);
    EXPECT_TRUE(c == 0);
    EXPECT_FALSE(a != 0);
    a.Clear();
    a = b;
    EXPECT_TRUE(a.IsNull());
    // A holder is no larger than a plain pointer; the count lives in the object.
    EXPECT_EQ(sizeof a, sizeof(void*));
    EXPECT_EQ(sizeof c, sizeof(void*));
}

TEST(KXSmartPtr, HoldersOwnOneReferenceEach) {
    const int before = Counted::live;
    {
        KXSmartPtr<Counted> a(new Counted);
        EXPECT_EQ(a->Count(), 1u);
        KXSmartPtr<Counted> b(a);
        KXSmartPtrToConst<Counted> c(a);
        KXSmartPtrToConst<Counted> d(c);
        EXPECT_EQ(a->Count(), 4u);
        b = a;
        // Self-assignment must not drop the reference before taking it again, or a sole holder
        // would delete its own object.
        b = b;
        d = c;
        c = a;
        EXPECT_EQ(a->Count(), 4u) << "assigning the same object changes nothing";
        // Moving hands the reference over: `b` becomes null and the count stays 4, now held by
        // `a`, `moved`, `c` and `d`.
        KXSmartPtr<Counted> moved(std::move(b));
        EXPECT_TRUE(b.IsNull());
        EXPECT_EQ(a->Count(), 4u);
        d = 0;
        EXPECT_EQ(a->Count(), 3u);
        EXPECT_TRUE(a == c);
        EXPECT_TRUE(moved == a.GetPtr());
        EXPECT_TRUE(c == static_cast<const Counted*>(a));
    }
    EXPECT_EQ(Counted::live, before);
}

TEST(KXSmartPtr, AssigningZeroReleases) {
    const int before = Counted::live;
    KXSmartPtr<Counted> a(new Counted);
    a = 0;
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(Counted::live, before);
    KXSmartPtrToConst<Counted> c(new Counted);
    c = 0;
    EXPECT_EQ(Counted::live, before);
}

TEST(KXSmartPtr, HolderIsNullWhileItsObjectDies) {
    KXSmartPtr<Counted> holder;
    bool sawNull = false;
    // The callback captures `holder` by reference and looks at it during the destruction that
    // `Clear()` sets off. It sees null only if the holder forgets its pointer before releasing.
    holder = new Counted([&] { sawNull = holder.IsNull(); });
    holder.Clear();
    EXPECT_TRUE(sawNull);

    auto* heapHolder = new KXSmartPtr<Counted>;
    sawNull = false;
    *heapHolder = new Counted([&] { sawNull = heapHolder->IsNull(); });
    // The holder's destructor has to keep the same order: pointer set to null first, release
    // second.
    delete heapHolder;
    EXPECT_TRUE(sawNull);

    KXSmartPtrToConst<Counted> constHolder;
    sawNull = false;
    constHolder = KXSmartPtrToConst<Counted>(new Counted([&] { sawNull = constHolder.IsNull(); }));
    constHolder.Clear();
    EXPECT_TRUE(sawNull);
    holder.Clear();  // nothing to do on a null holder
}

TEST(KXSmartPtr, NewReferenceIsTakenBeforeTheOldIsDropped) {
    const int before = Counted::live;
    // Each time the old object holds the only other reference to the new one.
    KXSmartPtr<Counted> holder(new Counted);
    holder->next = new Counted;
    // The right-hand side lives inside the object being replaced. Releasing the old object first
    // would destroy `next`, and with it the new object, before the holder had its own reference.
    holder = holder->next;
    EXPECT_EQ(Counted::live, before + 1);
    EXPECT_EQ(holder->Count(), 1u);

    holder->next = new Counted;
    // The same with a raw pointer, which keeps nothing alive by itself.
    holder = holder->next.GetPtr();
    EXPECT_EQ(Counted::live, before + 1);
    EXPECT_EQ(holder->Count(), 1u);

    holder->next = new Counted;
    KXSmartPtrToConst<Counted> constHolder(holder);
    // Leaves `constHolder` as the sole owner, so the next assignment really destroys the old
    // object.
    holder.Clear();
    constHolder = constHolder->next;
    EXPECT_EQ(Counted::live, before + 1);
    EXPECT_EQ(constHolder->Count(), 1u);
    constHolder.Clear();
    EXPECT_EQ(Counted::live, before);
}

TEST(KXSmartPtr, OrdersByAddress) {
    Counted* low = new Counted;
    Counted* high = new Counted;
    // `std::less` gives a total order even for pointers to unrelated objects, which the built-in
    // `<` does not promise.
    if (std::less<Counted*>()(high, low)) {
        std::swap(low, high);
    }
    KXSmartPtrToConst<Counted> lowHolder(low);
    KXSmartPtr<Counted> highHolder(high);
    EXPECT_FALSE(highHolder < lowHolder);
    EXPECT_TRUE(lowHolder < highHolder);
    EXPECT_TRUE(lowHolder < high);
    EXPECT_FALSE(highHolder < low);
    std::map<KXSmartPtr<Counted>, int> keyed;
    keyed[KXSmartPtr<Counted>(high)] = 1;
    keyed[KXSmartPtr<Counted>(low)] = 0;
    EXPECT_EQ(keyed.begin()->second, 0);
}

TEST(KXSmartPtr, DerivedToBase) {
    const int before = Counted::live;
    KXSmartPtr<Derived> derived(new Derived);
    KXSmartPtr<Counted> base(derived);
    KXSmartPtrToConst<Counted> constBase(derived);
    // Braces are needed: with parentheses this line would declare a function taking a parameter
    // named `derived`.
    KXSmartPtrToConst<Counted> fromConst{KXSmartPtrToConst<Derived>(derived)};
    base = derived;
    // One reference each for `derived`, `base`, `constBase` and `fromConst`; the temporary has
    // already given its own back.
    EXPECT_EQ(derived->Count(), 4u);
    EXPECT_TRUE(base == constBase);
    derived.Clear();
    base.Clear();
    constBase.Clear();
    fromConst.Clear();
    EXPECT_EQ(Counted::live, before);
}

TEST(KXSmartPtr, ReferencesFromManyThreads) {
    const int before = Counted::live;
    KXSmartPtr<Counted> shared(new Counted);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 50000; ++i) {
                // Eight threads take and return 800000 references in total. A lost update would
                // leave a count other than 1 or delete the object early.
                KXSmartPtr<Counted> copy(shared);
                KXSmartPtrToConst<Counted> other(copy);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared->Count(), 1u);
    shared.Clear();
    EXPECT_EQ(Counted::live, before);
}

// An error-like family: the base answers its own id, the derived class adds one.
struct Error : KXRefCount, KXObjectI {
    // Both bases take part in counting; these overrides send calls made through `KXObjectI` to the
    // one counter in `KXRefCount`.
    uint32_t AddRef() const override { return KXRefCount::AddRef(); }
    uint32_t Release() const override { return KXRefCount::Release(); }
    int GetIUID() const override { return KXIUID::ErrorI; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override {
        if (id == KXIUID::Error) {
            return KXSmartPtr<KXObjectI>(const_cast<Error*>(this));
        }
        return KXObjectI::QueryInterface(id);
    }
};
struct ErrorWithArgs : Error {
    int GetIUID() const override { return KXIUID::ErrorWithArgs; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override {
        if (id == KXIUID::ErrorWithArgs) {
            return KXSmartPtr<KXObjectI>(const_cast<ErrorWithArgs*>(this));
        }
        // Goes straight to `KXObjectI`, past `Error`. With `GetIUID()` overridden as well, this
        // class answers neither `Error` nor `ErrorI`.
        return KXObjectI::QueryInterface(id);
    }
};

TEST(KXObjectI, KindsFollowTheQueryInterfaceChain) {
    KXSmartPtr<Error> error(new Error);
    EXPECT_TRUE(error->IsKindOf(KXIUID::ErrorI));
    EXPECT_TRUE(error->IsKindOf(KXIUID::Error));
    EXPECT_FALSE(error->IsKindOf(KXIUID::ErrorWithArgs));

    KXSmartPtr<ErrorWithArgs> withArgs(new ErrorWithArgs);
    EXPECT_TRUE(withArgs->IsKindOf(KXIUID::ErrorWithArgs));
    EXPECT_FALSE(withArgs->IsKindOf(KXIUID::ErrorI));
    EXPECT_FALSE(withArgs->IsKindOf(KXIUID::Error));

    // Still 1 after the `IsKindOf()` calls above: whatever references they took have been
    // returned.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<const KXRefCount&>(*error)), 1u);
    KXSmartPtr<KXObjectI> answer = error->QueryInterface(KXIUID::Error);
    // Compared as `KXObjectI` pointers, because with two bases the address of that part can differ
    // from the object's own.
    EXPECT_EQ(answer.GetPtr(), static_cast<KXObjectI*>(error.GetPtr()));
    EXPECT_EQ(static_cast<uint32_t>(static_cast<const KXRefCount&>(*error)), 2u);
    answer.Clear();
    EXPECT_TRUE(error->QueryInterface(KXIUID::PlugIn).IsNull());
    EXPECT_EQ(static_cast<uint32_t>(static_cast<const KXRefCount&>(*error)), 1u)
        << "an unknown id adds nothing";
}

struct Marshaler : KXMarshalerI {
    // `QueryInterface()` below only forwards to the base, so this id is the one `IsKindOf(100)`
    // finds.
    int GetIUID() const override { return 100; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override { return KXObjectI::QueryInterface(id); }
    uint32_t GetMarshalSize(const KXObjectI*) const override { return 0; }
    bool Marshal(const KXObjectI*, void*, uint32_t) const override { return false; }
    KXSmartPtr<KXObjectI> Unmarshal(const void*, uint32_t) const override { return {}; }
    void ReleaseMarshalData(const void*, uint32_t) const override {}
};

TEST(KXMarshalerI, CountsItself) {
    auto* m = new Marshaler;
    m->AddRef();
    m->AddRef();
    // A copy on the stack starts at 0 and is never released, so no count tries to delete it.
    Marshaler copy(*m);
    EXPECT_EQ(copy.NbRef(), 0u);
    EXPECT_EQ(m->NbRef(), 2u);
    EXPECT_TRUE(m->IsKindOf(100));
    EXPECT_EQ(m->Release(), 1u);
    EXPECT_EQ(m->Release(), 0u);
}

}  // namespace
