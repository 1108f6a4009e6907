/*
 * Exercises the ledger that decides whether model loads and requests fit in a memory budget. A
 * load is reserved, then committed, and stays counted until its commitment is released. A request
 * is reserved with an output budget, activated with matching details, checked on completion and
 * released. Loads, requests, external bytes and the protected fallback all draw on the same
 * budget, so many tests fill it exactly and watch what remains. Refusals for lack of memory come
 * back as values, while unusable request input is thrown, and neither may leave bytes held.
 */
#include "MemoryAdmissionTestSupport.hpp"

#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryError.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ploven::localMemorySafetyManagerTests {

using namespace ploven::testing;

namespace {

using Decision = LocalMemoryAdmissionDecision;
using Reason = LocalMemoryReasonCode;
using ErrorCode = LocalRequestMemoryError::Code;

LocalMemoryEnvelope envelope(std::string modelID, std::uint64_t bytes, bool fallback = false,
                             std::string evidence = "ev", std::string revision = "rev") {
    return {.modelID = std::move(modelID), .revision = std::move(revision), .requiredBytes = bytes,
            .evidenceID = std::move(evidence), .protectsFallback = fallback};
}

// A budget of exactly `bytes`.
LocalMemorySafetyManager manager(std::uint64_t bytes, LocalMemoryPressure pressure = LocalMemoryPressure::normal) {
    // Machine size and configured maximum are equal and the reserve is zero, so neither side of
    // the minimum reduces the budget. The result is built directly in the caller's variable, with
    // no copy or move.
    return LocalMemorySafetyManager(bytes, bytes, 0, pressure);
}

// Other exception types pass through and fail the test. The final return only satisfies the
// signature: the failure is already recorded, so a test expecting arithmeticOverflow cannot pass
// by accident.
ErrorCode thrownCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const LocalRequestMemoryError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no LocalRequestMemoryError";
    return ErrorCode::arithmeticOverflow;
}

UUID admittedLoad(LocalMemorySafetyManager& m, const LocalMemoryEnvelope& e) {
    const auto record = m.reserveLoad(e.modelID, e.revision, e);
    EXPECT_EQ(record.decision(), Decision::admit);
    // The check above does not stop the test, so a refused load yields a default UUID instead of
    // reading an empty optional.
    return record.reservationID().value_or(UUID());
}

}  // namespace

TEST(LocalMemorySafetyManagerTests, EffectiveBudgetIsTheSmallerOfMaximumAndMachineLessReserve) {
    // 64 - 4 = 60 GiB would be free, so the 48 GiB maximum decides.
    LocalMemorySafetyManager roomy(64 * GiB, 48 * GiB, 4 * GiB, LocalMemoryPressure::normal);
    EXPECT_EQ(roomy.snapshot()->effectiveBudgetBytes, 48 * GiB);
    // The reserve exceeds the machine's memory; the subtraction must stop at zero, since unsigned
    // wraparound would give a huge budget. Even a one-byte load is then refused.
    LocalMemorySafetyManager starved(6 * GiB, 48 * GiB, 8 * GiB, LocalMemoryPressure::normal);
    EXPECT_EQ(starved.snapshot()->effectiveBudgetBytes, 0u);
    const auto record = starved.reserveLoad("m", "rev", envelope("m", 1));
    EXPECT_EQ(record.reasonCode(), Reason::insufficientEffectiveBudget);
}

TEST(LocalMemorySafetyManagerTests, LoadTestsRunInOrderAndRecordTheirInputs) {
    struct Case {
        LocalMemoryPressure pressure;
        std::optional<LocalMemoryEnvelope> envelope;
        Decision decision;
        Reason reason;
    };
    using P = LocalMemoryPressure;
    // The rows fix the order of the tests: size first, then pressure, then budget. Critical
    // pressure without an envelope is therefore reported as unknown capacity, and a size of zero
    // counts as unknown as well. Elevated pressure still admits, and a load of exactly the budget
    // fits while one byte more does not.
    const Case cases[] = {
        {P::critical, std::nullopt, Decision::blockUnknown, Reason::unknownRequiredCapacity},
        {P::normal, envelope("m", 0), Decision::blockUnknown, Reason::unknownRequiredCapacity},
        {P::high, envelope("m", 1), Decision::rejectUnsafe, Reason::pressureBlocksNewWork},
        {P::emergency, envelope("m", 1), Decision::rejectUnsafe, Reason::pressureBlocksNewWork},
        {P::elevated, envelope("m", 10 * GiB), Decision::admit, Reason::admittedMeasuredEnvelope},
        {P::normal, envelope("m", 10 * GiB + 1), Decision::rejectUnsafe, Reason::insufficientEffectiveBudget},
    };
    for (const Case& c : cases) {
        auto m = manager(10 * GiB, c.pressure);
        const auto record = m.reserveLoad("asked", "askedRev", c.envelope);
        EXPECT_EQ(record.decision(), c.decision);
        EXPECT_EQ(record.reasonCode(), c.reason);
        // The record names the model and revision that were asked for, not those inside the
        // envelope.
        EXPECT_EQ(record.modelID(), "asked");
        EXPECT_EQ(record.revision(), "askedRev");
        EXPECT_EQ(record.policyVersion(), 3);
        EXPECT_EQ(record.reservationID().has_value(), c.decision == Decision::admit);
        const bool unknown = c.decision == Decision::blockUnknown;
        EXPECT_EQ(record.requiredBytes().has_value(), !unknown);
        EXPECT_EQ(record.evidenceID().has_value(), !unknown);
        EXPECT_EQ(record.effectiveBudgetBytes(), 10 * GiB);
        if (c.decision == Decision::admit) {
            // An admitted record shows the ledger after its own reservation, so the full 10 GiB is
            // pending and nothing is available.
            EXPECT_EQ(record.pendingReservationBytes(), 10 * GiB);
            EXPECT_EQ(record.availableBytes(), 0u);
        } else {
            EXPECT_EQ(record.availableBytes(), 10 * GiB);
            EXPECT_EQ(m.snapshot()->pendingReservationBytes, 0u);
        }
    }
}

TEST(LocalMemorySafetyManagerTests, ProtectedFallbackIsHeldBackOnceAndUsableOnlyByItsOwnEnvelope) {
    auto m = manager(16 * GiB);
    const auto fallback = envelope("fb", 8 * GiB, true);
    // Only an envelope marked as protecting the fallback, with a size above zero, can be
    // configured.
    EXPECT_FALSE(m.configureProtectedFallback(envelope("fb", 8 * GiB, false)));
    EXPECT_FALSE(m.configureProtectedFallback(envelope("fb", 0, true)));
    EXPECT_TRUE(m.configureProtectedFallback(fallback));
    // The fallback already holds back 8 of the 16 GiB, so this load takes all that other models
    // may use.
    admittedLoad(m, envelope("other", 8 * GiB));
    EXPECT_EQ(m.snapshot()->availableBytes, 0u);
    // A larger fallback no longer fits: refused, and the previous one survives.
    EXPECT_FALSE(m.configureProtectedFallback(envelope("fb2", 9 * GiB, true)));
    EXPECT_EQ(m.protectedFallbackEnvelope(), fallback);

    // Model, revision and size match, but the evidence differs, so this is not the protected
    // envelope. It may not draw on the held-back bytes, and nothing else is free.
    EXPECT_EQ(m.reserveLoad("fb", "rev", envelope("fb", 8 * GiB, true, "other-evidence")).reasonCode(),
              Reason::insufficientEffectiveBudget);
    const UUID load = admittedLoad(m, fallback);
    EXPECT_EQ(m.snapshot()->fallbackReservationBytes, 0u);  // counted as the load now, not twice
    EXPECT_TRUE(m.commit(load));
    const auto detail = m.detailedSnapshot();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->fallbackReservationBytes, 0u);
    EXPECT_EQ(detail->committedModelBytes, 8 * GiB);
    // These pending bytes belong to the other model's load, which was not committed.
    EXPECT_EQ(detail->pendingLoadBytes, 8 * GiB);
    EXPECT_EQ(detail->unreservedBytes, 0u);
}

TEST(LocalMemorySafetyManagerTests, ReconfiguringTheFallbackThatIsAlreadyLoadedCostsNothingMore) {
    auto m = manager(8 * GiB);
    const auto fallback = envelope("fb", 8 * GiB, true);
    EXPECT_TRUE(m.commit(admittedLoad(m, fallback)));
    // Counting the fallback on top of its committed load would need 16 GiB of an 8 GiB budget, so
    // success shows that it is counted once.
    EXPECT_TRUE(m.configureProtectedFallback(fallback));
    EXPECT_EQ(m.snapshot()->fallbackReservationBytes, 0u);
    EXPECT_TRUE(m.configureProtectedFallback(std::nullopt));
    EXPECT_EQ(m.protectedFallbackEnvelope(), std::nullopt);
}

TEST(LocalMemorySafetyManagerTests, CommitNeverDropsAnotherRevisionThatMayStillBeResident) {
    auto m = manager(20 * GiB);
    EXPECT_TRUE(m.commit(admittedLoad(m, envelope("m", 6 * GiB, false, "ev", "r1"))));
    const UUID second = admittedLoad(m, envelope("m", 7 * GiB, false, "ev", "r2"));
    // Revision r1 is still committed under the same model, and replacing it would drop 6 GiB that
    // may still be in use. The caller has to release it first.
    EXPECT_FALSE(m.commit(second));
    EXPECT_EQ(m.snapshot()->committedBytes, 6 * GiB);
    EXPECT_EQ(m.snapshot()->pendingReservationBytes, 7 * GiB);  // still held
    // Releasing by model ends the r1 commitment but leaves the pending load for r2, which can then
    // be committed.
    m.releaseCommitment("m");
    EXPECT_TRUE(m.commit(second));
    EXPECT_EQ(m.snapshot()->committedBytes, 7 * GiB);
    EXPECT_FALSE(m.commit(second));  // consumed
    // The same envelope again (a reload) replaces the commitment without counting twice.
    EXPECT_TRUE(m.commit(admittedLoad(m, envelope("m", 7 * GiB, false, "ev", "r2"))));
    EXPECT_EQ(m.snapshot()->committedBytes, 7 * GiB);
}

TEST(LocalMemorySafetyManagerTests, ALedgerThatNoLongerFitsRefusesEverything) {
    auto m = manager(16 * GiB);
    EXPECT_TRUE(m.commit(admittedLoad(m, envelope("m", 10 * GiB))));
    // Lowering the maximum does not evict the 10 GiB already committed, so the ledger now exceeds
    // its budget.
    m.setConfiguredMaxBytes(8 * GiB);
    EXPECT_EQ(m.snapshot(), std::nullopt);
    EXPECT_EQ(m.detailedSnapshot(), std::nullopt);
    // Each entry point reports this state in its own way: a load gets a record with a zero budget,
    // a request throws, and external bytes return false.
    const auto record = m.reserveLoad("n", "rev", envelope("n", 1));
    EXPECT_EQ(record.reasonCode(), Reason::arithmeticOverflow);
    EXPECT_EQ(record.effectiveBudgetBytes(), 0u);
    EXPECT_EQ(thrownCode([&] { m.reserveRequestOutputBudget(admissionRequest(), 0); }), ErrorCode::arithmeticOverflow);
    EXPECT_FALSE(m.reserveExternalRequestBytes(UUID::random(), 1));
}

TEST(LocalMemorySafetyManagerTests, RequestBudgetFollowsTheWorkedExample) {
    auto m = manager(20 * GiB);
    auto request = admissionRequest("pinned", 4096, 1000);
    // Each token costs 10 × 2 × (256 + 256) × 4 = 40960 bytes of keys and values plus 5360
    // additional bytes, 46320 in total. Tokens are counted in steps of 256.
    request.profile = {.attentionLayerCount = 10, .keyValueHeadCount = 2, .keyHeadDimension = 256,
                       .valueHeadDimension = 256, .bytesPerElementUpperBound = 4, .allocationStepTokens = 256,
                       .fixedBytesUpperBound = 66158608, .additionalBytesPerTokenUpperBound = 5360,
                       .evidenceID = "ev", .calculationMethod = "method"};
    // About a million tokens of context, well above what memory allows, so the context does not
    // limit the figures below.
    request.validatedModelContextTokens = 1 << 20;
    request.transmittedTextSHA256 = std::string(64, 'C');
    const auto admission = m.reserveRequestOutputBudget(request, 2 * GiB);
    EXPECT_EQ(admission.decision, Decision::admit);
    EXPECT_EQ(admission.reasonCode, LocalRequestMemoryReasonCode::admittedCalculatedCacheUpperBound);
    // 20 GiB less 2 GiB headroom and the fixed bytes leaves 19261194224 bytes, enough for 415828
    // tokens. Rounded down to whole steps that is 415744, and taking off the 1000 prompt tokens
    // gives 414744.
    EXPECT_EQ(admission.calculation.memoryAdmissibleOutputTokens, 414744);
    // 1000 + 4096 = 5096 tokens round up to 5120; 5120 × 46320 + 66158608 = 303317008. Only the
    // requested output is reserved, not the whole amount that would fit.
    EXPECT_EQ(admission.calculation.reservedBytes, 303317008u);
    // The headroom limits what may be admitted but is not taken off this figure.
    EXPECT_EQ(admission.calculation.availableBytesBeforeReservation, 20 * GiB);
    EXPECT_EQ(admission.budget.effectiveOutputTokens, 4096);
    EXPECT_EQ(admission.budget.memoryCalculation, admission.calculation);
    // The digest is stored in lower case, and activation below accepts it in upper case, so letter
    // case does not matter.
    EXPECT_EQ(admission.transmittedTextSHA256, std::string(64, 'c'));
    EXPECT_EQ(m.requestReservationBytes(request.requestID), 303317008u);

    const auto& id = request.requestID;
    // Activation must repeat the reserved revision and digest, with an output limit from 1 to the
    // 4096 admitted. A failed attempt leaves the reservation prepared, so the correct call further
    // down still succeeds.
    EXPECT_FALSE(m.activateRequest(id, "pinned", "rev", std::string(64, 'd'), 4096));
    EXPECT_FALSE(m.activateRequest(id, "pinned", "rev2", std::string(64, 'C'), 4096));
    EXPECT_FALSE(m.activateRequest(id, "pinned", "rev", std::string(64, 'C'), 4097));
    EXPECT_FALSE(m.activateRequest(id, "pinned", "rev", std::string(64, 'C'), 0));
    EXPECT_FALSE(m.validateActiveRequestCompletion(id, 1000, 10));  // not active yet
    EXPECT_TRUE(m.activateRequest(id, "pinned", "rev", std::string(64, 'C'), 4096));
    // A request can be activated once; repeating the same details fails.
    EXPECT_FALSE(m.activateRequest(id, "pinned", "rev", std::string(64, 'c'), 4096));
    // The prompt count must equal the reserved 1000 exactly, while output may be anything up to
    // the limit.
    EXPECT_TRUE(m.validateActiveRequestCompletion(id, 1000, 4096));
    EXPECT_FALSE(m.validateActiveRequestCompletion(id, 1000, 4097));
    EXPECT_FALSE(m.validateActiveRequestCompletion(id, 999, 1));
    EXPECT_FALSE(m.cancelPreparedRequest(id));  // active requests end by release
    m.releaseRequest(id);
    EXPECT_EQ(m.requestReservationBytes(id), std::nullopt);
    EXPECT_EQ(m.snapshot()->availableBytes, 20 * GiB);
}

TEST(LocalMemorySafetyManagerTests, MemoryRefusalsAreValuesThatHoldNothing) {
    struct Case {
        LocalMemoryPressure pressure;
        std::uint64_t budget, headroom;
        LocalRequestMemoryReasonCode reason;
    };
    using P = LocalMemoryPressure;
    const Case cases[] = {
        {P::high, 64 * GiB, 0, LocalRequestMemoryReasonCode::pressureBlocksNewWork},
        {P::critical, 64 * GiB, 0, LocalRequestMemoryReasonCode::pressureBlocksNewWork},
        {P::normal, GiB, GiB, LocalRequestMemoryReasonCode::insufficientEffectiveBudget},  // available == headroom
        {P::elevated, 128 * 1024, 0, LocalRequestMemoryReasonCode::insufficientEffectiveBudget},  // one block < prompt
    };
    for (const Case& c : cases) {
        auto m = manager(c.budget, c.pressure);
        const auto request = admissionRequest();
        // These outcomes do not throw. The caller has to look at the decision, and the request ID
        // holds no reservation afterwards.
        const auto admission = m.reserveRequestOutputBudget(request, c.headroom);
        EXPECT_EQ(admission.decision, Decision::rejectUnsafe);
        EXPECT_EQ(admission.reasonCode, c.reason);
        EXPECT_EQ(admission.calculation.memoryAdmissibleOutputTokens, 0);
        EXPECT_EQ(admission.calculation.reservedBytes, 0u);
        EXPECT_EQ(m.requestReservationBytes(request.requestID), std::nullopt);
    }
    auto elevated = manager(GiB, P::elevated);
    EXPECT_EQ(elevated.reserveRequestOutputBudget(admissionRequest(), 0).decision, Decision::admit);
}

TEST(LocalMemorySafetyManagerTests, ReservationErrorsComeInOrderAndChangeNothing) {
    auto m = manager(GiB);
    auto request = admissionRequest();
    // Cancelling an unknown request succeeds and leaves a mark, so a reservation that arrives late
    // is refused.
    EXPECT_TRUE(m.cancelPreparedRequest(request.requestID));  // nothing held: remembered
    request.transmittedTextSHA256 = "bad";
    // The malformed digest is not reported, because cancellation is checked first. This refusal
    // also uses up the mark: the same ID gets digest errors from here on.
    EXPECT_EQ(thrownCode([&] { m.reserveRequestOutputBudget(request, 0); }), ErrorCode::requestCancelled);
    // Too short, too long, the right length with a non-hex letter, and 64 bytes of which the last
    // two form one accented character.
    for (const std::string& digest : std::vector<std::string>{std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                     std::string(62, 'a') + "\xC3\xA9"}) {
        request.transmittedTextSHA256 = digest;
        EXPECT_EQ(thrownCode([&] { m.reserveRequestOutputBudget(request, 0); }),
                  ErrorCode::invalidTransmittedTextDigest);
    }
    // One side is a std::string, so this compares the texts rather than two pointers.
    EXPECT_NE(LocalRequestMemoryError(ErrorCode::invalidTransmittedTextDigest).what(),
              std::string(LocalRequestMemoryError(ErrorCode::invalidProfile).what()));
    request.transmittedTextSHA256 = digestA;
    auto broken = request;
    broken.profile.keyValueHeadCount = 0;
    EXPECT_EQ(thrownCode([&] { m.reserveRequestOutputBudget(broken, 0); }), ErrorCode::invalidProfile);
    auto negative = request;
    negative.requestedMaxOutputTokens = -1;
    // Output budget problems have their own exception type, which thrownCode would not catch.
    EXPECT_THROW(m.reserveRequestOutputBudget(negative, 0), PLOVENOutputBudgetError);
    EXPECT_EQ(m.snapshot()->pendingReservationBytes, 0u);

    EXPECT_EQ(m.reserveRequestOutputBudget(request, 0).decision, Decision::admit);
    EXPECT_EQ(thrownCode([&] { m.reserveRequestOutputBudget(request, 0); }), ErrorCode::duplicateRequest);
    // The duplicate neither replaced the first reservation nor added to it.
    EXPECT_EQ(m.snapshot()->pendingReservationBytes, 256 * 1024u);
    EXPECT_FALSE(m.reserveExternalRequestBytes(request.requestID, 1));  // the id holds a reservation
}

TEST(LocalMemorySafetyManagerTests, CancellationTombstonesAreBounded) {
    auto m = manager(GiB);
    std::vector<UUID> cancelled;
    // The loop runs once more than the limit, so the last cancellation pushes out the first.
    for (std::size_t i = 0; i <= LocalMemorySafetyManager::maximumCancelledRequestIDs; ++i) {
        cancelled.push_back(UUID::random());
        EXPECT_TRUE(m.cancelPreparedRequest(cancelled.back()));
    }
    EXPECT_FALSE(m.consumeCancellation(cancelled.front()));  // the oldest was forgotten
    EXPECT_TRUE(m.consumeCancellation(cancelled[1]));
    // Consuming a mark removes it, so it answers true once.
    EXPECT_FALSE(m.consumeCancellation(cancelled[1]));
    // Releasing a request also clears its cancellation mark.
    m.releaseRequest(cancelled.back());
    EXPECT_FALSE(m.consumeCancellation(cancelled.back()));
}

TEST(LocalMemorySafetyManagerTests, ReleasingACommitmentDropsItsRequestsAndExternalBytesAreSeparate) {
    auto m = manager(4 * GiB);
    EXPECT_TRUE(m.commit(admittedLoad(m, envelope("m", GiB))));
    const auto prepared = admissionRequest("m");
    const auto active = admissionRequest("m");
    const auto other = admissionRequest("n");
    // Model n has no commitment, yet its request is held; requests do not need a committed load.
    for (const auto& r : {prepared, active, other}) m.reserveRequestOutputBudget(r, 0);
    EXPECT_TRUE(m.activateRequest(active.requestID, "m", "rev", digestA, 256));
    const UUID external = UUID::random();
    EXPECT_FALSE(m.reserveExternalRequestBytes(external, 0));
    // The 1 GiB commitment and the requests already use part of the 4 GiB budget, so the full
    // amount cannot fit.
    EXPECT_FALSE(m.reserveExternalRequestBytes(external, 4 * GiB));
    EXPECT_TRUE(m.reserveExternalRequestBytes(external, GiB));
    // An ID that already holds external bytes cannot take more, even one byte.
    EXPECT_FALSE(m.reserveExternalRequestBytes(external, 1));
    // This drops the model's requests whether prepared or active. The other model's request and
    // the external bytes are untouched.
    m.releaseCommitment("m");
    EXPECT_EQ(m.requestReservationBytes(prepared.requestID), std::nullopt);
    EXPECT_EQ(m.requestReservationBytes(active.requestID), std::nullopt);
    EXPECT_TRUE(m.requestReservationBytes(other.requestID));
    // External bytes are counted together with request reservations: 1 GiB plus the 256 KiB still
    // held for model n.
    EXPECT_EQ(m.detailedSnapshot()->requestReservationBytes, GiB + 256 * 1024);
    m.releaseExternalRequest(external);
    m.releaseExternalRequest(external);  // ignored
    EXPECT_EQ(m.detailedSnapshot()->requestReservationBytes, 256 * 1024u);
}

TEST(LocalMemorySafetyManagerTests, ConcurrentCallersNeverOverbookTheBudget) {
    // Space for 16 items of 64 MiB, while eight threads make 320 attempts, half of them loads and
    // half requests.
    auto m = manager(64 * MiB * 16);
    std::atomic<int> admittedLoads = 0, admittedRequests = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t % 2 == 0) {
                    // Every load has its own model name, so no two of them compete for the same
                    // model.
                    const auto e = envelope("m" + std::to_string(t) + "-" + std::to_string(i), 64 * MiB);
                    admittedLoads += m.reserveLoad(e.modelID, e.revision, e).decision() == Decision::admit;
                } else {
                    auto request = admissionRequest("r", 256, 256);
                    request.profile.keyValueHeadCount = 256;  // 64 MiB per request
                    admittedRequests += m.reserveRequestOutputBudget(request, 0).decision == Decision::admit;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Loads and requests cost the same, so the total must be 16 however the threads interleave;
    // only the split varies. If checking and reserving were not one step, two callers could take
    // the same last 64 MiB.
    EXPECT_EQ(admittedLoads + admittedRequests, 16);
    const auto totals = m.snapshot();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->availableBytes, 0u);
    EXPECT_EQ(totals->pendingReservationBytes, 16 * 64 * MiB);
}

}  // namespace ploven::localMemorySafetyManagerTests
