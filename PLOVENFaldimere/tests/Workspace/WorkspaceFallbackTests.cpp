/*
 * Drives a workspace model through restoring, choosing, clearing and designating a protected
 * fallback model, against a fake runtime that records its calls and whose answers a test can
 * replace. The fixture supplies the model library, the memory supervisor and the shared service; a
 * test builds a workspace model over them, runs an update and compares the model's status with the
 * library's choice, the memory reservation and the recorded calls. Tests write the choice straight
 * to the library when only a restoration is of interest, and go through the model when refusals
 * and messages matter. Updates are coroutines on an event loop, so the loop has to be spun before
 * their outcome can be read.
 */
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Workspace/LocalRuntimeUpdateError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceFallbackTests {
namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceModel::RuntimeStatus;

// A model that may serve as the protected fallback.
CuratedModel fallbackModel(const std::string& id) {
    CuratedModel model = WorkspaceRuntime::model(id);
    // Both the role and the profile flag are set, so the two agree on what the model may be used
    // for. The profile is dereferenced unchecked, so the base model has to carry one.
    model.role = CuratedModel::Role::protectedFallback;
    model.runtimeProfile->protectsFallback = true;
    return model;
}

ProtectedFallbackStatus protectedStatus(const std::string& id) { return {ProtectedFallbackStatus::Protected{id}}; }
// The status owns its text, so a caller may pass a view of a message constant or of a string that
// goes away.
ProtectedFallbackStatus unavailableStatus(const std::string& id, std::string_view reason) {
    return {ProtectedFallbackStatus::Unavailable{id, std::string(reason)}};
}
const ProtectedFallbackStatus notConfigured{ProtectedFallbackStatus::NotConfigured{}};

// CM-A and CM-B can be the fallback, while CM-C is the ordinary model that stands for other use of
// the service or for a choice to refuse. Tests keep their workspace model in a local variable, so
// it is destroyed before the fixture members it was built from.
class WorkspaceFallback : public ::testing::Test {
protected:
    WorkspaceFallback() {
        runtime_.library = std::make_shared<LocalModelLibrary>(
            catalogueTest::catalogueOf({fallbackModel("CM-A"), fallbackModel("CM-B"), WorkspaceRuntime::model("CM-C")}));
        for (const std::string id : {"CM-A", "CM-B", "CM-C"}) {
            runtime_.library->setState(id, LocalModelState::installed);
            // The acknowledgement is given for the same variant that the catalogue holds: plain
            // for CM-C, with the fallback role for the other two. The designation test relies on
            // no other revision having been accepted.
            runtime_.library->recordAcceptedAcknowledgement(id == "CM-C" ? WorkspaceRuntime::model(id) : fallbackModel(id));
        }
        SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
        for (const std::string id : {"CM-A", "CM-B", "CM-C"}) {
            // The last field is true just for the two models that can be a fallback. The 6 GiB
            // given here is the number the reservation checks expect once one of them is pinned.
            envelopes.emplace(id, LocalMemoryEnvelope{id, catalogueTest::revisionA, 6 * runtimeTestGiB, "EV-" + id, id != "CM-C"});
        }
        runtime_.supervisor = std::make_shared<SessionWorkerMemorySupervisor>(
            64 * runtimeTestGiB, 16 * runtimeTestGiB, envelopes, SessionWorkerMemorySupervisor::AllowancesByID{});
        runtime_.shared->confirmFallbackChoices();
    }

    std::unique_ptr<WorkspaceModel> makeModel(WorkspaceModel::Dependencies dependencies) {
        return settledModel(fixture_, std::move(dependencies));
    }
    std::unique_ptr<WorkspaceModel> makeWorkerModel() { return makeModel(runtime_.dependencies()); }
    // Only the shared client and the library are set and the other dependencies keep their
    // defaults, so one service has to run the fallback as well as the other models. The rules
    // about not ending a service still in use are tested with this one.
    std::unique_ptr<WorkspaceModel> makeSingleServiceModel() {
        return makeModel({.runtimeClient = runtime_.shared, .localModels = runtime_.library});
    }

    // Runs the event loop until the restoration has ended. A failure inside the coroutine comes
    // out of here as an exception, which restoreFailure turns into text.
    static void restore(WorkspaceModel& model) {
        runToCompletion([&model] { return model.restoreProtectedFallbackConfiguration(); });
    }
    // The failure the restoration ended with, or empty.
    static std::string restoreFailure(WorkspaceModel& model) {
        try {
            restore(model);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    // Chooses the fallback and waits for its runtime update.
    static bool select(WorkspaceModel& model, const std::optional<CuratedModel>& fallback) {
        // The returned value says only that the choice was accepted, not that the runtime update
        // worked; a failed update still gives true. After a refusal no update is running, so the
        // wait below ends at once.
        const bool accepted = model.selectFallbackModel(fallback);
        EXPECT_TRUE(spinUntil([&] { return !model.isUpdatingFallbackSelection(); }));
        return accepted;
    }
    // Reads the supervisor and not the workspace model, so a test can tell whether the memory is
    // really held or given back, whatever status the model shows.
    std::uint64_t fallbackReservation() const {
        return runtime_.supervisor->manager().detailedSnapshot()->fallbackReservationBytes;
    }

    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
};

}  // namespace

TEST_F(WorkspaceFallback, RestorationPinsTheChosenFallbackInTheSharedServiceAndAnnouncesItsMemory) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    const UUID sessionID = sessionUsing(*model, WorkspaceRuntime::model("CM-B"));
    // The session's client is requested before the restoration, so that there is a worker to be
    // told about the fallback's memory.
    model->runtimeClient(sessionID);
    // Drops the calls made while setting up, since the list below is compared as a whole and may
    // hold only those of the restoration.
    runtime_.shared->calls.clear();

    restore(*model);

    EXPECT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));
    EXPECT_TRUE(model->loadedModelIDs().contains("CM-A"));
    EXPECT_EQ(fallbackReservation(), 6 * runtimeTestGiB);
    const std::string revision = catalogueTest::revisionA;
    // The order is part of the check: the service learns which model is protected, then loads it,
    // and retention is switched on last, for a model that is already loaded. A repeated or
    // additional call fails the comparison too.
    EXPECT_EQ(runtime_.shared->calls,
              (std::vector<std::string>{"configureFallback CM-A " + revision, "load CM-A " + revision,
                                        "configureModelRetention CM-A " + revision + " true"}));
    // Every session worker hears of the memory held outside it.
    EXPECT_EQ(runtime_.worker(sessionID).calls,
              (std::vector<std::string>{"configureExternalMemoryHeadroom " + std::to_string(6 * runtimeTestGiB)}));
}

TEST_F(WorkspaceFallback, WithoutCachingOrWithAnotherChoiceTheConfiguredFallbackIsReleasedFirst) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    restore(*model);
    ASSERT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));

    // The same choice again is reconfigured in place, never released.
    restore(*model);
    // The count runs over the whole test, so it is still 0 after two restorations of CM-A and
    // becomes 1 only with the release below.
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), 0u);
    EXPECT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));

    // The test does not touch the stored choice here. Switching caching off is enough for the next
    // restoration to end the service, forget the loaded model and give the reservation back.
    runtime_.library->setAutomaticModelCaching(false);
    restore(*model);
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), 1u);
    EXPECT_EQ(model->protectedFallbackStatus(), notConfigured);
    EXPECT_FALSE(model->loadedModelIDs().contains("CM-A"));
    EXPECT_EQ(fallbackReservation(), 0u);
}

TEST_F(WorkspaceFallback, AWorkspaceGoneWhileTheOldFallbackIsReleasedIsLeftAlone) {
    auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    restore(*model);
    ASSERT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));
    std::vector<OneShotReply<bool>> heldExits;
    // The exit is held open instead of answered, which stops the change of fallback halfway, after
    // the release was requested and before anything new is configured.
    runtime_.shared->onTerminateWorkerAndWait = [&]() -> QCoro::Task<bool> {
        auto exit = OneShotReply<bool>::await([&](OneShotReply<bool> reply) { heldExits.push_back(reply); });
        co_return co_await exit;
    };
    // Called directly and not through select(), which would wait for an update that cannot finish
    // while the exit is held.
    ASSERT_TRUE(model->selectFallbackModel(fallbackModel("CM-B")));
    ASSERT_TRUE(spinUntil([&] { return !heldExits.empty(); }));
    model.reset();
    // The workspace is already destroyed when the exit is confirmed, so the waiting coroutine
    // resumes without its owner and has to stop there.
    heldExits.front().resolve(true);
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    // The one call counted is the configuration of CM-A by the restoration at the start; a second
    // one would be for CM-B.
    EXPECT_EQ(runtime_.shared->count("configureFallback"), 1u) << "no new Fallback configured for a workspace that went";
}

TEST_F(WorkspaceFallback, AFailedConfigurationEndsTheSharedServiceAndShowsWhy) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    // The load is answered with an event of the failed kind, not with an exception. The
    // restoration itself turns that answer into the invalidEvent error compared below.
    runtime_.shared->onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));

    const std::string failure = restoreFailure(*model);

    const std::string invalidEvent = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();
    EXPECT_EQ(failure, invalidEvent);
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), 1u);
    EXPECT_EQ(model->protectedFallbackStatus(), unavailableStatus("CM-A", invalidEvent));
    EXPECT_EQ(fallbackReservation(), 0u);
    // The service was ended successfully, so nothing uncertain is left running and a new choice
    // stays possible. The next test answers the same call with false and finds the selection
    // blocked.
    EXPECT_FALSE(model->fallbackSelectionRuntimeBlocked());
}

TEST_F(WorkspaceFallback, AnUnconfirmedEndOfTheServiceBlocksTheSelection) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    runtime_.shared->onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));
    runtime_.shared->onTerminateWorkerAndWait = []() -> QCoro::Task<bool> { co_return false; };

    // The unconfirmed exit takes the place of the load failure that led to it, in the exception as
    // well as in the status. The old process may still hold memory, which is the more pressing
    // news.
    EXPECT_EQ(restoreFailure(*model), SessionWorkerLifecycleError::terminationUnconfirmedMessage);
    EXPECT_EQ(model->protectedFallbackStatus(),
              unavailableStatus("CM-A", SessionWorkerLifecycleError::terminationUnconfirmedMessage));
    EXPECT_TRUE(model->fallbackSelectionRuntimeBlocked());
}

TEST_F(WorkspaceFallback, ASingleServiceThatOtherModelsUseIsLeftRunningAndSaysSoRatherThanAnUnconfirmedExit) {
    const auto model = makeSingleServiceModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    // CM-C counts as loaded for some other session, so ending the one service would take that
    // model away too.
    model->markModelLoaded("CM-C", UUID::random());
    runtime_.shared->onLoad = [](const std::string& id, const std::string&) -> QCoro::Task<RuntimeEvent> {
        co_return FakeRuntimeServing::answer(id == "CM-A" ? RuntimeEventKind::failed : RuntimeEventKind::ready);
    };

    // The load of CM-A failed, but the reported reason is that the runtime is in use. No
    // termination was even tried, so a message about an unconfirmed exit would mislead.
    EXPECT_EQ(restoreFailure(*model), LocalRuntimeUpdateError::fallbackRuntimeInUseMessage);
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), 0u);
    EXPECT_EQ(model->protectedFallbackStatus(),
              unavailableStatus("CM-A", LocalRuntimeUpdateError::fallbackRuntimeInUseMessage));
    EXPECT_TRUE(model->fallbackSelectionRuntimeBlocked());
}

TEST_F(WorkspaceFallback, ASingleServiceClearsTheFallbackOnlyWithTheServicesConfirmation) {
    const auto model = makeSingleServiceModel();
    restore(*model);
    // Nothing was chosen, yet the service is still told so: both optional arguments, model and
    // revision, are empty and recorded as none.
    EXPECT_EQ(runtime_.shared->calls.back(), "configureFallback none none");
    EXPECT_EQ(model->protectedFallbackStatus(), notConfigured);

    model->setRuntimeStatus(Status::available);
    // This kind of answer confirms a fallback that was set, while the restoration asked for one to
    // be cleared. The call succeeds, but the mismatch has to surface as an invalid event.
    runtime_.shared->onConfigureFallback = FakeRuntimeServing::answering<const std::optional<std::string>&,
                                                                         const std::optional<std::string>&>(
        FakeRuntimeServing::answer(RuntimeEventKind::fallbackConfigured));
    EXPECT_EQ(restoreFailure(*model), RuntimeClientError(RuntimeClientError::Code::invalidEvent).what());
}

TEST_F(WorkspaceFallback, SelectionRefusalsKeepTheChoiceAndSayWhy) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));

    // The cases share one model and run in order. From the second on, arrange first undoes the
    // condition of the case before, so that only its own condition can cause the refusal;
    // reordering them would break this.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        CuratedModel choice;
        std::string message;
    };
    const std::vector<Case> cases{
        {"runtime loading", [&] { model->setRuntimeStatus(Status::loading); }, fallbackModel("CM-B"),
         "Finish the current Local operation before changing the Fallback model."},
        {"not installed",
         [&] {
             model->setRuntimeStatus(Status::available);
             runtime_.library->setState("CM-B", LocalModelState::notInstalled);
         },
         fallbackModel("CM-B"),
         "This exact model revision is no longer installed. Choose an installed model from Settings > Models. Your "
         "saved selection has not changed."},
        {"disabled",
         [&] {
             runtime_.library->setState("CM-B", LocalModelState::installed);
             runtime_.library->setDisabledModelIDs({"CM-B"});
         },
         fallbackModel("CM-B"),
         "Enable this model before choosing it as a Default or Fallback. Your saved selection has not changed."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.arrange();
        // A refusal is decided within the call, so the messages can be read without spinning the
        // event loop and no update is left running.
        EXPECT_FALSE(model->selectFallbackModel(testCase.choice));
        EXPECT_EQ(model->errorMessage(), testCase.message);
        EXPECT_EQ(model->fallbackSelectionMessage(), testCase.message);
        EXPECT_EQ(runtime_.library->protectedFallbackModelID(), "CM-A");
        EXPECT_FALSE(model->isUpdatingFallbackSelection());
    }
}

TEST_F(WorkspaceFallback, ASingleServiceRefusesToChangeAFallbackBesideOtherLoadedModels) {
    const auto model = makeSingleServiceModel();
    ASSERT_TRUE(runtime_.library->selectFallbackModel(fallbackModel("CM-A")));
    restore(*model);
    model->setRuntimeStatus(Status::ready);
    // This is what makes the choice below fail: the fallback is pinned in the same service that
    // now also holds CM-C, and changing it would disturb both.
    model->markModelLoaded("CM-C", UUID::random());

    EXPECT_FALSE(model->selectFallbackModel(fallbackModel("CM-B")));
    EXPECT_EQ(model->errorMessage(),
              "Unload the other Local models before changing the protected Fallback. Your selection was preserved.");
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), "CM-A");
}

TEST_F(WorkspaceFallback, ChangingTheFallbackReleasesTheOldOneAndPinsTheNew) {
    const auto model = makeWorkerModel();
    // Nothing is configured yet, so this first choice releases nothing. The single termination
    // counted after the second choice therefore belongs to letting go of CM-A.
    ASSERT_TRUE(select(*model, fallbackModel("CM-A")));
    ASSERT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));
    EXPECT_EQ(model->runtimeStatus(), Status::ready);

    ASSERT_TRUE(select(*model, fallbackModel("CM-B")));
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), 1u);
    EXPECT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-B"));
    EXPECT_EQ(model->loadedModelIDs(), std::set<std::string>{"CM-B"});
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->fallbackSelectionMessage());

    // Clearing the choice releases it and leaves no fallback.
    ASSERT_TRUE(select(*model, std::nullopt));
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), std::nullopt);
    EXPECT_EQ(model->protectedFallbackStatus(), notConfigured);
    // With CM-B gone no model is loaded any more, so the status falls back from ready to
    // available.
    EXPECT_EQ(model->runtimeStatus(), Status::available);
    EXPECT_FALSE(model->isUpdatingFallbackSelection());
}

TEST_F(WorkspaceFallback, AFailedUpdateKeepsTheChoiceBlocksTheRuntimeAndReleasesFirstNextTime) {
    const auto model = makeWorkerModel();
    ASSERT_TRUE(select(*model, fallbackModel("CM-A")));
    // Set only after CM-A is pinned, so that the failure hits the load of CM-B once the old
    // fallback has been released.
    runtime_.shared->onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));

    // Accepted although the update fails: the choice is saved first, and the failure shows only in
    // the status, the messages and the block.
    ASSERT_TRUE(select(*model, fallbackModel("CM-B")));
    const std::string invalidEvent = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();
    const std::string message = "Your Fallback choice was saved, but PLOVEN could not safely update the Local runtime. "
                                "Retry the choice or restart PLOVEN before sending another request. " +
                                invalidEvent;
    EXPECT_EQ(model->errorMessage(), message);
    EXPECT_EQ(model->fallbackSelectionMessage(), message);
    EXPECT_EQ(model->runtimeStatus(), Status::unavailable);
    EXPECT_TRUE(model->fallbackSelectionRuntimeBlocked());
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), "CM-B");

    // The same model again: released first since the runtime is blocked, then pinned.
    runtime_.shared->onLoad = nullptr;
    // The failed update may have ended the service as well, so the count is taken afresh and only
    // the one further release is checked.
    const auto terminations = runtime_.shared->count("terminateWorkerAndWait");
    ASSERT_TRUE(select(*model, fallbackModel("CM-B")));
    EXPECT_EQ(runtime_.shared->count("terminateWorkerAndWait"), terminations + 1);
    EXPECT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-B"));
    EXPECT_FALSE(model->fallbackSelectionRuntimeBlocked());
    EXPECT_EQ(model->runtimeStatus(), Status::ready);
}

TEST_F(WorkspaceFallback, DesignationNeedsTheProtectedRoleAndTheAcceptedTerms) {
    const auto model = makeWorkerModel();
    model->designateProtectedFallback(WorkspaceRuntime::model("CM-C"));
    EXPECT_EQ(model->errorMessage(), "Only the installed, validated protected-fallback catalogue model can be designated.");

    // The role is right here, so only the acknowledgement can stop it: the revision of 40 letters
    // b differs from the one whose terms were accepted in the fixture.
    CuratedModel unacknowledged = fallbackModel("CM-B");
    unacknowledged.revision = std::string(40, 'b');
    model->designateProtectedFallback(unacknowledged);
    EXPECT_EQ(model->errorMessage(), "The applicable model licence acknowledgement could not be verified.");
    EXPECT_EQ(runtime_.library->protectedFallbackModelID(), std::nullopt);

    // Designation returns no result, so the test waits for the update to end and judges by the
    // status.
    model->designateProtectedFallback(fallbackModel("CM-A"));
    EXPECT_TRUE(spinUntil([&] { return !model->isUpdatingFallbackSelection(); }));
    EXPECT_EQ(model->protectedFallbackStatus(), protectedStatus("CM-A"));
}

}  // namespace ploven::workspaceFallbackTests
