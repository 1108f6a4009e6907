/*
 * Checks the same worker bookkeeping through WorkspaceModel, with a runtime fixture that supplies
 * the session workers and the memory supervisor. A test marks models as loaded, releases workers
 * or enforces exclusivity through the model, and then compares the model's public tables with the
 * supervisor's bytes and the recorded terminations. Loaded models and supervisor memory are filled
 * separately here as well. Where the state during a worker's exit matters, the test holds the exit
 * reply and resolves it itself.
 */
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceResidencyTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::runToCompletion;
using Status = WorkspaceModel::RuntimeStatus;

// Inside this namespace the name WorkspaceResidency means the test fixture, which hides a class of
// that name in an enclosing namespace. GoogleTest makes a new fixture object for each test, so
// models, workers and memory do not carry over from one test to another.
class WorkspaceResidency : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel() { return fixture_.makeLoadedModel(nullptr, runtime_.dependencies()); }

    // A session whose worker exists and holds `modelID`.
    UUID sessionHolding(WorkspaceModel& model, const std::string& modelID) {
        const UUID sessionID = sessionUsing(model, WorkspaceRuntime::model(modelID));
        // The result is dropped on purpose: asking for the client is what makes the worker that a
        // test can then script.
        model.runtimeClient(sessionID);
        model.markModelLoaded(modelID, sessionID);
        return sessionID;
    }
    void commitInSupervisor(const UUID& sessionID, const std::string& modelID) {
        // A reservation has to be admitted before it can be committed. These models count as 6 GiB
        // once committed. A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(runtime_.supervisor->reserveLoad(sessionID, modelID, catalogueTest::revisionA).decision(),
                  LocalMemoryAdmissionDecision::admit);
        ASSERT_TRUE(runtime_.supervisor->commitLoad(sessionID, modelID));
    }
    std::uint64_t committedBytes() const { return runtime_.supervisor->manager().detailedSnapshot()->committedModelBytes; }

    // Both members outlive a model made in a test body, since locals are destroyed before the
    // fixture. The model depends on this, as it is built from `runtime_.dependencies()`.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

// With a factory, a repeated request for one session returns the same client and another session
// gets its own. With nothing but a shared client, all sessions get that one and the table of
// session clients stays empty.
TEST_F(WorkspaceResidency, EachSessionKeepsOneWorkerClientAndWithoutAFactoryAllShareOne) {
    const auto model = makeModel();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const auto client = model->runtimeClient(first);
    EXPECT_EQ(model->runtimeClient(first), client);
    EXPECT_NE(model->runtimeClient(second), client);
    EXPECT_EQ(client, runtime_.workers.at(first));
    EXPECT_EQ(model->sessionRuntimeClients().size(), 2u);
    // Making a client sends nothing.
    EXPECT_TRUE(runtime_.worker(first).calls.empty());

    auto shared = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    const auto single = fixture_.makeLoadedModel(nullptr, {.runtimeClient = shared});
    EXPECT_EQ(single->runtimeClient(first), shared);
    EXPECT_EQ(single->runtimeClient(second), shared);
    EXPECT_TRUE(single->sessionRuntimeClients().empty());
}

// Follows one release in three stages: the loaded state, the state while the worker is ending, and
// the state after its exit is confirmed.
TEST_F(WorkspaceResidency, AConfirmedReleaseForgetsTheWorkerItsModelsAndItsMemory) {
    const auto model = makeModel();
    model->setRuntimeStatus(Status::available);
    const UUID sessionID = sessionHolding(*model, "CM-A");
    commitInSupervisor(sessionID, "CM-A");
    ASSERT_EQ(model->runtimeStatus(), Status::available);
    // The status turns from available to ready because a session holds a model. The release has to
    // undo this by itself, as the test does not refresh again.
    model->refreshRequestRuntimeStatus();
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
    EXPECT_EQ(committedBytes(), 6 * runtimeTestGiB);

    // Holding this pointer keeps the old client alive to the end of the test. A new client
    // therefore cannot reuse its address, and the last comparison is meaningful.
    const auto client = model->runtimeClient(sessionID);
    // Held until the test answers, to see the state while the worker ends.
    std::optional<OneShotReply<bool>> exit;
    runtime_.worker(sessionID).onTerminateWorkerAndWait = [&exit]() -> QCoro::Task<bool> {
        auto answer = OneShotReply<bool>::await([&exit](OneShotReply<bool> reply) { exit = std::move(reply); });
        co_return co_await answer;
    };
    std::optional<bool> released;
    const AsyncTask release = AsyncTask::start([&]() -> QCoro::Task<void> {
        auto task = model->releaseSessionWorker(sessionID, false);
        released = co_await task;
    });
    // Checked straight after the start, without running the event loop: the task runs up to its
    // first suspension, which is the held exit. By then the session is marked as resetting and its
    // client is out of the table.
    EXPECT_TRUE(model->resettingSessionWorkerIDs().contains(sessionID));
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::checking);
    EXPECT_FALSE(model->sessionRuntimeClients().contains(sessionID));
    ASSERT_TRUE(exit);
    exit->resolve(true);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return released.has_value(); }));

    EXPECT_TRUE(*released);
    EXPECT_FALSE(model->resettingSessionWorkerIDs().contains(sessionID));
    EXPECT_FALSE(model->runtimeStatusesBySession().contains(sessionID));
    EXPECT_FALSE(model->loadedModelIDsBySession().contains(sessionID));
    EXPECT_TRUE(model->loadedModelIDs().empty());
    EXPECT_FALSE(model->loadedModelID());
    EXPECT_EQ(committedBytes(), 0u);
    EXPECT_EQ(model->runtimeStatus(), Status::available);
    // The next command makes a fresh worker.
    EXPECT_NE(model->runtimeClient(sessionID), client);
}

// Once a worker has been told to end, cancelling the caller must not cut the wait short, or its
// memory would be given back while the process may still be running. The same has to hold when the
// release begins in a task that is already cancelled.
TEST_F(WorkspaceResidency, AReleaseInACancelledTaskStillFollowsTheWorkersExit) {
    // Idle-worker eviction or a fallback load stopped while the worker exits, and failure handling
    // that releases after its task was cancelled.
    for (const bool cancelledBefore : {false, true}) {
        SCOPED_TRACE(cancelledBefore ? "cancelled before the release" : "cancelled during the exit");
        // `runtime_` is shared by both rounds, so a reply left from the first would make the
        // second believe that its worker is already waiting.
        runtime_.heldExits.clear();
        runtime_.holdExits = true;
        const auto model = makeModel();
        const UUID sessionID = sessionHolding(*model, "CM-A");
        commitInSupervisor(sessionID, "CM-A");
        std::optional<bool> released;
        const AsyncTask release = AsyncTask::start([&]() -> QCoro::Task<void> {
            if (cancelledBefore) {
                // Cancelling wakes the sleep with TaskCancelled, which is swallowed here. The task
                // then goes on into the release while its cancelled state remains.
                try {
                    co_await sleepFor(std::chrono::seconds(5));
                } catch (const TaskCancelled&) {
                }
            }
            auto task = model->releaseSessionWorker(sessionID, false);
            released = co_await task;
        });
        release.cancel();
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !runtime_.heldExits.empty(); }));
        // Gives a release that wrongly reacts to the cancellation time to finish, so that the next
        // check would notice it.
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
        EXPECT_TRUE(model->resettingSessionWorkerIDs().contains(sessionID)) << "the worker has not exited yet";
        runtime_.heldExits.front().resolve(true);
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return release.isFinished(); }));

        EXPECT_EQ(released, true);
        EXPECT_FALSE(model->resettingSessionWorkerIDs().contains(sessionID));
        EXPECT_FALSE(model->runtimeStatusesBySession().contains(sessionID));
        EXPECT_FALSE(model->loadedModelIDsBySession().contains(sessionID));
        EXPECT_EQ(committedBytes(), 0u);
    }
}

// While a release waits, the client is out of the table. When the exit is not confirmed, the same
// client has to be put back, together with the models and the 6 GiB, so that the session does not
// start a second worker beside one that may still run.
TEST_F(WorkspaceResidency, AnUnconfirmedReleaseKeepsTheClientTheModelsAndTheMemory) {
    const auto model = makeModel();
    const UUID sessionID = sessionHolding(*model, "CM-A");
    commitInSupervisor(sessionID, "CM-A");
    const auto client = model->runtimeClient(sessionID);
    runtime_.worker(sessionID).onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };

    EXPECT_FALSE(runToCompletion([&] { return model->releaseSessionWorker(sessionID, false); }));

    EXPECT_EQ(model->sessionRuntimeClients().at(sessionID), client);
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::unavailable);
    EXPECT_EQ(model->loadedModelIDsBySession().at(sessionID), std::set<std::string>{"CM-A"});
    EXPECT_EQ(model->loadedModelIDs(), std::set<std::string>{"CM-A"});
    EXPECT_EQ(committedBytes(), 6 * runtimeTestGiB);
    EXPECT_FALSE(model->resettingSessionWorkerIDs().contains(sessionID));
}

// With no client there is no worker to end, so the release succeeds at once and clears what is
// left. The load here is reserved but not committed, which is why the test reads the pending bytes
// and not the committed ones.
TEST_F(WorkspaceResidency, ReleasingASessionWithoutAClientStillForgetsItsModelsAndMemory) {
    const auto model = makeModel();
    const UUID sessionID = sessionHolding(*model, "CM-B");
    // The model is loaded, but the client was never made (or is already gone).
    const UUID without = UUID::random();
    model->markModelLoaded("CM-C", without);
    ASSERT_EQ(runtime_.supervisor->reserveLoad(without, "CM-C", catalogueTest::revisionA).decision(),
              LocalMemoryAdmissionDecision::admit);

    EXPECT_TRUE(runToCompletion([&] { return model->releaseSessionWorker(without, false); }));

    EXPECT_FALSE(model->loadedModelIDsBySession().contains(without));
    EXPECT_EQ(model->loadedModelIDs(), std::set<std::string>{"CM-B"});
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->pendingLoadBytes, 0u);
    EXPECT_TRUE(runtime_.terminations.empty());
    // The other session is untouched: forgetting one session's records must not clear those of its
    // neighbours.
    EXPECT_TRUE(model->loadedModelIDsBySession().contains(sessionID));
}

// A model counts as loaded while at least one session holds it, and the shown model changes just
// when it is itself no longer held by any session.
TEST_F(WorkspaceResidency, AModelStaysLoadedWhileASessionHoldsItAndTheShownOneMovesToTheSmallestLeft) {
    const auto model = makeModel();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const UUID third = UUID::random();
    model->markModelLoaded("CM-C", first);
    model->markModelLoaded("CM-C", second);
    model->markModelLoaded("CM-B", third);
    model->markModelLoaded("CM-A", third);
    // A worker holds one model; the last load is the one shown.
    EXPECT_EQ(model->loadedModelIDsBySession().at(third), std::set<std::string>{"CM-A"});
    EXPECT_EQ(model->loadedModelID(), "CM-A");
    const auto shownChanges = countEmissions(*model, &WorkspaceModel::loadedModelIDChanged);
    // This load makes CM-B the shown model, so CM-A has to be loaded again further down before its
    // removal can be observed.
    model->markModelLoaded("CM-B", UUID::random());

    // CM-C remains in the combined set because the second session still holds it, even though it
    // is gone for the first.
    model->markModelUnloaded("CM-C", first);
    EXPECT_EQ(model->loadedModelIDs(), (std::set<std::string>{"CM-A", "CM-B", "CM-C"}));
    EXPECT_FALSE(model->isModelLoaded("CM-C", first));
    EXPECT_TRUE(model->isModelLoaded("CM-C", second));

    model->markModelLoaded("CM-A", third);
    *shownChanges = 0;
    // The third session was the last holder of CM-A. Of the remaining CM-B and CM-C the smaller ID
    // is shown, with a single change signal.
    model->markModelUnloaded("CM-A", third);
    EXPECT_EQ(model->loadedModelIDs(), (std::set<std::string>{"CM-B", "CM-C"}));
    EXPECT_EQ(model->loadedModelID(), "CM-B");
    EXPECT_EQ(*shownChanges, 1);

    // CM-C disappears from the set but was not the shown model, so the signal count stays at 1.
    model->markModelUnloaded("CM-C", second);
    EXPECT_EQ(model->loadedModelIDs(), std::set<std::string>{"CM-B"});
    EXPECT_EQ(model->loadedModelID(), "CM-B");
    EXPECT_EQ(*shownChanges, 1);
}

// The loading session holds CM-B and wants CM-A, so its own worker goes first and the three idle
// holders follow in text order.
TEST_F(WorkspaceResidency, ExclusivityReleasesTheSessionsOtherModelAndIdleCopiesInUUIDTextOrder) {
    const auto model = makeModel();
    const UUID loading = sessionHolding(*model, "CM-B");
    std::vector<UUID> holders;
    for (int index = 0; index < 3; ++index) holders.push_back(sessionHolding(*model, "CM-A"));
    const UUID unrelated = sessionHolding(*model, "CM-C");
    // A busy session keeps its copy.
    const UUID busy = sessionHolding(*model, "CM-A");
    // Keeps a request running in this session for as long as the object lives, which is what makes
    // the session busy during the call below.
    HeldRequest request(*model, runtime_.worker(busy), busy);

    runToCompletion([&] { return model->enforceExclusiveSessionWorker(loading, "CM-A"); });

    std::ranges::sort(holders, {}, [](const UUID& id) { return id.uuidString(); });
    std::vector<UUID> expected{loading};
    expected.insert(expected.end(), holders.begin(), holders.end());
    EXPECT_EQ(runtime_.terminations, expected);
    EXPECT_EQ(model->loadedModelIDs(), (std::set<std::string>{"CM-A", "CM-C"}));
    EXPECT_TRUE(model->isModelLoaded("CM-C", unrelated));
    EXPECT_TRUE(model->isModelLoaded("CM-A", busy));
}

// First the loading session already holds exactly the wanted model and nothing happens. Then a
// session without a worker asks for CM-A, and the first of three holders does not confirm its
// exit.
TEST_F(WorkspaceResidency, ExclusivityLeavesAWorkerThatHoldsOnlyTheModelAndStopsAtAnUnconfirmedExit) {
    const auto model = makeModel();
    const UUID loading = sessionHolding(*model, "CM-A");
    runToCompletion([&] { return model->enforceExclusiveSessionWorker(loading, "CM-A"); });
    EXPECT_TRUE(runtime_.terminations.empty());

    // `loading` is itself one of the holders now, because the next call is made for another
    // session. Any of the three may come first in text order.
    std::vector<UUID> holders{loading, sessionHolding(*model, "CM-A"), sessionHolding(*model, "CM-A")};
    std::ranges::sort(holders, {}, [](const UUID& id) { return id.uuidString(); });
    // This replacement answers false without recording a termination. The list checked below
    // therefore stays empty unless a later holder is told to end.
    runtime_.worker(holders.front()).onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    const UUID other = UUID::random();

    EXPECT_THROW(runToCompletion([&] { return model->enforceExclusiveSessionWorker(other, "CM-A"); }),
                 SessionWorkerLifecycleError);
    // The later holder is not released.
    EXPECT_TRUE(runtime_.terminations.empty());
    EXPECT_TRUE(model->isModelLoaded("CM-A", holders.back()));
    EXPECT_EQ(model->runtimeStatusesBySession().at(holders.front()), Status::unavailable);
}

}  // namespace ploven::workspaceResidencyTests
