/*
 * Drives the recovery of a session's runtime against a scripted fake worker and checks where the
 * statuses, loaded models and memory reservations end up. A test scripts the worker's reconnect or
 * load answers, starts the recovery as a task, spins the event loop until it ends, then reads the
 * worker's recorded commands and the model's state. An attempt that succeeds is a reconnect, the
 * memory settings and, when the session's choice is installed, a load with its retention. Three
 * failed attempts leave the session unavailable. Scripts have to be in place before the recovery
 * starts, because the worker's calls come from the running loop.
 */
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceRecoveryTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

// Runs the session's recovery to its end.
void recover(StoppingWorkspace& w) {
    // The task writes to this local by reference, so the function has to spin until the task has
    // ended. A failed ASSERT here returns from this helper alone; the calling test goes on to its
    // own checks.
    bool ended = false;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        QCoro::Task<void> recovering = w.model->recovery().recover(w.sessionID);
        co_await recovering;
        ended = true;
    });
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_TRUE(w.model->recovery().isIdle());
}

// Fails the first calls with `failure` (an answer, or a throw), then answers `negotiated`.
template <typename Answer>
std::function<QCoro::Task<RuntimeEvent>()> failingFirst(std::shared_ptr<int> failuresLeft, Answer failure) {
    // The count sits behind a shared pointer because std::function may copy the closure: all
    // copies then count down together. With 2 left, calls one and two fail and the third answers
    // negotiated.
    return [failuresLeft, failure]() -> QCoro::Task<RuntimeEvent> {
        if (*failuresLeft > 0) {
            --*failuresLeft;
            // Called inside the coroutine, so a failure that throws reaches the recovery when it
            // awaits the task, as a real broken reconnect would. The count was lowered first, so a
            // throw uses up its turn too.
            co_return failure();
        }
        co_return FakeRuntimeServing::answer(RuntimeEventKind::negotiated);
    };
}

}  // namespace

TEST(WorkspaceRuntimeRecovery, RetriesUntilTheRuntimeIsBackAndReloadsTheModelThroughItsAdmission) {
    struct Case {
        std::string name;
        std::function<void(FakeRuntimeServing&)> script;
        // Every attempt begins with a reconnect, so this is the number of attempts: the failed
        // ones plus the one that succeeds. A refused load therefore costs a whole new attempt, not
        // just a second load.
        std::size_t reconnects;
    };
    const std::vector<Case> cases{
        {"the first attempt succeeds", [](FakeRuntimeServing&) {}, 1},
        {"the reconnect fails twice",
         [](FakeRuntimeServing& worker) {
             worker.onReconnect = failingFirst(std::make_shared<int>(2), []() -> RuntimeEvent {
                 throw std::runtime_error("The worker did not start.");
             });
         },
         3},
        {"the reconnect answers with another kind",
         [](FakeRuntimeServing& worker) {
             worker.onReconnect = failingFirst(std::make_shared<int>(1), [] { return FakeRuntimeServing::answer(RuntimeEventKind::ready); });
         },
         2},
        {"the load is refused once",
         [](FakeRuntimeServing& worker) {
             auto refusals = std::make_shared<int>(1);
             worker.onLoad = [refusals](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
                 // The old value is tested: 1 refuses and leaves 0, the next call finds 0 and
                 // answers ready. Later calls go below zero and still answer ready.
                 if ((*refusals)-- > 0) co_return FakeRuntimeServing::answer(RuntimeEventKind::failed, "boom");
                 co_return FakeRuntimeServing::answer(RuntimeEventKind::ready);
             };
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoppingWorkspace w;
        // Another idle worker holds the model: a model load keeps it in one idle worker.
        const UUID holder = sessionUsing(*w.model, WorkspaceRuntime::model("CM-A"));
        w.model->runtimeClient(holder);
        w.model->markModelLoaded("CM-A", holder);
        c.script(w.worker());
        // Taken after the set-up, so that the commands which first loaded the model are not
        // mistaken for the recovery's.
        const std::size_t callsBefore = w.worker().calls.size();
        recover(w);
        EXPECT_EQ(w.worker().count("reconnect"), c.reconnects);
        EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::ready);
        EXPECT_EQ(w.model->runtimeStatus(), Status::ready);
        EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
        EXPECT_FALSE(w.model->errorMessage());
        // The holder is the one worker terminated; the recovering session's own worker is replaced
        // through its reconnect and does not appear here.
        EXPECT_EQ(w.runtime.terminations, std::vector<UUID>{holder});
        EXPECT_FALSE(w.model->isModelLoaded("CM-A", holder));
        // The last attempt's commands: the memory budget and headroom, the load, its retention.
        const auto commands = w.commandsSince(callsBefore);
        // The earlier attempts leave a different number of commands in each case, so the slice is
        // taken from the end, where the successful attempt put its five.
        const std::vector<std::string> lastAttempt(commands.end() - 5, commands.end());
        EXPECT_EQ(lastAttempt, (std::vector<std::string>{"reconnect", "configureMemory", "configureExternalMemoryHeadroom", "load",
                                                         "configureModelRetention"}));
        // One 6 GiB envelope is left. Had the holder's share stayed behind, or a failed attempt's,
        // the sum would be 12 GiB or more.
        const auto budget = *w.runtime.supervisor->manager().detailedSnapshot();
        EXPECT_EQ(budget.committedModelBytes, 6 * runtimeTestGiB) << "reserved and committed for this session alone";
        EXPECT_EQ(budget.pendingLoadBytes, 0u);
    }
}

TEST(WorkspaceRuntimeRecovery, AfterThreeFailedAttemptsTheSessionIsUnavailableAndTheSharedStatusFollowsTheRequests) {
    StoppingWorkspace w;
    // Throws on every call, so the recovery uses up all its attempts.
    w.worker().onReconnect = []() -> QCoro::Task<RuntimeEvent> { throw std::runtime_error("The worker did not start."); };
    // Another session generates: the shared status comes from the requests, not from this recovery.
    // Of another model: one worker holds each model.
    const UUID other = sessionUsing(*w.model, WorkspaceRuntime::model("CM-B"));
    w.model->prepare(WorkspaceRuntime::model("CM-B"), other);
    ASSERT_TRUE(spinUntil([&] { return w.model->isModelLoaded("CM-B", other); }));
    w.model->requestPipeline().prepareGeneration(
        PLOVENRequestSnapshot::directTextNoMemory(UUID::random(), Date::now(), "CM-B", catalogueTest::revisionA,
                                                  "Elsewhere", 64, std::nullopt),
        other);
    // The other session has to be generating before the recovery starts; otherwise the shared
    // status checked below would have no request to follow.
    ASSERT_TRUE(spinUntil([&] { return w.model->requests().generatingRequestID(other).has_value(); }));
    recover(w);
    EXPECT_EQ(w.worker().count("reconnect"), 3u);
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::unavailable);
    EXPECT_EQ(w.model->runtimeStatus(), Status::generating) << "not left at checking";
    EXPECT_EQ(w.model->errorMessage(), "PLOVEN preserved the Session, but the Local runtime could not reconnect.");
    EXPECT_FALSE(w.model->isModelLoaded("CM-A", w.sessionID));
    EXPECT_EQ(w.model->session(w.sessionID)->turns.size(), 0u);
    auto& stream = w.runtime.worker(other).generations.back();
    // The other session's stream is still open. It is completed under its own request ID and
    // awaited, so that no request is active when the workspace is torn down.
    RuntimeEvent completed = FakeRuntimeServing::answer(RuntimeEventKind::completed);
    completed.requestID = stream.arguments.requestID;
    stream.continuation.yield(completed);
    stream.continuation.finish();
    ASSERT_TRUE(spinUntil([&] { return !w.model->isRequestActive(other); }));
}

TEST(WorkspaceRuntimeRecovery, LoadsThatFailInEveryAttemptLeaveNoReservationBehind) {
    StoppingWorkspace w;
    w.worker().onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));
    // Counted as a difference, because the set-up may already have loaded the model on this
    // worker.
    const std::size_t loadsBefore = w.worker().count("load CM-A");
    recover(w);
    EXPECT_EQ(w.worker().count("load CM-A"), loadsBefore + 3);
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::unavailable);
    // Reservations left by failed loads would add up over the three attempts, so both the pending
    // and the committed bytes have to be back at zero.
    const auto budget = *w.runtime.supervisor->manager().detailedSnapshot();
    EXPECT_EQ(budget.pendingLoadBytes, 0u);
    EXPECT_EQ(budget.committedModelBytes, 0u);
}

TEST(WorkspaceRuntimeRecovery, WithoutSessionWorkersAFinalFailureLeavesTheSharedRuntimeUnavailable) {
    WorkspaceFixture fixture;
    auto runtime = std::make_shared<FakeRuntimeServing>();
    WorkspaceModel::Dependencies dependencies;
    // A single runtime client serves the whole workspace here, so the recovery's failure shows in
    // the shared status and not just in a session's. The short retry delay keeps the three
    // attempts quick.
    dependencies.runtimeClient = runtime;
    dependencies.runtimeRecoveryRetryDelay = 5ms;
    const auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    // Start-up negotiates with the same runtime. Waiting for it first keeps its status change from
    // landing in the middle of the recovery.
    ASSERT_TRUE(spinUntil([&] { return model->runtimeStatus() != Status::checking; })) << "the start-up negotiation ended";
    const UUID sessionID = *model->createSession();
    // A failed answer, not a throw: both count as a failed attempt.
    runtime->onReconnect = FakeRuntimeServing::answering<>(FakeRuntimeServing::answer(RuntimeEventKind::failed));
    bool ended = false;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        QCoro::Task<void> recovering = model->recovery().recover(sessionID);
        co_await recovering;
        ended = true;
    });
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_EQ(runtime->count("reconnect"), 3u);
    EXPECT_EQ(model->runtimeStatus(), Status::unavailable);
    EXPECT_EQ(model->errorMessage(), "PLOVEN preserved the Session, but the Local runtime could not reconnect.");
}

TEST(WorkspaceRuntimeRecovery, TwoCallersShareOneRecovery) {
    StoppingWorkspace w;
    // Filled when the worker is asked to reconnect and resolved by the test, which holds the
    // recovery in the middle of its first attempt for as long as the checks need.
    std::optional<OneShotReply<RuntimeEvent>> reconnected;
    w.worker().onReconnect = [&]() -> QCoro::Task<RuntimeEvent> {
        auto answer = OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { reconnected = reply; });
        co_return co_await answer;
    };
    int ended = 0;
    std::vector<AsyncTask> callers;
    for (int caller = 0; caller < 2; ++caller) {
        callers.push_back(AsyncTask::start([&]() -> QCoro::Task<void> {
            QCoro::Task<void> recovering = w.model->recovery().recover(w.sessionID);
            co_await recovering;
            ++ended;
        }));
    }
    ASSERT_TRUE(spinUntil([&] { return reconnected.has_value(); }));
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::checking);
    EXPECT_EQ(w.model->runtimeStatus(), Status::checking);
    // A cancelled caller stops waiting; the recovery goes on.
    const AsyncTask cancelled = AsyncTask::start([&]() -> QCoro::Task<void> {
        QCoro::Task<void> recovering = w.model->recovery().recover(w.sessionID);
        co_await recovering;
    });
    cancelled.cancel();
    ASSERT_TRUE(spinUntil([&] { return cancelled.isFinished(); }));
    // The cancelled caller does not touch the count, so zero means that the two others are still
    // waiting and were not released by its cancellation.
    EXPECT_EQ(ended, 0);
    reconnected->resolve(FakeRuntimeServing::answer(RuntimeEventKind::negotiated));
    ASSERT_TRUE(spinUntil([&] { return ended == 2; }));
    // Three callers in all, the cancelled one included, and one reconnect between them.
    EXPECT_EQ(w.worker().count("reconnect"), 1u);
    EXPECT_TRUE(w.model->recovery().isIdle());
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::ready);
}

TEST(WorkspaceRuntimeRecovery, ASessionWithoutAnInstalledChoiceEndsAvailableWithNothingLoaded) {
    StoppingWorkspace w;
    auto sessions = w.model->sessions();
    for (auto& session : sessions) {
        // A model the workspace does not have installed, so the recovery has a session to restore
        // but nothing to load.
        if (session.id == w.sessionID) session.selectedModelID = "CM-GONE";
    }
    w.model->setSessions(std::move(sessions));
    const std::size_t callsBefore = w.worker().calls.size();
    recover(w);
    // The two commands of a full attempt that concern a model, the load and its retention, are
    // absent, and so the session ends available and not ready.
    EXPECT_EQ(w.commandsSince(callsBefore), (std::vector<std::string>{"reconnect", "configureMemory", "configureExternalMemoryHeadroom"}));
    EXPECT_EQ(w.model->runtimeStatusesBySession().at(w.sessionID), Status::available);
    EXPECT_FALSE(w.model->isModelLoaded("CM-A", w.sessionID)) << "the old worker's model went with it";
    EXPECT_EQ(w.model->runtimeStatus(), Status::available);
    EXPECT_EQ(w.runtime.supervisor->manager().detailedSnapshot()->committedModelBytes, 0u) << "nor does its reservation stay";
}

TEST(WorkspaceRuntimeRecovery, AStreamThatEndsWithoutATerminalEventRestoresTheSessionsRuntime) {
    StoppingWorkspace w;
    auto& feed = w.streamWith("Half a");
    // The stream ends after a token but with no completed or failed event, which the workspace
    // takes as a lost runtime.
    feed.finish();
    // Both conditions are needed: the recovery is idle before it starts as well as after it ends,
    // and the reconnect count tells the two apart.
    ASSERT_TRUE(spinUntil([&] { return w.worker().count("reconnect") == 1 && w.model->recovery().isIdle(); }));
    EXPECT_EQ(w.reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(w.reply().errorCode, RuntimeErrorCode::serviceUnavailable);
    EXPECT_EQ(w.reply().text, "Half a");
    ASSERT_TRUE(spinUntil([&] { return w.model->runtimeStatusesBySession().at(w.sessionID) == Status::ready; }));
    EXPECT_TRUE(w.model->isModelLoaded("CM-A", w.sessionID));
    EXPECT_TRUE(w.runtime.terminations.empty()) << "the reconnect ends the old worker; nothing else is killed";
}

}  // namespace ploven::workspaceRecoveryTests
