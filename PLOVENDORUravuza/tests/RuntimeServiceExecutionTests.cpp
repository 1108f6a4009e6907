/*
 * Sends commands to the service over a scripted engine and checks the answered event together with
 * what the engine recorded and what the memory manager still holds. Tests that need a loaded model
 * send the load first, since unload, retention and preflight act on that model. The script set on
 * the engine decides how its next calls end, so it has to be in place before the command it should
 * affect. The refusal and failure tests check more than the error code: they also look for work
 * the engine should not have done and for reservations or reasoning entries left behind.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace ploven::runtimeServiceExecutionTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;
using Kind = RuntimeCommandKind;

// A command of `kind` that passes the contract's checks.
RuntimeCommand validCommand(RuntimeCommandKind kind) {
    // The base carries the kind and a request identity; the switch adds just the fields that kind
    // needs, so a later failure cannot be blamed on a missing field.
    RuntimeCommand value = command(kind);
    switch (kind) {
        case Kind::load:
        case Kind::configureModelRetention:
            value.modelID = modelID;
            value.revision = revision;
            // Load and retention share this branch, but only retention carries the flag; a load
            // leaves it empty.
            value.keepInMemory = kind == Kind::configureModelRetention ? std::optional(true) : std::nullopt;
            break;
        // Returns early because preflightCommand builds a whole command of its own; the request
        // identity made above is passed on, and the session is a fresh one.
        case Kind::preflight: return preflightCommand(value.requestID, UUID::random());
        // The status command names the pinned Qwen4 model, not the test model: the status text
        // checked further down is the one the engine reports for that model.
        case Kind::modelLoadStatus:
            value.modelID = std::string(PLOVENQwen4Policy::modelID);
            value.revision = std::string(PLOVENQwen4Policy::revision);
            break;
        case Kind::invalidateSessionQueue: value.sessionID = UUID::random(); break;
        // The cast comes before the shift: 8 << 30 is 8,589,934,592 and does not fit a 32-bit int.
        case Kind::configureMemory: value.configuredMemoryBytes = std::uint64_t{8} << 30; break;
        // Zero is a value that is present, which is different from leaving the optional field
        // empty.
        case Kind::configureExternalMemoryHeadroom: value.externalMemoryHeadroomBytes = 0; break;
        // The other kinds are complete as they are. Unload and configureFallback without a model
        // identity are valid too and mean every model and no fallback.
        default: break;
    }
    return value;
}

TEST(RuntimeServiceExecutionTests, WithoutTheFeatureOnlyTheUngatedKindsRun) {
    ServiceHarness harness(/*featureEnabled=*/false);
    // These commands pass the contract's checks, so the one reason left for a failure is the
    // disabled feature.
    for (const Kind kind : {Kind::load, Kind::preflight, Kind::configureMemory, Kind::configureExternalMemoryHeadroom,
                            Kind::configureFallback, Kind::configureModelRetention}) {
        SCOPED_TRACE(std::string(enumText(kind)));
        const RuntimeEvent event = harness.send(validCommand(kind));
        EXPECT_EQ(event.kind, RuntimeEventKind::failed);
        EXPECT_EQ(event.errorCode, RuntimeErrorCode::serviceUnavailable);
        EXPECT_EQ(event.message, "This Local tensor library operation is disabled by the verified feature policy.");
    }
    // The gate has to sit in front of the engine: a load that ran and was then reported as
    // disabled would show up in this count.
    EXPECT_EQ(harness.engine().record().loads, 0);
    // These kinds report state or give something up, and they keep working without the feature.
    // Nothing was loaded here, yet the status still answers loading and the unload still answers
    // unloaded.
    const std::pair<Kind, RuntimeEventKind> ungated[] = {{Kind::modelLoadStatus, RuntimeEventKind::loading},
                                                         {Kind::unload, RuntimeEventKind::unloaded},
                                                         {Kind::invalidateSessionQueue, RuntimeEventKind::queueInvalidated},
                                                         {Kind::cancel, RuntimeEventKind::cancelled}};
    for (const auto& [kind, answered] : ungated) {
        SCOPED_TRACE(std::string(enumText(kind)));
        EXPECT_EQ(harness.send(validCommand(kind)).kind, answered);
    }
}

TEST(RuntimeServiceExecutionTests, ReasoningRequirementsAreCheckedBeforeMeasuring) {
    ServiceHarness harness;
    // With the model loaded, the refusals below cannot come from a model that is not there.
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    // The engine would fail any measurement: a refusal here must come before it.
    harness.engine().setScript({.measureError = EngineError::Code::mediaIntegrityMismatch});
    RuntimeCommand noContract = preflightCommand(UUID::random(), UUID::random());
    noContract.reasoning = RuntimeReasoningRequest{true, 1, std::nullopt};
    // Copied after the reasoning request is set, so both commands ask for the same reasoning and
    // differ only in whether they name a model.
    RuntimeCommand noModel = noContract;
    noModel.modelID.reset();
    noModel.revision.reset();
    for (const RuntimeCommand& refused : {noContract, noModel}) {
        const RuntimeEvent event = harness.send(refused);
        EXPECT_EQ(event.kind, RuntimeEventKind::failed);
        EXPECT_EQ(event.errorCode, RuntimeErrorCode::outputBudgetFailed);
        // The message proves the order, not the code: a failed measurement can also be answered as
        // outputBudgetFailed, as the context check in the preflight test shows, so only the text
        // tells the two apart.
        EXPECT_NE(event.message, EngineError::description(EngineError::Code::mediaIntegrityMismatch));
    }
    // A refused request must not keep an entry, since no generation will follow to remove it.
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 0u);
}

TEST(RuntimeServiceExecutionTests, LoadReservesCommitsAndAnswersReadyOnce) {
    ServiceHarness harness;
    EXPECT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    // The second load finds the model already there: it is answered ready without reaching the
    // engine and without a second reservation. Loading again would make the count 2 and the
    // committed bytes twice modelBytes.
    EXPECT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    EXPECT_EQ(harness.engine().record().loads, 1);
    EXPECT_EQ(harness.memoryManager().snapshot()->committedBytes, modelBytes);
    const std::vector<std::uint64_t> allocator = harness.engine().record().lastAllocator;
    // Asserted, not expected, because the lines below index into the vector. The fourth number is
    // left unchecked.
    ASSERT_EQ(allocator.size(), 4u);
    EXPECT_EQ(allocator[0], modelBytes);
    EXPECT_EQ(allocator[1], 0u);
    EXPECT_EQ(allocator[2], RuntimeService::defaultTransientAllowanceBytes);
}

TEST(RuntimeServiceExecutionTests, AFailedEngineLoadLeavesNoReservationBehind) {
    ServiceHarness harness;
    // The engine fails after the service has reserved memory for the load, which is the moment a
    // reservation could be left pending.
    harness.engine().setScript({.loadError = EngineError::Code::installationRecordMissing});
    const RuntimeEvent failed = harness.send(loadCommand());
    EXPECT_EQ(failed.errorCode, RuntimeErrorCode::modelLoadFailed);
    EXPECT_EQ(failed.message, "The model installation record is missing.");
    EXPECT_EQ(harness.memoryManager().snapshot()->pendingReservationBytes, 0u);
    // Clearing the script lets the same model load on the second try, so the failure has left
    // neither memory nor a failed state that blocks it.
    harness.engine().setScript({});
    EXPECT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
}

TEST(RuntimeServiceExecutionTests, APinnedModelsMemoryStopCarriesItsStageTime) {
    ServiceHarness harness;
    // A fixed time that the clock will not produce by chance: if the service stamped the event
    // itself instead of passing on the error's time, the comparison would fail.
    const Date stopped = Date::fromUnixSeconds(1'800'000'000);
    harness.engine().setScript({.loadFailure = [stopped] {
        // A callback is used because this error carries data that a plain engine code cannot. The
        // thermal error is the inner cause, wrapped with the stage and the time at which the load
        // stopped.
        throw PLOVENFlashLoadMemoryError::atStage("weights", stopped,
                                                  PLOVENFlashLoadMemoryError(PLOVENFlashLoadMemoryError::ThermalPressure{}));
    }});
    const RuntimeEvent failed = harness.send(loadCommand());
    // Thermal pressure is answered under the memory code as well; the caller gets the time in a
    // field of its own.
    EXPECT_EQ(failed.errorCode, RuntimeErrorCode::insufficientMemory);
    EXPECT_EQ(failed.loadStoppedAt, stopped);
    // This stop comes from the engine and not from the budget check, so the event has a time but
    // neither an admission record nor a recovery.
    EXPECT_FALSE(failed.loadMemoryAdmission);
    EXPECT_FALSE(failed.loadRecovery);
    EXPECT_TRUE(failed.message && !failed.message->empty());
    EXPECT_EQ(harness.memoryManager().snapshot()->pendingReservationBytes, 0u);
}

TEST(RuntimeServiceExecutionTests, ALoadTheBudgetCannotHoldIsRefusedWithItsRecord) {
    // 4.5 GiB of machine memory less the 4 GiB system reserve leaves half the model's 1 GiB.
    ServiceHarness harness(true, {testModel()}, std::uint64_t{9} << 29);
    const RuntimeEvent refused = harness.send(loadCommand());
    EXPECT_EQ(refused.errorCode, RuntimeErrorCode::insufficientMemory);
    // 1073741824 is the model's 1 GiB. The comparison stops after "available " and so leaves the
    // figure that follows open.
    EXPECT_TRUE(refused.message->starts_with("Local memory admission blocked this load (insufficientEffectiveBudget); "
                                             "required 1073741824 bytes, available "))
        << *refused.message;
    // The budget is checked before the engine is called, so no weights are touched for a load that
    // cannot fit.
    EXPECT_EQ(harness.engine().record().loads, 0);
}

TEST(RuntimeServiceExecutionTests, LoadsOfOneModelUnderAnotherRevisionAreNeverReportedReady) {
    ServiceHarness harness;
    // The slow load keeps the first command in flight long enough for the second one to meet it.
    harness.engine().setScript({.loadDuration = 200ms});
    auto good = std::async(std::launch::async, [&] { return harness.send(loadCommand()); });
    while (harness.engine().record().loads == 0) std::this_thread::sleep_for(1ms);
    // Sent only after the engine has recorded the first load; without that wait the two commands
    // could arrive in either order and the wrong one might win. It must not join the running load
    // merely because the model identity matches.
    const RuntimeEvent other = harness.send(loadCommand("ffffffffffffffffffffffffffffffffffffffff"));
    EXPECT_EQ(good.get().kind, RuntimeEventKind::ready);
    EXPECT_EQ(other.kind, RuntimeEventKind::failed);
    EXPECT_EQ(other.errorCode, RuntimeErrorCode::invalidModelIdentity);
}

TEST(RuntimeServiceExecutionTests, UnloadWithAPartialIdentityUnloadsNothing) {
    ServiceHarness harness;
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    // An unload with no identity at all is valid and unloads everything, so a half-filled one must
    // not be read as that.
    RuntimeCommand idOnly = command(Kind::unload);
    idOnly.modelID = modelID;
    RuntimeCommand revisionOnly = command(Kind::unload);
    revisionOnly.revision = revision;
    for (const RuntimeCommand& partial : {idOnly, revisionOnly}) {
        // Sent as bytes because the answer expected here is an error without an event.
        const SendAnswer answer = harness.sendBytes(encoded(partial));
        EXPECT_TRUE(answer.error);
        EXPECT_TRUE(harness.engine().loadedIdentity()) << "a partial identity never unloads every model";
    }
    // The full pair is the control case: the same model that survived both partial commands is now
    // unloaded and its committed memory returned.
    RuntimeCommand exact = command(Kind::unload);
    exact.modelID = modelID;
    exact.revision = revision;
    EXPECT_EQ(harness.send(exact).kind, RuntimeEventKind::unloaded);
    EXPECT_FALSE(harness.engine().loadedIdentity());
    EXPECT_EQ(harness.memoryManager().snapshot()->committedBytes, 0u);
}

TEST(RuntimeServiceExecutionTests, SmallCommandsAnswerTheirTexts) {
    ServiceHarness harness;
    RuntimeCommand headroom = command(Kind::configureExternalMemoryHeadroom);
    headroom.externalMemoryHeadroomBytes = 0;
    EXPECT_EQ(harness.send(headroom).text, "0");
    // Without a model identity the command releases the fallback, and the text says that none is
    // held.
    EXPECT_EQ(harness.send(command(Kind::configureFallback)).text, "none");
    // The command carries a request identity that no preflight has used, so the lookup finds
    // nothing.
    const RuntimeEvent unknown = harness.send(command(Kind::queueStatus));
    EXPECT_EQ(unknown.errorCode, RuntimeErrorCode::invalidCommand);
    EXPECT_EQ(unknown.message, "No queued or prepared request exists for this request identity.");

    RuntimeCommand retention = validCommand(Kind::configureModelRetention);
    // Retention applies to a loaded model; before the load it is refused, and the same command
    // succeeds two lines later.
    EXPECT_EQ(harness.send(retention).errorCode, RuntimeErrorCode::modelLoadFailed) << "not warm";
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    EXPECT_EQ(harness.send(retention).text, "true");
    // The model is loaded, but under the other revision. This gets a different code from a model
    // that is not loaded, so the caller can tell the two apart.
    retention.revision = "ffffffffffffffffffffffffffffffffffffffff";
    EXPECT_EQ(harness.send(retention).errorCode, RuntimeErrorCode::invalidModelIdentity);

    const RuntimeCommand pinnedStatus = validCommand(Kind::modelLoadStatus);
    EXPECT_FALSE(harness.send(pinnedStatus).message) << "no status text yet";
    // The pinned model is not loaded here. The text comes from the engine at the time of asking,
    // so the same command answers differently once the engine has a status.
    harness.engine().setFlashLoadStatus("Verifying model · 40%");
    EXPECT_EQ(harness.send(pinnedStatus).message, "Verifying model · 40%");
}

TEST(RuntimeServiceExecutionTests, ConfigureMemoryAnswersConfiguredOnceTheMaximumIsInForce) {
    ServiceHarness harness;
    RuntimeCommand configure = command(Kind::configureMemory);
    configure.configuredMemoryBytes = std::uint64_t{16} << 30;
    EXPECT_EQ(harness.send(configure).kind, RuntimeEventKind::memoryConfigured);
    // The harness's default machine has room for the full 16 GiB, so the effective budget equals
    // the configured one and is not cut down.
    EXPECT_EQ(harness.memoryManager().snapshot()->effectiveBudgetBytes, std::uint64_t{16} << 30);
}

TEST(RuntimeServiceExecutionTests, PreflightMeasuresAdmitsAndBindsTheRequest) {
    ServiceHarness harness;
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);

    // The same request identity is used for the failed and the later successful preflight: a
    // failed measurement must not use it up.
    harness.engine().setScript({.measureError = EngineError::Code::modelContextExceeded});
    const RuntimeEvent exceeded = harness.send(preflightCommand(requestID, sessionID));
    EXPECT_EQ(exceeded.errorCode, RuntimeErrorCode::outputBudgetFailed);
    EXPECT_EQ(exceeded.message, EngineError::description(EngineError::Code::modelContextExceeded));
    // Neither the memory reservation nor the reasoning entry may outlive the failure, or the retry
    // below would start from leftovers.
    EXPECT_FALSE(harness.memoryManager().requestReservationBytes(requestID));
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 0u);

    harness.engine().setScript({});
    // Created just before the preflight, so the text it collects belongs to the admission.
    const MemoryLog log;
    const RuntimeEvent admitted = harness.send(preflightCommand(requestID, sessionID));
    ASSERT_EQ(admitted.kind, RuntimeEventKind::preflighted);
    // The admission is logged, but not the prompt's digest: whoever reads the log could confirm a guessed prompt.
    EXPECT_THAT(log.text(), testing::HasSubstr("Request memory admission: {\"requestID\":\"" + requestID.uuidString()));
    // Matches either the field's name or any run of 64 hex digits, so a digest logged under
    // another name is caught too. The request's UUID does not match because dashes break up its
    // digits.
    EXPECT_THAT(log.text(), testing::Not(testing::ContainsRegex("transmittedTextSHA256|[0-9a-f]{64}")));
    EXPECT_TRUE(admitted.outputBudget);
    EXPECT_TRUE(harness.memoryManager().requestReservationBytes(requestID));
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 1u) << "an entry even without reasoning";
    // Asking under the same request identity finds the prepared request and answers the state it
    // is in.
    const RuntimeEvent status = harness.send(command(Kind::queueStatus, requestID));
    EXPECT_EQ(status.kind, RuntimeEventKind::preflighted);
}

TEST(RuntimeServiceExecutionTests, InvalidatingASessionQueueDropsItsQueuedRequestsAndTheirEntries) {
    ServiceHarness harness;
    const UUID sessionID = UUID::random();
    // The first request is admitted and holds its place, which is why the second one of the same
    // session is queued.
    harness.prepare(UUID::random(), sessionID);
    const UUID queued = UUID::random();
    ASSERT_EQ(harness.send(preflightCommand(queued, sessionID)).kind, RuntimeEventKind::queued);
    RuntimeCommand invalidate = command(Kind::invalidateSessionQueue);
    invalidate.sessionID = sessionID;
    // The text is the number of requests withdrawn: the queued one counts, the admitted one does
    // not.
    EXPECT_EQ(harness.send(invalidate).text, "1");
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 1u) << "only the admitted request keeps its entry";
    // The withdrawn request is forgotten entirely and is answered like one that never existed.
    EXPECT_EQ(harness.send(command(Kind::queueStatus, queued)).errorCode, RuntimeErrorCode::invalidCommand);
}

TEST(RuntimeServiceExecutionTests, PressureEventsAreAppliedInTheOrderDelivered) {
    ServiceHarness harness;
    ASSERT_EQ(harness.send(loadCommand()).kind, RuntimeEventKind::ready);
    // Neighbouring events all differ, so an event that is dropped, merged or swapped changes the
    // recorded list.
    for (const MemoryPressureEvent event :
         {MemoryPressureEvent::warning, MemoryPressureEvent::normal, MemoryPressureEvent::critical,
          MemoryPressureEvent::normal, MemoryPressureEvent::warning}) {
        harness.pressure().deliver(event);
    }
    while (harness.service().pressureResponder().pendingEvents() > 0) std::this_thread::sleep_for(1ms);
    // A warning is recorded as high. The comparison is made only after the responder has no
    // pending events, since delivery does not wait for them to be applied.
    const std::vector<LocalMemoryPressure> expected{LocalMemoryPressure::high, LocalMemoryPressure::normal,
                                                    LocalMemoryPressure::critical, LocalMemoryPressure::normal,
                                                    LocalMemoryPressure::high};
    EXPECT_EQ(harness.engine().record().pressures, expected);
    EXPECT_FALSE(harness.engine().loadedIdentity()) << "the idle model was unloaded under pressure";
    EXPECT_EQ(harness.memoryManager().snapshot()->committedBytes, 0u);
    // The last event decides the state that remains: a warning, hence high, even though a critical
    // event came before it.
    EXPECT_EQ(harness.memoryManager().snapshot()->pressure, LocalMemoryPressure::high);
}

}  // namespace

}  // namespace ploven::runtimeServiceExecutionTests
