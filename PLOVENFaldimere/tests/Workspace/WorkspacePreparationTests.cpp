/*
 * Drives the loading of a model into a session's worker, with fake workers and a memory supervisor
 * in place. A load passes through admission, which reserves memory, then worker configuration, the
 * load itself and retention, and ends with the reservation turned into a commitment. The tests
 * stop or fail this path at different points and check what is left: the statuses, the recorded
 * error, the workers ended and the bytes held. Most of them set up the worker hook first, call
 * prepare, then spin the event loop until the session is no longer loading.
 */
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspacePreparationTests {
namespace {

using namespace ploven::workspaceTesting;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

class WorkspacePreparation : public ::testing::Test {
protected:
    // The loaded model is set to available because prepare starts nothing while the runtime is
    // still checking.
    std::unique_ptr<WorkspaceModel> makeModel() {
        auto model = fixture_.makeLoadedModel(nullptr, runtime_.dependencies());
        model->setRuntimeStatus(Status::available);
        return model;
    }
    // True as soon as the session is not loading, whether the load worked or failed, so callers
    // check the outcome themselves. It relies on prepare marking the session before it returns;
    // otherwise it would be true at once.
    static bool finishes(const WorkspaceModel& model, const UUID& sessionID) {
        return eventLoopTesting::spinUntil([&] { return !model.loadingSessionIDs().contains(sessionID); });
    }
    // A session whose idle worker holds `modelID`, committed in the supervisor, last updated at `updatedAt`.
    UUID idleSessionHolding(WorkspaceModel& model, const std::string& modelID, double updatedAt) {
        const UUID sessionID = sessionUsing(model, WorkspaceRuntime::model(modelID));
        // Works on a copy of the list and hands it back, because the update time has to be set
        // before later tests compare sessions by age.
        auto sessions = model.sessions();
        for (auto& session : sessions) {
            if (session.id == sessionID) session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
        }
        model.setSessions(std::move(sessions));
        // A real load rather than a mark on the model, so that the supervisor counts the bytes as
        // committed.
        model.prepare(WorkspaceRuntime::model(modelID), sessionID);
        EXPECT_TRUE(finishes(model, sessionID));
        EXPECT_TRUE(model.isModelLoaded(modelID, sessionID));
        return sessionID;
    }
    LocalMemorySafetySnapshot budget() const { return *runtime_.supervisor->manager().detailedSnapshot(); }
    // The first word of each call the session's worker received.
    std::vector<std::string> commands(const UUID& sessionID) {
        // A call such as "load CM-A" with a revision gives "load". A call without a space is taken
        // whole, as the search then finds no position and the substring runs to the end.
        std::vector<std::string> names;
        for (const auto& call : runtime_.worker(sessionID).calls) names.push_back(call.substr(0, call.find(' ')));
        return names;
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspacePreparation, OneLoadConfiguresTheWorkerLoadsRetainsAndCommits) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    // Keeps the reply to the load call, so the load stays open until the test answers it and the
    // state in between can be checked.
    std::optional<OneShotReply<RuntimeEvent>> loadAnswer;
    runtime_.prepareWorker = [&loadAnswer](const UUID&, FakeRuntimeServing& worker) {
        worker.onLoad = [&loadAnswer](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
            auto answer = OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { loadAnswer = reply; });
            co_return co_await answer;
        };
    };

    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    // Once the reply is stored, the worker has been configured and its load call is waiting.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return loadAnswer.has_value(); }));
    EXPECT_TRUE(model->loadingSessionIDs().contains(sessionID));
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::loading);
    EXPECT_EQ(model->runtimeStatus(), Status::loading);
    // Called again while it loads: still one load.
    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    EXPECT_EQ(runtime_.worker(sessionID).count("load"), 1u);
    // While the load runs its 6 GiB count as pending. After the commit the same 6 GiB are
    // committed and pending is back to 0, so they are not counted twice.
    EXPECT_EQ(budget().pendingLoadBytes, 6 * runtimeTestGiB);

    loadAnswer->resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));
    ASSERT_TRUE(finishes(*model, sessionID));

    // The order is part of the check: both memory settings reach the worker before the load, and
    // retention follows once the model is ready.
    EXPECT_EQ(commands(sessionID), (std::vector<std::string>{"configureMemory", "configureExternalMemoryHeadroom", "load",
                                                             "configureModelRetention"}));
    // Index 2 is the load in the list above; the call carries the revision as well as the model
    // ID.
    EXPECT_EQ(runtime_.worker(sessionID).calls[2], "load CM-A " + catalogueTest::revisionA);
    EXPECT_TRUE(model->isModelLoaded("CM-A", sessionID));
    EXPECT_EQ(model->loadedModelID(), "CM-A");
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::ready);
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
    EXPECT_FALSE(model->modelLoadErrorsBySession().contains(sessionID));
    EXPECT_EQ(budget().committedModelBytes, 6 * runtimeTestGiB);
    EXPECT_EQ(budget().pendingLoadBytes, 0u);
    // Loaded now: nothing more to do.
    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    // Checked without spinning: for a loaded model prepare does not enter the loading state at
    // all.
    EXPECT_FALSE(model->loadingSessionIDs().contains(sessionID));
}

TEST_F(WorkspacePreparation, ThePinnedHybridModelAlsoGetsItsOwnExternalHeadroom) {
    if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "No pinned hybrid model revision in this build.";
    const auto model = makeModel();
    CuratedModel hybrid = catalogueTest::installableModel(std::string(PLOVENQwen4Policy::modelID));
    // The entry takes both the pinned ID and the pinned revision, so that it is the very model the
    // policy describes.
    hybrid.revision = std::string(PLOVENQwen4Policy::revision);
    const UUID sessionID = sessionUsing(*model, hybrid);

    model->prepare(hybrid, sessionID);
    ASSERT_TRUE(finishes(*model, sessionID));

    // The headroom setting arrives twice before the load, where an ordinary model gets it once.
    EXPECT_EQ(commands(sessionID), (std::vector<std::string>{"configureMemory", "configureExternalMemoryHeadroom",
                                                             "configureExternalMemoryHeadroom", "load",
                                                             "configureModelRetention"}));
    EXPECT_TRUE(model->isModelLoaded(hybrid.id, sessionID));
}

// Each case blocks prepare by one condition alone, and a model without a revision is tried last.
TEST_F(WorkspacePreparation, NothingStartsWhileTheRuntimeChecksAnotherSessionIsBusyOrTheWorkerResets) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    CuratedModel withoutRevision = WorkspaceRuntime::model("CM-A");
    withoutRevision.revision.reset();
    const UUID other = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    // Creates the worker of the other session, which the held request below needs.
    model->runtimeClient(other);
    std::unique_ptr<HeldRequest> request;

    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"the runtime is checking", [&] { model->setRuntimeStatus(Status::checking); }},
        {"the session's worker is checking", [&] { model->workers().statuses[sessionID] = Status::checking; }},
        {"another session has a request in flight",
         [&] { request = std::make_unique<HeldRequest>(*model, runtime_.worker(other), other, "CM-B"); }},
        {"the worker is being reset", [&] { model->workers().resetting.insert(sessionID); }},
    };
    // The conditions are undone after each round. If one were left in place, the next case could
    // pass because of it.
    for (const auto& [name, arrange] : cases) {
        arrange();
        model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
        EXPECT_FALSE(model->loadingSessionIDs().contains(sessionID)) << name;
        request.reset();
        model->setRuntimeStatus(Status::available);
        model->workers().statuses.clear();
        model->workers().resetting.clear();
    }
    model->prepare(withoutRevision, sessionID);
    EXPECT_FALSE(model->loadingSessionIDs().contains(sessionID));
    // After five refused attempts the session still has no worker, so these checks come before one
    // is made.
    EXPECT_FALSE(runtime_.workers.contains(sessionID));
    EXPECT_EQ(model->runtimeStatus(), Status::available);
}

TEST_F(WorkspacePreparation, ALocalInferencePolicyThatIsOffLoadsNothing) {
    using namespace catalogueTest;
    // The files have to be in place before the model is made, since it is loaded there. This
    // catalogue lists a single feature, so local inference is not among those on offer.
    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                   documentText(featureCatalogueOf({featureRecord("session.create")}).toJSON()));
    fixture_.writeProfile();
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    // Gives the model something loaded beforehand, so the empty set below shows that prepare
    // cleared it and not just that nothing was added.
    model->markModelLoaded("CM-B", UUID::random());

    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);

    EXPECT_EQ(model->configurationError(), std::string(WorkspaceModel::localInferenceUnavailableMessage));
    EXPECT_EQ(model->runtimeStatus(), Status::unavailable);
    EXPECT_TRUE(model->loadedModelIDs().empty());
    EXPECT_FALSE(model->loadedModelID());
    EXPECT_TRUE(runtime_.workers.empty());
}

TEST_F(WorkspacePreparation, ARefusedLoadIsRecordedAndTheWorkerAndItsReservationGo) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    runtime_.prepareWorker = [](const UUID&, FakeRuntimeServing& worker) {
        // The worker answers the load with a failed event and a text of its own, which ends up
        // both in the recorded failure and behind the colon of the shown message.
        worker.onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
            FakeRuntimeServing::answer(RuntimeEventKind::failed, "boom"));
    };

    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    ASSERT_TRUE(finishes(*model, sessionID));

    EXPECT_EQ(model->modelLoadErrorsBySession().at(sessionID),
              (PendingModelLoadFailure{RuntimeErrorCode::modelLoadFailed, "boom", false}));
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not load the selected Local model: boom");
    // The failed worker is ended and its client dropped, so nothing of the attempt is reused.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{sessionID});
    EXPECT_FALSE(model->sessionRuntimeClients().contains(sessionID));
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::available);
    // No load runs any more, so the shared status does not stay `loading`.
    EXPECT_EQ(model->runtimeStatus(), Status::available);
    EXPECT_EQ(budget().pendingLoadBytes, 0u);
    EXPECT_FALSE(model->isModelLoaded("CM-A", sessionID));

    // A load refused without a message of its own has the generic one.
    runtime_.prepareWorker = [](const UUID&, FakeRuntimeServing& worker) {
        worker.onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
            FakeRuntimeServing::answer(RuntimeEventKind::failed));
    };
    // The same session can try again. Its first worker is gone, so this attempt makes a new one,
    // and that one gets the replaced hook.
    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    ASSERT_TRUE(finishes(*model, sessionID));
    EXPECT_EQ(model->modelLoadErrorsBySession().at(sessionID).reason, "PLOVEN could not load the selected Local model.");
}

// The worker reports success, but the supervisor has nothing left to commit, so the load as a
// whole has to count as failed.
TEST_F(WorkspacePreparation, ACommitTheSupervisorRefusesUnloadsAndReleasesTheReservation) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    runtime_.prepareWorker = [this](const UUID& id, FakeRuntimeServing& worker) {
        worker.onLoad = [this, id](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
            // The reservation is gone before the runtime answers.
            runtime_.supervisor->release(id);
            co_return FakeRuntimeServing::answer(RuntimeEventKind::ready);
        };
    };

    model->prepare(WorkspaceRuntime::model("CM-A"), sessionID);
    ASSERT_TRUE(finishes(*model, sessionID));

    // The worker does hold the model at this point, so it is told to unload as well as being
    // ended.
    EXPECT_EQ(runtime_.worker(sessionID).count("unload CM-A"), 1u);
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{sessionID});
    // The refusal comes from no runtime answer, so the reason is the text of the client's own
    // invalid event error.
    const std::string description = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();
    EXPECT_EQ(model->modelLoadErrorsBySession().at(sessionID),
              (PendingModelLoadFailure{RuntimeErrorCode::modelLoadFailed, description, false}));
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not load the selected Local model: " + description);
    EXPECT_EQ(budget().committedModelBytes, 0u);
    EXPECT_FALSE(model->isModelLoaded("CM-A", sessionID));
}

// Two idle workers fill the budget too far for a third model. The one updated at 100 has to go
// before the one updated at 200.
TEST_F(WorkspacePreparation, AShortBudgetReleasesTheLeastRecentlyUpdatedIdleWorkersWhileCachingIsOn) {
    const auto model = makeModel();
    const UUID older = idleSessionHolding(*model, "CM-A", 100);
    const UUID newer = idleSessionHolding(*model, "CM-B", 200);
    // Drops whatever the setup recorded, so that the list holds only what the next prepare ends.
    runtime_.terminations.clear();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));

    model->prepare(WorkspaceRuntime::model("CM-C"), sessionID);
    ASSERT_TRUE(finishes(*model, sessionID));

    // One release made room: the newer worker stays.
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{older});
    EXPECT_TRUE(model->isModelLoaded("CM-C", sessionID));
    EXPECT_TRUE(model->isModelLoaded("CM-B", newer));
    // The remaining worker and the new one hold 12 GiB together, so the bytes of the released
    // worker were given back.
    EXPECT_EQ(budget().committedModelBytes, 12 * runtimeTestGiB);
}

// Sets up the same full budget as the test before, then shows two refusals that leave the idle
// workers alone.
TEST_F(WorkspacePreparation, WithoutCachingOrForAnotherReasonARefusedAdmissionReleasesNoOtherWorker) {
    const auto model = makeModel();
    idleSessionHolding(*model, "CM-A", 100);
    idleSessionHolding(*model, "CM-B", 200);
    runtime_.terminations.clear();
    const std::string admissionSentence(SessionWorkerMemoryAdmissionError::sentence);
    // Both refusals are recorded with this same value, though their causes differ.
    const PendingModelLoadFailure refused{RuntimeErrorCode::insufficientMemory, admissionSentence, true};

    // With caching off, the idle workers are not released to make room, so the third model does
    // not fit.
    runtime_.library->setAutomaticModelCaching(false);
    const UUID short1 = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    model->prepare(WorkspaceRuntime::model("CM-C"), short1);
    ASSERT_TRUE(finishes(*model, short1));
    EXPECT_EQ(model->modelLoadErrorsBySession().at(short1), refused);
    // Another installed model can take the request over: no message here.
    EXPECT_FALSE(model->errorMessage());

    // A model without a measured envelope is refused for that, caching or not.
    runtime_.library->setAutomaticModelCaching(true);
    const CuratedModel unmeasured = catalogueTest::installableModel("CM-UNMEASURED");
    const UUID unknown = sessionUsing(*model, unmeasured);
    // Caching is on again, so this refusal cannot come from the switch; releasing workers would
    // not give the model an envelope either.
    model->prepare(unmeasured, unknown);
    ASSERT_TRUE(finishes(*model, unknown));
    EXPECT_EQ(model->modelLoadErrorsBySession().at(unknown), refused);

    // A refusal comes before the session's worker is made: no worker was ended.
    EXPECT_TRUE(runtime_.terminations.empty());
    // Both idle models are still loaded after the two refusals.
    EXPECT_EQ(model->loadedModelIDs(), (std::set<std::string>{"CM-A", "CM-B"}));

    // With no model left to fall back to, the refusal is shown.
    runtime_.library->setAutomaticModelCaching(false);
    // Disabling all three leaves no installed model that could take the request over. The refusal
    // itself is the same as the first one for this session; what changes is that it now reaches
    // the user.
    runtime_.library->setDisabledModelIDs({"CM-A", "CM-B", "CM-C"});
    model->prepare(WorkspaceRuntime::model("CM-C"), short1);
    ASSERT_TRUE(finishes(*model, short1));
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not load the selected Local model: " + admissionSentence);
}

}  // namespace ploven::workspacePreparationTests
