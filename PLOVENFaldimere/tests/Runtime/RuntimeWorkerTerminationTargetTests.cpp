// Process identities, termination targets and memory samples of runtime processes, on children of
// the test.

#include "PLOVENFaldimere/Runtime/RuntimeWorkerMemorySample.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeWorkerTerminationTarget.hpp"
#include "Platform/Process/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ploven::runtimeWorkerTerminationTargetTests {

namespace {

using Identity = RuntimeWorkerTerminationTarget::ProcessIdentity;

// Process 1 and the test itself are alive and still give nothing, so being alive is not enough for
// a number to become a target. Zero and negative numbers matter because `kill` reads them as
// groups of processes.
TEST(RuntimeWorkerTerminationTargetTests, NumbersThatNameNoOtherProcessGiveNothing) {
    for (const std::int32_t number : {-1, 0, 1, static_cast<std::int32_t>(::getpid())}) {
        EXPECT_FALSE(Identity::current(number)) << number;
        EXPECT_FALSE(RuntimeWorkerTerminationTarget::capture(number)) << number;
    }
}

TEST(RuntimeWorkerTerminationTargetTests, ACapturedChildIsKilledThroughItsTargetAndReportedGone) {
    auto child = platform::ChildProcess::spawn("/bin/sleep", {"30"});
    const std::optional<Identity> identity = Identity::current(child->processID());
    ASSERT_TRUE(identity);
    // The identity is a value taken before the kill, so it can be asked again after the process
    // has gone.
    EXPECT_FALSE(identity->hasExited());
    const std::shared_ptr<RuntimeWorkerTerminationTarget> target =
        RuntimeWorkerTerminationTarget::capture(child->processID());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->identity(), *identity);
    EXPECT_FALSE(target->hasExited());

    EXPECT_EQ(target->kill(), platform::SignalDelivery::sent);
    // The target's pidfd confirms the child and reaps it.
    EXPECT_TRUE(target->waitForExit(platform::longExitWait));
    // Once the child is reaped its number names no process, so the old identity reports an exit
    // and none of the lookups by number finds anything.
    EXPECT_TRUE(identity->hasExited());
    EXPECT_FALSE(Identity::current(child->processID()));
    EXPECT_FALSE(RuntimeWorkerTerminationTarget::capture(child->processID()));
    EXPECT_FALSE(RuntimeWorkerMemorySample::current(child->processID()));
}

// The child stays alive throughout. Only the recorded start time is moved, which looks the same as
// a number that was handed to a later process.
TEST(RuntimeWorkerTerminationTargetTests, AReusedNumberIsToldApartByItsStartTime) {
    auto child = platform::ChildProcess::spawn("/bin/sleep", {"30"});
    Identity earlier = *Identity::current(child->processID());
    earlier.startSeconds -= 1;
    EXPECT_TRUE(earlier.hasExited());
    // Puts the seconds back so that the microseconds alone differ: a difference of one microsecond
    // is enough.
    earlier.startSeconds += 1;
    earlier.startMicroseconds += 1;
    EXPECT_TRUE(earlier.hasExited());
}

TEST(RuntimeWorkerTerminationTargetTests, WithoutAStartTimeTheProbeDecidesAndAliveWins) {
    // This process and process 1 have no identity of their own; both are alive.
    EXPECT_FALSE((Identity{static_cast<std::int32_t>(::getpid()), 0, 0}.hasExited()));
    // Process 1 usually belongs to another user, so a probing signal may be refused for lack of
    // permission; that still has to count as alive.
    EXPECT_FALSE((Identity{1, 0, 0}.hasExited()));
}

TEST(RuntimeWorkerMemorySampleTests, ASampleReadsALiveProcessAndNothingElse) {
    for (const std::int32_t number : {0, -5}) EXPECT_FALSE(RuntimeWorkerMemorySample::current(number)) << number;
    const std::optional<RuntimeWorkerMemorySample> self = RuntimeWorkerMemorySample::current(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->processID, ::getpid());
    EXPECT_GT(self->residentBytes, 0u);
    EXPECT_GT(self->physicalFootprintBytes, 0u);
    // The lifetime maximum has to cover at least what is resident at the moment of the sample.
    EXPECT_GE(self->lifetimeMaximumPhysicalFootprintBytes, self->residentBytes);

    RuntimeWorkerMemorySample later = *self;
    // The sampling time takes part in the comparison, so two samples with equal figures taken a
    // second apart are different.
    later.sampledAt = self->sampledAt.addingSeconds(1);
    EXPECT_FALSE(later == *self);
}

}  // namespace

}  // namespace ploven::runtimeWorkerTerminationTargetTests
