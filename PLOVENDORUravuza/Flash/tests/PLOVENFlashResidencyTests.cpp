/*
 * Checks how many bytes acquire asks a wired-memory manager for, and when the ticket it gets is
 * ended. A fake manager travels inside the Device that acquire receives, and the tests compare the
 * byte counts it recorded. The usual path is acquire, release, then waitUntilFinished before the
 * ended list is read. Each test keeps its own shared pointer to the fake, so the records outlive
 * the residency.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashResidency.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ploven::flashResidencyTests {

// A wired-memory manager that applies what a script says and records its calls.
class FakeManager : public PLOVENFlashResidency::Manager {
public:
    explicit FakeManager(std::optional<std::int64_t> applies = std::nullopt,
                         std::chrono::milliseconds endTakes = std::chrono::milliseconds(0))
        : applies_(applies), endTakes_(endTakes) {}

    // With applies_ unset the fake grants exactly what was asked; a set value imitates a grant of
    // another size.
    std::int64_t start(const UUID&, std::int64_t bytes) override {
        const std::lock_guard lock(mutex_);
        started.push_back(bytes);
        return applies_.value_or(bytes);
    }
    std::int64_t end(const UUID&, std::int64_t bytes) override {
        // Sleeping before the lock and the record means a slow end shows up in endedCalls only
        // once its delay is over.
        std::this_thread::sleep_for(endTakes_);
        const std::lock_guard lock(mutex_);
        ended.push_back(bytes);
        return 0;
    }
    // Copies under the lock, so a comparison cannot read the list while end is appending to it.
    std::vector<std::int64_t> endedCalls() const {
        const std::lock_guard lock(mutex_);
        return ended;
    }

    std::vector<std::int64_t> started;

private:
    mutable std::mutex mutex_;
    std::optional<std::int64_t> applies_;
    std::chrono::milliseconds endTakes_;
    std::vector<std::int64_t> ended;
};

PLOVENFlashResidency::Device device(std::shared_ptr<FakeManager> manager, std::int64_t limit,
                                    std::uint64_t recommended) {
    return {.wiresMemory = true, .memoryLimit = limit, .recommendedWorkingSet = recommended, .manager = std::move(manager)};
}

TEST(FlashResidency, RequestsTheSmallestOfLimitWorkingSetAndMaximum) {
    struct Case {
        const char* name;
        std::int64_t limit;
        std::uint64_t recommended;
        std::int64_t maximum;
        // No value means acquire must return nothing and must not call start at all.
        std::optional<std::int64_t> requested;
    };
    // 2^63 is one past the largest int64; taken as signed it would turn negative and win the
    // minimum, yet 50 is expected. A limit or working set of 0 refuses instead of asking for 0
    // bytes.
    const std::vector<Case> cases{
        {"the maximum", 100, 90, 50, 50},
        {"the memory limit below the maximum", 40, 90, 50, 40},
        {"a smaller working set", 100, 30, 50, 30},
        {"a working set past the signed range", 100, std::uint64_t{1} << 63, 50, 50},
        {"a working set of 0", 100, 0, 50, std::nullopt},
        {"no memory limit", 0, 90, 50, std::nullopt},
    };
    for (const Case& test : cases) {
        auto manager = std::make_shared<FakeManager>();
        const auto residency = PLOVENFlashResidency::acquire(test.maximum, device(manager, test.limit, test.recommended));
        EXPECT_EQ(residency.has_value(), test.requested.has_value()) << test.name;
        EXPECT_EQ(manager->started, test.requested ? std::vector{*test.requested} : std::vector<std::int64_t>{})
            << test.name;
        if (residency) {
            residency->release();
            residency->waitUntilFinished();
        }
    }
    EXPECT_FALSE(PLOVENFlashResidency::acquire(50).has_value()) << "this computer's arrays run on the CPU";
}

TEST(FlashResidency, AnotherAppliedSizeEndsTheTicketAtOnce) {
    // One byte under and one byte over: a larger grant is refused just like a smaller one.
    for (const std::int64_t applied : {std::int64_t{49}, std::int64_t{51}}) {
        auto manager = std::make_shared<FakeManager>(applied);
        EXPECT_FALSE(PLOVENFlashResidency::acquire(50, device(manager, 100, 90)).has_value());
        // The ticket is ended with the 50 bytes requested, not the 49 or 51 applied, and before
        // acquire returns, as nothing here waits.
        EXPECT_EQ(manager->endedCalls(), std::vector<std::int64_t>{50});
    }
}

TEST(FlashResidency, ReleasingTwiceEndsTheTicketOnce) {
    auto manager = std::make_shared<FakeManager>();
    const auto residency = PLOVENFlashResidency::acquire(50, device(manager, 100, 90));
    ASSERT_TRUE(residency);
    EXPECT_TRUE(manager->endedCalls().empty()) << "wired until released";
    residency->release();
    residency->release();
    residency->waitUntilFinished();
    // A second wait must return as well, not block on a ticket that has already ended.
    residency->waitUntilFinished();
    EXPECT_EQ(manager->endedCalls(), std::vector<std::int64_t>{50});
}

TEST(FlashResidency, TheLastCopyGoneWaitsForTheReleasedTicketToEnd) {
    // The 200 ms delay keeps end busy while the owner goes away, so a reset that did not wait
    // would find an empty list.
    auto manager = std::make_shared<FakeManager>(std::nullopt, std::chrono::milliseconds(200));
    auto residency = PLOVENFlashResidency::acquire(50, device(manager, 100, 90));
    ASSERT_TRUE(residency);
    residency->release();
    residency.reset();
    EXPECT_EQ(manager->endedCalls(), std::vector<std::int64_t>{50}) << "the release still ran after its owner was gone";
}

}  // namespace ploven::flashResidencyTests
