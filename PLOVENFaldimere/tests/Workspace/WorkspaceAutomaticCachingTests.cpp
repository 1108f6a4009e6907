/*
 * Drives the switch for automatic model caching on a WorkspaceModel whose workers are fakes that
 * record their calls as text. A test marks models as loaded for some sessions, flips the switch,
 * spins the event loop until the update flag drops, and then reads the call logs, the terminations
 * and the stored setting. The setting is stored at once, while the workers are told in an
 * asynchronous update, so checks on workers have to come after that wait. Both one worker per
 * session and one runtime shared by the sessions are covered.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceAutomaticCachingTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;

constexpr std::uint64_t gib = runtimeTestGiB;
const ProtectedFallbackStatus notConfigured{ProtectedFallbackStatus::NotConfigured{}};

// Builds the log entry a fake worker is expected to hold, so the wording, the spaces and the order
// of id, revision and flag must match what the fake records.
std::string retention(const std::string& modelID, bool keep) {
    return "configureModelRetention " + modelID + " " + catalogueTest::revisionA + (keep ? " true" : " false");
}

class WorkspaceAutomaticCachingTest : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel(WorkspaceModel::Dependencies dependencies) {
        // A fixed memory size keeps the outcome from depending on the machine that runs the test.
        dependencies.machineMemoryBytesOverride = 64 * gib;
        auto model = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
        const WorkspaceModel* deciding = model.get();
        // EXPECT_TRUE is used since an ASSERT macro returns void and cannot stand in a function
        // with a result. Waiting here keeps the start-up check from overlapping with a test's own
        // steps.
        EXPECT_TRUE(eventLoopTesting::spinUntil([deciding] { return deciding->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; }));
        return model;
    }
    // A session whose worker holds `modelID`.
    static UUID loadedSession(WorkspaceModel& model, const std::string& modelID) {
        const UUID sessionID = UUID::random();
        // Called for its effect: the session has a client before a model is marked as loaded in
        // it.
        model.runtimeClient(sessionID);
        model.markModelLoaded(modelID, sessionID);
        return sessionID;
    }
    static void waitForTheUpdate(const WorkspaceModel& model) {
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !model.isUpdatingAutomaticModelCaching(); }));
        EXPECT_FALSE(model.isUpdatingFallbackSelection());
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceAutomaticCachingTest, AnUnchangedSwitchStartsNothing) {
    const auto model = makeModel(runtime_.dependencies());
    loadedSession(*model, "CM-A");
    model->setAutomaticModelCaching(true);
    EXPECT_FALSE(model->isUpdatingAutomaticModelCaching());
    // A call made late would come through the event loop, so it gets 20 ms to show up before the
    // logs are checked.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    for (const auto& [id, worker] : runtime_.workers) EXPECT_TRUE(worker->calls.empty());
}

TEST_F(WorkspaceAutomaticCachingTest, TurningOffUpdatesEveryLoadedModelAndReleasesOnlyIdleWorkers) {
    const auto model = makeModel(runtime_.dependencies());
    const UUID idleA = loadedSession(*model, "CM-A");
    const UUID idleB = loadedSession(*model, "CM-B");
    const UUID busy = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    model->runtimeClient(busy);
    model->markModelLoaded("CM-C", busy);
    HeldRequest request(*model, runtime_.worker(busy), busy, "CM-C");
    // Drops what the set-up recorded, so the later comparison of the whole list can demand one
    // retention call and nothing else.
    runtime_.worker(busy).calls.clear();

    model->setAutomaticModelCaching(false);
    EXPECT_FALSE(runtime_.library->automaticModelCaching());
    waitForTheUpdate(*model);
    EXPECT_EQ(runtime_.worker(idleA).calls.front(), retention("CM-A", false));
    EXPECT_EQ(runtime_.worker(idleB).calls.front(), retention("CM-B", false));
    EXPECT_EQ(runtime_.worker(busy).calls, std::vector<std::string>{retention("CM-C", false)});
    // Compared as sets, because the order in which idle workers are ended is not part of the rule.
    EXPECT_EQ(std::set<UUID>(runtime_.terminations.begin(), runtime_.terminations.end()), (std::set<UUID>{idleA, idleB}));
    EXPECT_EQ(model->loadedModelIDsBySession().size(), 1u);
    EXPECT_TRUE(model->loadedModelIDsBySession().contains(busy));
    EXPECT_EQ(model->protectedFallbackStatus(), notConfigured);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
}

TEST_F(WorkspaceAutomaticCachingTest, RetentionThatDoesNotApplyIsReportedAndTheUpdateGoesOn) {
    const auto model = makeModel(runtime_.dependencies());
    const UUID refusing = loadedSession(*model, "CM-A");
    const UUID failing = loadedSession(*model, "CM-B");
    runtime_.worker(refusing).onConfigureModelRetention = FakeRuntimeServing::answering<const std::string&, const std::string&, bool>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));
    runtime_.worker(failing).onConfigureModelRetention = [](const std::string&, const std::string&, bool) -> QCoro::Task<RuntimeEvent> {
        throw std::runtime_error("the worker is gone");
        // Never reached, but a co_return makes the lambda a coroutine, so the exception is kept in
        // the task and appears when it is awaited, not at the call.
        co_return RuntimeEvent{};
    };
    model->setAutomaticModelCaching(false);
    waitForTheUpdate(*model);
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::automaticModelCachingIncompleteMessage));
    // The stored switch is not rolled back, and the idle workers are released all the same.
    EXPECT_FALSE(runtime_.library->automaticModelCaching());
    EXPECT_EQ(runtime_.terminations.size(), 2u);
}

TEST_F(WorkspaceAutomaticCachingTest, ASecondChangeWaitsForTheFirstUpdate) {
    const auto model = makeModel(runtime_.dependencies());
    const UUID sessionID = loadedSession(*model, "CM-A");
    std::optional<OneShotReply<RuntimeEvent>> held;
    runtime_.worker(sessionID).onConfigureModelRetention = [&](const std::string&, const std::string&, bool) -> QCoro::Task<RuntimeEvent> {
        // The reply handle is kept outside, so the update stays suspended until the test resolves
        // it.
        co_return co_await OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { held = reply; });
    };
    model->setAutomaticModelCaching(false);
    ASSERT_TRUE(model->isUpdatingAutomaticModelCaching());
    EXPECT_TRUE(model->isUpdatingFallbackSelection());
    model->setAutomaticModelCaching(true);
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::automaticModelCachingBusyMessage));
    EXPECT_FALSE(runtime_.library->automaticModelCaching());

    ASSERT_TRUE(held);
    held->resolve(FakeRuntimeServing::answer(RuntimeEventKind::modelRetentionConfigured));
    waitForTheUpdate(*model);
    // Cleared so that the last check speaks for the second change and not for the refusal above.
    model->setErrorMessage(std::nullopt);
    model->setAutomaticModelCaching(true);
    EXPECT_TRUE(runtime_.library->automaticModelCaching());
    waitForTheUpdate(*model);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
}

TEST_F(WorkspaceAutomaticCachingTest, OneSharedRuntimeKeepsItsFallbackAndForgetsIdleModels) {
    WorkspaceModel::Dependencies dependencies;
    dependencies.runtimeClient = runtime_.shared;
    dependencies.localModels = runtime_.library;
    const auto model = makeModel(std::move(dependencies));
    const UUID first = loadedSession(*model, "CM-A");
    const UUID second = loadedSession(*model, "CM-B");
    runtime_.shared->calls.clear();

    model->setAutomaticModelCaching(false);
    waitForTheUpdate(*model);
    EXPECT_EQ(runtime_.shared->count(retention("CM-A", false)), 1u);
    EXPECT_EQ(runtime_.shared->count(retention("CM-B", false)), 1u);
    // Idle sessions lose their loaded entry without the worker ending, since one runtime serves
    // both.
    EXPECT_TRUE(model->loadedModelIDsBySession().empty());
    EXPECT_EQ(runtime_.shared->count("terminateWorker"), 0u);
    EXPECT_EQ(runtime_.shared->count("configureFallback"), 0u);
    (void)first;
    (void)second;
}

}  // namespace ploven::workspaceAutomaticCachingTests
