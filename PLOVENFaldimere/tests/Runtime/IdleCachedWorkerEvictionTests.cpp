/*
 * Drives IdleCachedWorkerEviction against a memory supervisor and a scripted list of idle workers,
 * to show which workers give way to a load or a request and when the walk over them ends. Both
 * share the supervisor's state: a confirmed release hands the session's bytes back there, so the
 * next admission attempt sees them. The fixture commits 12 of 16 GiB before its tests run, which
 * leaves too little for the larger demands. A separate test without the fixture fixes the order in
 * which sessions are sorted by their update dates.
 */
#include "PLOVENFaldimere/Runtime/IdleCachedWorkerEviction.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace ploven::idleCachedWorkerEvictionTests {

namespace {

using eventLoopTesting::runToCompletion;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Idle workers in a given order; releasing one ends it in the supervisor as the workspace would.
class ScriptedIdleWorkers final : public IdleCachedWorkers {
public:
    explicit ScriptedIdleWorkers(SessionWorkerMemorySupervisor& supervisor) : supervisor_(supervisor) {}

    // The list keeps the scripted order. A release does not take its ID out of idle, so a later
    // walk is offered the same session again.
    std::vector<UUID> idleCachedSessionIDs(const UUID& excluding) const override {
        std::vector<UUID> others;
        for (const UUID& id : idle) {
            if (id != excluding) others.push_back(id);
        }
        return others;
    }
    bool isRequestActive(const UUID& sessionID) const override { return active.contains(sessionID); }
    QCoro::Task<bool> releaseSessionWorker(const UUID& sessionID) override {
        // Recorded before the outcome is known, so released lists attempts, including those that
        // end unconfirmed.
        released.push_back(sessionID);
        // The supervisor is not told, so the session's bytes stay counted against the budget.
        if (unconfirmed.contains(sessionID)) co_return false;
        supervisor_.release(sessionID);
        co_return true;
    }

    std::vector<UUID> idle;
    std::set<UUID> active;
    std::set<UUID> unconfirmed;
    std::vector<UUID> released;

private:
    SessionWorkerMemorySupervisor& supervisor_;
};

// A 16 GiB budget and three idle sessions holding 4 GiB models each: 4 GiB are left.
class IdleCachedWorkerEvictionTests : public ::testing::Test {
protected:
    void SetUp() override {
        for (const UUID& id : sessions_) {
            ASSERT_EQ(supervisor_.reserveLoad(id, "CM-S", "rs").decision(), LocalMemoryAdmissionDecision::admit);
            ASSERT_TRUE(supervisor_.commitLoad(id, "CM-S"));
        }
        workers_.idle = sessions_;
    }
    LocalMemoryAdmissionRecord reserveLoad(bool caching, const std::string& modelID = "CM-L") {
        return runToCompletion([&] {
            return IdleCachedWorkerEviction::reserveLoad(supervisor_, workers_, caching, loading_, modelID, "r");
        });
    }
    SessionWorkerRequestAdmission reserveRequest(bool caching, std::uint64_t bytes) {
        return runToCompletion([&] {
            return IdleCachedWorkerEviction::reserveRequest(supervisor_, workers_, caching, UUID::random(), loading_, bytes);
        });
    }

    // Declared before workers_, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    SessionWorkerMemorySupervisor supervisor_{
        64 * GiB, 16 * GiB,
        SessionWorkerMemorySupervisor::EnvelopesByID{{"CM-S", {"CM-S", "rs", 4 * GiB, "EV-S", false}},
                                                     {"CM-L", {"CM-L", "r", 10 * GiB, "EV-L", false}}}};
    const std::vector<UUID> sessions_{UUID::random(), UUID::random(), UUID::random()};
    const UUID loading_ = UUID::random();
    ScriptedIdleWorkers workers_{supervisor_};
};

TEST_F(IdleCachedWorkerEvictionTests, ALoadReleasesIdleWorkersInOrderUntilItIsAdmitted) {
    // The walk starts with 4 GiB left: session 0 is skipped, session 1 fails and leaves 4, session
    // 2 brings 8, and the fourth worker adds nothing. 8 is below the 10 GiB needed.
    workers_.active = {sessions_[0]};       // busy: kept
    workers_.unconfirmed = {sessions_[1]};  // its exit is not confirmed: it still holds its memory
    workers_.idle.push_back(UUID::random());  // holds nothing: its release frees no memory
    const auto record = reserveLoad(true);
    // 10 GiB need two releases beyond the 4 GiB left; only the third session's is confirmed.
    EXPECT_EQ(record.decision(), LocalMemoryAdmissionDecision::rejectUnsafe);
    EXPECT_EQ(record.reasonCode(), LocalMemoryReasonCode::insufficientEffectiveBudget);
    EXPECT_EQ(workers_.released, (std::vector{sessions_[1], sessions_[2], workers_.idle[3]}));

    workers_.unconfirmed.clear();
    workers_.released.clear();
    // The first walk left 8 GiB free. Session 1 is confirmed this time and brings 12, enough for
    // 10, so the later entries are not tried again.
    EXPECT_EQ(reserveLoad(true).decision(), LocalMemoryAdmissionDecision::admit);
    EXPECT_EQ(workers_.released, std::vector{sessions_[1]}) << "the walk stops at the admission";
}

TEST_F(IdleCachedWorkerEvictionTests, NothingIsReleasedWithoutCachingOrForAnotherRefusal) {
    EXPECT_EQ(reserveLoad(false).reasonCode(), LocalMemoryReasonCode::insufficientEffectiveBudget);
    // No envelope exists for this model, so its need is unknown and freed memory could not change
    // the answer.
    EXPECT_EQ(reserveLoad(true, "CM-UNKNOWN").reasonCode(), LocalMemoryReasonCode::unknownRequiredCapacity);
    EXPECT_FALSE(reserveRequest(false, 8 * GiB).admitted);
    EXPECT_FALSE(reserveRequest(true, std::numeric_limits<std::uint64_t>::max()).admitted) << "an overflowing total";
    EXPECT_TRUE(workers_.released.empty());
}

TEST_F(IdleCachedWorkerEvictionTests, ARequestReleasesIdleWorkersUntilItFits) {
    // 7 GiB with the 2 GiB allowance: two releases.
    const auto admission = reserveRequest(true, 7 * GiB);
    EXPECT_TRUE(admission.admitted);
    // The request needs 7 + 2 = 9 GiB: 4 is too little, 8 after one release still is, and 12 after
    // two is enough.
    EXPECT_EQ(admission.availableBytes, 12 * GiB) << "the figures of the last attempt";
    EXPECT_EQ(workers_.released, (std::vector{sessions_[0], sessions_[1]}));
    EXPECT_FALSE(reserveRequest(true, 20 * GiB).admitted) << "still too large with every worker gone";
}

TEST(IdleCachedWorkersOrderTests, OldestUpdateFirstAnAbsentOneBeforeAllTiesByIdentifier) {
    const UUID a = *UUID::parse("00000000-0000-4000-8000-00000000000A");
    const UUID b = *UUID::parse("00000000-0000-4000-8000-00000000000B");
    const UUID c = *UUID::parse("00000000-0000-4000-8000-00000000000C");
    // The highest identifier of the four, so it can come first only because its date is absent.
    const UUID gone = *UUID::parse("00000000-0000-4000-8000-0000000000FF");
    const Date early = Date::fromSecondsSinceReferenceDate(100);
    const Date late = Date::fromSecondsSinceReferenceDate(200);
    // a and c share a date and c is passed first; a sort by date that merely kept the order of
    // ties would return c before a.
    EXPECT_EQ(IdleCachedWorkers::leastRecentlyUpdatedFirst({{c, early}, {b, late}, {gone, std::nullopt}, {a, early}}),
              (std::vector{gone, a, c, b}));
}

}  // namespace

}  // namespace ploven::idleCachedWorkerEvictionTests
