/*
 * Exercises the memory bookkeeping that decides whether a session's worker may load a model or run
 * a request. A load is reserved first, which makes it pending, and then committed; requests are
 * reserved with an extra allowance that depends on the session's committed model. Loads, requests
 * and the protected fallback all draw on one budget, and the tests follow them through snapshots
 * of the manager. Most cases use a small table of made-up envelopes, while the construction tests
 * read a catalogue instead, and the last ones look at the headroom reported for a hybrid model.
 */
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::sessionWorkerMemorySupervisorTests {

namespace {

// The shift is done on a 64-bit value, as sums such as 64 GiB (2 to the power 36) do not fit into
// 32 bits.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Takes the size in whole GiB and derives the evidence text from it: 6 gives 6 GiB and `EV-6`.
LocalMemoryEnvelope envelope(std::string modelID, std::string revision, std::uint64_t gib, bool protectsFallback = false) {
    return {std::move(modelID), std::move(revision), gib * GiB, "EV-" + std::to_string(gib), protectsFallback};
}

// 64 GiB machine, 16 GiB configured: a 16 GiB budget. A needs 6 GiB with a 1 GiB request
// allowance, B 4 GiB and may be the protected fallback, C 8 GiB.
SessionWorkerMemorySupervisor::EnvelopesByID envelopes() {
    // The key repeats the envelope's model ID. The revisions differ from model to model, so a load
    // has to name the right pair.
    return {{"CM-A", envelope("CM-A", "ra", 6)},
            {"CM-B", envelope("CM-B", "rb", 4, true)},
            {"CM-C", envelope("CM-C", "rc", 8)}};
}

class SessionWorkerMemorySupervisorTests : public ::testing::Test {
protected:
    // Takes a new snapshot at each call, so a value kept from an earlier call can be compared with
    // the state after a later step.
    LocalMemorySafetySnapshot snapshot() const { return *supervisor_.manager().detailedSnapshot(); }
    // The commit is tried only after an admission; a refused reservation gives false and commits
    // nothing.
    bool loadAndCommit(const UUID& sessionID, const std::string& modelID, const std::string& revision) {
        return supervisor_.reserveLoad(sessionID, modelID, revision).decision() == LocalMemoryAdmissionDecision::admit &&
               supervisor_.commitLoad(sessionID, modelID);
    }

    SessionWorkerMemorySupervisor supervisor_{64 * GiB, 16 * GiB, envelopes(),
                                              SessionWorkerMemorySupervisor::AllowancesByID{{"CM-A", 1 * GiB}}};
    const UUID first_ = UUID::random();
    const UUID second_ = UUID::random();
};

// The configured 1 GiB is raised to 4 GiB. After the system reserve of 4 GiB the 64 GiB machine
// would leave 60, so the raised maximum is what bounds the budget.
TEST(SessionWorkerMemorySupervisorConstructionTests, RaisesTheConfiguredMaximumAndReservesForTheSystem) {
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 1 * GiB);
    const auto snapshot = *supervisor.manager().detailedSnapshot();
    EXPECT_EQ(snapshot.configuredMaxBytes, 4 * GiB);
    EXPECT_EQ(snapshot.protectedSystemReserveBytes, 4 * GiB);
    EXPECT_EQ(snapshot.effectiveBudgetBytes, 4 * GiB);
    EXPECT_EQ(snapshot.pressure, LocalMemoryPressure::normal);
}

// Both models need 1 GiB; they differ only in the allowance. The first states 3 GiB in its profile
// and the second states none, so a request of its session gets the default of 2 GiB.
TEST(SessionWorkerMemorySupervisorConstructionTests, TakesEnvelopesAndAllowancesFromTheCatalogue) {
    CuratedModel withAllowance = catalogueTest::installableModel("CM-TINY-1B-4B");
    withAllowance.runtimeProfile->transientRequestAllowanceBytes = 3 * GiB;
    const CuratedModel withoutAllowance = catalogueTest::installableModel("CM-OTHER-1B-4B");
    const std::string bytes = plainText(catalogueTest::catalogueOf({withAllowance, withoutAllowance}).toJSON());
    // Leaving out both the envelopes and the allowances makes the supervisor take them from the
    // catalogue text.
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 16 * GiB, std::nullopt, std::nullopt, bytes);

    const UUID sessionID = UUID::random();
    const UUID otherID = UUID::random();
    for (const auto& [session, model] : {std::pair{sessionID, withAllowance.id}, std::pair{otherID, withoutAllowance.id}}) {
        const auto record = supervisor.reserveLoad(session, model, catalogueTest::revisionA);
        ASSERT_EQ(record.decision(), LocalMemoryAdmissionDecision::admit) << model;
        EXPECT_EQ(record.requiredBytes(), 1 * GiB);
        ASSERT_TRUE(supervisor.commitLoad(session, model));
    }
    EXPECT_EQ(supervisor.reserveRequest(UUID::random(), sessionID, 0).transientAllowanceBytes, 3 * GiB);
    EXPECT_EQ(supervisor.reserveRequest(UUID::random(), otherID, 0).transientAllowanceBytes, 2 * GiB);
}

// Covers text that is not valid JSON, a well-formed catalogue that breaks a rule, and no catalogue
// at all. Construction succeeds in all three cases: loads are blocked as unknown, while requests
// still get the default allowance.
TEST(SessionWorkerMemorySupervisorConstructionTests, AnUnusableCatalogueLeavesEveryModelOfUnknownSize) {
    CuratedModel noRevision = catalogueTest::installableModel();
    noRevision.revision.reset();  // refused by the catalogue's rules
    const std::string refused = plainText(catalogueTest::catalogueOf({noRevision}).toJSON());
    for (const std::optional<std::string_view> data : {std::optional<std::string_view>("{"),
                                                       std::optional<std::string_view>(refused),
                                                       std::optional<std::string_view>()}) {
        SessionWorkerMemorySupervisor supervisor(64 * GiB, 16 * GiB, std::nullopt, std::nullopt, data);
        const UUID sessionID = UUID::random();
        const auto record = supervisor.reserveLoad(sessionID, "CM-TINY-1B-4B", catalogueTest::revisionA);
        EXPECT_EQ(record.decision(), LocalMemoryAdmissionDecision::blockUnknown);
        EXPECT_EQ(record.reasonCode(), LocalMemoryReasonCode::unknownRequiredCapacity);
        EXPECT_EQ(supervisor.reserveRequest(UUID::random(), sessionID, 0).transientAllowanceBytes, 2 * GiB);
    }
}

// The given table replaces the catalogue's models and is not merged with them: the catalogue's own
// model is unknown here although its entry is valid.
TEST(SessionWorkerMemorySupervisorConstructionTests, GivenEnvelopesWinOverTheCatalogue) {
    const std::string bytes = plainText(catalogueTest::catalogueOf({catalogueTest::installableModel()}).toJSON());
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 16 * GiB, envelopes(), std::nullopt, bytes);
    EXPECT_EQ(supervisor.reserveLoad(UUID::random(), "CM-TINY-1B-4B", catalogueTest::revisionA).decision(),
              LocalMemoryAdmissionDecision::blockUnknown);
    EXPECT_EQ(supervisor.reserveLoad(UUID::random(), "CM-A", "ra").decision(), LocalMemoryAdmissionDecision::admit);
}

TEST_F(SessionWorkerMemorySupervisorTests, ALoadIsPendingUnderTheSessionKeyUntilItsModelIsCommitted) {
    const auto record = supervisor_.reserveLoad(first_, "CM-A", "ra");
    ASSERT_EQ(record.decision(), LocalMemoryAdmissionDecision::admit);
    EXPECT_EQ(record.reasonCode(), LocalMemoryReasonCode::admittedMeasuredEnvelope);
    // The session is part of the key, which lets two sessions hold the same model without sharing
    // one entry.
    EXPECT_EQ(record.modelID(), "session-worker:" + first_.uuidString() + ":CM-A");
    EXPECT_EQ(record.revision(), "ra");
    EXPECT_EQ(snapshot().pendingLoadBytes, 6 * GiB);

    EXPECT_FALSE(supervisor_.commitLoad(first_, "CM-B")) << "another model than the pending one";
    EXPECT_FALSE(supervisor_.commitLoad(second_, "CM-A")) << "another session";
    // The two wrong commits neither used up nor dropped the reservation, so the right one can
    // still follow.
    EXPECT_EQ(snapshot().pendingLoadBytes, 6 * GiB);

    EXPECT_TRUE(supervisor_.commitLoad(first_, "CM-A"));
    EXPECT_EQ(snapshot().pendingLoadBytes, 0u);
    EXPECT_EQ(snapshot().committedModelBytes, 6 * GiB);
    EXPECT_FALSE(supervisor_.commitLoad(first_, "CM-A")) << "nothing pending any more";
    // Committing twice must not count the model twice.
    EXPECT_EQ(snapshot().committedModelBytes, 6 * GiB);
}

// An envelope measured for one revision says nothing about another, so a known model at a foreign
// revision is treated like a model that is missing from the table.
TEST_F(SessionWorkerMemorySupervisorTests, AModelWithoutAMatchingEnvelopeIsOfUnknownSizeAndHoldsNothing) {
    for (const auto& [modelID, revision] : {std::pair{"CM-MISSING", "ra"}, std::pair{"CM-A", "another-revision"}}) {
        const auto record = supervisor_.reserveLoad(first_, modelID, revision);
        EXPECT_EQ(record.decision(), LocalMemoryAdmissionDecision::blockUnknown) << modelID;
        EXPECT_EQ(record.reasonCode(), LocalMemoryReasonCode::unknownRequiredCapacity);
        // A blocked load has no reservation, hence nothing that a later commit could take up.
        EXPECT_FALSE(record.reservationID());
        EXPECT_EQ(snapshot().pendingLoadBytes, 0u);
        EXPECT_FALSE(supervisor_.commitLoad(first_, modelID));
    }
}

// Two loads of 6 GiB take 12 of the 16 GiB and a third would need 18. Once the first session is
// released, 6 + 6 = 12 fits again.
TEST_F(SessionWorkerMemorySupervisorTests, TwoSessionsOfOneModelHoldTwoCommitmentsAndReleaseApart) {
    ASSERT_TRUE(loadAndCommit(first_, "CM-A", "ra"));
    ASSERT_TRUE(loadAndCommit(second_, "CM-A", "ra"));
    EXPECT_EQ(snapshot().committedModelBytes, 12 * GiB);

    const UUID third = UUID::random();
    const auto refused = supervisor_.reserveLoad(third, "CM-A", "ra");
    EXPECT_EQ(refused.decision(), LocalMemoryAdmissionDecision::rejectUnsafe);
    EXPECT_EQ(refused.reasonCode(), LocalMemoryReasonCode::insufficientEffectiveBudget);

    supervisor_.release(first_);
    EXPECT_EQ(snapshot().committedModelBytes, 6 * GiB) << "the second session keeps its commitment";
    EXPECT_EQ(supervisor_.reserveLoad(third, "CM-A", "ra").decision(), LocalMemoryAdmissionDecision::admit);
}

TEST_F(SessionWorkerMemorySupervisorTests, ANewLoadDropsTheSessionsOwnModelBeforeItIsDecided) {
    ASSERT_TRUE(loadAndCommit(first_, "CM-C", "rc"));
    // 8 + 8 GiB is exactly the budget, so a load that fills it to the last byte is still admitted.
    ASSERT_TRUE(loadAndCommit(second_, "CM-C", "rc"));
    // The budget is full; only the session's own 8 GiB make room for A.
    EXPECT_EQ(supervisor_.reserveLoad(first_, "CM-A", "ra").decision(), LocalMemoryAdmissionDecision::admit);
    // The other session's 8 GiB stay untouched; with the 6 GiB now pending the total is 14 of 16
    // GiB.
    EXPECT_EQ(snapshot().committedModelBytes, 8 * GiB);
    EXPECT_EQ(snapshot().pendingLoadBytes, 6 * GiB);
    // A pending load is replaced the same way, and a refused one leaves nothing pending.
    EXPECT_EQ(supervisor_.reserveLoad(first_, "CM-C", "rc").decision(), LocalMemoryAdmissionDecision::admit);
    // The session's pending 8 GiB are dropped before the new load is judged, so its refusal does
    // not bring them back and the commit below finds nothing.
    EXPECT_EQ(supervisor_.reserveLoad(first_, "CM-MISSING", "x").decision(), LocalMemoryAdmissionDecision::blockUnknown);
    EXPECT_EQ(snapshot().pendingLoadBytes, 0u);
    EXPECT_FALSE(supervisor_.commitLoad(first_, "CM-C"));
}

TEST_F(SessionWorkerMemorySupervisorTests, ARequestGetsTheAllowanceOfTheSessionsCommittedModelOnly) {
    // The fixture's 16 GiB would be too small: the loads take 6 + 4 + 6 = 16 GiB and the four
    // requests another 7, together 23 of the 32 GiB used here.
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 32 * GiB, envelopes(),
                                             SessionWorkerMemorySupervisor::AllowancesByID{{"CM-A", 1 * GiB}});
    const UUID third = UUID::random();
    const UUID none = UUID::random();
    for (const auto& [session, modelID, revision] : {std::tuple{first_, "CM-A", "ra"}, std::tuple{second_, "CM-B", "rb"}}) {
        ASSERT_EQ(supervisor.reserveLoad(session, modelID, revision).decision(), LocalMemoryAdmissionDecision::admit);
        ASSERT_TRUE(supervisor.commitLoad(session, modelID));
    }
    // Reserved and deliberately not committed, so that its session shows what a request gets while
    // the model is still loading.
    ASSERT_EQ(supervisor.reserveLoad(third, "CM-A", "ra").decision(), LocalMemoryAdmissionDecision::admit);  // pending
    // A's own allowance; B has none; a pending A does not count yet; no model at all.
    for (const auto& [session, allowance] : {std::pair{first_, 1 * GiB}, std::pair{second_, 2 * GiB},
                                             std::pair{third, 2 * GiB}, std::pair{none, 2 * GiB}}) {
        const auto admission = supervisor.reserveRequest(UUID::random(), session, 0);
        EXPECT_TRUE(admission.admitted);
        EXPECT_EQ(admission.transientAllowanceBytes, allowance);
        EXPECT_EQ(admission.requiredBytes, 0u);
    }
    // The requests ask for 0 bytes themselves, so this is the sum of the allowances: 1 + 2 + 2 + 2
    // GiB.
    EXPECT_EQ(supervisor.manager().detailedSnapshot()->requestReservationBytes, 7 * GiB);
}

TEST_F(SessionWorkerMemorySupervisorTests, ARequestIsRefusedWhenItDoesNotFitOverflowsOrIsReservedTwice) {
    ASSERT_TRUE(loadAndCommit(first_, "CM-A", "ra"));
    const UUID requestID = UUID::random();
    const auto admitted = supervisor_.reserveRequest(requestID, first_, 3 * GiB);
    // With 6 GiB held by the model, 10 of the 16 GiB are available. The request takes 3 GiB plus
    // the allowance of 1 GiB, so 4 GiB are held afterwards.
    EXPECT_EQ(admitted, (SessionWorkerRequestAdmission{true, 16 * GiB, 6 * GiB, 3 * GiB, 1 * GiB, 10 * GiB}));
    // One byte plus the allowance would fit into the 6 GiB left, so the repeated ID alone is the
    // reason for the refusal.
    EXPECT_FALSE(supervisor_.reserveRequest(requestID, first_, 1).admitted) << "the same request twice";

    // 6 GiB left; the figures are those before the request.
    const auto tooLarge = supervisor_.reserveRequest(UUID::random(), first_, 6 * GiB);
    // The 6 GiB asked for would fit exactly by themselves; the 1 GiB allowance on top makes 7 and
    // the request is refused.
    EXPECT_EQ(tooLarge, (SessionWorkerRequestAdmission{false, 16 * GiB, 6 * GiB, 6 * GiB, 1 * GiB, 6 * GiB}));
    // Adding the 1 GiB allowance to the largest 64-bit number would wrap round to 1 GiB less one
    // byte, which would seem to fit. The sum must be recognised as an overflow instead.
    const auto overflowing =
        supervisor_.reserveRequest(UUID::random(), first_, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(overflowing.admitted);
    EXPECT_EQ(overflowing.availableBytes, 6 * GiB);
    EXPECT_EQ(snapshot().requestReservationBytes, 4 * GiB) << "only the first request is held";
}

TEST_F(SessionWorkerMemorySupervisorTests, ReleasingASessionFreesEverythingItHeld) {
    ASSERT_TRUE(loadAndCommit(first_, "CM-A", "ra"));
    const UUID kept = UUID::random();
    const UUID released = UUID::random();
    ASSERT_TRUE(supervisor_.reserveRequest(kept, first_, GiB).admitted);
    ASSERT_TRUE(supervisor_.reserveRequest(released, first_, GiB).admitted);
    supervisor_.releaseRequest(released, first_);
    ASSERT_TRUE(loadAndCommit(second_, "CM-B", "rb"));
    // Fits only because B's 4 GiB are dropped first: A's 6, the kept request's 2 (1 GiB and its
    // allowance) and C's 8 make exactly 16 GiB.
    ASSERT_EQ(supervisor_.reserveLoad(second_, "CM-C", "rc").decision(), LocalMemoryAdmissionDecision::admit);

    // The request `kept` was never released by itself; it goes with its session, as do the
    // committed A and the pending C.
    supervisor_.release(first_);
    supervisor_.release(second_);
    const auto after = snapshot();
    EXPECT_EQ(after.committedModelBytes, 0u);
    EXPECT_EQ(after.pendingLoadBytes, 0u);
    EXPECT_EQ(after.requestReservationBytes, 0u);
    EXPECT_EQ(after.unreservedBytes, 16 * GiB);
    // A late release of a request that went with its session must change nothing, in particular
    // not give its bytes back a second time.
    supervisor_.releaseRequest(kept, first_);
    EXPECT_EQ(snapshot(), after);
    // With its model released the session's next request gets the default allowance again.
    EXPECT_EQ(supervisor_.reserveRequest(UUID::random(), first_, 0).transientAllowanceBytes, 2 * GiB);
}

TEST_F(SessionWorkerMemorySupervisorTests, ANewLoadForgetsTheModelWhoseAllowanceTheSessionsRequestsGot) {
    ASSERT_TRUE(loadAndCommit(first_, "CM-A", "ra"));
    // The reservation alone already drops A, as it does for the bytes, so the allowance of 1 GiB
    // goes with it.
    ASSERT_EQ(supervisor_.reserveLoad(first_, "CM-B", "rb").decision(), LocalMemoryAdmissionDecision::admit);
    // A is no longer loaded: a request before B commits has the default allowance, not A's.
    EXPECT_EQ(supervisor_.reserveRequest(UUID::random(), first_, 0).transientAllowanceBytes, 2 * GiB);
}

TEST_F(SessionWorkerMemorySupervisorTests, OnlyAnEnvelopeThatProtectsTheFallbackAtItsRevisionIsConfigured) {
    struct Case {
        std::optional<std::string> modelID;
        std::optional<std::string> revision;
        bool accepted;
    };
    // In turn: a model that may not be the fallback, the right model at a wrong revision, an
    // unknown model, and a missing revision, which is accepted as a request to have no fallback.
    for (const Case& c : {Case{"CM-A", "ra", false}, Case{"CM-B", "other", false}, Case{"CM-MISSING", "x", false},
                          Case{"CM-B", std::nullopt, true}}) {
        // Sets the fallback again before each case, so that a refusal has 4 GiB to keep and the
        // accepted case has something to clear.
        ASSERT_TRUE(supervisor_.configureProtectedFallback("CM-B", "rb"));
        EXPECT_EQ(supervisor_.configureProtectedFallback(c.modelID, c.revision), c.accepted)
            << c.modelID.value_or("none");
        // A refusal keeps the fallback; a missing argument clears it.
        EXPECT_EQ(snapshot().fallbackReservationBytes, c.accepted ? 0 : 4 * GiB);
    }
    // Needed after the loop, as its last case cleared the fallback.
    ASSERT_TRUE(supervisor_.configureProtectedFallback("CM-B", "rb"));
    EXPECT_EQ(supervisor_.manager().protectedFallbackEnvelope(), envelope("CM-B", "rb", 4, true))
        << "passed under the plain model id";
}

class SessionWorkerQwen4HeadroomTests : public ::testing::Test {
protected:
    // Without a pinned revision no envelope could match it, so the tests are skipped and not
    // failed.
    void SetUp() override {
        if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "this build pins no hybrid model revision";
    }
    // Adds a hybrid model of 10 GiB to the usual table. The revision is a parameter so that a test
    // can also build an envelope that does not match the pinned one.
    static SessionWorkerMemorySupervisor::EnvelopesByID withHybrid(const std::string& revision) {
        auto table = envelopes();
        table.emplace(std::string(PLOVENQwen4Policy::modelID), envelope(std::string(PLOVENQwen4Policy::modelID), revision, 10));
        return table;
    }

    const std::string hybridID{PLOVENQwen4Policy::modelID};
    const std::string pinned{PLOVENQwen4Policy::revision};
};

// The session's own 10 GiB are left out at each step. What the others hold grows from A's 6 GiB to
// 9 with a request of 1 + 2 GiB, and to 13 with the fallback's 4 GiB.
TEST_F(SessionWorkerQwen4HeadroomTests, CountsEverythingButTheSessionsOwnHybridModel) {
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 40 * GiB, withHybrid(pinned));
    const UUID hybrid = UUID::random();
    const UUID other = UUID::random();
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(hybrid), std::nullopt) << "holds nothing";
    ASSERT_EQ(supervisor.reserveLoad(other, "CM-A", "ra").decision(), LocalMemoryAdmissionDecision::admit);
    ASSERT_TRUE(supervisor.commitLoad(other, "CM-A"));
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(other), std::nullopt) << "holds another model";

    ASSERT_EQ(supervisor.reserveLoad(hybrid, hybridID, pinned).decision(), LocalMemoryAdmissionDecision::admit);
    // A pending hybrid load already counts as the session's model, so the figure is there before
    // the commit.
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(hybrid), 6 * GiB) << "pending";
    ASSERT_TRUE(supervisor.reserveRequest(UUID::random(), other, GiB).admitted);  // 1 GiB + the 2 GiB allowance
    ASSERT_TRUE(supervisor.commitLoad(hybrid, hybridID));
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(hybrid), 9 * GiB) << "committed";
    ASSERT_TRUE(supervisor.configureProtectedFallback("CM-B", "rb"));
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(hybrid), 13 * GiB);
}

// The load is admitted because it names the same revision as its envelope. The headroom asks for
// more: that revision must also be the pinned one.
TEST_F(SessionWorkerQwen4HeadroomTests, AnEnvelopeOfAnotherRevisionGivesNone) {
    SessionWorkerMemorySupervisor supervisor(64 * GiB, 40 * GiB, withHybrid("another-revision"));
    const UUID hybrid = UUID::random();
    ASSERT_EQ(supervisor.reserveLoad(hybrid, hybridID, "another-revision").decision(),
              LocalMemoryAdmissionDecision::admit);
    // No value is not the same as 0 bytes, which would mean that nothing else is held.
    EXPECT_EQ(supervisor.qwen4ExternalHeadroom(hybrid), std::nullopt);
}

}  // namespace

}  // namespace ploven::sessionWorkerMemorySupervisorTests
