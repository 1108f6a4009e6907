/*
 * Follows prompts through the whole workspace model, with scripted workers and real memory
 * accounting: waiting for the model, preflight, queue, reservation, generation, and the fallback,
 * retry or failure that may come after. A submission stays pending until its generation starts and
 * turns it into a pair of turns; if it fails earlier it stays with a failure message and must not
 * block other sessions. The tests hold loads, queue answers, saves or worker exits to stop a
 * request at one stage, act on it there, then check the turns, the messages, the commands the
 * workers got and the reserved memory. Hooks on new workers have to be set before those workers
 * start.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceRequestPipelineTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Phase = WorkspaceModel::SessionRequestPhase;
using Status = WorkspaceModel::RuntimeStatus;

// Shown as the workspace's error, while the shorter sentence below stays with the failed
// submission.
const std::string budgetMessage =
    "The Local memory budget cannot safely reserve this request. Reduce transmitted context, finish another Local "
    "request, or increase the Local memory budget.";
const std::string budgetSubmission = "The request exceeds the available Local memory budget.";

std::uint64_t requestReservations(const SendingWorkspace& w) {
    // Summed over the whole workspace, so zero means that no session holds request memory.
    return w.runtime.supervisor->manager().detailedSnapshot()->requestReservationBytes;
}

// Holds every load of `modelID` until the test answers it.
void holdLoads(SendingWorkspace& w, const std::string& modelID, std::vector<OneShotReply<RuntimeEvent>>& held) {
    // Wraps the hook already there, so the workspace's own scripting of a worker still runs and
    // just its load answer is replaced. It works on workers as they are prepared, so it has to be
    // installed before the worker in question starts.
    w.runtime.prepareWorker = [modelID, &held, previous = w.runtime.prepareWorker](const UUID& id, FakeRuntimeServing& worker) {
        previous(id, worker);
        worker.onLoad = [modelID, &held](const std::string& loading, const std::string&) -> QCoro::Task<RuntimeEvent> {
            if (loading != modelID) co_return FakeRuntimeServing::answer(RuntimeEventKind::ready);
            // Each held load adds one reply, so the size of the list also tells a test how many
            // loads have been asked for.
            auto answer = OneShotReply<RuntimeEvent>::await([&held](OneShotReply<RuntimeEvent> reply) { held.push_back(reply); });
            co_return co_await answer;
        };
    };
}

// Every worker keeps every request queued.
void queueForever(SendingWorkspace& w) {
    w.preflight = [](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::waiting(queueRecord(arguments.requestID, arguments.sessionID));
    };
    w.queueStatus = [&w](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
        // This question carries just the request's ID, so the session is taken from the workspace.
        // The record is right for requests of that one session.
        co_return RuntimePreflightOutcome::waiting(queueRecord(requestID, w.sessionID));
    };
}

// CM-A's measured envelope exceeds the 16 GiB budget, so its requests go to CM-B, which fits.
std::shared_ptr<SessionWorkerMemorySupervisor> supervisorRefusingCMA() {
    SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
    // 20 GiB is more than the whole 16 GiB budget, so this load is refused even with nothing else
    // loaded, and releasing idle workers cannot help. The 6 GiB of CM-B fit.
    envelopes.emplace("CM-A", LocalMemoryEnvelope{"CM-A", catalogueTest::revisionA, 20 * runtimeTestGiB, "EV-CM-A", false});
    envelopes.emplace("CM-B", LocalMemoryEnvelope{"CM-B", catalogueTest::revisionA, 6 * runtimeTestGiB, "EV-CM-B", false});
    return std::make_shared<SessionWorkerMemorySupervisor>(64 * runtimeTestGiB, 16 * runtimeTestGiB, envelopes,
                                                          SessionWorkerMemorySupervisor::AllowancesByID{});
}

std::size_t callsEverywhere(SendingWorkspace& w, std::string_view prefix) {
    std::size_t count = 0;
    // A session's worker can be replaced during a test, and a command may go to a worker of
    // another session, so the count covers all the workers in the map.
    for (const auto& [id, worker] : w.runtime.workers) count += worker->count(prefix);
    return count;
}

}  // namespace

TEST(WorkspaceRequestPipeline, ASentPromptWaitsForItsModelThenStreamsIntoANewTurnPair) {
    SendingWorkspace w;
    std::vector<OneShotReply<RuntimeEvent>> loads;
    holdLoads(w, "CM-A", loads);
    ASSERT_TRUE(w.send("  Tell me a story \n"));
    // Copied while it exists: the submission is gone once the generation starts, and the turns are
    // compared with it below.
    const PendingSessionSubmission submission = *w.model->pendingSubmission(w.sessionID);
    EXPECT_EQ(submission.prompt, "Tell me a story");
    EXPECT_EQ(submission.modelID, "CM-A");
    EXPECT_EQ(w.model->requestPhase(w.sessionID), Phase{Phase::PreparingModel{}});
    EXPECT_TRUE(w.session().turns.empty()) << "no turn before the generation";
    EXPECT_FALSE(w.model->canSend(w.sessionID));
    // The request has reached the load and is held there. Up to this point there are no turns and
    // no preflight could have been sent.
    ASSERT_TRUE(spinUntil([&] { return loads.size() == 1; }));
    loads[0].resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));

    auto& feed = w.generation();
    const RuntimeGenerationArguments& generated = w.worker().generations.back().arguments;
    EXPECT_EQ(generated.requestID, submission.requestID);
    EXPECT_EQ(generated.maxTokens, 64) << "the admitted budget";
    EXPECT_EQ(w.worker().count("preflight"), 1u);
    EXPECT_FALSE(w.model->pendingSubmission(w.sessionID)) << "the submission became the turns";
    EXPECT_EQ(w.model->requestPhase(w.sessionID), Phase{Phase::Generating{}});
    EXPECT_EQ(w.model->runtimeStatus(), Status::generating);
    EXPECT_FALSE(w.model->requests().stage<WorkspaceSessionRequest::WaitingForModel>(w.sessionID));
    EXPECT_FALSE(w.model->requests().preparingRequestID(w.sessionID));
    EXPECT_EQ(requestReservations(w), 3 * runtimeTestGiB) << "1 GiB and the 2 GiB transient allowance";
    const auto turns = w.session().turns;
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].text, "Tell me a story");
    EXPECT_EQ(turns[0].state, PLOVENTurnState::completed);
    // The user's turn is complete from the start, so its creation and its completion both carry
    // the time the prompt was captured.
    EXPECT_EQ(turns[0].completedAt, submission.capturedAt);
    EXPECT_EQ(turns[1].state, PLOVENTurnState::streaming);
    EXPECT_EQ(turns[0].createdAt, submission.capturedAt);
    EXPECT_EQ(turns[1].createdAt, submission.capturedAt);
    EXPECT_EQ(turns[1].requestSnapshot->parameters.effectiveMaxOutputTokens, 64);
    // Read from the store, not from memory: a prompt must not be lost if the application ends
    // while the reply is streaming.
    EXPECT_EQ(w.stored().turns.size(), 2u) << "saved when the generation starts";

    feed.yield(w.event(RuntimeEventKind::token, "Once"));
    auto done = w.event(RuntimeEventKind::completed);
    feed.yield(done);
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    EXPECT_EQ(w.session().turns[1].state, PLOVENTurnState::completed);
    EXPECT_EQ(w.session().turns[1].text, "Once");
    // The completed event gives back the request's share; the loaded model's own share is not part
    // of this figure.
    EXPECT_EQ(requestReservations(w), 0u);
    EXPECT_TRUE(w.model->canSend(w.sessionID));
}

TEST(WorkspaceRequestPipeline, AQueuedRequestIsAskedAgainUntilAdmittedOrUntilItsDeadline) {
    {
        SendingWorkspace w;
        w.loadModel();
        int questions = 0;
        w.preflight = [&](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
            // The preflight puts the request third in the queue; the later answers move it to
            // first place before it is admitted.
            co_return RuntimePreflightOutcome::waiting(queueRecord(arguments.requestID, arguments.sessionID, 3));
        };
        w.queueStatus = [&](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
            // Questions one and two answer waiting and the third admits, which is why the count
            // below ends at exactly 3.
            if (++questions < 3) co_return RuntimePreflightOutcome::waiting(queueRecord(requestID, UUID(), 1));
            co_return RuntimePreflightOutcome::admitted(admittedBudget());
        };
        ASSERT_TRUE(w.send());
        ASSERT_TRUE(spinUntil([&] { return w.model->requests().stage<WorkspaceSessionRequest::Queued>(w.sessionID); }));
        EXPECT_TRUE(std::holds_alternative<Phase::Waiting>(w.model->requestPhase(w.sessionID).value));
        EXPECT_EQ(w.model->runtimeStatus(), Status::waiting);
        w.generation();
        EXPECT_EQ(questions, 3);
        EXPECT_FALSE(w.model->requests().stage<WorkspaceSessionRequest::Queued>(w.sessionID));
        EXPECT_FALSE(w.model->errorMessage());
    }
    // Queued past the deadline on the selected model and then on the fallback: each is cancelled in
    // its runtime, the fallback is tried once, and the memory-budget failure is reported.
    SendingWorkspace w;
    w.loadModel();
    queueForever(w);
    ASSERT_TRUE(w.send());
    // Read right after sending, while the first request is still the pending one. The fallback
    // submits under a new ID, and the two are compared below.
    const UUID first = w.model->pendingSubmission(w.sessionID)->requestID;
    // No error is shown when the first model's deadline passes, since the request is then handed
    // on; the message appears when the fallback has failed as well.
    ASSERT_TRUE(spinUntil([&] { return w.model->errorMessage().has_value(); }));
    EXPECT_EQ(w.model->errorMessage(), budgetMessage);
    const PendingSessionSubmission failed = *w.model->pendingSubmission(w.sessionID);
    EXPECT_EQ(failed.failureMessage, budgetSubmission);
    EXPECT_EQ(failed.modelID, "CM-B") << "it failed on the fallback";
    EXPECT_NE(failed.requestID, first);
    // The session's worker is now the one that served the fallback, so the cancel looked for is
    // that of the second request.
    EXPECT_EQ(w.worker().count("cancel " + failed.requestID.uuidString()), 1u);
    EXPECT_TRUE(std::ranges::count(w.runtime.terminations, w.sessionID) >= 1) << "the failed model's worker ended";
    // The notice says that a request continues on another model, which would be wrong once that
    // model has failed too.
    EXPECT_FALSE(w.model->fallbackNoticeMessage());
    EXPECT_TRUE(w.isIdle());
    EXPECT_EQ(w.session().selectedModelID, "CM-A") << "the selection stays";
    EXPECT_TRUE(w.model->canSend(w.sessionID));
}

TEST(WorkspaceRequestPipeline, ARequestQueuedWhileItsSessionIsArchivedIsCancelledAndFreesTheWorkspace) {
    SendingWorkspace w;
    w.loadModel();
    const UUID other = sessionUsing(*w.model, WorkspaceRuntime::model("CM-B"));
    // Keeps the request in the queue, so that the archive finds it there and not in its
    // generation.
    queueForever(w);
    ASSERT_TRUE(w.send());
    const UUID requestID = w.model->pendingSubmission(w.sessionID)->requestID;
    ASSERT_TRUE(spinUntil([&] { return w.model->requests().stage<WorkspaceSessionRequest::Queued>(w.sessionID); }));
    // The worker is remembered from before the archive. Finding the same one in the map afterwards
    // shows that no new worker took its place.
    const auto queuedOn = w.runtime.workers.at(w.sessionID);
    w.model->archive(w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    // Its worker was released with the archive; no worker is started just to cancel in it.
    EXPECT_EQ(w.runtime.workers.at(w.sessionID), queuedOn);
    EXPECT_EQ(queuedOn->count("terminateWorkerAndWait"), 1u);
    EXPECT_EQ(queuedOn->count("preflight " + requestID.uuidString()), 1u);
    // The archive stops the request it finds in preparation.
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Request preparation was stopped.");
    EXPECT_EQ(w.model->errorMessage(), "Request preparation stopped before generation.");
    EXPECT_TRUE(w.model->canSend(other)) << "the archived session's request blocks no other session";
}

TEST(WorkspaceRequestPipeline, AnAdmittedRequestIsRefusedForItsBudgetOrMemoryWithItsSentence) {
    struct Case {
        std::string name;
        PLOVENOutputBudgetResolution budget;
        std::string message;
        std::string submissionMessage;
        // Whether the runtime has to be told. With no output tokens granted there is no cancel;
        // when the runtime has admitted the request and the workspace then refuses it, the runtime
        // would go on holding it.
        bool cancelled;
    };
    PLOVENOutputBudgetResolution context = admittedBudget(0);
    // Both budgets grant zero tokens. The reason code alone decides which sentence the user sees.
    context.reasonCodes = {PLOVENOutputBudgetReasonCode::contextExhausted};
    PLOVENOutputBudgetResolution memory = admittedBudget(0);
    memory.reasonCodes = {PLOVENOutputBudgetReasonCode::memoryExhausted};
    const std::string unreadable = "PLOVEN could not read the authoritative request-memory reservation.";
    // The last case in numbers: 16 GiB less the loaded model's 6 leave 10, and the 9 GiB request
    // with its 2 GiB transient allowance needs 11. In the case before it the tokens are admitted
    // but the memory figure is zero, which is refused as unreadable and not taken as a request
    // that needs nothing.
    const std::vector<Case> cases{
        {"no output tokens for the context", context,
         "The selected model context is exhausted by this request. Reduce the transmitted context or choose a larger "
         "compatible context window.",
         "The request exceeds the selected model's available context.", false},
        {"no output tokens for memory", memory, budgetMessage, budgetSubmission, false},
        {"no memory calculation", admittedBudget(64, 0), unreadable, unreadable, true},
        {"a reservation beyond the budget", admittedBudget(64, 9 * runtimeTestGiB),
         "The Local memory budget cannot safely reserve this request. Budget: 16.00 GiB; loaded Session model envelopes: "
         "6.00 GiB; request reservation: 9.00 GiB; transient allowance: 2.00 GiB; available before request: 10.00 GiB.",
         budgetSubmission, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendingWorkspace w;
        // With another model at hand, a refused request could move to it and the sentence checked
        // here would not be the one shown.
        w.withoutFallbackModels();
        w.loadModel();
        w.preflight = [budget = c.budget](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
            co_return RuntimePreflightOutcome::admitted(budget);
        };
        ASSERT_TRUE(w.send());
        const UUID requestID = w.model->pendingSubmission(w.sessionID)->requestID;
        ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
        EXPECT_EQ(w.model->errorMessage(), c.message);
        EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, c.submissionMessage);
        EXPECT_EQ(w.worker().count("cancel " + requestID.uuidString()), c.cancelled ? 1u : 0u);
        EXPECT_EQ(requestReservations(w), 0u);
        EXPECT_TRUE(w.worker().generations.empty());
        EXPECT_TRUE(w.session().turns.empty());
        EXPECT_TRUE(w.model->canSend(w.sessionID)) << "a failed submission blocks no one";
    }
}

TEST(WorkspaceRequestPipeline, AReservationRefusalReleasesIdleCachedWorkersUntilTheRequestFits) {
    SendingWorkspace w;
    // With caching on, a session keeps its loaded model while another session loads one; without
    // it the idle worker would be gone before the request is sent.
    w.model->setAutomaticModelCaching(true);
    // The setting takes effect over the event loop, so it has to settle before the first model is
    // loaded.
    ASSERT_TRUE(spinUntil([&] { return !w.model->isUpdatingAutomaticModelCaching(); }));
    const UUID idle = sessionUsing(*w.model, WorkspaceRuntime::model("CM-B"));
    w.model->prepare(WorkspaceRuntime::model("CM-B"), idle);
    ASSERT_TRUE(spinUntil([&] { return w.model->isModelLoaded("CM-B", idle); }));
    w.loadModel();
    // 16 GiB less two models of 6 GiB leave 4: 3 GiB and the allowance fit only once the idle worker is gone.
    w.preflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::admitted(admittedBudget(64, 3 * runtimeTestGiB));
    };
    ASSERT_TRUE(w.send());
    w.generation();
    // With the idle worker gone, 16 GiB less one model of 6 leave 10, and the request fits. The
    // worker of the sending session must not be among those released.
    EXPECT_EQ(w.runtime.terminations, std::vector<UUID>{idle});
    EXPECT_FALSE(w.model->isModelLoaded("CM-B", idle));
    // The 3 GiB the runtime asked for plus the 2 GiB transient allowance.
    EXPECT_EQ(requestReservations(w), 5 * runtimeTestGiB);
}

TEST(WorkspaceRequestPipeline, TheModelWaitEndsOnALoadFailureAnUnavailableRuntimeOrItsLastStep) {
    struct Case {
        std::string name;
        std::function<void(SendingWorkspace&, std::vector<OneShotReply<RuntimeEvent>>&)> act;
        // Empty where the workspace shows no error and the failure is told by the submission
        // alone.
        std::optional<std::string> message;
        std::string submissionMessage;
    };
    const std::string unprepared = "PLOVEN could not prepare this Session's selected Local model.";
    const std::string timedOut = "PLOVEN timed out while preparing this Session's selected Local model.";
    const std::vector<Case> cases{
        {"the load failed",
         [](SendingWorkspace&, std::vector<OneShotReply<RuntimeEvent>>& loads) {
             loads[0].resolve(FakeRuntimeServing::answer(RuntimeEventKind::failed, "The weights are damaged."));
         },
         "PLOVEN could not load the selected Local model: The weights are damaged. No distinct compatible fallback was "
         "available.",
         "The selected model could not be loaded."},
        {"the session's runtime became unavailable",
         [](SendingWorkspace& w, std::vector<OneShotReply<RuntimeEvent>>&) {
             // Written straight into the workers' state while the load is still held, so the wait
             // has to notice the status itself and not an answer to the load.
             w.model->workers().statuses[w.sessionID] = Status::unavailable;
         },
         unprepared, unprepared},
        {"the model is never ready", [](SendingWorkspace&, std::vector<OneShotReply<RuntimeEvent>>&) {}, timedOut,
         timedOut},
        // Left pending, the submission would keep every session from sending.
        {"the session's selection changed",
         [](SendingWorkspace& w, std::vector<OneShotReply<RuntimeEvent>>&) {
             auto sessions = w.model->sessions();
             for (auto& session : sessions) {
                 if (session.id == w.sessionID) session.selectedModelID = "CM-B";
             }
             w.model->setSessions(std::move(sessions));
         },
         std::nullopt, "The Session or selected model changed before generation could start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendingWorkspace w;
        w.withoutFallbackModels();
        std::vector<OneShotReply<RuntimeEvent>> loads;
        holdLoads(w, "CM-A", loads);
        ASSERT_TRUE(w.send());
        // The cases act on the first held load, so it must have been asked for. By then the
        // request is surely waiting for its model.
        ASSERT_TRUE(spinUntil([&] { return loads.size() == 1; }));
        c.act(w, loads);
        ASSERT_TRUE(spinUntil(
            [&] { return !w.model->requests().stage<WorkspaceSessionRequest::WaitingForModel>(w.sessionID); }));
        EXPECT_EQ(w.model->errorMessage(), c.message);
        EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, c.submissionMessage);
        EXPECT_EQ(w.worker().count("preflight"), 0u);
        EXPECT_TRUE(w.isIdle()) << "nothing keeps any session from sending";
        // Answers the loads still held, so that no task is left waiting for a reply when this
        // case's workspace goes.
        for (auto& load : loads) load.resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));
    }
}

TEST(WorkspaceRequestPipeline, ALoadRefusedForItsMemoryContinuesOnTheFallbackModelWithANotice) {
    const auto supervisor = supervisorRefusingCMA();
    // The supervisor is replaced while the workspace is being built, so the refusal already
    // applies to the first load.
    SendingWorkspace w([&](WorkspaceModel::Dependencies& d) { d.sessionWorkerMemorySupervisorOverride = supervisor; });
    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    EXPECT_EQ(w.worker().generations.back().arguments.modelID, "CM-B");
    EXPECT_EQ(w.worker().count("load CM-A"), 0u) << "refused before the runtime was asked";
    EXPECT_EQ(w.model->fallbackNoticeMessage(),
              "Tiny CM-A exceeds the configured 16 GiB Local model memory limit. PLOVEN is continuing this request with "
              "Tiny CM-B. The Session's selected model remains unchanged.");
    const auto turns = w.session().turns;
    ASSERT_EQ(turns.size(), 2u);
    // The turns name the model that answers and the snapshot says where the request came from,
    // while the session's own selection is left as the user set it.
    EXPECT_EQ(turns[1].modelID, "CM-B");
    EXPECT_EQ(turns[1].requestSnapshot->fallbackFromModelID, "CM-A");
    EXPECT_TRUE(turns[1].requestSnapshot->fallbackFromRequestID);
    // Says why the request moved: the first model was refused for its memory, before it had run.
    EXPECT_EQ(turns[1].requestSnapshot->fallbackReasonCode, RuntimeErrorCode::insufficientMemory);
    EXPECT_EQ(w.session().selectedModelID, "CM-A") << "the selection stays";
    feed.yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
}

TEST(WorkspaceRequestPipeline, AGenerationThatFailsBeforeOutputMovesToTheFallbackOnlyOnceItsModelIsReady) {
    for (const bool fallbackLoads : {false, true}) {
        SCOPED_TRACE(fallbackLoads ? "the fallback loads" : "the fallback's load fails");
        SendingWorkspace w;
        // The selected model is loaded before the hook below is installed, so the hook reaches the
        // worker that is started for the fallback.
        w.loadModel();
        w.runtime.prepareWorker = [&, previous = w.runtime.prepareWorker](const UUID& id, FakeRuntimeServing& worker) {
            previous(id, worker);
            worker.onLoad = [fallbackLoads](const std::string& modelID, const std::string&) -> QCoro::Task<RuntimeEvent> {
                // The fallback fails by a throw, whose text has to come back in the error message.
                if (modelID == "CM-B" && !fallbackLoads) throw std::runtime_error("the fallback weights are missing");
                co_return FakeRuntimeServing::answer(RuntimeEventKind::ready);
            };
        };
        ASSERT_TRUE(w.send());
        auto& feed = w.generation();
        // Noted now, because the failed request's worker and turns may both be replaced in what
        // follows.
        const UUID failedRequest = w.worker().generations.back().arguments.requestID;
        auto failed = w.event(RuntimeEventKind::failed);
        failed.errorCode = RuntimeErrorCode::generationFailed;
        failed.message = "The model stopped.";
        // No token came before this event. A reply that has shown nothing can be replaced by the
        // fallback's without taking text away from the user.
        feed.yield(failed);
        if (!fallbackLoads) {
            ASSERT_TRUE(spinUntil([&] { return w.model->errorMessage().has_value(); }));
            EXPECT_EQ(w.model->errorMessage(),
                      "The selected model failed, and PLOVEN could not prepare fallback Tiny CM-B: the fallback weights are "
                      "missing");
            const auto turns = w.session().turns;
            ASSERT_EQ(turns.size(), 2u) << "the failed request keeps its turns";
            EXPECT_EQ(turns[1].state, PLOVENTurnState::failed);
            EXPECT_EQ(turns[1].errorMessage, "The model stopped.");
            // The failed pair has to be in the store too, or it would be gone after a restart.
            EXPECT_EQ(w.stored().turns, turns);
            EXPECT_TRUE(w.isIdle());
            continue;
        }
        // While the worker is being replaced the map may have no entry for the session, and a new
        // worker starts without generations, so both are checked before the last generation is
        // read.
        ASSERT_TRUE(spinUntil([&] {
            return w.runtime.workers.contains(w.sessionID) && !w.worker().generations.empty() &&
                   w.worker().generations.back().arguments.modelID == "CM-B";
        }));
        const auto turns = w.session().turns;
        ASSERT_EQ(turns.size(), 2u) << "the failed pair was replaced by the fallback's";
        EXPECT_NE(turns[0].requestID, failedRequest);
        EXPECT_EQ(turns[1].state, PLOVENTurnState::streaming);
        EXPECT_EQ(turns[1].requestSnapshot->fallbackFromRequestID, failedRequest);
        // The replacement has to reach the store as well; a leftover turn would bring the failed
        // request back when the session is next read.
        EXPECT_TRUE(std::ranges::none_of(w.stored().turns, [&](const PLOVENTurn& t) { return t.requestID == failedRequest; }));
    }
}

TEST(WorkspaceRequestPipeline, AFailedReplyCanBeRetriedOnTheSameLoadedModel) {
    SendingWorkspace w;
    w.withoutFallbackModels();
    w.loadModel();
    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    auto failed = w.event(RuntimeEventKind::failed);
    failed.errorCode = RuntimeErrorCode::invalidMediaReference;
    feed.yield(failed);
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    // Copied, because the retry adds turns to the session. Index 1 is the reply; index 0 is the
    // user's prompt, which cannot be retried.
    const PLOVENTurn reply = w.session().turns[1];
    EXPECT_TRUE(w.model->canRetry(reply, w.session()));
    EXPECT_FALSE(w.model->canRetry(w.session().turns[0], w.session())) << "a user turn";

    w.model->retryGeneration(reply.requestID, w.sessionID);
    w.generation();
    const auto turns = w.session().turns;
    // A retry adds a pair of its own: two turns before, four after, with the new reply at index 3
    // pointing back to the one it retries.
    ASSERT_EQ(turns.size(), 4u) << "the earlier pair stays";
    EXPECT_EQ(turns[3].requestSnapshot->retryOfRequestID, reply.requestID);
    EXPECT_NE(turns[3].requestID, reply.requestID);
    EXPECT_FALSE(w.model->pendingSubmission(w.sessionID)) << "a retry records no submission";

    // An ID that belongs to no turn is refused with a message.
    w.model->retryGeneration(UUID::random(), w.sessionID);
    EXPECT_EQ(w.model->errorMessage(),
              "PLOVEN could not retry this request. Select and prepare the same Local model revision, then try again.");
}

TEST(WorkspaceRequestPipeline, AFailedReplyWhoseModelIsNoLongerLoadedIsRetriedByLoadingItFirst) {
    SendingWorkspace w;
    w.withoutFallbackModels();
    w.loadModel();
    ASSERT_TRUE(w.send());
    auto failed = w.event(RuntimeEventKind::failed);
    failed.errorCode = RuntimeErrorCode::invalidMediaReference;
    w.generation().yield(failed);
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
    const PLOVENTurn reply = w.session().turns[1];
    // The two questions do not overlap: while the model is loaded the first kind of retry applies,
    // and once it is gone the second.
    EXPECT_FALSE(w.model->canRetryAfterLoadingModel(reply, w.session())) << "loaded: an ordinary retry";

    // As after a restart: the session's worker holds no model.
    w.model->workers().loadedModelIDs.erase(w.sessionID);
    EXPECT_FALSE(w.model->canRetry(reply, w.session()));
    ASSERT_TRUE(w.model->canRetryAfterLoadingModel(reply, w.session()));
    EXPECT_FALSE(w.model->canRetryAfterLoadingModel(w.session().turns[0], w.session())) << "a user turn";
    // The first load is already in the record, so the retry's load is counted from here.
    const std::size_t loads = w.worker().count("load");
    w.model->retryGeneration(reply.requestID, w.sessionID);
    // The same worker serves both generations, so the second one brings its list to 2.
    ASSERT_TRUE(spinUntil([&] { return w.worker().generations.size() == 2; }));
    EXPECT_EQ(w.worker().count("load"), loads + 1) << "the model was loaded for it";
    const auto turns = w.session().turns;
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[3].requestSnapshot->retryOfRequestID, reply.requestID);
    EXPECT_FALSE(w.model->errorMessage());
    w.generation().yield(w.event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));

    // An archived Session retries nothing, loaded or not.
    w.model->workers().loadedModelIDs.erase(w.sessionID);
    w.model->archive(w.sessionID);
    EXPECT_FALSE(w.model->canRetryAfterLoadingModel(reply, w.session()));
}

TEST(WorkspaceRequestPipeline, APersonaThatNoLongerMatchesFailsTheSubmissionInsteadOfLeavingItPending) {
    SendingWorkspace w;
    std::vector<OneShotReply<RuntimeEvent>> loads;
    holdLoads(w, "CM-A", loads);
    ASSERT_TRUE(w.send());
    // The change has to fall between sending and the end of the load, so the load is held until
    // the session has been altered.
    ASSERT_TRUE(spinUntil([&] { return loads.size() == 1; }));
    // The session became a companion session while its model loaded: the request carries the persona
    // of an ordinary session.
    auto sessions = w.model->sessions();
    for (auto& session : sessions) {
        if (session.id == w.sessionID) session.companionCharacter = PLOVENCompanionCharacter::ploven;
    }
    w.model->setSessions(std::move(sessions));
    loads[0].resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));
    ASSERT_TRUE(spinUntil([&] { return !w.model->isRequestActive(w.sessionID); }));
    // The workspace and the submission carry the same sentence here, unlike the memory refusals.
    const std::string mismatch = "The saved Companion identity no longer matches this model. Review the selection and send again.";
    EXPECT_EQ(w.model->errorMessage(), mismatch);
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, mismatch);
    EXPECT_FALSE(w.model->requests().preparingRequestID(w.sessionID));
    // The mismatch is found before the runtime is asked, so there is nothing to cancel in it.
    EXPECT_EQ(w.worker().count("preflight"), 0u);
}

TEST(WorkspaceRequestPipeline, AStopWhileTheFallbackModelLoadsStillReleasesItsWorkerAndItsMemory) {
    const auto supervisor = supervisorRefusingCMA();
    SendingWorkspace w([&](WorkspaceModel::Dependencies& d) { d.sessionWorkerMemorySupervisorOverride = supervisor; });
    std::vector<OneShotReply<RuntimeEvent>> loads;
    holdLoads(w, "CM-B", loads);
    // Worker exits stay unconfirmed until the test resolves them, which makes the phase between
    // the stop and the exit visible.
    w.runtime.holdExits = true;
    ASSERT_TRUE(w.send());
    // CM-A is refused for its memory without a load, so the first load held is the fallback's.
    ASSERT_TRUE(spinUntil([&] { return !loads.empty(); }));

    w.model->cancelGeneration(w.sessionID);
    // The failed load releases the half-configured worker; its exit is confirmed a little later.
    ASSERT_TRUE(spinUntil([&] { return !w.runtime.heldExits.empty(); }));
    // The request has been stopped, but the session is not idle until its worker is known to have
    // ended; its memory cannot be counted as free before that.
    EXPECT_TRUE(std::holds_alternative<Phase::ReleasingModel>(w.model->requestPhase(w.sessionID).value));
    for (const auto& exit : w.runtime.heldExits) exit.resolve(true);

    ASSERT_TRUE(spinUntil([&] { return w.model->resettingSessionWorkerIDs().empty(); }));
    EXPECT_TRUE(std::holds_alternative<Phase::Idle>(w.model->requestPhase(w.sessionID).value));
    // The fallback's load had reserved its bytes and never finished, so the stop has to give them
    // back.
    EXPECT_EQ(supervisor->manager().detailedSnapshot()->pendingLoadBytes, 0u);
    EXPECT_FALSE(w.model->loadedModelIDs().contains("CM-B"));
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Model preparation was stopped.");
    EXPECT_TRUE(w.isIdle());
    EXPECT_TRUE(w.model->canChangeFallbackSelection());
    // No fallback request was prepared in the stopped task.
    EXPECT_EQ(callsEverywhere(w, "preflight "), 0u);
}

TEST(WorkspaceRequestPipeline, ASessionDeletedWhileItsRequestGeneratesEndsTheRequestAndFreesTheWorkspace) {
    SendingWorkspace w;
    w.loadModel();
    const UUID other = sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"));
    drain(*w.model);
    // The deletion waits behind a save while the request starts.
    w.store->holdSessionSaves();
    // The order makes the overlap: the rename's save is held, the deletion queues behind it, and
    // the prompt is sent while the session still exists.
    w.model->renameSession(w.sessionID, "Doomed");
    w.model->deleteSession(w.sessionID);
    ASSERT_TRUE(w.send());
    auto& feed = w.generation();
    // Shows that there is memory to give back; without it the zero at the end would prove nothing.
    ASSERT_GT(requestReservations(w), 0u);
    w.store->releaseSessionSaves();

    ASSERT_TRUE(spinUntil([&] { return !w.model->session(w.sessionID); }));
    EXPECT_TRUE(w.isIdle());
    EXPECT_FALSE(w.model->requests().find(w.sessionID)) << "nothing of its request is left";
    EXPECT_FALSE(w.model->pendingSubmission(w.sessionID));
    EXPECT_EQ(requestReservations(w), 0u);
    // Its stream was dropped, which asks the runtime to cancel the request.
    EXPECT_TRUE(spinUntil([&] { return !feed.yield(w.event(RuntimeEventKind::token, "more")); }));
    EXPECT_TRUE(w.model->canSend(other));
}

TEST(WorkspaceRequestPipeline, AStreamThatBreaksAfterItsTerminalEventNeitherFallsBackNorRecovers) {
    const std::vector<std::pair<std::string, std::function<void(EventStream<RuntimeEvent>::Continuation&, SendingWorkspace&)>>> breaks{
        {"the channel fails",
         [](auto& feed, SendingWorkspace&) { feed.finish(std::make_exception_ptr(std::runtime_error("the channel broke"))); }},
        {"a failure event follows",
         [](auto& feed, SendingWorkspace& w) {
             auto failed = w.event(RuntimeEventKind::failed);
             failed.errorCode = RuntimeErrorCode::generationFailed;
             feed.yield(failed);
             feed.finish();
         }},
    };
    for (const auto& [name, breakStream] : breaks) {
        SCOPED_TRACE(name);
        SendingWorkspace w;
        w.loadModel();
        ASSERT_TRUE(w.send());
        auto& feed = w.generation();
        // A reply without output: the case a failure would hand to the fallback model.
        feed.yield(w.event(RuntimeEventKind::completed));
        ASSERT_TRUE(spinUntil([&] { return w.isIdle(); }));
        // The finished turns as they stood before the stream breaks; anything the late event
        // changes would show against this copy.
        const std::vector<PLOVENTurn> turns = w.session().turns;
        breakStream(feed, w);
        // The test looks for something that must not happen, and there is no event to wait for.
        // The loop runs for a while so that a wrong fallback or recovery would have time to show.
        spinFor(std::chrono::milliseconds(30));

        EXPECT_EQ(w.session().turns, turns);
        EXPECT_EQ(turns.back().state, PLOVENTurnState::completed);
        // Counted on all the workers, because a fallback or a recovery could use another worker
        // than the one that gave the reply.
        EXPECT_EQ(callsEverywhere(w, "load CM-B"), 0u);
        EXPECT_EQ(callsEverywhere(w, "reconnect"), 0u);
        EXPECT_FALSE(w.model->errorMessage());
    }
}

}  // namespace ploven::workspaceRequestPipelineTests
