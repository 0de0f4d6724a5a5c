/*
 * Pins down how the core's vectors grow, move their elements and count references: the raw vector
 * with an element size given at run time, the pointer vector, typed forms of both, and vectors of
 * smart pointers. Expected capacities and sequences are exact, so a changed growth rule or copying
 * order shows at once. Small helpers turn the contents into standard vectors for comparison. The
 * smart-pointer tests keep references of their own, which lets them compare an object's count with
 * the slots that hold it, even after the vectors are gone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXVector.h"

namespace {

std::vector<uint32_t> CapacitiesOfPushBacks(int n) {
    KXVoidPtrVector v;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < n; ++i) {
        v.push_back(nullptr);
        capacities.push_back(v.capacity());
    }
    return capacities;
}

template <class V>
std::vector<int> Ints(const V& v) {
    return std::vector<int>(v.begin(), v.end());
}

TEST(Vectors, GrowByHalfThenByATenth) {
    // A full vector grows by the larger of one element and half its size: 1 + 1, 2 + 1, 3 + 1,
    // then 4 + 2 = 6.
    EXPECT_EQ(CapacitiesOfPushBacks(5), (std::vector<uint32_t>{1, 2, 3, 4, 6}));

    struct Case {
        uint32_t size;
        uint32_t inserted;
        uint32_t capacity;
    };
    // At 100000 elements the step is still half, 50000; at 100001 it is a tenth, 10000. The last
    // two cases insert more than the step gives, so the capacity is just the sum.
    for (const Case& c : {Case{100000, 1, 150000}, Case{100001, 1, 110001}, Case{4, 10, 14}, Case{0, 3, 3}}) {
        KXPointerVector<int*> v;
        v.reserve(c.size);
        v.insert(v.end(), c.size, nullptr);
        ASSERT_EQ(v.capacity(), c.size);
        v.insert(v.begin(), c.inserted, nullptr);
        EXPECT_EQ(v.capacity(), c.capacity) << c.size << " + " << c.inserted;
        EXPECT_EQ(v.size(), c.size + c.inserted);
    }

    // A range into a full raw vector grows by half its byte length: (12 + max(4, 6)) / 4 elements.
    const int32_t three[] = {1, 2, 3};
    KXRawVector raw(4, three, three + 3);
    ASSERT_EQ(raw.capacity(), 3u);
    const int32_t four = 4;
    // The range is passed as byte pointers; 18 bytes of room come to 4 whole elements of 4 bytes.
    raw.insert(raw.end(), reinterpret_cast<const unsigned char*>(&four),
               reinterpret_cast<const unsigned char*>(&four + 1));
    EXPECT_EQ(raw.capacity(), 4u);
    EXPECT_EQ(raw.size(), 4u);
    // The pointer vector counts ranges in elements.
    KXVoidPtrVector pointers(3, nullptr);
    void* one[] = {nullptr};
    pointers.insert(pointers.end(), one, one + 1);
    EXPECT_EQ(pointers.capacity(), 4u);
}

TEST(Vectors, RawVectorElements) {
    KXTypedRawVector<int32_t> v;
    for (int i = 1; i <= 5; ++i) {
        v.push_back(i);
    }
    v.resize(2);
    EXPECT_EQ(Ints(v), (std::vector<int>{1, 2}));
    v.resize(4, 9);
    EXPECT_EQ(Ints(v), (std::vector<int>{1, 2, 9, 9}));
    EXPECT_EQ(v.erase(v.end()), v.end()) << "erasing the end position changes nothing";
    EXPECT_EQ(v.size(), 4u);
    v.erase(v.begin() + 1);
    EXPECT_EQ(Ints(v), (std::vector<int>{1, 9, 9}));
    int32_t* at = v.insert(v.begin() + 1, 5);
    EXPECT_EQ(*at, 5);
    v.erase(v.begin(), v.begin() + 2);
    EXPECT_EQ(Ints(v), (std::vector<int>{9, 9}));
    v.pop_back();
    v.pop_back();
    // The two elements are gone by now; this call checks that popping an empty vector changes
    // nothing.
    v.pop_back();
    EXPECT_TRUE(v.empty());

    KXRawVector copies(8, 3, "abcdefgh");
    EXPECT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies.capacity(), 3u);
    // begin() counts in bytes here, so the third copy starts at 2 * 8 = 16.
    EXPECT_EQ(std::memcmp(copies.begin() + 16, "abcdefgh", 8), 0);
    EXPECT_EQ(KXRawVector(4).max_size(), 0xFFFFFFFFu / 4);
    // An element size of 0 must not end in a division by zero.
    EXPECT_EQ(KXRawVector(0).max_size(), 0xFFFFFFFFu);
    EXPECT_EQ(KXVoidPtrVector().max_size(), 0xFFFFFFFFu);
}

TEST(Vectors, CopiesAndAssignment) {
    KXVoidPtrVector v;
    v.reserve(6);
    int a = 1, b = 2, c = 3;
    v.push_back(&a);
    v.push_back(&b);
    v.push_back(&c);
    KXVoidPtrVector copy(v);
    EXPECT_EQ(copy.size(), 3u);
    // Copying takes the size, not the source's capacity of 6.
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(copy[2], &c);

    KXVoidPtrVector small;
    small.push_back(&a);
    small = v;
    EXPECT_EQ(small.capacity(), 3u) << "exactly the source's size";
    EXPECT_EQ(small[1], &b);
    // Self-assignment has to keep the three elements; the size checked after the swap below shows
    // that.
    small = small;
    KXVoidPtrVector one(1, &c);
    v = one;
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v.capacity(), 6u) << "room enough: the storage stays";

    v.swap(small);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(small.size(), 1u);
    v.assign(2, &a);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], &a);
    v.clear();
    EXPECT_TRUE(v.empty());
}

TEST(Vectors, OwnElementsAsSources) {
    KXTypedRawVector<int32_t> v;
    v.reserve(10);
    for (int i = 0; i < 4; ++i) {
        v.push_back(i);
    }
    // With room, the tail moves before the copy is written: the source must not move with it.
    v.insert(v.begin(), 2, v[3]);
    EXPECT_EQ(Ints(v), (std::vector<int>{3, 3, 0, 1, 2, 3}));
    // The source {2, 3} lies behind the insertion point and shifts by two before it is copied; the
    // capacity of 10 rules out new storage.
    v.insert(v.begin() + 1, v.begin() + 4, v.begin() + 6);
    EXPECT_EQ(Ints(v), (std::vector<int>{3, 2, 3, 3, 0, 1, 2, 3}));
    // Without room, the source lies in the storage that is given up.
    KXTypedRawVector<int32_t> full(3, 7);
    full[2] = 8;
    full.push_back(full[2]);
    EXPECT_EQ(Ints(full), (std::vector<int>{7, 7, 8, 8}));
    // The source range is the vector's own tail, so it has to be copied before its storage is
    // overwritten or given up.
    full.assign(full.begin() + 2, full.end());
    EXPECT_EQ(Ints(full), (std::vector<int>{8, 8}));
    full.assign(3, full[0]);
    EXPECT_EQ(Ints(full), (std::vector<int>{8, 8, 8}));
}

TEST(Vectors, CheckedAccess) {
    KXPointerVector<int*> pointers;
    int x = 1;
    pointers.push_back(&x);
    EXPECT_EQ(pointers.at(0), &x);
    EXPECT_EQ(pointers.back(), &x);
    try {
        pointers.at(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid KXVoidPtrVector subscript!");
    }
    KXVoidPtrVector untyped(1, nullptr);
    EXPECT_THROW(untyped.at(1), std::out_of_range);
    KXTypedRawVector<double> doubles(1, 1.5);
    try {
        doubles.at(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Invalid KXRawVector subscript!");
    }
}

TEST(Vectors, PointerVectorTypedOperations) {
    int values[5] = {0, 1, 2, 3, 4};
    KXPointerVector<const int*> v;
    for (const int& value : values) {
        v.push_back(&value);
    }
    // Step by step: {0, 3, 4}, then {3, 4}, then {0, 0, 3, 4}, and the range adds 1 and 2 at the
    // end.
    v.erase(v.begin() + 1, v.begin() + 3);
    v.erase(v.begin());
    v.insert(v.begin(), 2, &values[0]);
    const int* more[] = {&values[1], &values[2]};
    v.insert(v.end(), more, more + 2);
    std::vector<int> seen;
    for (const int* p : v) {
        seen.push_back(*p);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 3, 4, 1, 2}));
    EXPECT_EQ(*v[2], 3);
}

// ---------------------------------------------------------------------------------------------
// Smart-pointer vectors

struct Item : KXRefCount {
    // Counts the living items, so a missing or doubled release shows as a difference from the
    // value at the test's start.
    static inline int live = 0;
    explicit Item(int value) : value(value) { ++live; }
    ~Item() override { --live; }
    uint32_t Count() const { return static_cast<uint32_t>(*this); }
    int value;
};
using Items = KXSmartPtrVector<KXSmartPtr<Item>>;

// Every slot up to the capacity owns one reference or is null, and slots behind the end are null.
void ExpectOneReferencePerSlot(const Items& v, const std::vector<Item*>& objects) {
    for (Item* object : objects) {
        uint32_t slots = 0;
        for (const KXSmartPtr<Item>& p : v) {
            slots += p.GetPtr() == object;
        }
        EXPECT_EQ(object->Count(), slots + 1) << "item " << object->value << " (one held by the test)";
    }
    // The slots behind the end are read as raw pointers, which relies on a smart pointer being one
    // plain pointer in memory.
    const auto* slot = reinterpret_cast<const void* const*>(v.end());
    for (uint32_t i = v.size(); i < v.capacity(); ++i, ++slot) {
        EXPECT_EQ(*slot, nullptr) << "slot " << i;
    }
}

std::vector<int> Values(const Items& v) {
    std::vector<int> values;
    for (const KXSmartPtr<Item>& p : v) {
        values.push_back(p.IsNull() ? -1 : p->value);
    }
    return values;
}

TEST(SmartPtrVector, KeepsOneReferencePerSlot) {
    const int before = Item::live;
    std::vector<KXSmartPtr<Item>> held;
    std::vector<Item*> objects;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(new Item(i));
        objects.push_back(held.back().GetPtr());
    }
    {
        Items v;
        for (int i = 0; i < 4; ++i) {
            v.push_back(held[i]);
        }
        ExpectOneReferencePerSlot(v, objects);
        v.insert(v.begin() + 1, 2, held[3]);
        EXPECT_EQ(Values(v), (std::vector<int>{0, 3, 3, 1, 2, 3}));
        ExpectOneReferencePerSlot(v, objects);
        // The source is an element of the same vector and moves when the front is opened up.
        v.insert(v.begin(), v[2]);
        EXPECT_EQ(Values(v), (std::vector<int>{3, 0, 3, 3, 1, 2, 3}));
        ExpectOneReferencePerSlot(v, objects);
        v.erase(v.begin() + 1);
        v.erase(v.begin() + 2, v.begin() + 4);
        EXPECT_EQ(Values(v), (std::vector<int>{3, 3, 2, 3}));
        ExpectOneReferencePerSlot(v, objects);
        v[0] = held[1];
        v.reserve(20);
        ExpectOneReferencePerSlot(v, objects);

        Items copy(v);
        Items assigned;
        assigned.push_back(held[0]);
        assigned = v;
        // Three vectors, v, copy and assigned, hold item 3 twice each, and held has one more: 7.
        EXPECT_EQ(objects[3]->Count(), 1u + 3 * 2);
        Items shrunk(v);
        shrunk.reserve(10);
        Items two;
        two.push_back(held[0]);
        two.push_back(held[0]);
        shrunk = two;
        // Four elements became two in storage that had room; with no objects given, this checks
        // that the slots given up are null.
        ExpectOneReferencePerSlot(shrunk, {});
        EXPECT_EQ(Values(shrunk), (std::vector<int>{0, 0}));
        shrunk.resize(4);
        EXPECT_EQ(Values(shrunk), (std::vector<int>{0, 0, -1, -1}));
        v.swap(two);
        EXPECT_EQ(Values(v), (std::vector<int>{0, 0}));
        EXPECT_EQ(Values(two), (std::vector<int>{1, 3, 2, 3}));
    }
    // The five vectors of the block are gone here, so a count above 1 would be a reference that
    // one of them kept.
    for (Item* object : objects) {
        EXPECT_EQ(object->Count(), 1u) << "the vectors released everything";
    }
    held.clear();
    EXPECT_EQ(Item::live, before);
}

TEST(SmartPtrVector, ClearReleasesEveryElement) {
    const int before = Item::live;
    Items v;
    v.push_back(KXSmartPtr<Item>(new Item(1)));
    v.push_back(KXSmartPtr<Item>(new Item(2)));
    KXSmartPtr<Item> kept(v[1]);
    EXPECT_EQ(Item::live, before + 2);
    v.clear();
    EXPECT_EQ(Item::live, before + 1) << "an object held only by the vector is deleted";
    EXPECT_EQ(kept->Count(), 1u);
    v.push_back(kept);
    // The source lives in a slot that assign replaces. One reference by kept and three by v make
    // 4.
    v.assign(3, v[0]);
    EXPECT_EQ(kept->Count(), 4u);
}

struct CountingLock {
    // Counts the calls and locks nothing, which is enough in a single thread.
    void lock() { ++locks; }
    void unlock() { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
};

TEST(SmartPtrVector, MutexedEraseTakesTheOwnersLock) {
    CountingLock lock;
    // The vector is given a pointer to the lock and uses it later in erase, so the lock is
    // declared first and outlives the vector.
    KXSmartPtrVectorMutexedBase<KXSmartPtr<Item>, CountingLock> v(&lock);
    v.push_back(KXSmartPtr<Item>(new Item(1)));
    v.push_back(KXSmartPtr<Item>(new Item(2)));
    v.insert(v.begin(), v[1]);
    EXPECT_EQ(lock.locks, 0);
    v.erase(v.begin());
    EXPECT_EQ(lock.locks, 1);
    EXPECT_EQ(lock.unlocks, 1);
    v.erase(v.begin(), v.end());
    EXPECT_EQ(lock.locks, 1) << "only the single-element erase locks";
}

}  // namespace
