/*
 * Drives a request admission scheduler on top of a real memory safety manager and checks who is
 * admitted, who waits and who is refused. Tests submit requests through a fixture that fixes the
 * budget and the clock, then change memory or pressure and look at what the next re-evaluation
 * admits. A request moves from queued to prepared to active, or leaves by cancellation, removal or
 * refusal. Changes made directly on the manager show up in the queues only once a scheduler call
 * re-evaluates them, so the order of those two steps matters throughout.
 */
#include "MemoryAdmissionTestSupport.hpp"

#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRefusal.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ploven::localRequestAdmissionSchedulerTests {

using namespace ploven::testing;

namespace {

using Kind = LocalRequestSchedulingOutcome::Kind;
using QueueReason = LocalRequestQueueReason;
// 262144 bytes over 2 blocks makes a block 131072 bytes, so half of requestBytes is one block, too
// little for a small request.
constexpr std::uint64_t requestBytes = 256 * 1024;  // one small request: 2 blocks

// Each test builds its own manager and scheduler, so reservations and queues do not leak between
// tests. The budget is the only thing that varies at construction.
struct Fixture {
    explicit Fixture(std::uint64_t budget)
        : manager(std::make_shared<LocalMemorySafetyManager>(budget, budget, 0, LocalMemoryPressure::normal)),
          scheduler(manager, 0) {}
    // Must be declared before the scheduler: members are initialised in declaration order, and the
    // scheduler is constructed from this pointer. Tests also use it to change limits or reserve
    // memory behind the scheduler's back.
    std::shared_ptr<LocalMemorySafetyManager> manager;
    LocalRequestAdmissionScheduler scheduler;
    Date now = Date::fromSecondsSinceReferenceDate(1000);

    // Moves the clock before submitting, so the first request is stamped 1001 rather than 1000 and
    // each later one is a second younger. That keeps queue times distinct and exactly predictable.
    // It changes `now` without locking, so it is for single-threaded use.
    LocalRequestSchedulingOutcome submit(const LocalRequestAdmissionRequest& request) {
        now = now.addingSeconds(1);
        return scheduler.submit(request, now);
    }
};

// Loads and commits `modelID` with an envelope of `bytes`.
LocalMemoryEnvelope commitModel(LocalMemorySafetyManager& manager, const std::string& modelID, std::uint64_t bytes,
                                bool protectsFallback = false) {
    const LocalMemoryEnvelope envelope{.modelID = modelID, .revision = "rev", .requiredBytes = bytes,
                                       .evidenceID = "e", .protectsFallback = protectsFallback};
    const auto load = manager.reserveLoad(modelID, "rev", envelope);
    // The reservation is tested first so that an empty one fails the expectation instead of being
    // dereferenced. The failure is not fatal, so the envelope is returned either way.
    EXPECT_TRUE(load.reservationID() && manager.commit(*load.reservationID()));
    return envelope;
}

// Keeps the order of the admissions, so comparisons with an expected vector check the order of
// admission as well as its members.
std::vector<UUID> idsOf(const std::vector<LocalRequestOutputBudgetAdmission>& admissions) {
    std::vector<UUID> ids;
    for (const auto& a : admissions) ids.push_back(a.requestID);
    return ids;
}

}  // namespace

// Follows one model through submit, activation and release. A submit behind an admitted request of
// the same model waits although 1 GiB has ample memory, while a release may admit several waiting
// requests at once.
TEST(LocalRequestAdmissionSchedulerTests, OneAdmittedRequestPerModelOthersQueueInOrder) {
    Fixture f(GiB);
    const auto first = admissionRequest("m"), second = admissionRequest("m"), third = admissionRequest("m");
    const auto outcome = f.submit(first);
    ASSERT_EQ(outcome.kind(), Kind::admitted);
    const auto waiting = f.submit(second);
    ASSERT_EQ(waiting.kind(), Kind::waiting);
    EXPECT_EQ(waiting.record().position, 1);
    EXPECT_EQ(waiting.record().reason, QueueReason::waitingForEarlierRequest);
    EXPECT_EQ(f.manager->requestReservationBytes(second.requestID), std::nullopt);  // handed back
    EXPECT_EQ(f.submit(third).record().position, 2);
    // A request ID may be queued only once. The same ID under another model is rejected as well,
    // so uniqueness spans all queues, not just that of one model.
    EXPECT_THROW(f.submit(third), LocalRequestMemoryError);
    auto sameIDOtherModel = third;
    sameIDOtherModel.modelID = "n";
    EXPECT_THROW(f.submit(sameIDOtherModel), LocalRequestMemoryError);
    // Still second and third only: the two rejected submits left no entry behind.
    EXPECT_EQ(f.scheduler.queueSnapshot(std::nullopt).size(), 2u);

    // The outcome of a prepared request is the admission answered at the time.
    EXPECT_EQ(f.scheduler.outcome(first.requestID)->admission(), outcome.admission());
    // Activation ends the prepared state, which is why the scheduler no longer has an outcome for
    // the request and will not cancel it, yet still accepts its release below.
    EXPECT_TRUE(f.scheduler.activateRequest(first.requestID, first.sessionID, "m", "rev", digestA, 256));
    EXPECT_FALSE(f.scheduler.outcome(first.requestID));
    EXPECT_FALSE(f.scheduler.cancel(first.requestID));  // active: left to the engine
    // The release admits the head and, while memory lasts, the entries behind it in one pass.
    EXPECT_EQ(idsOf(f.scheduler.releaseRequestAndReevaluate(first.requestID)),
              (std::vector<UUID>{second.requestID, third.requestID}));
    EXPECT_TRUE(f.scheduler.queueSnapshot(std::nullopt).empty());
    // Both are prepared at once for the same model, so the limit of one applies to submitting, not
    // to re-evaluation.
    EXPECT_EQ(f.scheduler.schedulerSnapshot(f.now).preparedRequestCount, 2);
}

// High pressure blocks the head of each queue, while an entry behind a head reports that it waits
// for the earlier request. Reasons are recomputed when the queues are evaluated again.
TEST(LocalRequestAdmissionSchedulerTests, RefusalsQueueWithTheirReasonAndPressureRecoveryAdmitsInModelOrder) {
    Fixture f(GiB);
    f.manager->setPressure(LocalMemoryPressure::high);
    const auto b = admissionRequest("b"), a = admissionRequest("a"), a2 = admissionRequest("a");
    EXPECT_EQ(f.submit(b).record().reason, QueueReason::waitingForPressureRecovery);
    EXPECT_EQ(f.submit(a).record().reason, QueueReason::waitingForPressureRecovery);
    EXPECT_EQ(f.submit(a2).record().reason, QueueReason::waitingForEarlierRequest);
    // The snapshot goes by model and then by position, so both entries of a come before b although
    // b was submitted first.
    const auto records = f.scheduler.queueSnapshot(std::nullopt);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].modelID, "a");
    EXPECT_EQ(records[1].position, 2);
    EXPECT_EQ(records[2].modelID, "b");
    const auto snapshot = f.scheduler.schedulerSnapshot(f.now);
    EXPECT_EQ(snapshot.queuedRequestCount, 3);
    EXPECT_EQ(snapshot.queuedByModel, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(snapshot.queuedByReason,
              (std::map<std::string, std::int64_t>{{"waitingForEarlierRequest", 1}, {"waitingForPressureRecovery", 2}}));
    // The fixture clock starts at 1000 and advances before each submit, so b, the first one
    // queued, carries 1001.
    EXPECT_EQ(snapshot.oldestQueuedAt, Date::fromSecondsSinceReferenceDate(1001));

    // Memory for one request only: model a's head is admitted, b is now waiting for memory.
    f.manager->setConfiguredMaxBytes(requestBytes);
    // a takes the whole 256 KiB. Recovery alone would have admitted more, so the limit has to be
    // lowered before this call.
    EXPECT_EQ(idsOf(f.scheduler.setPressureAndReevaluate(LocalMemoryPressure::normal)),
              std::vector<UUID>{a.requestID});
    // a2 has become the head of its queue, so its reason changes from waiting for an earlier
    // request to waiting for memory.
    EXPECT_EQ(f.scheduler.outcome(a2.requestID)->record().reason, QueueReason::waitingForMemory);
    EXPECT_EQ(f.scheduler.outcome(b.requestID)->record().reason, QueueReason::waitingForMemory);
    // Cancelling the prepared request frees its memory and re-evaluates: a2 first, then b keeps waiting.
    EXPECT_TRUE(f.scheduler.cancel(a.requestID));
    // The freed 256 KiB covers one request. Model a is visited before b, so a2 gets it and b is
    // left waiting.
    EXPECT_EQ(f.scheduler.outcome(a2.requestID)->kind(), Kind::admitted);
    EXPECT_EQ(f.scheduler.outcome(b.requestID)->kind(), Kind::waiting);
}

// The budget holds exactly one small request, so every admission here depends on another request
// giving its memory back.
TEST(LocalRequestAdmissionSchedulerTests, RemovalsAndCancellationsReevaluateTheAffectedQueue) {
    Fixture f(requestBytes);
    const UUID session = UUID::random();
    const auto running = admissionRequest("m");
    ASSERT_EQ(f.submit(running).kind(), Kind::admitted);
    const auto otherModel = admissionRequest("n", 256, 256, session);
    // n has no earlier request of its own; the running request of m holds all the memory, which
    // makes the reason memory and not queue order.
    EXPECT_EQ(f.submit(otherModel).record().reason, QueueReason::waitingForMemory);
    const auto mine1 = admissionRequest("m", 256, 256, session), keep = admissionRequest("m"),
               mine2 = admissionRequest("m", 256, 256, session);
    for (const auto& r : {mine1, keep, mine2}) f.submit(r);
    // Removal reaches across models and returns the IDs by model and then by position, so the
    // request for n comes last although it was queued first.
    EXPECT_EQ(f.scheduler.removeQueuedRequests(session),
              (std::vector<UUID>{mine1.requestID, mine2.requestID, otherModel.requestID}));
    const auto left = f.scheduler.queueSnapshot("m");
    ASSERT_EQ(left.size(), 1u);
    // The remaining entry was second behind mine1 and has moved up, so positions stay contiguous
    // from 1.
    EXPECT_EQ(left[0].position, 1);
    // The releases frees memory for the queue behind it.
    EXPECT_EQ(idsOf(f.scheduler.releaseRequestAndReevaluate(running.requestID, "m")), std::vector<UUID>{keep.requestID});

    // A cancelled head no longer holds up the request behind it once memory allows.
    const auto blocker = admissionRequest("m"), behind = admissionRequest("m");
    f.submit(blocker);
    f.submit(behind);
    // Only one request fits, so this admits blocker and leaves behind in the queue. Cancelling
    // blocker, by then prepared, passes the same memory on.
    f.scheduler.releaseRequestAndReevaluate(keep.requestID);
    EXPECT_EQ(f.scheduler.outcome(blocker.requestID)->kind(), Kind::admitted);
    EXPECT_TRUE(f.scheduler.cancel(blocker.requestID));
    EXPECT_EQ(f.scheduler.outcome(behind.requestID)->kind(), Kind::admitted);
    // The request is prepared by now, and cancelQueued acts on waiting entries only, so it reports
    // that it did nothing.
    EXPECT_FALSE(f.scheduler.cancelQueued(behind.requestID));
}

// Memory held by a loaded model or an external reservation blocks requests of other models too, so
// releasing it must look at every queue and not just one.
TEST(LocalRequestAdmissionSchedulerTests, ReleasesOfModelMemoryReevaluateEveryQueue) {
    Fixture f(GiB);
    // Leaves 128 KiB of the 1 GiB free, half of what a small request needs.
    const auto model = f.manager->reserveLoad("big", "rev",
                                              LocalMemoryEnvelope{.modelID = "big", .revision = "rev",
                                                                  .requiredBytes = GiB - requestBytes / 2,
                                                                  .evidenceID = "e", .protectsFallback = false});
    ASSERT_TRUE(f.manager->commit(*model.reservationID()));
    const auto waiting = admissionRequest("m");
    EXPECT_EQ(f.submit(waiting).record().reason, QueueReason::waitingForMemory);
    EXPECT_EQ(idsOf(f.scheduler.releaseCommitmentAndReevaluate("big")), std::vector<UUID>{waiting.requestID});

    const UUID external = UUID::random();
    // The request admitted above still holds its 256 KiB. Together with this reservation it uses
    // up the full 1 GiB, so nothing is left for n.
    ASSERT_TRUE(f.manager->reserveExternalRequestBytes(external, GiB - requestBytes));
    const auto next = admissionRequest("n");
    EXPECT_EQ(f.submit(next).record().reason, QueueReason::waitingForMemory);
    EXPECT_EQ(idsOf(f.scheduler.releaseExternalRequestAndReevaluate(external)), std::vector<UUID>{next.requestID});
}

// Waiting makes sense only if a later release could help. A prompt that fills the context, or a
// request above the whole budget, is thrown back to the caller and never enters a queue.
TEST(LocalRequestAdmissionSchedulerTests, AZeroBudgetForAPermanentReasonFailsInsteadOfWaiting) {
    Fixture f(GiB);
    auto full = admissionRequest("m", 0, 4096);
    full.validatedModelContextTokens = 4096;
    // Caught by hand instead of with EXPECT_THROW because the budget carried by the refusal is
    // inspected. FAIL covers the case where the submit returns normally.
    try {
        f.submit(full);
        FAIL() << "queued";
    } catch (const LocalRequestAdmissionRefusal& refusal) {
        EXPECT_TRUE(LocalRequestAdmissionRefusal::exhaustsContext(refusal.budget()));
        EXPECT_EQ(refusal.budget().effectiveOutputTokens, 0);
    }
    // Even behind another request of its model, where the manager is not asked.
    ASSERT_EQ(f.submit(admissionRequest("m")).kind(), Kind::admitted);
    // Without this check before queueing, a request that can never run would sit behind the
    // admitted one until it became the head.
    EXPECT_THROW(f.submit(full), LocalRequestAdmissionRefusal);
    auto badDigest = admissionRequest("m");
    badDigest.transmittedTextSHA256 = "short";
    // A malformed digest is an invalid request and not a refusal, so it raises the other error
    // type.
    EXPECT_THROW(f.submit(badDigest), LocalRequestMemoryError);

    // Larger than the whole budget, with nothing else reserved.
    Fixture empty(requestBytes);
    // Needs 5 blocks where the budget has 2. Nothing else is reserved, so no release could ever
    // make room.
    const auto tooLarge = admissionRequest("m", 256, 1024);
    try {
        empty.submit(tooLarge);
        FAIL() << "queued";
    } catch (const LocalRequestAdmissionRefusal& refusal) {
        EXPECT_FALSE(LocalRequestAdmissionRefusal::exhaustsContext(refusal.budget()));
        // The last reason code tells this case from a full context: memory decided the zero
        // budget.
        EXPECT_EQ(refusal.budget().reasonCodes.back(), PLOVENOutputBudgetReasonCode::memoryExhausted);
    }
    EXPECT_TRUE(empty.scheduler.queueSnapshot(std::nullopt).empty());
}

// Covers a request that was acceptable when queued but became impossible later. Refusing it at
// re-evaluation matters because a head that stayed would block everything behind it.
TEST(LocalRequestAdmissionSchedulerTests, AHeadThatCanNeverFitIsRefusedAtReevaluationAndUnblocksItsQueue) {
    Fixture f(4 * requestBytes);
    const auto running = admissionRequest("m"), large = admissionRequest("m", 256, 1024), small = admissionRequest("m");
    f.submit(running);
    f.submit(large);  // 5 blocks: fits the budget as configured
    f.submit(small);
    f.manager->setConfiguredMaxBytes(requestBytes);  // now not even its prompt fits
    // The release leaves 2 blocks. The large head is refused within this pass and small, needing
    // exactly 2, is admitted in the same pass. Only admissions are returned, so the refusal has to
    // be read through outcome.
    EXPECT_EQ(idsOf(f.scheduler.releaseRequestAndReevaluate(running.requestID)), std::vector<UUID>{small.requestID});
    const auto refused = f.scheduler.outcome(large.requestID);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), Kind::refused);
    EXPECT_EQ(refused->refusedBudget().effectiveOutputTokens, 0);
    EXPECT_FALSE(f.scheduler.outcome(large.requestID));  // answered once
}

// The request's own model stays loaded while it runs, and the protected fallback stays held back:
// a request that fits only without them can never be admitted.
TEST(LocalRequestAdmissionSchedulerTests, WhatMustStayCommittedCountsWhenJudgingANeverFittingRequest) {
    // m's own envelope leaves 128 KiB for a request of 256 KiB. m cannot be unloaded to run its
    // own request, so waiting would never end.
    Fixture own(GiB);
    commitModel(*own.manager, "m", GiB - requestBytes / 2);
    EXPECT_THROW(own.submit(admissionRequest("m")), LocalRequestAdmissionRefusal);
    // Unloading m would make room for another model's request: that one waits.
    EXPECT_EQ(own.submit(admissionRequest("n")).record().reason, QueueReason::waitingForMemory);

    Fixture fallback(GiB);
    ASSERT_TRUE(fallback.manager->configureProtectedFallback(LocalMemoryEnvelope{
        .modelID = "f", .revision = "rev", .requiredBytes = GiB - requestBytes / 2, .evidenceID = "e",
        .protectsFallback = true}));
    EXPECT_THROW(fallback.submit(admissionRequest("m")), LocalRequestAdmissionRefusal);

    // The fallback's own requests count its loaded envelope once.
    Fixture loadedFallback(GiB);
    // The fallback takes half the budget and n nearly all the other half, so unloading n would
    // make room. Counting the fallback twice, as the request's own model and as protected memory,
    // would add up to the full 1 GiB and wrongly refuse the request.
    ASSERT_TRUE(loadedFallback.manager->configureProtectedFallback(
        commitModel(*loadedFallback.manager, "f", GiB / 2, true)));
    commitModel(*loadedFallback.manager, "n", GiB / 2 - requestBytes / 2);
    EXPECT_EQ(loadedFallback.submit(admissionRequest("f")).record().reason, QueueReason::waitingForMemory);

    // Found at re-evaluation (its model loaded while it waited), such a head is refused and no
    // longer holds up its model's queue.
    Fixture queued(GiB);
    const auto running = admissionRequest("m"), large = admissionRequest("m", 256, 1024), small = admissionRequest("m");
    for (const auto& r : {running, large, small}) queued.submit(r);
    // Leaves 4 blocks beside m's envelope, 2 of them still held by running. After the release,
    // large needs 5 and can never fit, while small needs 2 and does.
    commitModel(*queued.manager, "m", GiB - 2 * requestBytes);
    EXPECT_EQ(idsOf(queued.scheduler.releaseRequestAndReevaluate(running.requestID)),
              std::vector<UUID>{small.requestID});
    EXPECT_EQ(queued.scheduler.outcome(large.requestID)->kind(), Kind::refused);
}

// Refusals found at re-evaluation are kept until someone reads them, so callers that never ask
// must not make the store grow without limit.
TEST(LocalRequestAdmissionSchedulerTests, UnreadRefusalsAreBoundedAndTheOldestIsForgottenFirst) {
    constexpr std::size_t bound = LocalRequestAdmissionScheduler::maximumRefusedOutcomes;
    Fixture f(4 * requestBytes);
    f.manager->setPressure(LocalMemoryPressure::high);
    std::vector<UUID> ids;
    // Runs once more than the bound, so exactly one refusal must be dropped. Every request has its
    // own model and is therefore the head of its queue, which lets a single pass refuse them all.
    for (std::size_t i = 0; i <= bound; ++i) {
        const auto large = admissionRequest("m" + std::to_string(i), 256, 1024);
        ids.push_back(large.requestID);
        f.submit(large);
    }
    f.manager->setConfiguredMaxBytes(requestBytes);
    EXPECT_TRUE(f.scheduler.setPressureAndReevaluate(LocalMemoryPressure::normal).empty());
    // m0 sorts first among the model names, so it is refused first and is the one forgotten.
    EXPECT_FALSE(f.scheduler.outcome(ids.front()));
    // Reading one makes room: a later refusal no longer pushes out the oldest kept.
    EXPECT_EQ(f.scheduler.outcome(ids.back())->kind(), Kind::refused);
    const auto another = admissionRequest("late", 256, 1024);
    f.manager->setPressure(LocalMemoryPressure::high);
    f.manager->setConfiguredMaxBytes(4 * requestBytes);
    // Submitted with the larger limit back in place, since with the small one the submit itself
    // would throw. High pressure keeps the request queued until the limit shrinks again.
    f.submit(another);
    f.manager->setConfiguredMaxBytes(requestBytes);
    f.scheduler.setPressureAndReevaluate(LocalMemoryPressure::normal);
    // m1 became the oldest once m0 was gone. It survives because reading the last one had freed a
    // place for the late refusal.
    EXPECT_EQ(f.scheduler.outcome(ids[1])->kind(), Kind::refused);
    EXPECT_EQ(f.scheduler.outcome(another.requestID)->kind(), Kind::refused);
}

// Cancelling an ID the scheduler has not seen succeeds and leaves a mark, so a cancellation that
// overtakes its submit still takes effect, exactly once.
TEST(LocalRequestAdmissionSchedulerTests, CancellationsAndActivationChecks) {
    Fixture f(GiB);
    const auto never = admissionRequest("m");
    EXPECT_TRUE(f.scheduler.cancel(never.requestID));
    EXPECT_THROW(f.submit(never), LocalRequestMemoryError);
    EXPECT_EQ(f.submit(never).kind(), Kind::admitted);  // the mark was consumed
    EXPECT_FALSE(f.scheduler.activateRequest(never.requestID, UUID::random(), "m", "rev", digestA, 1));
    // The failed activation with a foreign session left the request prepared, so the right session
    // can still activate it. The digest is accepted in upper-case hex.
    EXPECT_TRUE(f.scheduler.activateRequest(never.requestID, never.sessionID, "m", "rev", std::string(64, 'A'), 1));
    // A tombstone left before a queued submit is consumed there, so it cannot poison the queue.
    const auto queuedLater = admissionRequest("m");
    EXPECT_TRUE(f.scheduler.cancel(queuedLater.requestID));
    // This model already has an active request, so without the mark the submit would have queued.
    // It throws instead, and the snapshot below shows that nothing was added.
    EXPECT_THROW(f.submit(queuedLater), LocalRequestMemoryError);
    const auto empty = f.scheduler.schedulerSnapshot(f.now);
    EXPECT_EQ(empty.queuedRequestCount, 0);
    EXPECT_EQ(empty.oldestQueuedAt, std::nullopt);
    EXPECT_TRUE(empty.queuedByModel.empty());
}

// Eight threads submit 200 requests across 4 models while re-evaluating. The checks are totals
// that hold for any interleaving, not a particular order.
TEST(LocalRequestAdmissionSchedulerTests, ConcurrentSubmitsAdmitOnePerModelAndLoseNothing) {
    Fixture f(64 * GiB);
    // All 200 requests need 50 MiB together, far below the 64 GiB budget, so memory is never the
    // reason to wait.
    constexpr int threads = 8, perThread = 25;
    std::vector<std::vector<UUID>> submitted(threads);
    std::atomic<int> admitted = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const auto request = admissionRequest("model" + std::to_string(i % 4));
                // Each thread appends only to its own vector, and the outer vector was sized
                // beforehand, so no lock is needed.
                submitted[t].push_back(request.requestID);
                // Calls the scheduler directly because the fixture's submit changes the shared
                // clock without locking. The comparison adds 1 or 0 to the atomic counter.
                admitted += f.scheduler.submit(request, Date::now()).kind() == Kind::admitted;
                if (i % 5 == 4) f.scheduler.reevaluate(std::nullopt);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const auto snapshot = f.scheduler.schedulerSnapshot(Date::now());
    EXPECT_EQ(snapshot.queuedRequestCount + snapshot.preparedRequestCount, threads * perThread);
    // Only prepared requests may hold memory. A reservation left over from a request that ended up
    // queued would make this sum too large.
    EXPECT_EQ(f.manager->detailedSnapshot()->requestReservationBytes,
              static_cast<std::uint64_t>(snapshot.preparedRequestCount) * requestBytes);
    // The first submit for each of the 4 models finds nobody ahead of it and is admitted at once.
    // Admissions made by re-evaluation are not counted here.
    EXPECT_GE(admitted, 4);
}

}  // namespace ploven::localRequestAdmissionSchedulerTests
