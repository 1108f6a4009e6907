/*
 * Checks the memory status a workspace model gathers from its runtime processes, and how a new
 * budget or headroom spreads over its session workers. Workers come into being when a test asks
 * the model for a session's client, and the tests read the model's table order back because the
 * session identifiers are random. Status refresh and headroom synchronisation are awaited, whereas
 * a budget change returns at once, so those tests spin the event loop until a logged call or an
 * error message shows how far it got. Workers are configured one after another, and a failure
 * leaves the later ones untouched.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace ploven::workspaceMemoryStatusTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;
using eventLoopTesting::runToCompletion;
using Observation = PLOVENLocalWorkerMemoryObservation;

constexpr std::uint64_t gib = runtimeTestGiB;

// The resident size is half the footprint, so the two cannot be mixed up unnoticed: a footprint of
// 2 GiB must be reported with 1 GiB resident.
RuntimeWorkerMemorySample sampleOf(std::int32_t processID, std::uint64_t footprint, std::uint64_t maximum) {
    return RuntimeWorkerMemorySample{processID, footprint / 2, footprint, maximum, Date::fromSecondsSinceReferenceDate(100)};
}

// The sessions whose worker clients the model holds, in the model's table order.
std::vector<UUID> clientOrder(const WorkspaceModel& model) {
    std::vector<UUID> order;
    for (const auto& [sessionID, client] : model.sessionRuntimeClients()) order.push_back(sessionID);
    return order;
}

class WorkspaceMemoryStatusTest : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel() {
        WorkspaceModel::Dependencies dependencies = runtime_.dependencies();
        dependencies.machineMemoryBytesOverride = 64 * gib;
        return fixture_.makeLoadedModel(nullptr, std::move(dependencies));
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceMemoryStatusTest, EmptyWithoutAnyRuntimeProcess) {
    const auto model = makeModel();
    runToCompletion([&] { return model->refreshLocalMemoryStatus(); });
    ASSERT_TRUE(model->localMemoryStatus());
    EXPECT_TRUE(model->localMemoryStatus()->workers.empty());
    EXPECT_EQ(model->localMemoryStatus()->currentPhysicalFootprintBytes, 0u);
    EXPECT_EQ(model->localMemoryStatus()->lifetimeMaximumPhysicalFootprintBytes, 0u);
    // The status carries the supervisor's own snapshot as its policy, even with no process to
    // report on.
    EXPECT_EQ(model->localMemoryStatus()->policy, runtime_.supervisor->manager().detailedSnapshot());
}

TEST_F(WorkspaceMemoryStatusTest, ObservationsAreOrderedByProcessWithTheirRolesAndModels) {
    const auto model = makeModel();
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    const UUID idle = UUID::random();
    for (const UUID& id : {first, second, idle}) model->runtimeClient(id);
    // Only the first session gets a model, so the lists expected below are empty for the other
    // session and for the shared runtime.
    model->markModelLoaded("CM-B", first);
    // Process numbers against the table order, whatever order the table has; a worker without a
    // process is left out.
    const std::vector<UUID> order = clientOrder(*model);
    // Picks the two sessions that are not idle, in table order. With the idle one in front,
    // order[0] is replaced by order[1]; with it last, order[2] is; with it in the middle, both
    // ends are taken as they are.
    const std::vector<UUID> sampled = {order[0] == idle ? order[1] : order[0], order[2] == idle ? order[1] : order[2]};
    // The session that comes earlier in the table gets the higher number, 300 against 100, so a
    // result left in table order would fail. The shared runtime's 200 must land between them.
    runtime_.worker(sampled[0]).onWorkerMemorySample = [] { return sampleOf(300, 2 * gib, 3 * gib); };
    runtime_.worker(sampled[1]).onWorkerMemorySample = [] { return sampleOf(100, 1 * gib, 1 * gib); };
    runtime_.shared->onWorkerMemorySample = [] { return sampleOf(200, std::numeric_limits<std::uint64_t>::max(), 5 * gib); };

    runToCompletion([&] { return model->refreshLocalMemoryStatus(); });
    ASSERT_TRUE(model->localMemoryStatus());
    const auto& status = *model->localMemoryStatus();
    ASSERT_EQ(status.workers.size(), 3u);
    EXPECT_EQ(status.workers[0].processID, 100);
    EXPECT_EQ(status.workers[0].role, Observation::Role(Observation::SessionRole{sampled[1]}));
    EXPECT_EQ(status.workers[1].processID, 200);
    EXPECT_EQ(status.workers[1].role, Observation::Role(Observation::SharedRuntimeRole{}));
    EXPECT_TRUE(status.workers[1].modelIDs.empty());
    EXPECT_EQ(status.workers[2].processID, 300);
    EXPECT_EQ(status.workers[2].role, Observation::Role(Observation::SessionRole{sampled[0]}));
    for (const auto& worker : status.workers) {
        const auto* session = std::get_if<Observation::SessionRole>(&worker.role);
        // Decided by session and not by position, since the random identifiers leave open whether
        // the first session reports as process 100, reports as 300 or comes earlier in the table.
        const bool holdsB = session && session->sessionID == first;
        EXPECT_EQ(worker.modelIDs, holdsB ? std::vector<std::string>{"CM-B"} : std::vector<std::string>{});
    }
    EXPECT_EQ(status.workers[2].residentBytes, gib);
    EXPECT_EQ(status.workers[2].lifetimeMaximumPhysicalFootprintBytes, 3 * gib);
    EXPECT_EQ(status.workers[2].sampledAt, Date::fromSecondsSinceReferenceDate(100));
    // The shared process's footprint saturates the sum.
    EXPECT_EQ(status.currentPhysicalFootprintBytes, std::numeric_limits<std::uint64_t>::max());
    // 1 + 5 + 3 GiB, one lifetime maximum from each process.
    EXPECT_EQ(status.lifetimeMaximumPhysicalFootprintBytes, 9 * gib);
}

TEST_F(WorkspaceMemoryStatusTest, BudgetReachesEveryWorkerInTurnAndStopsAtTheFirstFailure) {
    const auto model = makeModel();
    for (int i = 0; i < 3; ++i) model->runtimeClient(UUID::random());
    const std::vector<UUID> order = clientOrder(*model);

    model->configureMemoryBudget(100);
    // The headroom call to the last worker ends the sequence, so by then the earlier workers have
    // had both of their calls.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return runtime_.worker(order[2]).count("configureExternalMemoryHeadroom") == 1; }));
    // Clamped to the machine's 64 GiB less the 4 GiB reserve.
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->configuredMaxBytes, 60 * gib);
    for (const UUID& id : order) {
        // The headroom is 0 because no model is loaded and no fallback is reserved in this test.
        EXPECT_EQ(runtime_.worker(id).calls, (std::vector<std::string>{"configureMemory " + std::to_string(60 * gib),
                                                                      "configureExternalMemoryHeadroom 0"}));
    }
    EXPECT_TRUE(runtime_.shared->calls.empty());
    EXPECT_EQ(model->errorMessage(), std::nullopt);

    runtime_.worker(order[1]).onConfigureMemory =
        FakeRuntimeServing::answering<std::uint64_t>(FakeRuntimeServing::answer(RuntimeEventKind::failed));
    model->configureMemoryBudget(8);
    // The call itself reports nothing, so the message is the sign that the sequence has stopped.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::memoryBudgetNotAppliedMessage));
    // The first worker keeps the new budget although the second refused it; nothing is rolled
    // back.
    EXPECT_EQ(runtime_.worker(order[0]).count("configureMemory"), 2u);
    // Still the one call from the first budget, as the sequence never got this far again.
    EXPECT_EQ(runtime_.worker(order[2]).count("configureMemory"), 1u);
}

TEST_F(WorkspaceMemoryStatusTest, HeadroomSynchronisationStopsAtTheFirstFailure) {
    const auto model = makeModel();
    for (int i = 0; i < 3; ++i) model->runtimeClient(UUID::random());
    const std::vector<UUID> order = clientOrder(*model);
    // The kind is right, but the answer does not repeat the "0" that was sent, so the headroom is
    // not confirmed.
    runtime_.worker(order[1]).onConfigureExternalMemoryHeadroom =
        FakeRuntimeServing::answering<std::uint64_t>(FakeRuntimeServing::answer(RuntimeEventKind::memoryConfigured));
    // The failure is thrown to the caller here, whereas configureMemoryBudget reports it through
    // errorMessage.
    EXPECT_THROW(runToCompletion([&] { return model->synchronizeSessionWorkerExternalMemoryHeadroom(); }), RuntimeClientError);
    EXPECT_EQ(runtime_.worker(order[0]).calls, std::vector<std::string>{"configureExternalMemoryHeadroom 0"});
    EXPECT_EQ(runtime_.worker(order[2]).calls, std::vector<std::string>{});
}

TEST_F(WorkspaceMemoryStatusTest, BudgetWithoutWorkersGoesToTheSharedRuntime) {
    WorkspaceModel::Dependencies dependencies;
    dependencies.runtimeClient = runtime_.shared;
    dependencies.localModels = runtime_.library;
    dependencies.machineMemoryBytesOverride = 6 * gib;
    const auto model = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
    // Drops whatever was logged while the model loaded, since the wait below needs a count of
    // exactly 1.
    runtime_.shared->calls.clear();
    model->configureMemoryBudget(32);
    // A machine under 8 GiB gets 4 whatever is asked.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return runtime_.shared->count("configureMemory") == 1; }));
    // The shared runtime gets the budget alone, with no headroom call after it.
    EXPECT_EQ(runtime_.shared->calls, std::vector<std::string>{"configureMemory " + std::to_string(4 * gib)});
}

TEST_F(WorkspaceMemoryStatusTest, BudgetIsRefusedWhileLocalInferenceIsDisabled) {
    // The catalogue lists session.create and no other feature, which leaves local inference
    // disabled. It has to be written before the model is made, because loading reads it.
    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                   documentText(catalogueTest::featureCatalogueOf({catalogueTest::featureRecord("session.create")}).toJSON()));
    fixture_.writeProfile();
    const auto model = makeModel();
    model->runtimeClient(UUID::random());
    // Establishes that the catalogue itself loaded without complaint, so the message checked next
    // comes from the budget call.
    ASSERT_EQ(model->configurationError(), std::nullopt);
    model->configureMemoryBudget(8);
    EXPECT_EQ(model->configurationError(), std::string(WorkspaceModel::localMemoryControlsDisabledMessage));
    // The refusal is visible at once; the short spin gives any work queued by mistake time to
    // reach a worker before the logs are checked.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    for (const auto& [id, worker] : runtime_.workers) EXPECT_TRUE(worker->calls.empty());
}

}  // namespace ploven::workspaceMemoryStatusTests
