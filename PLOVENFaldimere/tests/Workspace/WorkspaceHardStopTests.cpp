/*
 * Drives a workspace with a scripted runtime through forced stops and checks what remains of the
 * request, the worker and the model. The main test runs one sequence for requests at different
 * stages: begin, hold the worker's exit, hard stop, check the immediate effects, let the exit
 * through, check the recovery. Holding the exit separates what the stop does at once from what has
 * to wait until the worker is gone. The other tests cover when the stop is offered, a reply that
 * has vanished, and a failure addressed to a different request.
 */
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ploven::workspaceHardStopTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using Phase = WorkspaceModel::SessionRequestPhase;

}  // namespace

TEST(WorkspaceHardStop, EndsTheRequestAtItsStageKillsTheWorkerAndRestoresTheRuntime) {
    struct Case {
        std::string name;
        bool loaded;
        std::function<void(StoppingWorkspace&)> begin;
        std::function<void(StoppingWorkspace&)> check;
    };
    // `begin` brings the request to its stage and `check` runs straight after the stop, before the
    // test spins the event loop again, so it sees what the stop itself did.
    const std::vector<Case> cases{
        {"generating", true, [](StoppingWorkspace& w) { w.streamWith("Partial answer"); },
         [](StoppingWorkspace& w) {
             EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
             EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::hardStopped);
             EXPECT_EQ(w.reply().errorMessage, "The Session worker was force-stopped. The partial response was preserved; "
                                               "other Sessions remain available.");
             EXPECT_EQ(w.reply().text, "Partial answer");
             EXPECT_FALSE(w.isGenerating());
         }},
        {"queued in the preparation", true,
         [](StoppingWorkspace& w) {
             w.sendQueued();
             // Puts reserved bytes on the supervisor's books, so that the zero expected after the
             // stop shows they were given back.
             ASSERT_TRUE(
                 w.runtime.supervisor->reserveRequest(w.snapshot.requestID, w.sessionID, runtimeTestGiB).admitted);
         },
         [](StoppingWorkspace& w) {
             EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Request preparation was force-stopped.");
             EXPECT_EQ(w.model->requestPhase(w.sessionID), Phase{Phase::ReleasingModel{}}) << "no stage is left";
             EXPECT_FALSE(w.model->requests().preparingRequestID(w.sessionID));
             EXPECT_EQ(w.runtime.supervisor->manager().detailedSnapshot()->requestReservationBytes, 0u);
         }},
        {"waiting for the model", false, [](StoppingWorkspace& w) { w.sendWhileTheModelLoads(); },
         [](StoppingWorkspace& w) {
             EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Model preparation was force-stopped.");
             EXPECT_FALSE(w.model->requests().stage<WorkspaceSessionRequest::WaitingForModel>(w.sessionID));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingWorkspace w(false, c.loaded);
        c.begin(w);
        // Collected before the stop, because afterwards there is no stage left to read the tasks
        // from. A request that is already generating adds none here, so its cancellation loop
        // below is empty.
        std::vector<AsyncTask> stageTasks;
        if (!w.isGenerating()) stageTasks = requestTasks(*w.model, w.sessionID);
        // Has to be set before the stop; otherwise the exit could be answered at once and the
        // releasing phase could not be observed.
        w.runtime.holdExits = true;
        w.model->hardStopGeneration(w.sessionID);
        // At once: the request has ended and the worker is being reset.
        c.check(w);
        for (const auto& task : stageTasks) EXPECT_TRUE(task.isCancelled());
        EXPECT_FALSE(w.model->isRequestActive(w.sessionID));
        EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), WorkspaceModel::RuntimeStatus::checking);
        ASSERT_TRUE(spinUntil([&] { return w.runtime.heldExits.size() == 1; }));
        EXPECT_EQ(w.model->requestPhase(w.sessionID), Phase{Phase::ReleasingModel{}});
        EXPECT_TRUE(w.model->isStoppingRequest(w.sessionID));
        // A load under way answers before the worker's exit.
        w.answerHeldLoad();
        // Confirms the exit, which is what the recovery has been waiting for.
        w.runtime.heldExits.front().resolve(true);

        ASSERT_TRUE(w.recovered());
        EXPECT_EQ(w.runtime.terminations, std::vector<UUID>{w.sessionID});
        EXPECT_EQ(w.worker().count("cancel"), 0u) << "the killed worker takes the request with it";
        EXPECT_EQ(w.worker().count("reconnect"), 1u);
        // Holds for the case that began without a loaded model too: the recovery ends with the
        // model loaded whatever the starting point.
        EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
        EXPECT_FALSE(w.model->isStoppingRequest(w.sessionID));
        EXPECT_FALSE(w.model->errorMessage());
    }
}

TEST(WorkspaceHardStop, IsOfferedAndDoneOnlyForAnActiveRequestWhoseWorkerIsNotReset) {
    StoppingWorkspace w(true);
    EXPECT_FALSE(w.model->canHardStopRequest(w.sessionID));
    // A copy by value, so the later comparison is with the state before the two calls.
    const auto statuses = w.model->runtimeStatusesBySession();
    w.model->hardStopGeneration(w.sessionID);
    w.model->hardStopGeneration(std::nullopt);
    // Gives work queued on the event loop time to show up; without the pause, an unwanted
    // termination could be missed.
    spinFor(20ms);
    EXPECT_TRUE(w.runtime.terminations.empty());
    EXPECT_EQ(w.model->runtimeStatusesBySession(), statuses);
    EXPECT_FALSE(w.model->resettingSessionWorkerIDs().contains(w.sessionID));

    // Offered once the stop of a request outlived its deadline, but not while the worker is already
    // being reset.
    w.streamWith("Text");
    w.model->cancelGeneration(w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return w.model->canHardStopRequest(w.sessionID); }));
    // Marked by hand, with no real reset behind it, so the test also takes the mark away again.
    w.model->workers().resetting.insert(w.sessionID);
    EXPECT_FALSE(w.model->canHardStopRequest(w.sessionID));
    w.model->workers().resetting.erase(w.sessionID);
}

// The session list is replaced by a copy without turns, so the stop finds no reply to mark as
// failed. The generation must still end, or the session would stay active for good.
TEST(WorkspaceHardStop, AGenerationWhoseReplyIsGoneStillEnds) {
    StoppingWorkspace w;
    w.streamWith("Text");
    PLOVENSession session = *w.model->session(w.sessionID);
    session.turns.clear();
    w.model->setSessions({session});
    w.model->hardStopGeneration(w.sessionID);
    EXPECT_FALSE(w.isGenerating());
    EXPECT_TRUE(w.model->requests().activeSessionIDs().empty()) << "the workspace can send again";
    ASSERT_TRUE(w.recovered());
}

// Both failures name the same session and differ in the request ID. The random ID must leave the
// stream alone; the ID of the running request ends it and keeps the text received so far.
TEST(WorkspaceHardStop, AGenerationFailureForAnotherRequestChangesNothing) {
    StoppingWorkspace w;
    w.streamWith("Still going");
    // Taken before either failure, so the same task is looked at after both.
    const AsyncTask generation = w.streamTasks.back();
    w.pipeline().failGeneration(UUID::random(), w.sessionID, RuntimeErrorCode::hardStopped, "stopped");
    EXPECT_EQ(w.reply().state, PLOVENTurnState::streaming);
    EXPECT_TRUE(w.isGenerating());
    EXPECT_FALSE(generation.isCancelled());

    w.pipeline().failGeneration(w.snapshot.requestID, w.sessionID, RuntimeErrorCode::generationFailed, "It broke.");
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(w.reply().errorMessage, "It broke.");
    EXPECT_EQ(w.reply().text, "Still going");
    EXPECT_TRUE(generation.isCancelled());
}

}  // namespace ploven::workspaceHardStopTests
