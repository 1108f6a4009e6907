/*
 * Checks how a workspace model works out a session's phase, activity, stop state and runtime
 * status from its request and worker tables, and how the request pipeline fails or clears a stage.
 * The tests put entries straight into requests() and workers(), keyed by session, and then read
 * the model's answer, so no stage has to run. Where a request identifier guards a change, a
 * foreign identifier is tried before the matching one, so the same entry shows first the refusal
 * and then the effect.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/tests/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceRequestStateTests {
namespace {

using namespace ploven::workspaceTesting;
using Phase = WorkspaceModel::SessionRequestPhase;
using Status = WorkspaceModel::RuntimeStatus;

// Each call draws a new requestID, so a test that expects a record back must keep the one it
// stored instead of building a second.
LocalRequestQueueRecord queueRecord(std::int64_t position) {
    LocalRequestQueueRecord record;
    record.requestID = UUID::random();
    record.position = position;
    return record;
}

// The values are given by position and depend on the member order of PendingSessionSubmission. The
// prompt is read back after a failure to show that it survives.
PendingSessionSubmission submission(const UUID& requestID) {
    return {requestID, "Hello", Date::now(), "CM-TINY-1B-4B", std::nullopt};
}

// Text, raw output and metrics stay at their defaults, which makes this the reply without output
// that the cases below change one property at a time.
PLOVENTurn reply(const UUID& requestID) {
    PLOVENTurn turn;
    turn.id = UUID::random();
    turn.requestID = requestID;
    turn.role = PLOVENTurnRole::assistant;
    turn.state = PLOVENTurnState::streaming;
    return turn;
}

}  // namespace

TEST(WorkspaceRequestState, ThePhaseIsTheRequestTablesUnlessTheSessionsWorkerIsBeingReset) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const UUID session = UUID::random();
    const auto record = queueRecord(2);
    model->requests().queueRecords[session] = record;
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::Waiting{record}});
    // A worker reset comes before every stage of the request.
    model->requests().generationIDs[session] = UUID::random();
    // The queue record and the generation entry both stay stored. The reset hides them without
    // changing them, so removing it brings Generating back.
    model->workers().resetting.insert(session);
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::ReleasingModel{}});
    model->workers().resetting.clear();
    // The queue record is still there, so this also shows that a generation outranks a wait.
    EXPECT_EQ(model->requestPhase(session), Phase{Phase::Generating{}});
    // Two waiting phases differ by their records.
    EXPECT_NE(Phase{Phase::Waiting{record}}, Phase{Phase::Waiting{queueRecord(3)}});
}

TEST(WorkspaceRequestState, AFailedSubmissionStaysVisibleButKeepsNobodyFromSending) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    WorkspaceRequestPipeline& pipeline = model->requestPipeline();
    const UUID waiting = UUID::random();
    const UUID other = UUID::random();
    const UUID request = UUID::random();
    const PendingSessionSubmission accepted = submission(request);
    model->requests().pendingSubmissions[waiting] = accepted;

    // In flight between two stages: active, yet no request a companion could point at.
    EXPECT_EQ(model->requests().activeSessionIDs(), std::set<UUID>{waiting});
    // The argument is the session to leave out: the question is whether some other session is
    // busy. `other` holds no entry and gets true because of `waiting`, while `waiting` gets false
    // because it is the one active session.
    EXPECT_TRUE(model->hasActiveRequest(other));
    EXPECT_FALSE(model->hasActiveRequest(waiting));
    EXPECT_FALSE(model->companionActiveRequestID(waiting));

    // The identifier does not match the stored submission, so the failure of a request already
    // replaced cannot mark the current one.
    pipeline.failPendingSubmission(waiting, UUID::random(), "another request's failure");
    EXPECT_EQ(model->pendingSubmission(waiting), accepted);

    // The matching identifier writes the message into the submission instead of erasing it, so the
    // prompt stays readable. The session leaves activeSessionIDs() all the same, which is what
    // lets the other session send again.
    pipeline.failPendingSubmission(waiting, request, "The model could not be prepared.");
    ASSERT_TRUE(model->pendingSubmission(waiting));
    EXPECT_EQ(model->pendingSubmission(waiting)->failureMessage, "The model could not be prepared.");
    EXPECT_EQ(model->pendingSubmission(waiting)->prompt, "Hello");
    EXPECT_TRUE(model->requests().activeSessionIDs().empty());
    EXPECT_FALSE(model->hasActiveRequest(other));
    EXPECT_EQ(model->requestPhase(waiting), Phase{Phase::Idle{}});
}

TEST(WorkspaceRequestState, ActiveSessionsAndTheRequestACompanionWaitsFor) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const UUID session = UUID::random();
    const UUID submitted = UUID::random();
    const UUID prepared = UUID::random();
    const UUID generated = UUID::random();

    // Queue records and deadlines alone are no request.
    model->requests().queueRecords[UUID::random()] = queueRecord(1);
    model->requests().cancellationDeadlines[UUID::random()] = AsyncTask();
    EXPECT_TRUE(model->requests().activeSessionIDs().empty());

    // Entries are added from the earliest stage to the latest and none is removed, so each answer
    // shows a later identifier winning over the earlier ones still stored.
    model->requests().pendingSubmissions[session] = submission(submitted);
    // A readiness entry is a task without a request identifier, so the submission's identifier
    // remains the answer.
    model->requests().readinessTasks[session] = AsyncTask();
    EXPECT_EQ(model->companionActiveRequestID(session), submitted);
    model->requests().preparationIDs[session] = prepared;
    EXPECT_EQ(model->companionActiveRequestID(session), prepared);
    model->requests().generationIDs[session] = generated;
    EXPECT_EQ(model->companionActiveRequestID(session), generated);
    // Four tables now name the session, yet the set holds it once.
    EXPECT_EQ(model->requests().activeSessionIDs(), std::set<UUID>{session});
}

TEST(WorkspaceRequestState, StopAndHardStopFollowTheDeadlineAndTheReset) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const UUID session = UUID::random();
    EXPECT_FALSE(model->isStoppingRequest(session));
    model->requests().cancellationDeadlines[session] = AsyncTask();
    EXPECT_TRUE(model->isStoppingRequest(session));
    // The deadline goes before the reset is added, so the next expectation rests on the reset
    // alone.
    model->requests().cancellationDeadlines.clear();
    model->workers().resetting.insert(session);
    EXPECT_TRUE(model->isStoppingRequest(session));

    // A hard stop needs three things together: the session in hardStopAvailable, a request to
    // stop, and no reset under way. Each refusal below lacks exactly one of them.
    model->requests().hardStopAvailable.insert(session);
    model->requests().generationIDs[session] = UUID::random();
    EXPECT_FALSE(model->canHardStopRequest(session)) << "the worker is already being reset";
    model->workers().resetting.clear();
    EXPECT_TRUE(model->canHardStopRequest(session));
    model->requests().generationIDs.clear();
    EXPECT_FALSE(model->canHardStopRequest(session)) << "nothing left to stop";
}

TEST(WorkspaceRequestState, ASessionsRuntimeStatusIsItsWorkersOnlyWhileWorkersServe) {
    const WorkspaceFixture fixture;
    const UUID session = UUID::random();
    {
        const auto model = fixture.makeLoadedModel();
        model->workers().statuses[session] = Status::generating;
        EXPECT_EQ(model->sessionRuntimeStatus(session), Status::generating);
        // A session without an entry of its own falls back to the workspace's status.
        EXPECT_EQ(model->sessionRuntimeStatus(UUID::random()), model->runtimeStatus());
    }
    // With one shared runtime client injected, the same table entry as above must be ignored in
    // favour of the workspace's status.
    WorkspaceModel::Dependencies shared;
    shared.runtimeClient = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    const auto model = fixture.makeLoadedModel(nullptr, std::move(shared));
    model->workers().statuses[session] = Status::generating;
    EXPECT_EQ(model->sessionRuntimeStatus(session), model->runtimeStatus());
}

TEST(WorkspaceRequestState, ClearingAPreparationSparesAnotherRequestsAndRefreshesTheStatus) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    WorkspaceRequestPipeline& pipeline = model->requestPipeline();
    // Set by hand to make a refresh visible: a refused clearing leaves it at waiting, a completed
    // one turns it to available.
    model->setRuntimeStatus(Status::waiting);
    const UUID session = UUID::random();
    const UUID request = UUID::random();
    model->requests().preparationIDs[session] = request;
    model->requests().preparationTasks[session] = AsyncTask();
    model->requests().queueRecords[session] = queueRecord(1);

    pipeline.clearRequestPreparation(session, UUID::random());
    EXPECT_TRUE(model->requests().preparationIDs.contains(session));
    EXPECT_EQ(model->runtimeStatus(), Status::waiting);

    // The identifier, the task and the queue record go together. A queue record left behind would
    // keep the session's phase at Waiting.
    pipeline.clearRequestPreparation(session, request);
    EXPECT_FALSE(model->requests().preparationIDs.contains(session));
    EXPECT_FALSE(model->requests().preparationTasks.contains(session));
    EXPECT_FALSE(model->requests().queueRecords.contains(session));
    EXPECT_EQ(model->runtimeStatus(), Status::available);

    model->requests().preparationIDs[session] = request;
    // Without an identifier there is nothing to compare, so whatever the session prepares is
    // cleared.
    pipeline.clearRequestPreparation(session, std::nullopt);
    EXPECT_FALSE(model->requests().preparationIDs.contains(session));
}

TEST(WorkspaceRequestState, AReplyWithoutOutputIsOneWithNoTextRawOutputOrCountedChunks) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    WorkspaceRequestPipeline& pipeline = model->requestPipeline();
    const UUID sessionID = *model->createSession();
    const UUID request = UUID::random();
    // False also when there is nothing to judge, so a caller cannot read a missing reply or
    // session as an empty reply.
    EXPECT_FALSE(pipeline.assistantProducedNoOutput(request, sessionID)) << "no reply of the request";
    EXPECT_FALSE(pipeline.assistantProducedNoOutput(request, UUID::random())) << "no such session";

    struct Case {
        std::string name;
        std::function<void(PLOVENTurn&)> change;
        bool noOutput;
    };
    // An empty raw output and metrics without chunks still mean no output, whereas raw output
    // alone counts as output even though the visible text is empty.
    const std::vector<Case> cases{
        {"untouched", [](PLOVENTurn&) {}, true},
        {"empty raw output and no chunks counted",
         [](PLOVENTurn& t) {
             t.rawModelOutput = "";
             t.generationMetrics = PLOVENGenerationMetrics{};
         },
         true},
        {"text", [](PLOVENTurn& t) { t.text = "Hi"; }, false},
        {"raw output only", [](PLOVENTurn& t) { t.rawModelOutput = "<think>"; }, false},
        {"a counted chunk",
         [](PLOVENTurn& t) {
             t.generationMetrics = PLOVENGenerationMetrics{};
             t.generationMetrics->streamedChunkCount = 1;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This is a copy; the changed turns reach the model only through setSessions() below.
        PLOVENSession session = *model->session(sessionID);
        session.turns.clear();
        PLOVENTurn turn = reply(request);
        c.change(turn);
        // An older reply of the same request with text does not count: the newest one decides.
        PLOVENTurn older = reply(request);
        older.text = "earlier";
        // The older reply stands first, so a search from the front would find "earlier" and
        // wrongly answer false for the first two cases.
        session.turns = {older, turn};
        model->setSessions({session});
        EXPECT_EQ(pipeline.assistantProducedNoOutput(request, sessionID), c.noOutput);
    }
}

}  // namespace ploven::workspaceRequestStateTests
