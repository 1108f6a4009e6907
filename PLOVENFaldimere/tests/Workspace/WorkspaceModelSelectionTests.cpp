/*
 * Checks how a session's stored model choice, an ID with a revision, is read, changed and
 * repaired, and how the model-wide runtime status follows the stages of requests. Each test builds
 * a loaded WorkspaceModel on a fake runtime, gives it sessions through sessionUsing, then alters
 * library states or worker callbacks and looks at what the session still stores. The persistence
 * revision tells whether anything was saved, so tests drain the model before they take it as a
 * baseline. Worker resets and requests finish on the event loop, which is why tests spin until a
 * condition holds instead of asserting at once.
 */
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceModelSelectionTests {
namespace {

using namespace ploven::workspaceTesting;
using Status = WorkspaceModel::RuntimeStatus;

// The model is a local of each test body, so it is destroyed before fixture_ and runtime_, from
// which it was built.
class WorkspaceModelSelection : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceModel> makeModel() {
        auto model = fixture_.makeLoadedModel(nullptr, runtime_.dependencies());
        // Puts a known status in place of whatever loading left, so later status checks start from
        // the same point.
        model->setRuntimeStatus(Status::available);
        return model;
    }
    static const PLOVENSession& stored(const WorkspaceModel& model, const UUID& sessionID) {
        // The ID must belong to a session of the model, because the result of the search is
        // dereferenced without a check. The reference points into the model's own list: copy what
        // has to outlive a change, as the tests do with updatedAt.
        return *std::ranges::find(model.sessions(), sessionID, &PLOVENSession::id);
    }
    // Gives both halves of the choice as copies, so a half choice (an ID without a revision) can
    // be told from a whole one or from none.
    static std::pair<std::optional<std::string>, std::optional<std::string>> choice(const WorkspaceModel& model,
                                                                                      const UUID& sessionID) {
        const auto& session = stored(model, sessionID);
        return {session.selectedModelID, session.selectedModelRevision};
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceModelSelection, TheInstalledModelIsTheStoredChoiceWhenItIsUsableAtThatRevision) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    ASSERT_EQ(model->selectedInstalledModel(sessionID)->id, "CM-B");
    // Neither a missing session ID nor an unknown one falls back to some other model.
    EXPECT_FALSE(model->selectedInstalledModel(std::nullopt));
    EXPECT_FALSE(model->selectedInstalledModel(UUID::random()));

    CuratedModel otherRevision = WorkspaceRuntime::model("CM-B");
    // Only the revision differs from the installed CM-B, so the empty result shows that a matching
    // ID is not enough.
    otherRevision.revision = "1111111111111111111111111111111111111111";
    const UUID stale = sessionUsing(*model, otherRevision);
    EXPECT_FALSE(model->selectedInstalledModel(stale));

    runtime_.library->setState("CM-B", LocalModelState::downloading(0.5));
    EXPECT_FALSE(model->selectedInstalledModel(sessionID));
    // Back to installed, so that being disabled is the only thing that can rule CM-B out in the
    // next check.
    runtime_.library->setState("CM-B", LocalModelState::installed);
    runtime_.library->setDisabledModelIDs({"CM-B"});
    EXPECT_FALSE(model->selectedInstalledModel(sessionID));
}

TEST_F(WorkspaceModelSelection, SelectingTheSameModelSavesAgainWithoutTouchingTheWorker) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    // Asks for the client first, so the empty call list at the end speaks of a worker that was in
    // use before the selection.
    model->runtimeClient(sessionID);
    // Saves queued by the set-up must be over before the baseline is read, or the exact count of
    // one more would not hold.
    drain(*model);
    const Date before = stored(*model, sessionID).updatedAt;
    const std::uint64_t saves = model->persistence().revision();

    EXPECT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-A"), sessionID));

    EXPECT_EQ(model->persistence().revision(), saves + 1);
    // Not strictly later: two clock readings this close together can be equal.
    EXPECT_GE(stored(*model, sessionID).updatedAt, before);
    EXPECT_FALSE(model->resettingSessionWorkerIDs().contains(sessionID));
    EXPECT_TRUE(runtime_.worker(sessionID).calls.empty());
    drain(*model);
}

TEST_F(WorkspaceModelSelection, AnotherModelResetsTheWorkerAndEndsAvailable) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    model->runtimeClient(sessionID);
    // Gives the reset something to forget; the end of the test checks that this mark is gone.
    model->markModelLoaded("CM-A", sessionID);
    // Keeps the worker's exit pending, so the state in the middle of a reset can be examined until
    // the test resolves the exit by hand.
    runtime_.holdExits = true;

    ASSERT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), sessionID));
    // The new choice is stored at once, while the old worker has not yet exited.
    EXPECT_EQ(choice(*model, sessionID), std::pair(std::optional<std::string>("CM-B"), std::optional(catalogueTest::revisionA)));
    EXPECT_TRUE(model->resettingSessionWorkerIDs().contains(sessionID));
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::checking);
    // A second choice waits for the reset.
    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-C"), sessionID));
    // One held exit, not two: the refused choice of CM-C asked for no termination of its own.
    ASSERT_EQ(runtime_.heldExits.size(), 1u);
    runtime_.heldExits.front().resolve(true);

    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !model->resettingSessionWorkerIDs().contains(sessionID); }));
    EXPECT_EQ(runtime_.terminations, std::vector<UUID>{sessionID});
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::available);
    // What was loaded went with the old worker, so both the session's mark and the model-wide list
    // must be empty.
    EXPECT_FALSE(model->isModelLoaded("CM-A", sessionID));
    EXPECT_TRUE(model->loadedModelIDs().empty());
    EXPECT_FALSE(model->errorMessage());
    drain(*model);
}

TEST_F(WorkspaceModelSelection, AWorkerThatDoesNotConfirmItsExitLeavesTheSessionUnavailable) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    model->runtimeClient(sessionID);
    // Stands in for a worker that answers the termination request with false, meaning that its
    // exit could not be confirmed.
    runtime_.worker(sessionID).onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };

    ASSERT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), sessionID));
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !model->resettingSessionWorkerIDs().contains(sessionID); }));

    // The reset ends here too, but in unavailable and with a message. The choice of CM-B is not
    // rolled back to CM-A.
    EXPECT_EQ(model->runtimeStatusesBySession().at(sessionID), Status::unavailable);
    EXPECT_EQ(model->errorMessage(), std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
    EXPECT_EQ(choice(*model, sessionID).first, "CM-B");
    drain(*model);
}

TEST_F(WorkspaceModelSelection, RefusedChoicesChangeNothing) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    const UUID archived = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    model->archive(archived);
    drain(*model);
    // CM-C is half downloaded and CM-B is installed but disabled, so the first two refusals have
    // different causes.
    runtime_.library->setState("CM-C", LocalModelState::paused(0.5));
    runtime_.library->setDisabledModelIDs({"CM-B"});
    const std::uint64_t saves = model->persistence().revision();

    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-C"), sessionID));
    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), sessionID));
    // CM-A is usable, so this refusal can come only from the unknown session.
    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-A"), UUID::random()));
    // Enables CM-B again, which leaves the archived state as the reason for the next refusal.
    runtime_.library->setDisabledModelIDs({});
    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), archived));

    EXPECT_EQ(model->persistence().revision(), saves);
    EXPECT_EQ(choice(*model, sessionID).first, "CM-A");
    EXPECT_TRUE(model->resettingSessionWorkerIDs().empty());
}

TEST_F(WorkspaceModelSelection, WithOneSharedRuntimeAChangedModelTouchesNoWorker) {
    auto shared = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    // Passing runtimeClient puts all sessions on one client, so there is no worker per session to
    // reset. The choice is still accepted.
    const auto model = fixture_.makeLoadedModel(nullptr, {.runtimeClient = shared, .localModels = runtime_.library});
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));

    EXPECT_TRUE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), sessionID));
    EXPECT_TRUE(model->resettingSessionWorkerIDs().empty());
    EXPECT_EQ(shared->count("terminate"), 0u);
    drain(*model);
}

// A stored choice is the session's data: a model removed (or not installed yet after a restore) leaves
// it as it is. Only a session without a whole choice takes the Default, or loses a half one.
TEST_F(WorkspaceModelSelection, ReconcilingKeepsAStoredChoiceAndGivesTheDefaultToASessionWithout) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    runtime_.library->setState("CM-C", LocalModelState::notInstalled);
    // The Default is installed and would qualify, so the empty result below shows that it does not
    // displace a whole choice whose model is gone.
    runtime_.library->setPreferredSessionModelID("CM-B");
    drain(*model);
    std::uint64_t saves = model->persistence().revision();
    EXPECT_FALSE(model->reconcileSelectedModel(sessionID));
    EXPECT_EQ(choice(*model, sessionID).first, "CM-C");
    EXPECT_TRUE(choice(*model, sessionID).second);
    EXPECT_EQ(model->persistence().revision(), saves);
    // Installed again, it serves the session again.
    runtime_.library->setState("CM-C", LocalModelState::installed);
    EXPECT_EQ(model->reconcileSelectedModel(sessionID)->id, "CM-C");

    // Without a whole choice: the Default; with nothing that qualifies, a half choice is cleared, once.
    auto sessions = model->sessions();
    for (auto& session : sessions) {
        // Leaves CM-C as the ID but drops its revision. Although CM-C is installed, this half
        // choice counts as none and the Default CM-B takes its place.
        if (session.id == sessionID) session.selectedModelRevision.reset();
    }
    model->setSessions(sessions);
    ASSERT_EQ(model->reconcileSelectedModel(sessionID)->id, "CM-B");
    EXPECT_EQ(choice(*model, sessionID).first, "CM-B");
    // The local copy still holds CM-C without a revision, so writing it back replaces the CM-B
    // just chosen with the half choice.
    for (auto& session : sessions) {
        if (session.id == sessionID) session.selectedModelRevision.reset();
    }
    model->setSessions(sessions);
    // Now the Default cannot serve either, so reconciling can only clear what is left of the
    // choice.
    for (const std::string id : {"CM-A", "CM-B", "CM-C"}) runtime_.library->setState(id, LocalModelState::failed("The model download failed."));
    drain(*model);
    saves = model->persistence().revision();
    EXPECT_FALSE(model->reconcileSelectedModel(sessionID));
    EXPECT_EQ(choice(*model, sessionID), std::pair(std::optional<std::string>(), std::optional<std::string>()));
    // Clearing saves once. The second call finds both halves already empty and saves nothing, so
    // the count stays at saves + 1.
    EXPECT_EQ(model->persistence().revision(), saves + 1);
    EXPECT_FALSE(model->reconcileSelectedModel(sessionID));
    EXPECT_EQ(model->persistence().revision(), saves + 1);
    drain(*model);
}

TEST_F(WorkspaceModelSelection, ACompanionOrAnArchivedSessionKeepsItsStoredChoice) {
    const auto model = makeModel();
    const UUID companion = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    auto sessions = model->sessions();
    for (auto& session : sessions) {
        if (session.id == companion) session.companionCharacter = PLOVENCompanionCharacter::ploven;
    }
    model->setSessions(std::move(sessions));
    // Made after setSessions, because the list passed there was copied before this session existed
    // and would have left it out.
    const UUID archived = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    model->archive(archived);
    // Takes the model from both sessions, which gives reconciling a reason to act if it were going
    // to.
    runtime_.library->setState("CM-C", LocalModelState::notInstalled);
    drain(*model);
    const std::uint64_t saves = model->persistence().revision();

    for (const UUID& sessionID : {companion, archived}) {
        EXPECT_FALSE(model->reconcileSelectedModel(sessionID));
        EXPECT_EQ(choice(*model, sessionID).first, "CM-C");
    }
    EXPECT_EQ(model->persistence().revision(), saves);
}

// Three sessions are brought to different stages and held there, so the shared status moves from
// available through ready, preflighting and waiting to generating while the earlier requests are
// still open.
TEST_F(WorkspaceModelSelection, TheSharedStatusFollowsTheFirstBusyStageAndLeavesTransitionalOnesAlone) {
    using Request = WorkspaceSessionRequest;
    const auto model = makeModel();
    int notices = 0;
    model->requestStateDidChange = [&notices] { ++notices; };
    model->refreshRequestRuntimeStatus();
    EXPECT_EQ(model->runtimeStatus(), Status::available);
    // The status was available before and still is, yet the refresh gives its notice.
    EXPECT_EQ(notices, 1);
    // Loaded before any request runs: no load starts beside another session's request.
    const UUID generating = sessionUsing(*model, WorkspaceRuntime::model("CM-A"));
    model->prepare(WorkspaceRuntime::model("CM-A"), generating);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model->isModelLoaded("CM-A", generating); }));
    model->refreshRequestRuntimeStatus();
    // With no request running, a loaded model turns the idle status from available into ready.
    EXPECT_EQ(model->runtimeStatus(), Status::ready);

    const UUID preparing = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    model->runtimeClient(preparing);
    // Stays in preflight until release() near the end of the test.
    HeldRequest preflight(*model, runtime_.worker(preparing), preparing, "CM-B");
    EXPECT_EQ(model->runtimeStatus(), Status::preflighting);

    const UUID queued = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    model->runtimeClient(queued);
    // QCoro tasks start at once and this one never suspends, so the requestID reference and the
    // captured session ID are both read during the call itself.
    const auto waiting = [queued](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
        LocalRequestQueueRecord record;
        record.requestID = requestID;
        record.sessionID = queued;
        co_return RuntimePreflightOutcome::waiting(record);
    };
    runtime_.worker(queued).onPreflight = [waiting](const RuntimeGenerationArguments& arguments) {
        return waiting(arguments.requestID);
    };
    // Later queue checks get the same waiting answer, which keeps the request queued until it is
    // cancelled.
    runtime_.worker(queued).onQueueStatus = waiting;
    const auto request = [](const std::string& modelID) {
        return PLOVENRequestSnapshot::directTextNoMemory(UUID::random(), Date::now(), modelID, catalogueTest::revisionA,
                                                         "Tell me a story", 64, std::nullopt);
    };
    model->requestPipeline().prepareGeneration(request("CM-B"), queued);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model->requests().stage<Request::Queued>(queued); }));
    EXPECT_EQ(model->runtimeStatus(), Status::waiting);

    // Admits the request with a budget, so this session goes on to generate instead of joining the
    // queue.
    runtime_.worker(generating).onPreflight =
        [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
        PLOVENOutputBudgetResolution budget;
        budget.effectiveOutputTokens = 64;
        budget.memoryCalculation = LocalRequestMemoryCalculation{};
        budget.memoryCalculation->reservedBytes = runtimeTestGiB;
        co_return RuntimePreflightOutcome::admitted(budget);
    };
    model->requestPipeline().prepareGeneration(request("CM-A"), generating);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model->requests().stage<Request::Generating>(generating); }));
    EXPECT_EQ(model->runtimeStatus(), Status::generating);

    notices = 0;
    // For each of these statuses the refresh must keep what was set, even though a request is
    // generating. Three passes give three notices.
    for (const Status kept : {Status::checking, Status::loading, Status::unavailable}) {
        model->setRuntimeStatus(kept);
        model->refreshRequestRuntimeStatus();
        EXPECT_EQ(model->runtimeStatus(), kept);
    }
    EXPECT_EQ(notices, 3);

    auto& stream = runtime_.worker(generating).generations.back();
    RuntimeEvent completed = runtimeTesting::FakeRuntimeServing::answer(RuntimeEventKind::completed);
    // The event has to carry the ID of the request that opened this stream, which is known only
    // from the recorded arguments.
    completed.requestID = stream.arguments.requestID;
    stream.continuation.yield(completed);
    stream.continuation.finish();
    // Taken while the queued session still has a task listed, so the wait below can follow that
    // task after the cancel.
    const AsyncTask queuing = requestTasks(*model, queued).front();
    model->cancelGeneration(queued);
    preflight.release();
    // All three requests are brought to an end before the locals go: one completed, one cancelled,
    // one released.
    ASSERT_TRUE(eventLoopTesting::spinUntil(
        [&] { return model->requests().activeSessionIDs().empty() && queuing.isFinished(); }));
}

TEST_F(WorkspaceModelSelection, ABusySessionKeepsItsChoiceAndItsWorker) {
    const auto model = makeModel();
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-C"));
    model->runtimeClient(sessionID);
    // Declared after the model, so it is destroyed before the model it refers to.
    HeldRequest request(*model, runtime_.worker(sessionID), sessionID, "CM-C");
    // Drops the calls made while the request started, so the empty list at the end covers only the
    // selection and the reconciling.
    runtime_.worker(sessionID).calls.clear();
    drain(*model);
    const std::uint64_t saves = model->persistence().revision();

    EXPECT_FALSE(model->selectLocalModel(WorkspaceRuntime::model("CM-B"), sessionID));
    // Its model went away mid-request: nothing is repaired until the request has ended.
    runtime_.library->setState("CM-C", LocalModelState::notInstalled);
    EXPECT_FALSE(model->reconcileSelectedModel(sessionID));

    EXPECT_EQ(choice(*model, sessionID).first, "CM-C");
    EXPECT_EQ(model->persistence().revision(), saves);
    EXPECT_TRUE(runtime_.worker(sessionID).calls.empty());
}

}  // namespace ploven::workspaceModelSelectionTests
