/*
 * Exercises loading a fallback model into a session's worker, using fake runtimes in place of real
 * ones. A test sets up sessions, some already holding a committed model, then runs the load to its
 * end and turns its outcome into a string. It then compares that outcome with three records that
 * must agree: the calls a worker received, the supervisor's byte accounts and the model's own
 * loaded sets and statuses.
 */
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceFallbackLoadTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::runToCompletion;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

// The fixture members outlive the models, which are locals of the tests, so terminations, workers
// and committed bytes add up across two models made in one test.
class WorkspaceFallbackLoad : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel() { return fixture_.makeLoadedModel(nullptr, runtime_.dependencies()); }

    // A session whose worker holds `modelID`, committed in the supervisor.
    UUID sessionHolding(WorkspaceModel& model, const std::string& modelID) {
        // The steps follow a real load: the client exists first, the reservation is admitted, the
        // commit turns it into committed bytes, and the model is marked last. Skipping the mark
        // would leave the supervisor and the model disagreeing about who holds what.
        const UUID sessionID = sessionUsing(model, WorkspaceRuntime::model(modelID));
        model.runtimeClient(sessionID);
        EXPECT_EQ(runtime_.supervisor->reserveLoad(sessionID, modelID, catalogueTest::revisionA).decision(),
                  LocalMemoryAdmissionDecision::admit);
        EXPECT_TRUE(runtime_.supervisor->commitLoad(sessionID, modelID));
        model.markModelLoaded(modelID, sessionID);
        return sessionID;
    }
    // The failure the load ended with, or empty.
    static std::string loadFailure(WorkspaceModel& model, const CuratedModel& fallback, const UUID& sessionID) {
        // Success and failure share one return type, so a test expects "" for a load that went
        // through and the exact message otherwise.
        try {
            runToCompletion([&] { return model.fallback().loadIntoSession(fallback, sessionID); });
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    // Counts finished loads; bytes reserved for a load still under way are in pendingLoadBytes
    // instead.
    std::uint64_t committedBytes() const { return runtime_.supervisor->manager().detailedSnapshot()->committedModelBytes; }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

const std::string invalidEvent = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();

}  // namespace

TEST_F(WorkspaceFallbackLoad, LoadsIntoTheSessionsWorkerWithBudgetAndHeadroomAfterReleasingAnIdleHolder) {
    const auto model = makeModel();
    const UUID idleHolder = sessionHolding(*model, "CM-B");
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));

    EXPECT_EQ(loadFailure(*model, WorkspaceRuntime::model("CM-B"), sessionID), "");

    // The whole list is compared, so terminating the loading session's own worker as well would
    // fail here.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{idleHolder});
    const auto& calls = runtime_.worker(sessionID).calls;
    // Stops the test before the indexing below could run past the end. The order matters too:
    // budget and headroom must be in place before the load, and retention follows it.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].starts_with("configureMemory "));
    // The fallback's load carries the external headroom of every model load.
    EXPECT_EQ(calls[1], "configureExternalMemoryHeadroom 0");
    EXPECT_EQ(calls[2], "load CM-B " + std::string(catalogueTest::revisionA));
    EXPECT_EQ(calls[3], "configureModelRetention CM-B " + std::string(catalogueTest::revisionA) + " true");
    // One copy of CM-B remains on the account: the idle holder's share went with its worker.
    EXPECT_EQ(committedBytes(), 6 * runtimeTestGiB);
    EXPECT_EQ(model->loadedModelIDsBySession().at(sessionID), std::set<std::string>{"CM-B"});
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::ready);
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
}

TEST_F(WorkspaceFallbackLoad, RefusedBeforeAnythingIsTouchedWithoutARevisionOrLocalInference) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    CuratedModel unpinned = WorkspaceRuntime::model("CM-B");
    unpinned.revision.reset();
    EXPECT_EQ(loadFailure(*model, unpinned, sessionID), invalidEvent);

    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                   documentText(
                       catalogueTest::featureCatalogueOf({catalogueTest::featureRecord("session.create")}).toJSON()));
    // A build profile carries the SHA-256 of the feature catalogue, so it is written after the
    // catalogue has changed, and a new model is made to start from both.
    fixture_.writeProfile();
    const auto disabled = makeModel();
    EXPECT_EQ(loadFailure(*disabled, WorkspaceRuntime::model("CM-B"), sessionID), invalidEvent);
    // Covers both refusals, since the two models share this runtime.
    EXPECT_TRUE(runtime_.workers.empty());
    EXPECT_EQ(committedBytes(), 0u);
}

TEST_F(WorkspaceFallbackLoad, AShortBudgetReleasesIdleCachedWorkersOnlyWhileCachingIsOn) {
    const auto model = makeModel();
    const UUID older = sessionHolding(*model, "CM-A");
    const UUID newer = sessionHolding(*model, "CM-B");
    auto sessions = model->sessions();
    for (auto& session : sessions) {
        // Gives the two idle holders a clear age order: the one at 10 is released below, while the
        // one at 20 keeps CM-B.
        if (session.id == older) session.updatedAt = Date::fromSecondsSinceReferenceDate(10);
        if (session.id == newer) session.updatedAt = Date::fromSecondsSinceReferenceDate(20);
    }
    model->setSessions(std::move(sessions));
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));

    runtime_.library->setAutomaticModelCaching(false);
    EXPECT_EQ(loadFailure(*model, WorkspaceRuntime::model("CM-C"), sessionID), SessionWorkerMemoryAdmissionError::sentence);
    EXPECT_TRUE(runtime_.terminations.empty());
    // Refused at admission: the session's worker was never configured, nor released.
    EXPECT_EQ(runtime_.workers.count(sessionID), 0u);

    runtime_.library->setAutomaticModelCaching(true);
    // The same session and model as the refused attempt, so the caching switch alone accounts for
    // the different outcome. One release makes enough room.
    EXPECT_EQ(loadFailure(*model, WorkspaceRuntime::model("CM-C"), sessionID), "");
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{older});
    EXPECT_EQ(model->loadedModelIDs(), (std::set<std::string>{"CM-B", "CM-C"}));
}

TEST_F(WorkspaceFallbackLoad, AFailedLoadReleasesTheHalfConfiguredWorkerBeforeItIsThrown) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    // Set before the load, because choosing a model for a session does not yet create its worker.
    runtime_.prepareWorker = [](const UUID&, FakeRuntimeServing& worker) {
        worker.onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
            FakeRuntimeServing::answer(RuntimeEventKind::failed));
    };

    EXPECT_EQ(loadFailure(*model, WorkspaceRuntime::model("CM-B"), sessionID), invalidEvent);
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{sessionID});
    EXPECT_EQ(model->sessionRuntimeClients().count(sessionID), 0u);
    EXPECT_EQ(committedBytes(), 0u);
    // Checked beside the committed bytes because a failed load could leave its reservation behind
    // without ever having committed it.
    EXPECT_EQ(runtime_.supervisor->manager().detailedSnapshot()->pendingLoadBytes, 0u);
    EXPECT_FALSE(model->loadedModelIDs().contains("CM-B"));
}

TEST_F(WorkspaceFallbackLoad, WithoutASupervisorTheLoadStillGetsItsBudgetAndTheReadyStatuses) {
    auto dependencies = runtime_.dependencies();
    dependencies.runtimeClient = runtime_.shared;
    dependencies.sessionWorkerMemorySupervisorOverride = nullptr;
    const auto model = fixture_.makeLoadedModel(nullptr, std::move(dependencies));
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    // Drops whatever was recorded while the model started, so the counts of one below belong to
    // this load. With no supervisor, the load goes to the shared client.
    runtime_.shared->calls.clear();

    EXPECT_EQ(loadFailure(*model, WorkspaceRuntime::model("CM-B"), sessionID), "");
    EXPECT_EQ(runtime_.shared->count("configureMemory "), 1u);
    EXPECT_EQ(runtime_.shared->count("load CM-B"), 1u);
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
}

}  // namespace ploven::workspaceFallbackLoadTests
