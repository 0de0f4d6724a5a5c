#include <gtest/gtest.h>

#include <random>
#include <set>

#include "util/ORVKeySet.h"

// Adds in bursts between look-ups, many of them again, some past the point where the added keys are
// merged in without a look-up, against an ordered set doing the same.
TEST(KeySet, AgreesWithAnOrderedSet) {
    ORVKeySet keys;
    std::set<uint64_t> expected;
    std::mt19937_64 random(4);
    for (const int burst : {0, 1, 5, 1000, 200000, 3, 70000}) {
        for (int i = 0; i < burst; ++i) {
            const uint64_t key = i % 3 == 0 ? random() % 1000 : random();
            keys.Add(key);
            expected.insert(key);
        }
        for (int probe = 0; probe < 2000; ++probe) {
            const uint64_t key = probe % 2 == 0 ? random() % 1000 : random();
            ASSERT_EQ(keys.Contains(key), expected.contains(key)) << key;
        }
        if (!expected.empty()) {
            ASSERT_TRUE(keys.Contains(*expected.begin()));
            ASSERT_TRUE(keys.Contains(*expected.rbegin()));
        }
        ASSERT_EQ(keys.Size(), expected.size());
    }
    keys.Clear();
    EXPECT_EQ(keys.Size(), 0u);
    EXPECT_FALSE(keys.Contains(*expected.begin()));
}
