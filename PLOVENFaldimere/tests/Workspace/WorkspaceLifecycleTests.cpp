/*
 * Checks when a workspace agrees to an orderly quit and what it does with its workers on exit. The
 * quit is a coroutine that answers true or false: it refuses while work is in progress or the
 * session store has not loaded, otherwise waits for the saves, and refuses if one failed. Asking
 * also puts the persistence into a shutdown state that lasts until the caller withdraws it. The
 * exit itself is a separate, synchronous step that kills the session workers.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ploven::workspaceLifecycleTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;

// Runs the event loop until the answer is there. It suits only cases where nothing holds the
// answer back; a test that holds saves has to start the quit as a task of its own.
bool prepareToQuit(WorkspaceModel& model) {
    return eventLoopTesting::runToCompletion([&model] { return model.prepareForOrderlyApplicationTermination(); });
}

}  // namespace

TEST(WorkspaceTermination, IsRefusedWithItsSentenceWhileWorkIsInProgress) {
    struct Case {
        const char* name;
        std::function<void(WorkspaceModel&)> begin;
        // Also the value of `active` in cases that give no fourth entry, which works because
        // members are initialized in the order they are declared.
        bool refused;
        // Model loads and worker resets hold the quit back without counting as active requests.
        bool active = refused;
    };
    const UUID sessionID = UUID::random();
    // Both live outside the loop because the case lambdas capture them by reference before the
    // first pass; each pass puts a new runtime in place.
    std::shared_ptr<runtimeTesting::FakeRuntimeServing> runtime;
    std::unique_ptr<HeldRequest> request;
    const std::vector<Case> cases{
        {"nothing active", [](WorkspaceModel&) {}, false},
        {"a request in flight",
         [&](WorkspaceModel& model) {
             const UUID busy = *model.createSession();
             request = std::make_unique<HeldRequest>(model, *runtime, busy, "CM-TINY-1B-4B");
         },
         true},
        {"a model loading", [&](WorkspaceModel& model) { model.workers().loading.insert(sessionID); }, true, false},
        {"a worker being reset", [&](WorkspaceModel& model) { model.workers().resetting.insert(sessionID); }, true,
         false},
        {"a fallback selection update", [](WorkspaceModel& model) { model.fallback().setIsUpdatingSelection(true); },
         true},
        // The fallback update is a step of the caching change, which is not active work by itself.
        {"a fallback update inside an automatic-caching change",
         [](WorkspaceModel& model) {
             model.fallback().setIsUpdatingSelection(true);
             model.fallback().setIsUpdatingAutomaticModelCaching(true);
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const WorkspaceFixture fixture;
        // Must be set before `begin`, as the case with a request in flight dereferences it.
        runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
        const auto model = fixture.makeLoadedModel(nullptr, {.runtimeClient = runtime});
        testCase.begin(*model);
        EXPECT_EQ(model->hasActiveRequests(), testCase.active);
        // Follows the active requests and not the quit's answer. While a model loads, `active` is
        // false and `refused` is true: backup maintenance is allowed although the quit is refused.
        EXPECT_EQ(model->canPerformBackupMaintenance(), !testCase.active);
        EXPECT_EQ(prepareToQuit(*model), !testCase.refused);
        EXPECT_EQ(model->errorMessage(),
                  testCase.refused ? std::optional<std::string>(WorkspaceModel::terminationRefusedMessage) : std::nullopt);
        EXPECT_EQ(model->errorKind(),
                  testCase.refused ? WorkspaceErrorKind::quitRefusedForActiveWork : WorkspaceErrorKind::failure);
        // Requested either way, until the caller withdraws it.
        EXPECT_TRUE(model->persistence().isShutdownRequested());
        // Unlike the shutdown request, this is set only when the quit is accepted. Withdrawing
        // must clear both.
        EXPECT_EQ(model->localModels().isPreparingForApplicationTermination(), !testCase.refused);
        model->cancelPersistenceShutdown();
        EXPECT_FALSE(model->persistence().isShutdownRequested());
        EXPECT_FALSE(model->localModels().isPreparingForApplicationTermination());
        // Ends the held request while the model it was started on still exists; the model goes at
        // the end of this pass.
        request.reset();
    }
}

TEST(WorkspaceTermination, IsRefusedUntilTheSessionStoreHasLoaded) {
    const WorkspaceFixture fixture;
    WorkspaceModel::Dependencies dependencies;
    dependencies.configurationFolder = fixture.configurationFolder();
    // Built directly, because the fixture's helper hands back a model whose store has already
    // loaded.
    WorkspaceModel model(std::move(dependencies));
    // The store loads off the main thread; its answer needs the event loop, which has not run yet.
    ASSERT_FALSE(model.isSessionStoreLoaded());
    EXPECT_FALSE(prepareToQuit(model));
    EXPECT_EQ(model.errorMessage(), std::string(WorkspaceModel::terminationRefusedMessage));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&model] { return model.isSessionStoreLoaded(); }));
    // The earlier refusal does not stick: the same question is accepted once the store is there,
    // with no withdrawal in between.
    EXPECT_TRUE(prepareToQuit(model));
}

TEST(WorkspaceTermination, WaitsForEverySaveRequestedBeforeAndWhileItWaits) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    // Set before the session is created, so that its first save is already stuck when the quit
    // begins.
    store->holdSessionSaves();
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    // Shared by the test and the coroutine. An empty optional means the quit is still waiting,
    // which is different from an answer of false.
    auto answer = std::make_shared<std::optional<bool>>();
    const AsyncTask quitting = AsyncTask::start([model = model.get(), answer]() -> QCoro::Task<void> {
        QCoro::Task<bool> preparing = model->prepareForOrderlyApplicationTermination();
        *answer = co_await preparing;
    });
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(answer->has_value());
    // Adds a second save while the quit waits for the first. A quit that waited only for the saves
    // known at its start could answer before this title was written.
    model->renameSession(*id, "renamed while quitting");
    store->releaseSessionSaves();
    ASSERT_TRUE(eventLoopTesting::spinUntil([answer] { return answer->has_value(); }));
    EXPECT_TRUE(**answer);
    EXPECT_EQ(store->savedTitles(), (std::vector<std::string>{"New Session", "renamed while quitting"}));
    // No change is left unsaved at the moment the quit is accepted.
    EXPECT_EQ(model->persistence().completedRevision(), model->persistence().revision());
}

// Creating the session succeeds, and the failure appears only with its save. The quit must then
// answer false, since accepting would lose the session.
TEST(WorkspaceTermination, AFailedSaveRefusesTheQuitWithoutASentenceOfItsOwn) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    store->failSessionSaves = true;
    ASSERT_TRUE(model->createSession());
    EXPECT_FALSE(prepareToQuit(*model));
    // The save's own report stays: the quit adds none.
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::sessionSaveFailedMessage));
    EXPECT_EQ(model->persistence().failures().size(), 1u);
}

TEST(WorkspaceExit, KillsEverySessionWorkerWithoutWaitingAndLeavesTheSharedServiceAlone) {
    const WorkspaceFixture fixture;
    const auto shared = std::make_shared<FakeRuntimeServing>();
    WorkspaceModel::Dependencies dependencies;
    dependencies.compatibilityRuntimeClientOverride = shared;
    const auto model = fixture.makeLoadedModel(nullptr, std::move(dependencies));
    std::vector<std::shared_ptr<FakeRuntimeServing>> workers{std::make_shared<FakeRuntimeServing>(),
                                                             std::make_shared<FakeRuntimeServing>()};
    // A worker that cannot confirm its end does not stop the others from being killed.
    workers.front()->onTerminateWorker = [] { return false; };
    // Placed straight into the client table, so no call made while creating a worker gets into the
    // records.
    for (const auto& worker : workers) model->workers().clients[UUID::random()] = worker;

    // No event loop runs here, so everything checked below has happened by the time the call
    // returns. The record shows the plain kill and not the variant that waits, and the client of
    // the worker that answered false is dropped as well.
    model->terminateSessionWorkersForApplicationExit();
    EXPECT_TRUE(model->workers().clients.empty());
    for (const auto& worker : workers) EXPECT_EQ(worker->calls, std::vector<std::string>{"terminateWorker"});
    EXPECT_TRUE(shared->calls.empty());
}

}  // namespace ploven::workspaceLifecycleTests
