/*
 * Stops requests at different stages and checks what the reply, the fake worker and the memory
 * supervisor are left with. A test starts a request through StoppingWorkspace, stops it with
 * cancelGeneration or archive, then spins the event loop until the asynchronous part settles. A
 * runtime that answers the cancel in time keeps its worker; one that lets the deadline pass has
 * its worker killed and recovered, or, for a companion session, waits for hardStopGeneration. The
 * worker's call log and the runtime's list of terminations are the evidence, so commands that must
 * not be sent are checked as well as those that must.
 */
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceCancellationTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

}  // namespace

TEST(WorkspaceCancellation, AStopBeforeGenerationEndsItsStageAtOnceAndLeavesTheSubmissionFailed) {
    StoppingWorkspace w(false, false);
    // What the views saw at the last change they were told of.
    std::optional<std::string> shownFailure;
    // Copies the message at the moment of the notification. If the model notified first and stored
    // the failure afterwards, shownFailure would stay behind pendingSubmission and the comparisons
    // below would fail.
    w.model->requestStateDidChange = [&] {
        if (const auto submission = w.model->pendingSubmission(w.sessionID)) shownFailure = submission->failureMessage;
    };

    // The model wait: it ends at once, while its load goes on.
    w.sendWhileTheModelLoads();
    // The task handle is taken before the stop, because the stop ends the request that owns it.
    const AsyncTask readiness = requestTasks(*w.model, w.sessionID).front();
    w.model->cancelGeneration(w.sessionID);
    // The event loop does not run between the stop and these checks, so the cancelled task, the
    // inactive request and both messages must be in place when cancelGeneration returns.
    EXPECT_TRUE(readiness.isCancelled());
    EXPECT_FALSE(w.model->isRequestActive(w.sessionID));
    EXPECT_EQ(w.model->errorMessage(), "Local model preparation stopped before generation.");
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Model preparation was stopped.");
    EXPECT_EQ(shownFailure, "Model preparation was stopped.");
    EXPECT_EQ(w.worker().count("cancel"), 0u);
    // The load is answered only after the stop, and the model still becomes loaded: the stop gave
    // up the wait, not the load. The second half also relies on that loaded model.
    w.answerHeldLoad();
    ASSERT_TRUE(spinUntil([&] { return w.model->isModelLoaded("CM-A", w.sessionID); }));

    // The preparation (queued): the runtime drops it and its reservation is given back.
    w.sendQueued();
    const UUID requestID = w.snapshot.requestID;
    // The reservation is made by hand under the request's own ID, so there are bytes to give back.
    // Without it the later wait for zero reserved bytes would pass even if the stop released
    // nothing.
    ASSERT_TRUE(w.runtime.supervisor->reserveRequest(requestID, w.sessionID, runtimeTestGiB).admitted);
    const AsyncTask preparation = requestTasks(*w.model, w.sessionID).front();
    w.model->cancelGeneration(w.sessionID);
    EXPECT_TRUE(preparation.isCancelled());
    EXPECT_FALSE(w.model->isRequestActive(w.sessionID));
    EXPECT_EQ(w.model->requestPhase(w.sessionID), WorkspaceModel::SessionRequestPhase{});
    EXPECT_EQ(w.model->errorMessage(), "Request preparation stopped before generation.");
    EXPECT_EQ(w.model->pendingSubmission(w.sessionID)->failureMessage, "Request preparation was stopped.");
    EXPECT_EQ(shownFailure, "Request preparation was stopped.");
    // Unlike the state checked above, the release reaches the supervisor asynchronously and has to
    // be waited for.
    ASSERT_TRUE(spinUntil([&] { return w.runtime.supervisor->manager().detailedSnapshot()->requestReservationBytes == 0; }));
    EXPECT_EQ(w.worker().count("cancel " + requestID.uuidString()), 1u);
    ASSERT_TRUE(spinUntil([&] { return preparation.isFinished(); }));

    // Nothing left to stop, or no session given: nothing changes.
    w.model->setErrorMessage(std::nullopt);
    // The callback refers to shownFailure, which is declared after w and so destroyed before it.
    // Clearing the callback keeps a late notification during teardown from writing to a dead
    // local.
    w.model->requestStateDidChange = nullptr;
    const std::size_t calls = w.worker().calls.size();
    w.model->cancelGeneration(w.sessionID);
    w.model->cancelGeneration(std::nullopt);
    EXPECT_FALSE(w.model->errorMessage());
    EXPECT_EQ(w.worker().calls.size(), calls);
    EXPECT_FALSE(w.model->isStoppingRequest(w.sessionID));
}

TEST(WorkspaceCancellation, ARuntimeThatCancelsInTimeEndsTheReplyCancelledWithItsTextAndKeepsTheWorker) {
    StoppingWorkspace w;
    auto& feed = w.streamWith("Once upon");
    // Plays a runtime that obeys: the cancelled event and the end of the stream are delivered
    // while the cancel call is still being handled, well before the deadline.
    w.worker().onCancel = [&](const UUID&) -> QCoro::Task<bool> {
        feed.yield(w.event(RuntimeEventKind::cancelled));
        feed.finish();
        co_return true;
    };
    w.model->cancelGeneration(w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return !w.isGenerating(); }));
    EXPECT_EQ(w.reply().state, PLOVENTurnState::cancelled);
    EXPECT_EQ(w.reply().text, "Once upon");
    EXPECT_FALSE(w.model->requests().isStopping(w.sessionID));
    EXPECT_FALSE(w.model->isStoppingRequest(w.sessionID));
    // Waits past the point where the deadline would have fired. A timer left armed after the reply
    // settled would add a termination in this window.
    spinFor(StoppingWorkspace::deadline + 30ms);
    EXPECT_TRUE(w.runtime.terminations.empty()) << "no worker is killed";
    EXPECT_EQ(w.worker().count("reconnect"), 0u);
    EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
}

TEST(WorkspaceCancellation, APassedDeadlineFailsTheReplyKillsTheWorkerAndRestoresTheRuntime) {
    StoppingWorkspace w;
    auto& feed = w.streamWith("Half a story");
    w.model->cancelGeneration(w.sessionID);
    EXPECT_TRUE(w.model->isStoppingRequest(w.sessionID));
    EXPECT_EQ(w.worker().count("cancel " + w.snapshot.requestID.uuidString()), 1u);
    // Taken after the cancel was logged, so the command list compared below begins with the kill.
    const std::size_t callsBefore = w.worker().calls.size();

    ASSERT_TRUE(spinUntil([&] { return !w.runtime.terminations.empty(); }));
    // Read without another spin: once the kill is visible, the reply must already be settled as
    // failed, with its partial text kept.
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::cancellationDeadlineExceeded);
    EXPECT_EQ(w.reply().errorMessage,
              "The Local runtime did not stop within two seconds. PLOVEN terminated and restarted the model service.");
    EXPECT_EQ(w.reply().text, "Half a story");
    EXPECT_FALSE(w.isGenerating());
    EXPECT_FALSE(w.model->requests().isStopping(w.sessionID));

    ASSERT_TRUE(w.recovered());
    EXPECT_EQ(w.runtime.terminations, std::vector<UUID>{w.sessionID}) << "one kill, and no release by the settlement";
    // A fresh worker with its memory, the model reloaded through the admission of any load.
    EXPECT_EQ(w.commandsSince(callsBefore), (std::vector<std::string>{"terminateWorkerAndWait", "reconnect", "configureMemory",
                                                                      "configureExternalMemoryHeadroom", "load",
                                                                      "configureModelRetention"}));
    EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
    // Only the reloaded model counts. Had the killed worker's commitment stayed beside it, the
    // total would exceed 6 GiB.
    EXPECT_EQ(w.runtime.supervisor->manager().detailedSnapshot()->committedModelBytes, 6 * runtimeTestGiB);
    EXPECT_EQ(w.model->runtimeStatus(), Status::ready);
    EXPECT_FALSE(w.model->isStoppingRequest(w.sessionID));
    EXPECT_FALSE(w.model->errorMessage());
    // yield returns false once nobody reads the stream. Until then "late" tokens are offered
    // repeatedly, and the text check that follows proves that none of them reached the settled
    // reply.
    EXPECT_TRUE(spinUntil([&] { return !feed.yield(w.event(RuntimeEventKind::token, "late")); }))
        << "the stream task was cancelled and dropped its stream";
    EXPECT_EQ(w.reply().text, "Half a story");
}

TEST(WorkspaceCancellation, EachStopInAnOrdinarySessionSendsCancelAgainAndRestartsTheDeadline) {
    StoppingWorkspace w;
    w.streamWith("Text");
    w.model->cancelGeneration(w.sessionID);
    spinFor(StoppingWorkspace::deadline / 2);
    ASSERT_TRUE(w.runtime.terminations.empty());
    // Read before the second stop, so the measured time cannot come out too short. With a deadline
    // D and the second stop at D/2, a timer that was not restarted would fire at D, only D/2
    // later; a restarted one fires at 3D/2.
    const auto secondStop = std::chrono::steady_clock::now();
    w.model->cancelGeneration(w.sessionID);
    EXPECT_EQ(w.worker().count("cancel"), 2u);
    ASSERT_TRUE(spinUntil([&] { return !w.runtime.terminations.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - secondStop, StoppingWorkspace::deadline) << "measured from the second stop";
    ASSERT_TRUE(w.recovered());
    EXPECT_EQ(w.runtime.terminations.size(), 1u);
}

TEST(WorkspaceCancellation, ACompanionSessionOutlivingItsDeadlineIsOfferedTheHardStopInsteadOfAKill) {
    StoppingWorkspace w(true);
    w.streamWith("Hello from PLOVEN");
    int stateChanges = 0;
    w.model->requestStateDidChange = [&] { ++stateChanges; };
    w.model->cancelGeneration(w.sessionID);
    w.model->cancelGeneration(w.sessionID);
    EXPECT_EQ(w.worker().count("cancel"), 1u) << "a second stop changes nothing while the deadline stands";
    EXPECT_FALSE(w.model->canHardStopRequest(w.sessionID));

    ASSERT_TRUE(spinUntil([&] { return w.model->canHardStopRequest(w.sessionID); }));
    EXPECT_GE(stateChanges, 1);
    // Leaves time for a kill that was wrongly scheduled together with the offer to show itself.
    spinFor(30ms);
    EXPECT_TRUE(w.isGenerating()) << "the request goes on";
    EXPECT_TRUE(w.runtime.terminations.empty());
    EXPECT_EQ(w.reply().state, PLOVENTurnState::streaming);
    // Even after the deadline an ordinary stop neither sends another cancel nor kills;
    // hardStopGeneration is what moves the request on.
    w.model->cancelGeneration(w.sessionID);
    EXPECT_EQ(w.worker().count("cancel"), 1u);
    EXPECT_TRUE(w.model->isStoppingRequest(w.sessionID));

    w.model->hardStopGeneration(w.sessionID);
    // The hard stop settles the reply before it returns, while the worker's recovery is awaited
    // further down.
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::hardStopped);
    EXPECT_EQ(w.reply().errorMessage,
              "The Session worker was force-stopped. The partial response was preserved; other Sessions remain available.");
    EXPECT_EQ(w.reply().text, "Hello from PLOVEN");
    EXPECT_FALSE(w.model->canHardStopRequest(w.sessionID)) << "the offer ends with the request";
    EXPECT_FALSE(w.model->requests().isStopping(w.sessionID));
    ASSERT_TRUE(w.recovered());
    EXPECT_EQ(w.runtime.terminations, std::vector<UUID>{w.sessionID});
    EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
}

TEST(WorkspaceCancellation, AKillWhoseExitIsNotConfirmedLeavesTheSessionUnavailableWithoutAReplacement) {
    StoppingWorkspace w;
    w.streamWith("Text");
    // The fake reports that the worker's exit was not confirmed, which is the one answer that must
    // block a reconnect.
    w.worker().onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    w.model->cancelGeneration(w.sessionID);
    ASSERT_TRUE(spinUntil([&] { return w.model->errorMessage().has_value(); }));
    EXPECT_EQ(w.model->errorMessage(),
              "PLOVEN could not confirm that this Session's Local worker exited. The Session remains unavailable, and PLOVEN "
              "did not start a replacement worker.");
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::unavailable);
    // The failed reset must still leave the resetting set, or the session would look as if a
    // recovery were running.
    EXPECT_FALSE(w.model->resettingSessionWorkerIDs().contains(w.sessionID));
    spinFor(30ms);
    EXPECT_EQ(w.worker().count("reconnect"), 0u);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::cancellationDeadlineExceeded);
}

TEST(WorkspaceCancellation, ArchivingAGeneratingSessionStopsItsRequestAndNoRecoveryRestartsItsWorker) {
    StoppingWorkspace w;
    w.streamWith("Text");
    w.model->archive(w.sessionID);
    EXPECT_EQ(w.worker().count("cancel " + w.snapshot.requestID.uuidString()), 1u);
    EXPECT_TRUE(w.model->session(w.sessionID)->isArchived);
    // The runtime does not stop: the deadline ends the request, and the released worker stays released.
    ASSERT_TRUE(spinUntil([&] { return !w.isGenerating() && w.model->recovery().isIdle(); }));
    spinFor(20ms);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::cancellationDeadlineExceeded);
    // Looks at the client of each session, so a restart under another entry would be noticed too.
    for (const auto& [sessionID, client] : w.runtime.workers) EXPECT_EQ(client->count("reconnect"), 0u);
    EXPECT_FALSE(w.model->isModelLoaded("CM-A", w.sessionID));
    // A released session has no status entry at all, unlike the unconfirmed kill, which leaves an
    // unavailable one.
    EXPECT_FALSE(w.model->runtimeStatusesBySession().contains(w.sessionID));
}

}  // namespace ploven::workspaceCancellationTests
