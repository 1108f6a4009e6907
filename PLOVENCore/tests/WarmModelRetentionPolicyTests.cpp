#include "PLOVENCore/MemoryAdmission/SharedModelLoadCoordinator.hpp"
#include "PLOVENCore/MemoryAdmission/WarmModelRetentionPolicy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace ploven::warmModelRetentionPolicyTests {

namespace {

WarmModelRetentionRecord record(std::string modelID, std::uint64_t ordinal, bool keep = false, bool active = false,
                                bool fallback = false, std::string revision = "r") {
    return {.modelID = std::move(modelID),
            .revision = std::move(revision),
            .keepInMemory = keep,
            .isProtectedFallback = fallback,
            .isActive = active,
            .lastUsedOrdinal = ordinal};
}

std::vector<std::string> ids(const std::vector<WarmModelRetentionRecord>& records) {
    std::vector<std::string> result;
    for (const auto& r : records) result.push_back(r.modelID + "@" + r.revision);
    return result;
}

// Lets a test hold an operation open until the others have arrived.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        { const std::lock_guard lock(mutex); open = true; }
        changed.notify_all();
    }
};

}  // namespace

TEST(WarmModelRetentionPolicyTests, PressureDecidesWhoIsACandidateAndOrdinalsTheOrder) {
    const std::vector<WarmModelRetentionRecord> records{record("a", 5), record("b", 2, true), record("c", 2, false, true),
                                                        record("d", 9, false, false, true)};
    using P = LocalMemoryPressure;
    EXPECT_EQ(ids(WarmModelRetentionPolicy::unloadCandidates(records, P::normal)), std::vector<std::string>{});
    EXPECT_EQ(ids(WarmModelRetentionPolicy::unloadCandidates(records, P::elevated)), std::vector<std::string>{});
    EXPECT_EQ(ids(WarmModelRetentionPolicy::unloadCandidates(records, P::high)), std::vector<std::string>{"a@r"});
    for (const P pressure : {P::critical, P::emergency}) {
        EXPECT_EQ(ids(WarmModelRetentionPolicy::unloadCandidates(records, pressure)),
                  (std::vector<std::string>{"b@r", "a@r", "d@r"}));
    }
}

TEST(WarmModelRetentionPolicyTests, EqualOrdinalsSortByIdentifierBytesThenRevision) {
    const std::vector<WarmModelRetentionRecord> records{record("m2", 3), record("m10", 3, false, false, false, "z"),
                                                        record("m10", 3, false, false, false, "a")};
    EXPECT_EQ(ids(WarmModelRetentionPolicy::unloadCandidates(records, LocalMemoryPressure::high)),
              (std::vector<std::string>{"m10@a", "m10@z", "m2@r"}));
}

TEST(SharedModelLoadCoordinatorTests, JoinersOfTheSameRevisionShareOneLoadAndItsError) {
    for (const bool fails : {false, true}) {
        SharedModelLoadCoordinator coordinator;
        Gate gate;
        std::atomic<int> runs = 0, failures = 0, arrived = 0;
        const auto load = [&] {
            ++runs;
            gate.wait();
            if (fails) throw std::runtime_error("load failed");
        };
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&] {
                ++arrived;
                try {
                    coordinator.perform("a", "r1", load);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "load failed");
                    ++failures;
                }
            });
        }
        while (arrived < 4 || runs < 1) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the joiners reach the wait
        gate.release();
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(failures, fails ? 4 : 0);
        // Nothing is remembered: the next call loads again.
        coordinator.perform("a", "r1", [&] { ++runs; });
        EXPECT_EQ(runs, 2);
    }
}

TEST(SharedModelLoadCoordinatorTests, AnotherRevisionWaitsAndLoadsItsOwnWhileOtherModelsRunAtOnce) {
    SharedModelLoadCoordinator coordinator;
    Gate gate;
    std::atomic<bool> firstStarted = false, firstFinished = false, secondRan = false;
    std::thread first([&] {
        coordinator.perform("a", "r1", [&] {
            firstStarted = true;
            gate.wait();
            firstFinished = true;
        });
    });
    while (!firstStarted) std::this_thread::yield();
    // Another model is not held up by the load in flight.
    bool otherRan = false;
    coordinator.perform("b", "r1", [&] { otherRan = true; });
    EXPECT_TRUE(otherRan);

    std::thread second([&] {
        coordinator.perform("a", "r2", [&] {
            EXPECT_TRUE(firstFinished);  // never two loads of one model at once
            secondRan = true;
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(secondRan);
    gate.release();
    first.join();
    second.join();
    EXPECT_TRUE(secondRan);
}

}  // namespace ploven::warmModelRetentionPolicyTests
