// The memory budget and the protected fallback as the service's commands change them, and what the
// queue re-evaluations they start leave behind.

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace ploven::runtimeServiceMemoryConfigurationTests {

namespace {

using namespace serviceTest;
using Kind = RuntimeCommandKind;
// The left operand is 64 bits wide, so sums and shifts built on it do not overflow an int.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

const std::string fallbackID = "CM-FALLBACK-3B-4B";
// Multiplied before dividing: 11 / 2 on its own would be cut to 5 and lose the half GiB. The
// result is 5,905,580,032 bytes.
constexpr std::uint64_t fallbackBytes = 11 * gib / 2;
// One text serves every cause of refusal, so the cases below can share it and the caller does not
// learn which check failed.
const char* const fallbackRefusal = "The protected fallback identity or memory envelope could not be configured safely.";

// A protected fallback of 5.5 GiB beside the test model: a budget of 8 GiB can hold it, the smallest of 4 GiB cannot.
CuratedModel fallbackModel() {
    // Starts as a copy of the test model and keeps its revision, so it is the identity that tells
    // the two apart in the catalogue.
    CuratedModel model = testModel();
    model.id = fallbackID;
    model.repository = "tests/" + fallbackID;
    model.role = CuratedModel::Role::protectedFallback;
    model.runtimeProfile->requiredBytes = fallbackBytes;
    model.runtimeProfile->protectsFallback = true;
    // Derived after the profile's bytes are changed. Taken earlier, the recommendation would
    // describe the test model's size and no longer match fallbackBytes.
    const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*model.runtimeProfile).value();
    model.memoryRecommendation = CuratedModelMemoryRecommendation{derived.systemMemoryGiB, derived.localBudgetGiB,
                                                                  fallbackBytes, "Derived from the runtime profile."};
    return model;
}

RuntimeCommand configureMemory(std::uint64_t bytes) {
    RuntimeCommand value = command(Kind::configureMemory);
    value.configuredMemoryBytes = bytes;
    return value;
}

// Both arguments empty means release the fallback; a full pair names the model to protect.
RuntimeCommand configureFallback(std::optional<std::string> id, std::optional<std::string> revisionText) {
    RuntimeCommand value = command(Kind::configureFallback);
    value.modelID = std::move(id);
    value.revision = std::move(revisionText);
    return value;
}

TEST(RuntimeServiceMemoryConfigurationTests, AFailedReevaluationStillAnswersConfiguredAndIsLogged) {
    ServiceHarness harness;
    const UUID sessionID = UUID::random();
    // The admitted request takes the session's turn, so the next one is queued and gives the
    // re-evaluation something to work on.
    harness.prepare(UUID::random(), sessionID);
    const UUID queued = UUID::random();
    ASSERT_EQ(harness.send(preflightCommand(queued, sessionID)).kind, RuntimeEventKind::queued);
    // A cancellation that reached the memory manager alone: the queued head's reservation attempt now throws.
    harness.service().memoryManager().cancelPreparedRequest(queued);

    // Started after the setup, so only what the budget change writes is searched.
    const MemoryLog log;
    const RuntimeEvent answer = harness.send(configureMemory(16 * gib));
    EXPECT_EQ(answer.kind, RuntimeEventKind::memoryConfigured);
    // The budget change itself succeeded. The failed re-evaluation belongs to a queued request and
    // must not make the caller believe that the old maximum still applies.
    EXPECT_FALSE(answer.errorCode);
    EXPECT_EQ(harness.memoryManager().snapshot()->effectiveBudgetBytes, 16 * gib) << "the new maximum is in force";
    // Matched up to the colon, which leaves the wording of the underlying error open.
    EXPECT_THAT(log.text(), testing::HasSubstr("Request scheduler memoryBudgetChanged re-evaluation failed: "));
}

TEST(RuntimeServiceMemoryConfigurationTests, ARequestRefusedAtReevaluationIsAnsweredAsAPreflightRefusalAndLosesItsReasoningEntry) {
    ServiceHarness harness(true, {testModel(), fallbackModel()});
    // The budget is lowered before anything is prepared: 8 GiB holds the model's 1 GiB and one
    // request's 2 GiB while no fallback is reserved, so the first request is still admitted.
    ASSERT_EQ(harness.send(configureMemory(8 * gib)).kind, RuntimeEventKind::memoryConfigured);
    const UUID sessionID = UUID::random();
    harness.prepare(UUID::random(), sessionID);
    const UUID queued = UUID::random();
    ASSERT_EQ(harness.send(preflightCommand(queued, sessionID)).kind, RuntimeEventKind::queued);
    ASSERT_EQ(harness.service().reasoningRequestRegistry().count(), 2u);

    // Beside the model's 1 GiB and the protected 5.5 GiB, 8 GiB can never hold a request's 2 GiB allowance: the
    // fallback's re-evaluation refuses the queued request for good.
    ASSERT_EQ(harness.send(configureFallback(fallbackID, *fallbackModel().revision)).kind,
              RuntimeEventKind::fallbackConfigured);
    // 1 + 5.5 GiB leaves 1.5 of the 8 GiB, less than the 2 GiB needed even with no other request
    // running. The refusal happened during the fallback command, so the queued request learns of
    // it only by asking for its status.
    const RuntimeEvent refused = harness.send(command(Kind::queueStatus, queued));
    EXPECT_EQ(refused.kind, RuntimeEventKind::failed);
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 1u) << "the refused request never generates";
    // A preflight that meets the same refusal at once is answered alike.
    const RuntimeEvent refusedAtOnce = harness.send(preflightCommand(UUID::random(), sessionID));
    EXPECT_EQ(refusedAtOnce.kind, RuntimeEventKind::failed);
    EXPECT_EQ(refusedAtOnce.errorCode, RuntimeErrorCode::outputBudgetFailed);
    // Compared with each other and not with fixed text: the caller gets the same refusal whether
    // it comes at once or while queued.
    EXPECT_EQ(refused.errorCode, refusedAtOnce.errorCode);
    EXPECT_EQ(refused.message, refusedAtOnce.message);
    // The first status query handed over the refusal and removed it, so the second finds no such
    // request.
    EXPECT_EQ(harness.send(command(Kind::queueStatus, queued)).message,
              "No queued or prepared request exists for this request identity.")
        << "a refusal is answered once";
}

TEST(RuntimeServiceMemoryConfigurationTests, AnAcceptedFallbackIsHeldByTheManagerAndTheEngineUntilReleased) {
    ServiceHarness harness(true, {testModel(), fallbackModel()});
    const CuratedModel fallback = fallbackModel();
    // The fallback's 5.5 GiB needs a budget that can hold it; 8 GiB is enough with no model
    // loaded.
    ASSERT_EQ(harness.send(configureMemory(8 * gib)).kind, RuntimeEventKind::memoryConfigured);
    const RuntimeEvent accepted = harness.send(configureFallback(fallbackID, *fallback.revision));
    EXPECT_EQ(accepted.kind, RuntimeEventKind::fallbackConfigured);
    EXPECT_EQ(accepted.text, fallbackID);
    EXPECT_EQ(harness.memoryManager().snapshot()->fallbackReservationBytes, fallbackBytes);
    // The manager holds the bytes and the engine holds the identity. Both are checked because they
    // are set separately and must agree. The extra brackets keep the macro from splitting the
    // braces at the comma.
    EXPECT_EQ(harness.engine().record().protectedFallback, (ModelIdentity{fallbackID, *fallback.revision}));

    // An empty identity releases the fallback in both places; bytes left behind in the manager
    // would shrink the budget for nothing.
    const RuntimeEvent released = harness.send(configureFallback(std::nullopt, std::nullopt));
    EXPECT_EQ(released.kind, RuntimeEventKind::fallbackConfigured);
    EXPECT_EQ(released.text, "none");
    EXPECT_FALSE(harness.memoryManager().protectedFallbackEnvelope());
    EXPECT_EQ(harness.memoryManager().snapshot()->fallbackReservationBytes, 0u);
    EXPECT_FALSE(harness.engine().record().protectedFallback);
}

TEST(RuntimeServiceMemoryConfigurationTests, ARefusedFallbackLeavesThePreviousOneInPlace) {
    ServiceHarness harness(true, {testModel(), fallbackModel()});
    const std::string fallbackRevision = *fallbackModel().revision;
    ASSERT_EQ(harness.send(configureMemory(8 * gib)).kind, RuntimeEventKind::memoryConfigured);
    ASSERT_EQ(harness.send(configureFallback(fallbackID, fallbackRevision)).kind, RuntimeEventKind::fallbackConfigured);
    // Lowered after the fallback was accepted. The smaller budget is still configured and the held
    // fallback stays, but 5.5 GiB no longer fits into 4 GiB, which the last case relies on.
    ASSERT_EQ(harness.send(configureMemory(4 * gib)).kind, RuntimeEventKind::memoryConfigured);

    // The first three cases fail on identity and the last on memory: it names the very fallback
    // already held, so a refusal that first released the old one would lose it.
    const struct {
        const char* name;
        RuntimeCommand command;
    } cases[] = {
        {"a model that does not protect the fallback", configureFallback(modelID, revision)},
        {"another revision", configureFallback(fallbackID, std::string(40, 'f'))},
        {"a model outside the catalogue", configureFallback("CM-UNKNOWN-1B-4B", revision)},
        {"more than the memory manager can keep reserved", configureFallback(fallbackID, fallbackRevision)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RuntimeEvent refused = harness.send(c.command);
        EXPECT_EQ(refused.kind, RuntimeEventKind::failed);
        EXPECT_EQ(refused.errorCode, RuntimeErrorCode::insufficientMemory);
        EXPECT_EQ(refused.message, fallbackRefusal);
        // Checked after each case, so the refusals cannot wear down the earlier fallback one by
        // one either.
        EXPECT_EQ(harness.memoryManager().protectedFallbackEnvelope()->modelID, fallbackID);
        EXPECT_EQ(harness.engine().record().protectedFallback, (ModelIdentity{fallbackID, fallbackRevision}));
    }
}

}  // namespace

}  // namespace ploven::runtimeServiceMemoryConfigurationTests
