/*
 * Checks how a workspace gives up its idle session workers and the shared service, and how it gets
 * them back. The fixture joins a workspace model to fake runtimes, one shared and one per session
 * made by a factory, with a real memory supervisor that accounts for the fallback's reservation.
 * The tests ask for a release, then read the calls the fakes recorded and the state the model
 * shows. A confirmed full release leaves a mark that a restoration is due, and that mark goes only
 * when a restoration succeeds.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ploven::workspaceIdleReleaseTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
const std::string fallbackID = "CM-FB-1B-4B";

// Session workers over scripted runtimes, and a protected fallback pinned in the shared service.
class WorkspaceIdleRelease : public ::testing::Test {
protected:
    // The supervisor comes first because the model receives it through its dependencies. The
    // fallback is then described to both sides: status and loaded IDs in the model, the
    // reservation in the supervisor.
    void SetUp() override {
        supervisor_ = std::make_shared<SessionWorkerMemorySupervisor>(
            64 * GiB, 16 * GiB,
            SessionWorkerMemorySupervisor::EnvelopesByID{{fallbackID, {fallbackID, "rfb", 2 * GiB, "EV-FB", true}}});
        WorkspaceModel::Dependencies dependencies;
        dependencies.compatibilityRuntimeClientOverride = shared_;
        dependencies.sessionWorkerMemorySupervisorOverride = supervisor_;
        // The script is applied before the model gets the worker, so it holds from the first call.
        // It is read at creation: changing `script_` later affects only workers made after that.
        // Keeping the pointer in `workers_` lets a test inspect the very object the model uses.
        dependencies.sessionRuntimeClientFactory = [this](const UUID& sessionID) {
            auto worker = std::make_shared<FakeRuntimeServing>();
            if (script_) script_(*worker);
            workers_[sessionID] = worker;
            return worker;
        };
        model_ = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        model_->fallback().setStatus({ProtectedFallbackStatus::Protected{fallbackID}});
        model_->setLoadedModelIDs({fallbackID});
        model_->setLoadedModelID(fallbackID);
        ASSERT_TRUE(supervisor_->configureProtectedFallback(fallbackID, "rfb"));
        // Drops the calls made during setup, so the tests can compare the whole list.
        shared_->calls.clear();
    }

    // Asking the model for the client is what makes the factory run and fill `workers_`. Had it
    // not run for this session, `at` would throw.
    std::shared_ptr<FakeRuntimeServing> worker(const UUID& sessionID) {
        model_->runtimeClient(sessionID);
        return workers_.at(sessionID);
    }
    bool releaseIdle() {
        return eventLoopTesting::runToCompletion([this] { return model_->releaseIdleSessionWorkers(); });
    }
    void restore() {
        eventLoopTesting::runToCompletion([this] { return model_->restoreRuntimeAfterWorkspaceReopen(); });
    }
    std::uint64_t fallbackReservation() const { return supervisor_->manager().detailedSnapshot()->fallbackReservationBytes; }

    const WorkspaceFixture fixture_;
    const std::shared_ptr<FakeRuntimeServing> shared_ = std::make_shared<FakeRuntimeServing>();
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor_;
    std::map<UUID, std::shared_ptr<FakeRuntimeServing>> workers_;
    std::function<void(FakeRuntimeServing&)> script_;
    // Declared last and so destroyed first: the factory given to the model reaches `workers_` and
    // `script_` through `this`.
    std::unique_ptr<WorkspaceModel> model_;
};

}  // namespace

TEST_F(WorkspaceIdleRelease, WithNothingActiveEndsEveryWorkerAndTheSharedServiceUntilRestored) {
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const auto firstWorker = worker(first);
    const auto secondWorker = worker(second);
    // Makes sure there is a reservation to lose, as the zero expected after the release would
    // otherwise prove nothing.
    ASSERT_GT(fallbackReservation(), 0u);

    EXPECT_TRUE(releaseIdle());
    EXPECT_EQ(firstWorker->calls.back(), "terminateWorkerAndWait");
    EXPECT_EQ(secondWorker->calls.back(), "terminateWorkerAndWait");
    EXPECT_TRUE(model_->sessionRuntimeClients().empty());
    EXPECT_EQ(shared_->calls, std::vector<std::string>{"terminateWorkerAndWait"});
    EXPECT_EQ(fallbackReservation(), 0u);
    EXPECT_TRUE(model_->loadedModelIDs().empty());
    EXPECT_EQ(model_->loadedModelID(), std::nullopt);
    EXPECT_EQ(model_->protectedFallbackStatus(), ProtectedFallbackStatus{});
    // A release on purpose is not a failure, so the status goes back to checking and not to
    // unavailable.
    EXPECT_EQ(model_->runtimeStatus(), Status::checking);
    EXPECT_TRUE(model_->runtimeNeedsRestorationAfterIdleCleanup());

    // Nothing left to release: the shared service is still asked to end, and confirms.
    EXPECT_TRUE(releaseIdle());
    EXPECT_EQ(shared_->count("terminateWorkerAndWait"), 2u);

    restore();
    EXPECT_EQ(model_->runtimeStatus(), Status::available);
    EXPECT_FALSE(model_->runtimeNeedsRestorationAfterIdleCleanup());
    EXPECT_FALSE(model_->isUpdatingFallbackSelection());
    EXPECT_FALSE(model_->hasActiveRequests());
}

TEST_F(WorkspaceIdleRelease, WhileARequestRunsOnlyTheOtherWorkersGo) {
    const UUID busy = *model_->createSession();
    const UUID idle = UUID::random();
    const UUID stuck = UUID::random();
    const auto busyWorker = worker(busy);
    worker(idle);
    const auto stuckWorker = worker(stuck);
    // This worker answers that its end is not confirmed. Its client must then stay, which leaves
    // two of the three: the busy one and this one.
    stuckWorker->onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    HeldRequest request(*model_, *busyWorker, busy);
    // Cleared once the request is running, so an empty list afterwards means the release did not
    // touch this worker.
    busyWorker->calls.clear();

    // The result is every release's; one unconfirmed does not keep the others.
    EXPECT_FALSE(releaseIdle());
    EXPECT_TRUE(busyWorker->calls.empty());
    EXPECT_EQ(model_->sessionRuntimeClients().size(), 2u);
    EXPECT_FALSE(model_->sessionRuntimeClients().contains(idle));
    EXPECT_TRUE(shared_->calls.empty());
    EXPECT_EQ(model_->protectedFallbackStatus(),
              (ProtectedFallbackStatus{ProtectedFallbackStatus::Protected{fallbackID}}));
    EXPECT_FALSE(model_->runtimeNeedsRestorationAfterIdleCleanup());
}

// As long as the end of the shared service is not confirmed, it may still occupy its memory. The
// reservation and the loaded ID therefore stay, the fallback is blocked, and no restoration is
// marked as due because nothing was released.
TEST_F(WorkspaceIdleRelease, AnUnconfirmedSharedServiceEndBlocksTheFallbackAndKeepsItsMemory) {
    shared_->onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    EXPECT_FALSE(releaseIdle());
    EXPECT_EQ(model_->protectedFallbackStatus(),
              (ProtectedFallbackStatus{ProtectedFallbackStatus::Unavailable{
                  fallbackID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}}));
    EXPECT_EQ(model_->runtimeStatus(), Status::unavailable);
    EXPECT_EQ(model_->errorMessage(), std::string(WorkspaceModel::fallbackWorkerExitUnconfirmedMessage));
    EXPECT_EQ(model_->fallbackSelectionMessage(), std::string(WorkspaceModel::fallbackWorkerExitUnconfirmedMessage));
    EXPECT_TRUE(model_->fallbackSelectionRuntimeBlocked());
    EXPECT_GT(fallbackReservation(), 0u);
    EXPECT_EQ(model_->loadedModelIDs(), std::set<std::string>{fallbackID});
    EXPECT_FALSE(model_->runtimeNeedsRestorationAfterIdleCleanup());
}

TEST_F(WorkspaceIdleRelease, RestorationWaitsForActiveWorkAndAFailedOneStaysPending) {
    ASSERT_TRUE(releaseIdle());
    const UUID busy = *model_->createSession();
    HeldRequest request(*model_, *worker(busy), busy);
    // Returns without restoring while the request is active; the status and the mark are as the
    // release left them.
    restore();
    EXPECT_EQ(model_->runtimeStatus(), Status::checking);
    EXPECT_TRUE(model_->runtimeNeedsRestorationAfterIdleCleanup());
    request.release();

    // A worker that refuses the fallback's headroom makes the restoration fail.
    script_ = [](FakeRuntimeServing& worker) {
        // The `co_return` after the `throw` is never reached, but it makes the lambda a coroutine.
        // The error therefore comes out of the awaited task and not out of the call itself.
        worker.onConfigureExternalMemoryHeadroom = [](std::uint64_t) -> QCoro::Task<RuntimeEvent> {
            throw RuntimeClientError(RuntimeClientError::Code::serviceUnavailable);
            co_return RuntimeEvent{};
        };
    };
    // Made after the script was set, so this worker refuses, while the busy session's worker, made
    // earlier, has no such script.
    worker(UUID::random());
    restore();
    EXPECT_EQ(model_->runtimeStatus(), Status::unavailable);
    EXPECT_EQ(model_->errorMessage(), std::string(WorkspaceModel::fallbackRestorationFailedMessage));
    EXPECT_TRUE(model_->runtimeNeedsRestorationAfterIdleCleanup());
    // The update flag has to come down on failure too, or the workspace would go on looking busy.
    EXPECT_FALSE(model_->isUpdatingFallbackSelection());
}

// With a single runtime client passed in, there are no separate workers to end. The release
// reports success without a call to the runtime, and as nothing was ended, the restoration has
// nothing to do either.
TEST(WorkspaceIdleReleaseWithoutWorkers, LeavesTheOneRuntimeAlone) {
    const WorkspaceFixture fixture;
    const auto runtime = std::make_shared<FakeRuntimeServing>();
    WorkspaceModel::Dependencies dependencies;
    dependencies.runtimeClient = runtime;
    const auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    runtime->calls.clear();
    EXPECT_TRUE(eventLoopTesting::runToCompletion([&model] { return model->releaseIdleSessionWorkers(); }));
    eventLoopTesting::runToCompletion([&model] { return model->restoreRuntimeAfterWorkspaceReopen(); });
    EXPECT_TRUE(runtime->calls.empty());
    EXPECT_FALSE(model->runtimeNeedsRestorationAfterIdleCleanup());
}

}  // namespace ploven::workspaceIdleReleaseTests
