/*
 * Checks how a workspace disables, enables, removes and restores managed Local models while
 * session workers or one shared service hold them. The fixture joins a fake runtime and a model
 * library to a WorkspaceModel, and sessionHolding records a model as loaded for a session.
 * Disabling and removal first release the model from its holders and only then change the library,
 * so a release that fails must leave the library as it was. That work runs on the event loop:
 * tests call settle before they look at the error message, the status, the terminations and the
 * library. Restoring saved choices goes through restoreSelections, which waits for the result or
 * passes on the exception.
 */
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ploven::workspaceManagedModelsTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

// GoogleTest builds a new object of this class for each test, so workers, terminations and library
// choices do not carry over from one test to the next.
class WorkspaceManagedModels : public ::testing::Test {
protected:
    // Takes the dependencies as an argument, so a test can choose between a worker for each
    // session and the single shared service.
    std::unique_ptr<WorkspaceModel> makeModel(WorkspaceModel::Dependencies dependencies) {
        return settledModel(fixture_, std::move(dependencies));
    }
    std::unique_ptr<WorkspaceModel> makeWorkerModel() { return makeModel(runtime_.dependencies()); }

    // A session whose worker holds `modelID`.
    UUID sessionHolding(WorkspaceModel& model, const std::string& modelID) {
        // Sends no load request: the worker is asked for and the model is then entered in the
        // table of loaded models, which is what the disable and removal paths go by.
        const UUID sessionID = sessionUsing(model, WorkspaceRuntime::model(modelID));
        model.runtimeClient(sessionID);
        model.markModelLoaded(modelID, sessionID);
        return sessionID;
    }
    // Waits for the disable or removal task, which holds `loading` while it runs.
    static void settle(WorkspaceModel& model) {
        // Ends on failure as well as on success, so callers have to check the error message or the
        // library afterwards. If the request was refused before any task began, it returns at
        // once.
        EXPECT_TRUE(spinUntil([&] { return model.runtimeStatus() != Status::loading; }));
    }
    ModelSelectionRestoration restoreSelections(WorkspaceModel& model, std::optional<std::string> preferred,
                                                std::optional<std::string> fallback, std::set<std::string> disabled) {
        // The arguments are captured by reference, which holds because runToCompletion does not
        // return before the restore has ended.
        return runToCompletion([&] { return model.restoreModelSelections(preferred, fallback, disabled); });
    }

    // The models are locals of the test bodies, so these two outlive them, and a test can still
    // read the library after its model is gone.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceManagedModels, DisablingEndsEveryWorkerThatHoldsTheModelInTableOrderFirst) {
    const auto model = makeWorkerModel();
    const UUID first = sessionHolding(*model, "CM-B");
    const UUID second = sessionHolding(*model, "CM-B");
    const UUID other = sessionHolding(*model, "CM-C");
    // Makes another model the default, since a default model may not be disabled and the request
    // would be refused.
    runtime_.library->setPreferredSessionModelID("CM-C");

    model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-B"));
    settle(*model);

    // Workers end in the order of their session ids, not in the order of creation. The ids are
    // random, so the expected list has to be worked out: if `second` sorts before `first`, it ends
    // first.
    const std::vector<UUID> expected = first < second ? std::vector{first, second} : std::vector{second, first};
    EXPECT_EQ(runtime_.terminations, expected);
    EXPECT_TRUE(runtime_.library->disabledModelIDs().contains("CM-B"));
    // The session with CM-C keeps its model; only the holders of CM-B are touched.
    EXPECT_EQ(model->loadedModelIDsBySession().count(other), 1u);
    // The status is recomputed from what is left: the other session's model is loaded.
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
    EXPECT_FALSE(model->errorMessage());
    // Ending a worker frees what it held, so the shared service is not asked to unload anything.
    EXPECT_EQ(runtime_.shared->count("unload"), 0u);
}

TEST_F(WorkspaceManagedModels, ProtectedModelsAreNeitherDisabledNorRemovedButEnablingIsAlwaysAllowed) {
    const auto model = makeWorkerModel();
    runtime_.library->setPreferredSessionModelID("CM-A");
    // CM-A is now the default and CM-B the fallback, one for each of the two refusals below.
    ASSERT_TRUE(runtime_.library->selectFallbackModel(WorkspaceRuntime::model("CM-B")));

    const std::string defaultMessage = "Choose another Default model before disabling or removing this model.";
    const std::string fallbackMessage = "Choose another Fallback model before disabling or removing this model.";
    // The refusal comes at once, with no task to wait for, which is why there is no settle here
    // and the status is still `available` afterwards.
    model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-A"));
    EXPECT_EQ(model->errorMessage(), defaultMessage);
    model->removeManagedLocalModel(WorkspaceRuntime::model("CM-B"));
    EXPECT_EQ(model->errorMessage(), fallbackMessage);
    EXPECT_EQ(model->runtimeStatus(), Status::available);
    EXPECT_TRUE(runtime_.library->disabledModelIDs().empty());

    runtime_.library->setDisabledModelIDs({"CM-C"});
    // Clears the message of the refused removal, so that it cannot be mistaken for the outcome of
    // the calls that follow.
    model->setErrorMessage(std::nullopt);
    model->setManagedLocalModelEnabled(true, WorkspaceRuntime::model("CM-C"));
    EXPECT_TRUE(runtime_.library->disabledModelIDs().empty());
    // Enabling is not held back by the default or fallback choice, but it does need an installed
    // model: the same call that went through above now reports an error.
    runtime_.library->setState("CM-C", LocalModelState::notInstalled);
    model->setManagedLocalModelEnabled(true, WorkspaceRuntime::model("CM-C"));
    EXPECT_EQ(model->errorMessage(), "This exact managed model revision is not installed.");
}

TEST_F(WorkspaceManagedModels, AWorkerThatCannotBeEndedLeavesTheModelEnabledAndInstalled) {
    const auto model = makeWorkerModel();
    runtime_.prepareWorker = [](const UUID&, FakeRuntimeServing& worker) {
        // The answer false means that the exit was not confirmed. This is set before
        // sessionHolding, which is what asks for the worker.
        worker.onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };
    };
    sessionHolding(*model, "CM-B");

    model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-B"));
    settle(*model);
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not disable this Local model: " +
                                         std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
    // The worker may still be using the model, so the disabled set must not change until the exit
    // is confirmed.
    EXPECT_FALSE(runtime_.library->disabledModelIDs().contains("CM-B"));

    model->removeManagedLocalModel(WorkspaceRuntime::model("CM-B"));
    settle(*model);
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not delete this managed Local model: " +
                                         std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
    // Removal follows the same rule: without a confirmed exit the files stay and the state is
    // still `installed`.
    EXPECT_EQ(runtime_.library->states().at("CM-B"), LocalModelState::installed);
    EXPECT_NE(model->runtimeStatus(), Status::loading);
}

TEST_F(WorkspaceManagedModels, AWorkerHeldForANemotronDeactivationIsReportedAsSuchNotAsAnUnconfirmedExit) {
    const auto model = makeWorkerModel();
    const UUID holder = sessionHolding(*model, "CM-B");
    // Puts the session straight into the set of running deactivations, so the test needs no real
    // Nemotron switch to reach this state.
    model->workers().nemotronDeactivations.insert(holder);

    model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-B"));
    settle(*model);
    EXPECT_EQ(model->errorMessage(),
              "PLOVEN could not disable this Local model: Wait for Nemotron's worker release to finish, then try again.");
    // The request is turned away before the worker is asked to end, so it cannot get in the way of
    // the release that is already running.
    EXPECT_TRUE(runtime_.terminations.empty());
    EXPECT_FALSE(runtime_.library->disabledModelIDs().contains("CM-B"));
}

TEST_F(WorkspaceManagedModels, ArchivingAndDeletingWaitForTheWorkerReleaseNamingTheSessionsModel) {
    const auto model = makeWorkerModel();
    const UUID holder = sessionHolding(*model, "CM-B");
    // A session without a model, for which the message has to fall back to "the model's".
    const UUID unnamed = sessionUsing(*model, std::nullopt);
    for (const UUID& id : {holder, unnamed}) model->workers().nemotronDeactivations.insert(id);
    // `act` carries out the refused request and `message` is the exact text it must leave behind.
    struct Case {
        UUID sessionID;
        std::function<void()> act;
        std::string message;
    };
    const std::vector<Case> cases{
        {holder, [&] { model->archive(holder); }, "Wait for Tiny CM-B's worker release before archiving this Session."},
        {holder, [&] { model->deleteSession(holder); }, "Wait for Tiny CM-B's worker release before deleting this Session."},
        {unnamed, [&] { model->archive(unnamed); }, "Wait for the model's worker release before archiving this Session."},
        {unnamed, [&] { model->deleteSession(unnamed); }, "Wait for the model's worker release before deleting this Session."},
    };
    for (const Case& c : cases) {
        // Both requests on a session run on the same model object, so the old message is cleared
        // to make each case prove its own.
        model->setErrorMessage(std::nullopt);
        c.act();
        // A deletion or an archiving that was queued by mistake would land here and be caught by
        // the checks on the session below.
        drain(*model);
        EXPECT_EQ(model->errorMessage(), c.message);
        const auto session = model->session(c.sessionID);
        ASSERT_TRUE(session) << c.message;
        EXPECT_FALSE(session->isArchived) << c.message;
    }
}

TEST_F(WorkspaceManagedModels, InTheSingleServiceLayoutTheShownModelMovesToWhatStaysLoaded) {
    // No workers in this layout: sessions share one service, and the workspace shows a single
    // loaded model for all of them.
    const auto model = makeModel({.runtimeClient = runtime_.shared, .localModels = runtime_.library});
    // CM-A is entered for an id that belongs to no session here, so it stays loaded when the
    // holder of CM-B is released.
    model->markModelLoaded("CM-A", UUID::random());
    const UUID holder = sessionHolding(*model, "CM-B");
    // The model marked last is the one shown, so disabling it forces a new choice.
    ASSERT_EQ(model->loadedModelID(), "CM-B");

    model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-B"));
    settle(*model);
    EXPECT_EQ(model->loadedModelIDsBySession().count(holder), 0u);
    EXPECT_EQ(model->loadedModelIDs(), std::set<std::string>{"CM-A"});
    // The table still has CM-A after CM-B is taken out, so the shown model moves there instead of
    // becoming empty.
    EXPECT_EQ(model->loadedModelID(), "CM-A");
}

// The workspace may go while a disable waits for a worker's exit or the shared service's unload:
// what the wait resumes must not touch it.
TEST_F(WorkspaceManagedModels, AWorkspaceGoneDuringADisableIsLeftAlone) {
    std::vector<OneShotReply<RuntimeEvent>> heldUnloads;
    // Stores the reply and waits on it, so the unload stays open until a case resolves it by hand.
    runtime_.shared->onUnload = [&](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
        auto unloaded = OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { heldUnloads.push_back(reply); });
        co_return co_await unloaded;
    };
    runtime_.holdExits = true;
    // `workers` selects the layout, `arrange` loads CM-B in the way that leads to the wanted wait,
    // and `resolve` ends that wait after the workspace is gone.
    struct Case {
        const char* name;
        bool workers;
        std::function<void(WorkspaceModel&)> arrange;
        std::function<void()> resolve;
    };
    const Case cases[] = {
        {"a worker's exit", true, [&](WorkspaceModel& model) { sessionHolding(model, "CM-B"); },
         [&] { runtime_.heldExits.front().resolve(true); }},
        // Loaded in the one service, by no session any more.
        {"the shared service's unload", false,
         [](WorkspaceModel& model) {
             const UUID sessionID = UUID::random();
             model.markModelLoaded("CM-B", sessionID);
             // The second entry for the same id takes the place of the first. CM-B is then held by
             // no session, and disabling it has to go through the service's unload.
             model.markModelLoaded("CM-C", sessionID);
         },
         [&] { heldUnloads.front().resolve(FakeRuntimeServing::answer(RuntimeEventKind::unloaded)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replies left from the case before would satisfy the wait below at once, and front()
        // would resolve the wrong one.
        runtime_.heldExits.clear();
        heldUnloads.clear();
        auto model = c.workers ? makeWorkerModel() : makeModel({.runtimeClient = runtime_.shared, .localModels = runtime_.library});
        c.arrange(*model);
        model->setManagedLocalModelEnabled(false, WorkspaceRuntime::model("CM-B"));
        // Makes sure the disable is really suspended before the workspace is destroyed; otherwise
        // the test would not reach the resumption it is about.
        ASSERT_TRUE(spinUntil([&] { return !runtime_.heldExits.empty() || !heldUnloads.empty(); }));
        model.reset();
        c.resolve();
        // The resumed code runs on the event loop, so it needs these turns to do its harm, if any,
        // before the check.
        eventLoopTesting::spinFor(std::chrono::milliseconds(20));
        EXPECT_FALSE(runtime_.library->disabledModelIDs().contains("CM-B")) << "nothing done for a workspace that went";
    }
}

TEST_F(WorkspaceManagedModels, RemovalReleasesTheModelThenTheLibraryRemovesIt) {
    const auto model = makeWorkerModel();
    const UUID holder = sessionHolding(*model, "CM-C");
    // Disabled beforehand, to show that removal also clears the model's entry in the disabled set
    // and leaves no id of a model that is not installed.
    runtime_.library->setDisabledModelIDs({"CM-C"});

    model->removeManagedLocalModel(WorkspaceRuntime::model("CM-C"));
    settle(*model);
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{holder});
    EXPECT_EQ(runtime_.library->states().at("CM-C"), LocalModelState::notInstalled);
    EXPECT_TRUE(runtime_.library->disabledModelIDs().empty());
    EXPECT_EQ(model->runtimeStatus(), Status::available);

    // The library refuses while another of its operations runs; the worker is released all the same.
    runtime_.library->setOperationModelID("CM-A");
    model->removeManagedLocalModel(WorkspaceRuntime::model("CM-B"));
    settle(*model);
    EXPECT_EQ(model->errorMessage(), "PLOVEN could not delete this managed Local model: Another Local model operation is "
                                     "still in progress.");
    EXPECT_EQ(runtime_.library->states().at("CM-B"), LocalModelState::installed);
}

TEST_F(WorkspaceManagedModels, RestoringSavedChoicesReportsWhatCouldNotComeBack) {
    const auto model = makeWorkerModel();

    // A default-constructed `expected` means that every saved choice came back; the two `After`
    // fields are what the library must hold once the restore is done.
    struct Case {
        const char* name;
        std::optional<std::string> preferred;
        std::optional<std::string> fallback;
        std::set<std::string> disabled;
        ModelSelectionRestoration expected;
        std::optional<std::string> preferredAfter;
        std::optional<std::string> fallbackAfter;
    };
    const std::vector<Case> cases{
        {"both restored", "CM-A", "CM-B", {"CM-C"}, {}, "CM-A", "CM-B"},
        {"default gone", "CM-GONE", std::nullopt, {}, {.defaultUnavailable = true}, std::nullopt, std::nullopt},
        {"nothing saved", std::nullopt, std::nullopt, {"CM-GONE"}, {.disabledModelsUnavailable = true}, std::nullopt,
         std::nullopt},
    };
    // The cases run in order on one model, so each starts from the result of the last. After the
    // first case CM-A and CM-B are chosen; the second has to clear both, the missing default as
    // well as the fallback that was saved as none.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(restoreSelections(*model, testCase.preferred, testCase.fallback, testCase.disabled), testCase.expected);
        EXPECT_EQ(model->localModels().preferredSessionModelID(), testCase.preferredAfter);
        EXPECT_EQ(model->localModels().protectedFallbackModelID(), testCase.fallbackAfter);
    }
    // The last restore replaced the set: CM-C from the first case is enabled again, and the
    // unknown CM-GONE was reported but not entered.
    EXPECT_EQ(model->localModels().disabledModelIDs(), std::set<std::string>{});
}

TEST_F(WorkspaceManagedModels, RestoringEnablesTheSavedChoicesAndKeepsProtectedModelsEnabled) {
    const auto model = makeWorkerModel();
    // Both models start out disabled, so the restore has to enable them before it can choose them.
    runtime_.library->setDisabledModelIDs({"CM-A", "CM-B"});

    const auto result = restoreSelections(*model, "CM-A", "CM-B", {"CM-A", "CM-B", "CM-C"});
    // Leaving CM-A and CM-B out of the disabled set is not reported as a loss, since both are
    // installed and in use.
    EXPECT_EQ(result, ModelSelectionRestoration{});
    EXPECT_EQ(runtime_.library->preferredSessionModelID(), "CM-A");
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), "CM-B");
    // The default and the fallback stay usable whatever the saved set says.
    EXPECT_EQ(runtime_.library->disabledModelIDs(), std::set<std::string>{"CM-C"});
}

TEST_F(WorkspaceManagedModels, RestoringWhileALocalOperationRunsChangesNothing) {
    const auto model = makeWorkerModel();
    // Set by hand to stand for a running operation; no task is behind it, so the status does not
    // change by itself.
    model->setRuntimeStatus(Status::loading);
    try {
        restoreSelections(*model, "CM-A", std::nullopt, {});
        // Reached only if nothing was thrown; a test without this line would pass when the restore
        // is wrongly let through.
        ADD_FAILURE() << "the restore went through";
    } catch (const PLOVENBackupError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The backup manifest is invalid: Finish the current Local operation before restoring model settings.");
    }
    // The refusal comes before the first change, so CM-A has not become the default.
    EXPECT_EQ(runtime_.library->preferredSessionModelID(), std::nullopt);
}

TEST_F(WorkspaceManagedModels, ASavedFallbackWithoutARuntimeProfileIsReportedUnavailable) {
    CuratedModel withoutProfile = WorkspaceRuntime::model("CM-C");
    withoutProfile.runtimeProfile.reset();
    // The library has to be replaced before makeWorkerModel, because the model receives it through
    // the dependencies taken there.
    runtime_.library = std::make_shared<LocalModelLibrary>(
        catalogueTest::catalogueOf({WorkspaceRuntime::model("CM-A"), WorkspaceRuntime::model("CM-B"), withoutProfile}));
    // All three are marked installed, so the missing runtime profile is the one thing that can
    // rule out CM-C.
    for (const std::string id : {"CM-A", "CM-B", "CM-C"}) runtime_.library->setState(id, LocalModelState::installed);
    const auto model = makeWorkerModel();
    // Starts with a valid fallback, to show that a failed restore clears the old choice and does
    // not quietly keep CM-B.
    ASSERT_TRUE(runtime_.library->selectFallbackModel(WorkspaceRuntime::model("CM-B")));

    const auto result = restoreSelections(*model, std::nullopt, "CM-C", {});
    EXPECT_TRUE(result.fallbackUnavailable);
    // No default was saved, and a choice that was never made does not count as unavailable.
    EXPECT_FALSE(result.defaultUnavailable);
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), std::nullopt);
}

}  // namespace ploven::workspaceManagedModelsTests
