/*
 * Drives a WorkspaceModel and its request pipeline and checks what they report about a session's
 * request: its phase, its pending submission, whether a stop is under way, the runtime status and
 * whether a reply produced output. Several tests write straight into the model's worker state or
 * session list instead of running a worker, so they pin how the answers are derived from that
 * state. Where a live request is needed, it is held in its preparation while the test inspects or
 * clears it.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceRequestStateTests {
namespace {

using namespace ploven::workspaceTesting;
using Phase = WorkspaceModel::SessionRequestPhase;
using Status = WorkspaceModel::RuntimeStatus;

// Each call draws a fresh requestID, so two records differ even when their positions are equal.
LocalRequestQueueRecord queueRecord(std::int64_t position) {
    LocalRequestQueueRecord record;
    record.requestID = UUID::random();
    record.position = position;
    return record;
}

// Builds a bare assistant turn for the request. Text, raw output and metrics stay at their
// defaults, which the no-output cases below rely on. The turn id is new on every call, so two
// replies to one request are still separate turns.
PLOVENTurn reply(const UUID& requestID) {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.requestID = requestID;
    turn.role = PLOVENTurnRole::assistant;
    turn.state = PLOVENTurnState::streaming;
    return turn;
}

}  // namespace

TEST(WorkspaceRequestState, ThePhaseIsTheRequestsStageUnlessTheSessionsWorkerIsBeingReset) {
    const WorkspaceFixture fixture;
    const auto runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    const auto model = fixture.makeLoadedModel(nullptr, {.runtimeClient = runtime});
    const UUID session = *model->createSession();
    HeldRequest request(*model, *runtime, session, "CM-TINY-1B-4B");
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::Preflighting{}});
    // A worker reset comes before every stage of the request.
    model->workers().resetting.insert(session);
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::ReleasingModel{}});
    // Emptying the set brings Preflighting back: the reset only masks the stage and leaves the
    // request itself where it was.
    model->workers().resetting.clear();
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::Preflighting{}});
    // Two waiting phases differ by their records.
    EXPECT_NE(Phase{Phase::Waiting{queueRecord(2)}}, Phase{Phase::Waiting{queueRecord(3)}});
}

TEST(WorkspaceRequestState, AFailedSubmissionStaysVisibleButKeepsNobodyFromSending) {
    SendingWorkspace w;
    w.loadModel();
    // The preflight never answers: the request stays in its preparation until it is stopped.
    w.preflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
        co_await sleepFor(std::chrono::minutes(1));
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };
    const UUID other = sessionUsing(*w.model, WorkspaceRuntime::model("CM-B"));
    ASSERT_TRUE(w.send("Hello"));
    // A copy, so the later comparison can show that the submission did not change in between.
    const PendingSessionSubmission accepted = *w.model->pendingSubmission(w.sessionID);
    // The session passed in is the one asking, and its own request does not count: the same
    // request blocks the other session but reads as false for its owner.
    EXPECT_TRUE(w.model->hasActiveRequest(other));
    EXPECT_FALSE(w.model->hasActiveRequest(w.sessionID));

    // The failure carries a random request ID that does not match the pending submission, so it
    // must be dropped without touching it.
    w.pipeline().failPendingSubmission(w.sessionID, UUID::random(), "another request's failure");
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID), accepted);

    // The stop takes effect before the call returns, as the checks follow with no wait. The
    // submission is kept with its prompt and a failure message, while the phase falls back to Idle
    // and the other session may send again.
    w.model->cancelGeneration(w.sessionID);
    ASSERT_TRUE(w.model->pendingSubmission(w.sessionID));
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Request preparation was stopped.");
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->prompt, "Hello");
    EXPECT_TRUE(w.isIdle());
    EXPECT_FALSE(w.model->hasActiveRequest(other));
    EXPECT_EQ(w.model->requestPhase(w.sessionID), Phase{Phase::Idle{}});
    EXPECT_TRUE(w.model->canSend(other));
}

TEST(WorkspaceRequestState, AStopIsUnderWayWhileTheSessionsWorkerIsBeingReset) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    // This session is never created in the model, so the answer below comes from the resetting set
    // alone.
    const UUID session = UUID::random();
    EXPECT_FALSE(model->isStoppingRequest(session));
    model->workers().resetting.insert(session);
    EXPECT_TRUE(model->isStoppingRequest(session));
    EXPECT_FALSE(model->canHardStopRequest(session)) << "nothing to stop";
}

TEST(WorkspaceRequestState, ASessionsRuntimeStatusIsItsWorkersOnlyWhileWorkersServe) {
    const WorkspaceFixture fixture;
    const UUID session = UUID::random();
    {
        const auto model = fixture.makeLoadedModel();
        // With no runtime client passed in, a session's own entry wins, and a session without an
        // entry falls back to the model's overall status.
        model->workers().statuses[session] = Status::generating;
        EXPECT_EQ(model->sessionRuntimeStatus(session), Status::generating);
        EXPECT_EQ(model->sessionRuntimeStatus(UUID::random()), model->runtimeStatus());
    }
    WorkspaceModel::Dependencies shared;
    shared.runtimeClient = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    const auto model = fixture.makeLoadedModel(nullptr, std::move(shared));
    // The same entry as above, but this model was given a shared runtime client, so the entry is
    // ignored and the overall status is reported.
    model->workers().statuses[session] = Status::generating;
    EXPECT_EQ(model->sessionRuntimeStatus(session), model->runtimeStatus());
}

TEST(WorkspaceRequestState, ClearingAPreparationSparesAnotherRequestsAndRefreshesTheStatus) {
    const WorkspaceFixture fixture;
    const auto runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    const auto model = fixture.makeLoadedModel(nullptr, {.runtimeClient = runtime});
    WorkspaceRequestPipeline& pipeline = model->requestPipeline();
    // Sets a known resting status, so the change to preflighting and the return to available can
    // both be observed.
    model->setRuntimeStatus(Status::available);
    const UUID session = *model->createSession();
    HeldRequest request(*model, *runtime, session, "CM-TINY-1B-4B");
    EXPECT_EQ(model->runtimeStatus(), Status::preflighting);

    pipeline.clearRequestPreparation(session, UUID::random());
    EXPECT_EQ(model->requests().preparingRequestID(session), request.requestID());
    EXPECT_EQ(model->runtimeStatus(), Status::preflighting);

    pipeline.clearRequestPreparation(session, request.requestID());
    EXPECT_FALSE(model->isRequestActive(session));
    EXPECT_EQ(model->runtimeStatus(), Status::available);

    HeldRequest another(*model, *runtime, session, "CM-TINY-1B-4B");
    // Without a request ID there is no match to make: whatever request the session is preparing is
    // cleared.
    pipeline.clearRequestPreparation(session, std::nullopt);
    EXPECT_FALSE(model->isRequestActive(session));
}

TEST(WorkspaceRequestState, AReplyWithoutOutputIsOneWithNoTextRawOutputOrCountedChunks) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    WorkspaceRequestPipeline& pipeline = model->requestPipeline();
    const UUID sessionID = *model->createSession();
    const UUID request = UUID::random();
    // False also covers a missing reply or session, so it does not prove that output exists.
    EXPECT_FALSE(pipeline.assistantProducedNoOutput(request, sessionID)) << "no reply of the request";
    EXPECT_FALSE(pipeline.assistantProducedNoOutput(request, UUID::random())) << "no such session";

    // change is applied to a fresh reply, and noOutput is the answer expected for the result.
    struct Case {
        std::string name;
        std::function<void(PLOVENTurn&)> change;
        bool noOutput;
    };
    const std::vector<Case> cases{
        {"untouched", [](PLOVENTurn&) {}, true},
        {"empty raw output and no chunks counted",
         [](PLOVENTurn& t) {
             // An empty string and metrics without chunks count the same as having neither.
             t.rawModelOutput = "";
             t.generationMetrics = PLOVENGenerationMetrics{};
         },
         true},
        {"text", [](PLOVENTurn& t) { t.text = "Hi"; }, false},
        {"raw output only", [](PLOVENTurn& t) { t.rawModelOutput = "<think>"; }, false},
        {"a counted chunk",
         [](PLOVENTurn& t) {
             // The metrics are assigned first so the arrow on the next line has an object to
             // reach. One counted chunk is enough, even with no text.
             t.generationMetrics = PLOVENGenerationMetrics{};
             t.generationMetrics->streamedChunkCount = 1;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PLOVENSession session = *model->session(sessionID);
        // Starts each case from an empty turn list, so replies stored by the previous case cannot
        // affect it.
        session.turns.clear();
        PLOVENTurn turn = reply(request);
        c.change(turn);
        // An older reply of the same request with text does not count: the newest one decides.
        PLOVENTurn older = reply(request);
        older.text = "earlier";
        // List order decides which reply is newest. In the untouched case the older turn holds
        // "earlier" and the last one nothing, and the expected answer is still true.
        session.turns = {older, turn};
        model->setSessions({session});
        EXPECT_EQ(pipeline.assistantProducedNoOutput(request, sessionID), c.noOutput);
    }
}

}  // namespace ploven::workspaceRequestStateTests
