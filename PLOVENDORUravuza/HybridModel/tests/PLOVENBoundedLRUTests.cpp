#include "PLOVENDORUravuza/HybridModel/PLOVENBoundedLRU.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace PLOVENBoundedLRUTests {

using ploven::PLOVENBoundedLRU;

TEST(PLOVENBoundedLRU, EvictsStrictlyByRecencyOfUse) {
    PLOVENBoundedLRU<int, std::string> lru(3);
    lru.setValue("a", 1);
    lru.setValue("b", 2);
    lru.setValue("c", 3);
    // Reading the oldest protects it: the next insertion evicts the second-oldest.
    ASSERT_NE(lru.value(1), nullptr);
    EXPECT_EQ(*lru.value(1), "a");
    lru.setValue("d", 4);
    EXPECT_EQ(lru.count(), 3);
    EXPECT_EQ(nullptr, lru.value(2));
    // Replacing a key of a full map evicts nothing and makes it the newest.
    lru.setValue("c2", 3);
    EXPECT_EQ(lru.count(), 3);
    lru.setValue("e", 5);
    EXPECT_EQ(nullptr, lru.value(1));
    ASSERT_NE(lru.value(3), nullptr);
    EXPECT_EQ(*lru.value(3), "c2");
    ASSERT_NE(lru.value(4), nullptr);
    EXPECT_EQ(*lru.value(4), "d");
    ASSERT_NE(lru.value(5), nullptr);
    EXPECT_EQ(*lru.value(5), "e");
}

TEST(PLOVENBoundedLRU, CapacityOneKeepsTheLatestKey) {
    PLOVENBoundedLRU<int, int> lru(1);
    lru.setValue(10, 1);
    // A hit on the newest (only) entry changes nothing.
    ASSERT_NE(lru.value(1), nullptr);
    EXPECT_EQ(*lru.value(1), 10);
    lru.setValue(20, 2);
    EXPECT_EQ(lru.count(), 1);
    EXPECT_EQ(nullptr, lru.value(1));
    ASSERT_NE(lru.value(2), nullptr);
    EXPECT_EQ(*lru.value(2), 20);
}

TEST(PLOVENBoundedLRU, ReleasesAFullLargeCacheAndEveryValue) {
    auto tracker = std::make_shared<int>(0);
    {
        PLOVENBoundedLRU<int, std::shared_ptr<int>> lru(200000);
        for (int i = 0; i < 200000; ++i) {
            lru.setValue(tracker, i);
        }
        EXPECT_EQ(tracker.use_count(), 200001);
    }
    EXPECT_EQ(tracker.use_count(), 1);
}

} // namespace PLOVENBoundedLRUTests
