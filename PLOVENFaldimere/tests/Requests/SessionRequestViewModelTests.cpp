/*
 * Drives a request view model through sending, queueing, generating, stopping and hard stopping,
 * with scripted workers, and checks the phase, flags and change signals it reports for the session
 * it shows. Each test acts on the workspace or through the view model, then spins the event loop
 * until the expected state appears, because the scripted answers come from coroutines. What is
 * asserted without spinning must already hold when the call returns. Spies are attached after the
 * setup, so their counts cover only the steps that follow.
 */
#include "PLOVENFaldimere/Requests/SessionRequestViewModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ploven::sessionRequestViewModelTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using Phase = SessionRequestViewModel::Phase;
using WorkerStatus = SessionRequestViewModel::WorkerStatus;

// Every phase the view model announced, in order.
std::shared_ptr<std::vector<Phase>> recordPhases(SessionRequestViewModel& request) {
    // The lambda and the caller share the vector, so it lives as long as either needs it. Reading
    // phase() at each signal also records phases that pass too quickly for a spin to catch. The
    // view model is the context object as well, so Qt drops the connection with it and the
    // captured reference is not used afterwards.
    auto phases = std::make_shared<std::vector<Phase>>();
    QObject::connect(&request, &SessionRequestViewModel::phaseChanged, &request,
                     [phases, &request] { phases->push_back(request.phase()); });
    return phases;
}

}  // namespace

TEST(SessionRequestViewModel, FollowsASessionThatSendsStreamsAndStops) {
    SendingWorkspace w;
    SessionRequestViewModel request(*w.model);
    EXPECT_EQ(request.phase(), Phase::Idle);
    EXPECT_FALSE(request.canSend()) << "no session shown yet";
    request.setSessionID(toQString(w.sessionID));
    EXPECT_TRUE(request.canSend());
    EXPECT_FALSE(request.hasPendingSubmission());
    // Nothing has been sent yet, so the worker is merely Available; it is Ready once the first
    // request is generating.
    EXPECT_EQ(request.workerStatus(), WorkerStatus::Available);

    const auto phases = recordPhases(request);
    QSignalSpy canSendChanges(&request, &SessionRequestViewModel::canSendChanged);
    QSignalSpy pendingChanges(&request, &SessionRequestViewModel::pendingSubmissionChanged);
    ASSERT_TRUE(w.send("Tell me a story"));
    EXPECT_FALSE(request.canSend());
    EXPECT_TRUE(request.isRequestActive());

    auto& feed = w.generation();
    ASSERT_TRUE(spinUntil([&] { return request.phase() == Phase::Generating; }));
    // Measured, then generated (the scripted model loads at once); the card went with the turns.
    const auto preflighting = std::ranges::find(*phases, Phase::Preflighting);
    ASSERT_NE(preflighting, phases->end());
    // The search starts at the Preflighting entry, not at the beginning, so a Generating recorded
    // before it would not count: this checks the order as well as the presence.
    EXPECT_NE(std::find(preflighting, phases->end(), Phase::Generating), phases->end());
    EXPECT_FALSE(request.hasPendingSubmission());
    EXPECT_EQ(pendingChanges.count(), 2) << "shown once accepted, gone once its turns appeared";
    EXPECT_EQ(request.workerStatus(), WorkerStatus::Ready);

    feed.yield(w.event(RuntimeEventKind::token, "Once upon"));
    // Waiting for the stored turn's text ensures that the token has arrived before the phase is
    // read, so the next check shows that a token leaves the phase at Generating.
    ASSERT_TRUE(spinUntil([&] { return w.session().turns.back().text == "Once upon"; }));
    EXPECT_EQ(request.phase(), Phase::Generating);

    QSignalSpy stoppingChanges(&request, &SessionRequestViewModel::isStoppingChanged);
    // The cancelled event is fed only from the worker's cancel handler, so the return to Idle
    // below follows from stop() and not from an event sent beforehand. The handler has to be set
    // before stop() is called.
    w.worker().onCancel = [&](const UUID&) -> QCoro::Task<bool> {
        feed.yield(w.event(RuntimeEventKind::cancelled));
        co_return true;
    };
    request.stop();
    EXPECT_TRUE(request.isStopping());
    ASSERT_TRUE(spinUntil([&] { return request.phase() == Phase::Idle; }));
    EXPECT_FALSE(request.isStopping());
    EXPECT_EQ(stoppingChanges.count(), 2);
    EXPECT_FALSE(request.isRequestActive());
    EXPECT_TRUE(request.canSend());
    // Sending closes it and the return to Idle opens it again, which makes two; the lower bound
    // leaves room for further changes in between.
    EXPECT_GE(canSendChanges.count(), 2);
    // The cancelled reply can run again on the loaded model.
    EXPECT_TRUE(request.canRetry());
    EXPECT_EQ(phases->back(), Phase::Idle);
}

TEST(SessionRequestViewModel, AStoppedModelWaitLeavesTheFailedCardAndSendingOpenAgain) {
    SendingWorkspace w([](WorkspaceModel::Dependencies& dependencies) {
        // The model never becomes ready before the stop.
        dependencies.modelReadinessSteps = 100000;
    });
    // Loads still running when the test ends are waited for, so that their coroutines end too.
    const auto loadsRunning = std::make_shared<int>(0);
    // The earlier prepareWorker is captured before it is replaced and is called first, so the
    // existing wiring of the worker stays and just the load differs. Each load takes 300 ms, which
    // keeps the request in PreparingModel while the checks and the stop run.
    w.runtime.prepareWorker = [wire = w.runtime.prepareWorker, loadsRunning](const UUID& id,
                                                                             runtimeTesting::FakeRuntimeServing& worker) {
        wire(id, worker);
        worker.onLoad = [loadsRunning](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
            // After the sleep the coroutine reaches its capture through this handler object, so
            // onLoad must stay set until the load has ended. That is why the test spins for a
            // count of 0 before it returns.
            ++*loadsRunning;
            co_await sleepFor(std::chrono::milliseconds(300));
            --*loadsRunning;
            co_return runtimeTesting::FakeRuntimeServing::answer(RuntimeEventKind::ready);
        };
    };
    SessionRequestViewModel request(*w.model);
    request.setSessionID(toQString(w.sessionID));
    ASSERT_TRUE(w.send("Hello there"));
    EXPECT_EQ(request.phase(), Phase::PreparingModel);
    EXPECT_TRUE(request.hasPendingSubmission());
    EXPECT_EQ(request.pendingPrompt(), "Hello there");
    EXPECT_EQ(request.pendingModelID(), "CM-A");
    EXPECT_TRUE(request.pendingFailureMessage().isEmpty());

    QSignalSpy pendingChanges(&request, &SessionRequestViewModel::pendingSubmissionChanged);
    request.stop();
    EXPECT_EQ(request.phase(), Phase::Idle);
    // The card is changed, not removed: one signal, the submission still pending and now with a
    // failure text, and sending open again beside it.
    EXPECT_EQ(pendingChanges.count(), 1);
    EXPECT_TRUE(request.hasPendingSubmission());
    EXPECT_EQ(request.pendingFailureMessage(), "Model preparation was stopped.");
    EXPECT_TRUE(request.canSend());

    // Another session's view model hears the same workspace-wide rule: one request at a time.
    SessionRequestViewModel other(*w.model);
    other.setSessionID(toQString(sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"))));
    EXPECT_TRUE(other.canSend());
    // The other view model sends nothing itself, yet its canSend() follows the first session's
    // request at once, in both directions, with no spin in between.
    ASSERT_TRUE(w.send("Again"));
    EXPECT_FALSE(other.canSend());
    request.stop();
    EXPECT_TRUE(other.canSend());
    EXPECT_TRUE(spinUntil([&] { return *loadsRunning == 0; }));
}

TEST(SessionRequestViewModel, ACompanionStopPastItsDeadlineOffersTheHardStop) {
    StoppingWorkspace w(true);
    SessionRequestViewModel request(*w.model);
    request.setSessionID(toQString(w.sessionID));
    w.streamWith("Hello");
    EXPECT_EQ(request.phase(), Phase::Generating);
    EXPECT_FALSE(request.canHardStop());

    QSignalSpy hardStopChanges(&request, &SessionRequestViewModel::canHardStopChanged);
    request.stop();
    EXPECT_TRUE(request.isStopping());
    // stop() sets isStopping at once, but the hard stop is offered only later, when the companion
    // has not stopped in time, so it has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return request.canHardStop(); }));
    EXPECT_EQ(hardStopChanges.count(), 1);

    // The worker is killed and a fresh one takes the model again.
    QSignalSpy workerChanges(&request, &SessionRequestViewModel::workerStatusChanged);
    request.hardStop();
    EXPECT_FALSE(request.canHardStop());
    // Both conditions are in one wait, so the checks below run only when the request has ended and
    // the new worker is ready, whichever happens first.
    ASSERT_TRUE(spinUntil([&] { return request.phase() == Phase::Idle && request.workerStatus() == WorkerStatus::Ready; }));
    EXPECT_FALSE(request.isStopping());
    EXPECT_GE(workerChanges.count(), 2) << "checking while the worker restarts, then ready";
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
}

TEST(SessionRequestViewModel, AWaitingRequestShowsItsPlaceInTheQueue) {
    SendingWorkspace w([](WorkspaceModel::Dependencies& dependencies) {
        dependencies.requestQueueDeadline = std::chrono::milliseconds(5000);
    });
    SessionRequestViewModel request(*w.model);
    request.setSessionID(toQString(w.sessionID));
    w.loadModel();
    bool queued = true;
    // Preflight answers with place 3 and the later status queries with place 2. Because the test
    // waits for 2, it passes only when an answer from queueStatus has reached the view model, not
    // just the first one from preflight.
    w.preflight = [&](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return RuntimePreflightOutcome::waiting(queueRecord(arguments.requestID, w.sessionID, 3));
    };
    w.queueStatus = [&](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
        // The flag is read at each query, so clearing it in the test body lets the next query
        // admit the request.
        if (queued) co_return RuntimePreflightOutcome::waiting(queueRecord(requestID, w.sessionID, 2));
        co_return RuntimePreflightOutcome::admitted(admittedBudget());
    };
    ASSERT_TRUE(w.send());
    ASSERT_TRUE(spinUntil([&] { return request.phase() == Phase::Waiting && request.queuePosition() == 2; }));
    EXPECT_EQ(request.queueReason(), SessionRequestViewModel::QueueReason::WaitingForEarlierRequest);
    queued = false;
    ASSERT_TRUE(spinUntil([&] { return request.phase() == Phase::Generating; }));
    // Once the request has left the queue, its position falls back to 0.
    EXPECT_EQ(request.queuePosition(), 0);
}

}  // namespace ploven::sessionRequestViewModelTests
