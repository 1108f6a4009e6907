/*
 * Runs WorkspaceResidency against an in-memory host, so that releases, exclusivity, load
 * admission, settlement after a request, idle cleanup and fallback restoration are checked without
 * a real worker process. A case builds a Scene, gives it sessions and models, scripts how workers
 * answer the wait for their exit, runs residency calls on the event loop and then reads what
 * reached the host. Loaded models and committed memory are separate records: `holding` fills the
 * residency's tables and `commit` fills the supervisor, so a case that checks bytes against a held
 * model sets up both. Clients made for sessions stay in the host's map, which lets a test script
 * or inspect a worker after the residency has dropped it.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/SessionWorkerLoadError.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceResidencyOverFakeHostTests {
namespace {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceRuntimeStatus;

constexpr std::uint64_t gib = catalogueTest::gib;
// Compared in full with the failure thrown by exclusivity, the error set by a settlement and the
// reason stored in an unavailable fallback, so a change of wording in the residency has to be made
// here as well.
const std::string workerExitUnconfirmed =
    "PLOVEN could not confirm that this Session's Local worker exited. The Session remains unavailable, and PLOVEN "
    "did not start a replacement worker.";

// How a session's worker answers the wait for its exit.
enum class Exit { confirmed, unconfirmed, failing, held };

// The workspace as the residency sees it: installed models "CM-A" to "CM-D" of 5 GiB each in a 16 GiB
// budget (three fit, the fourth does not), a scripted worker per session beside the shared runtime, and
// what the residency writes.
class FakeResidencyHost final : public WorkspaceResidency::Host {
public:
    std::vector<PLOVENSession> sessionList;
    std::set<UUID> active;
    std::set<UUID> recovering;
    bool sessionWorkers = true;
    std::shared_ptr<FakeRuntimeServing> shared = std::make_shared<FakeRuntimeServing>();
    // The same object as `shared`, held under the interface type. runtimeClient() returns a
    // reference to a shared_ptr<RuntimeServing>; returning `shared` there would convert it to a
    // temporary and leave the reference dangling. It has to be declared after `shared`, because
    // members are initialised in declaration order.
    std::shared_ptr<RuntimeServing> sharedClient = shared;
    std::map<UUID, std::shared_ptr<FakeRuntimeServing>> workers;
    // A session without an entry counts as confirmed: the lookup with operator[] inserts a
    // value-initialised Exit, and `confirmed` is the enumerator with value zero. Putting another
    // enumerator first would change the answer of the workers that a case does not script.
    std::map<UUID, Exit> exits;
    // Replies of workers scripted as `held`. Such a worker's exit stays pending until the test
    // resolves its entry here.
    std::vector<OneShotReply<bool>> heldExits;
    // The sessions whose workers were told to end, in order.
    std::vector<UUID> terminations;
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor;
    std::shared_ptr<LocalModelLibrary> library;
    std::optional<std::string> shownModelID;
    std::set<std::string> loaded;
    ProtectedFallbackStatus fallbackStatus;
    bool fallbackBlocked = false;
    std::optional<std::string> fallbackMessage;
    // Each write of whether a fallback update runs.
    std::vector<bool> fallbackUpdates;
    bool fallbackRestorationFails = false;
    // "headroom", "retention" and "restore fallback", with the model where there is one.
    std::vector<std::string> steps;
    Status status = Status::available;
    int refreshes = 0;
    int stateSignals = 0;
    std::optional<std::string> error;

    // Gives the four models equal envelopes under one revision, the same one that `commit` passes
    // to reserveLoad. The catalogue and the envelope table are built from the same list of IDs, so
    // a model added there gets both its memory figure and its library entry.
    FakeResidencyHost() {
        SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
        std::vector<CuratedModel> models;
        for (const std::string id : {"CM-A", "CM-B", "CM-C", "CM-D"}) {
            envelopes.emplace(id, LocalMemoryEnvelope{id, catalogueTest::revisionA, 5 * gib, "EV-" + id, false});
            models.push_back(catalogueTest::installableModel(id));
        }
        supervisor = std::make_shared<SessionWorkerMemorySupervisor>(64 * gib, 16 * gib, envelopes,
                                                                     SessionWorkerMemorySupervisor::AllowancesByID{});
        library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf(models));
        // The models are set to installed one by one, after the library has been built from the
        // catalogue.
        for (const auto& model : models) library->setState(model.id, LocalModelState::installed);
    }

    // A smaller `updatedAt` means a session that was updated longer ago. The default of 1000 is
    // later than the 100, 200 and 300 that the admission case gives its sessions, so a session
    // added without a time is the most recent one there.
    UUID addSession(double updatedAt = 1000) {
        PLOVENSession session;
        session.id = UUID::random();
        session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
        sessionList.push_back(session);
        return session.id;
    }
    // Throws std::out_of_range when no client has been made for the session yet, so
    // residency->client() or `holding` has to come first.
    FakeRuntimeServing& worker(const UUID& sessionID) { return *workers.at(sessionID); }

    // ---- Sessions and their requests ----
    const std::vector<PLOVENSession>& sessions() const override { return sessionList; }
    bool isRequestActive(const UUID& sessionID) const override { return active.contains(sessionID); }
    bool hasActiveRequests() const override { return !active.empty(); }
    bool isRecoveringRuntime(const UUID& sessionID) const override { return recovering.contains(sessionID); }
    // ---- Runtimes and model loads ----
    bool usesSessionWorkers() const override { return sessionWorkers; }
    const std::shared_ptr<RuntimeServing>& runtimeClient() const override { return sharedClient; }
    // Keeps the fake in `workers` as well as returning it. The scripted coroutine uses captures
    // that live in the fake's stored callable, and this second owner keeps them alive when the
    // residency lets its client go. A later client for the same session replaces the entry.
    std::shared_ptr<RuntimeServing> makeSessionRuntimeClient(const UUID& sessionID) override {
        auto made = std::make_shared<FakeRuntimeServing>();
        made->onTerminateWorkerAndWait = [this, sessionID]() -> QCoro::Task<bool> {
            // Recorded before the answer is chosen, so an exit that is unconfirmed, failing or
            // held also counts as a worker that was told to end.
            terminations.push_back(sessionID);
            switch (exits[sessionID]) {
                case Exit::confirmed: co_return true;
                case Exit::unconfirmed: co_return false;
                // Thrown inside a coroutine, so it reaches the residency when the returned task is
                // awaited and not at the call itself.
                case Exit::failing: throw std::runtime_error("The worker's exit could not be watched.");
                case Exit::held: break;
            }
            // The reply goes to the test through `heldExits`, and the coroutine suspends on the
            // next line until that reply is resolved.
            auto exit = OneShotReply<bool>::await([this](OneShotReply<bool> reply) { heldExits.push_back(reply); });
            co_return co_await exit;
        };
        workers[sessionID] = made;
        return made;
    }
    const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const override {
        return supervisor;
    }
    LocalModelLibrary& localModels() const override { return *library; }
    QCoro::Task<void> configureQwen4ExternalHeadroom(UUID, std::shared_ptr<RuntimeServing>) override {
        steps.emplace_back("headroom");
        co_return;
    }
    QCoro::Task<void> applyRetentionPreference(CuratedModel model, std::shared_ptr<RuntimeServing>) override {
        steps.push_back("retention " + model.id);
        co_return;
    }
    // ---- The models loaded ----
    const std::optional<std::string>& loadedModelID() const override { return shownModelID; }
    const std::set<std::string>& loadedModelIDs() const override { return loaded; }
    void setLoadedModelID(std::optional<std::string> modelID) override { shownModelID = std::move(modelID); }
    void setLoadedModelIDs(std::set<std::string> modelIDs) override { loaded = std::move(modelIDs); }
    // ---- The protected fallback ----
    const ProtectedFallbackStatus& protectedFallbackStatus() const override { return fallbackStatus; }
    void setProtectedFallbackStatus(ProtectedFallbackStatus newStatus) override {
        fallbackStatus = std::move(newStatus);
    }
    // Names the fallback model while it is protected and also after it became unavailable.
    // Unavailable{"CM-C", ...} therefore still yields "CM-C"; other statuses yield nothing.
    std::optional<std::string> configuredFallbackModelID() const override {
        if (const auto* held = std::get_if<ProtectedFallbackStatus::Protected>(&fallbackStatus.value)) {
            return held->modelID;
        }
        if (const auto* failed = std::get_if<ProtectedFallbackStatus::Unavailable>(&fallbackStatus.value)) {
            return failed->modelID;
        }
        return std::nullopt;
    }
    void setFallbackSelectionRuntimeBlocked(bool blocked) override { fallbackBlocked = blocked; }
    void setFallbackSelectionMessage(std::optional<std::string> message) override {
        fallbackMessage = std::move(message);
    }
    // Appends to a history where most setters here overwrite a value, so that a test can see the
    // flag go up and come down again within one call.
    void setIsUpdatingFallbackSelection(bool updating) override { fallbackUpdates.push_back(updating); }
    QCoro::Task<void> restoreProtectedFallbackConfiguration() override {
        // The step is noted before the possible throw, so a failed restoration leaves the same
        // trace as one that succeeded.
        steps.emplace_back("restore fallback");
        if (fallbackRestorationFails) throw std::runtime_error("The fallback did not load.");
        co_return;
    }
    // ---- Statuses and the error ----
    void setRuntimeStatus(Status newStatus) override { status = newStatus; }
    void refreshRequestRuntimeStatus() override { ++refreshes; }
    void signalRequestStateChange() override { ++stateSignals; }
    // Drops the error kind; the cases compare the sentence alone.
    void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind) override {
        error = std::move(message);
    }
};

// A residency over a fake host of its own, for one case.
struct Scene {
    // Declared before the residency and so destroyed after it. The residency works on this host,
    // and the opposite order would leave it with a host that is already gone.
    FakeResidencyHost host;
    std::unique_ptr<WorkspaceResidency> residency =
        std::make_unique<WorkspaceResidency>(host, applicationLogger(workspaceLogCategory));

    // A new session whose worker exists and holds `modelID`.
    UUID holding(const std::string& modelID, double updatedAt = 1000) {
        const UUID sessionID = host.addSession(updatedAt);
        // Called for its effect: the first request for a session's client makes the worker, which
        // `workers` then holds. No memory is reserved by this helper.
        residency->client(sessionID);
        residency->markLoaded(modelID, sessionID);
        return sessionID;
    }
    // The model's memory committed for the session, as after its load.
    void commit(const UUID& sessionID, const std::string& modelID) {
        // A failed ASSERT returns from this helper but not from the calling test, which goes on
        // with nothing committed. The macro also needs a function that returns void.
        ASSERT_EQ(host.supervisor->reserveLoad(sessionID, modelID, catalogueTest::revisionA).decision(),
                  LocalMemoryAdmissionDecision::admit);
        ASSERT_TRUE(host.supervisor->commitLoad(sessionID, modelID));
    }
    // Counts committed loads and not mere reservations. With one 5 GiB model committed it gives 5
    // * gib, and after a confirmed release 0.
    std::uint64_t committedBytes() const { return host.supervisor->manager().detailedSnapshot()->committedModelBytes; }
    bool holds(const UUID& sessionID, const std::string& modelID) const {
        return residency->isLoaded(modelID, sessionID);
    }
    // The failure's sentence, or none when the task ended well.
    template <typename Body>
    std::optional<std::string> failureOf(Body body) {
        // Turns a thrown std::exception into its text, so a table of cases can compare success and
        // failure in one expression. An exception of another type passes through to the test.
        try {
            runToCompletion(std::move(body));
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return std::nullopt;
    }
};

std::vector<UUID> inTextOrder(std::vector<UUID> sessionIDs) {
    // Session IDs are random, so an expected order cannot be written down in advance. Sorting by
    // the text form reproduces the order in which the residency is expected to go through the
    // sessions.
    std::ranges::sort(sessionIDs, {}, [](const UUID& id) { return id.uuidString(); });
    return sessionIDs;
}

}  // namespace

// Four endings of one release are run through the same scene. In the last one the session is
// listed as being deactivated, so the refusal has to come before the worker is told to end,
// although its exit would have been confirmed.
TEST(WorkspaceResidencyOverFakeHost, AReleaseForgetsTheWorkerItsModelsAndItsMemoryOnlyOnceItsExitIsConfirmed) {
    struct Case {
        const char* name;
        Exit exit;
        bool duringNemotronDeactivation;
        bool released;
    };
    for (const Case& c :
         {Case{"confirmed", Exit::confirmed, false, true}, Case{"unconfirmed", Exit::unconfirmed, false, false},
          Case{"watching the exit failed", Exit::failing, false, false},
          Case{"refused while Nemotron is deactivated", Exit::confirmed, true, false}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const UUID sessionID = scene.holding("CM-A");
        scene.commit(sessionID, "CM-A");
        scene.host.exits[sessionID] = c.exit;
        if (c.duringNemotronDeactivation) scene.residency->workers().nemotronDeactivations.insert(sessionID);
        // The worker exists already, so this returns the client in use. It is kept to check that a
        // release that did not succeed leaves this very client in the table and not a new one.
        const auto client = scene.residency->client(sessionID);

        // With `failing`, the worker's exception must not leave release(): it has to come back as
        // false, just as an unconfirmed exit does. runToCompletion stands here without a catch, so
        // an escaping exception would fail the test.
        EXPECT_EQ(runToCompletion([&] { return scene.residency->release(sessionID, false); }), c.released);
        const WorkspaceWorkerTables& workers = scene.residency->workers();
        EXPECT_EQ(scene.host.terminations.size(), c.duringNemotronDeactivation ? 0u : 1u);
        // The mark for a running reset has to be gone after all four endings, or the session would
        // still look busy resetting once the release is over.
        EXPECT_TRUE(workers.resetting.empty());
        if (c.released) {
            EXPECT_FALSE(workers.clients.contains(sessionID));
            EXPECT_FALSE(workers.loadedModelIDs.contains(sessionID));
            EXPECT_FALSE(workers.statuses.contains(sessionID));
            EXPECT_EQ(scene.committedBytes(), 0u);
            EXPECT_TRUE(scene.host.loaded.empty());
            EXPECT_FALSE(scene.host.shownModelID);
            // The request status is refreshed once for a completed release; the branch below
            // expects no refresh when the worker stays.
            EXPECT_EQ(scene.host.refreshes, 1);
        } else {
            // Its process may still hold memory: everything stays but the status.
            EXPECT_EQ(workers.clients.at(sessionID), client);
            EXPECT_TRUE(scene.holds(sessionID, "CM-A"));
            EXPECT_EQ(scene.committedBytes(), 5 * gib);
            EXPECT_EQ(scene.host.loaded, std::set<std::string>{"CM-A"});
            EXPECT_EQ(scene.host.refreshes, 0);
            // A refusal changes nothing at all: no status is written and no state change is
            // signalled. After an attempted release that failed, the session is marked unavailable
            // instead.
            if (c.duringNemotronDeactivation) {
                EXPECT_FALSE(workers.statuses.contains(sessionID));
                EXPECT_EQ(scene.host.stateSignals, 0);
            } else {
                EXPECT_EQ(workers.statuses.at(sessionID), Status::unavailable);
            }
        }
    }
}

// Destroys the residency while its release is suspended on the worker's exit. What the coroutine
// does after resuming must not touch the destroyed object or the host.
TEST(WorkspaceResidencyOverFakeHost, AReleaseWhoseResidencyGoesWhileTheWorkerEndsTakesNoFurtherStep) {
    Scene scene;
    const UUID sessionID = scene.holding("CM-A");
    scene.commit(sessionID, "CM-A");
    scene.host.exits[sessionID] = Exit::held;
    std::optional<bool> released;
    const AsyncTask release = AsyncTask::start([&]() -> QCoro::Task<void> {
        auto releasing = scene.residency->release(sessionID, false);
        released = co_await releasing;
    });
    // Waits until the release has reached the worker's exit. Before that point the reset mark and
    // the `checking` status below could not be relied on.
    ASSERT_TRUE(spinUntil([&] { return scene.host.heldExits.size() == 1; }));
    EXPECT_TRUE(scene.residency->workers().resetting.contains(sessionID));
    EXPECT_EQ(scene.residency->workers().statuses.at(sessionID), Status::checking);
    EXPECT_EQ(scene.host.stateSignals, 1);

    // The order matters: the residency goes first and the exit is confirmed afterwards, so the
    // coroutine resumes with its owner already destroyed.
    scene.residency.reset();
    scene.host.heldExits.front().resolve(true);
    ASSERT_TRUE(spinUntil([&] { return release.isFinished(); }));
    // The caller still learns that the worker exited, but the bookkeeping after the exit is
    // skipped: the signal count stays at the 1 from the start of the release, nothing is
    // refreshed, and the 5 GiB remain committed.
    EXPECT_EQ(released, true);
    EXPECT_EQ(scene.host.stateSignals, 1);
    EXPECT_EQ(scene.host.refreshes, 0);
    EXPECT_EQ(scene.committedBytes(), 5 * gib);
}

// The session `own` holds CM-B and is about to take CM-A. Its own worker is released first because
// it holds another model, then the idle sessions with CM-A; an active session and a session with
// an unrelated model keep theirs.
TEST(WorkspaceResidencyOverFakeHost, ExclusivityReleasesTheSessionsOtherModelAndIdleCopiesOfTheModelInUUIDTextOrder) {
    Scene scene;
    const UUID own = scene.holding("CM-B");
    const UUID first = scene.holding("CM-A");
    const UUID second = scene.holding("CM-A");
    const UUID busy = scene.holding("CM-A");
    const UUID other = scene.holding("CM-C");
    scene.host.active.insert(busy);

    EXPECT_FALSE(scene.failureOf([&] { return scene.residency->enforceExclusive(own, "CM-A"); }));
    // `own` stays at the front whatever its ID is; the text order applies to the two idle holders
    // after it.
    std::vector<UUID> expected{own};
    std::ranges::copy(inTextOrder({first, second}), std::back_inserter(expected));
    EXPECT_EQ(scene.host.terminations, expected);
    EXPECT_TRUE(scene.holds(busy, "CM-A")) << "a busy worker keeps its copy";
    EXPECT_TRUE(scene.holds(other, "CM-C"));
    // CM-A is still listed because the busy session holds a copy, while CM-B left together with
    // the worker of `own`.
    EXPECT_EQ(scene.host.loaded, (std::set<std::string>{"CM-A", "CM-C"}));

    // A worker that holds only the model stays.
    scene.host.terminations.clear();
    // From here on the formerly busy session is idle too. It still must not be released, since it
    // holds CM-A and the next call is about CM-D.
    scene.host.active.clear();
    const UUID keeper = scene.holding("CM-D");
    EXPECT_FALSE(scene.failureOf([&] { return scene.residency->enforceExclusive(keeper, "CM-D"); }));
    EXPECT_TRUE(scene.host.terminations.empty());
}

// The first holder in text order cannot be released, either because its exit is unconfirmed or
// because it is being deactivated. Both must end the call with an error before the second holder
// is touched, and the two reasons carry different sentences.
TEST(WorkspaceResidencyOverFakeHost, ExclusivityStopsAtTheFirstReleaseItCannotHave) {
    struct Case {
        const char* name;
        Exit exit;
        bool duringNemotronDeactivation;
        std::string failure;
    };
    for (const Case& c : {Case{"an unconfirmed exit", Exit::unconfirmed, false, workerExitUnconfirmed},
                          Case{"a Nemotron deactivation", Exit::confirmed, true,
                               "Wait for Nemotron's worker release to finish, then try again."}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const UUID own = scene.holding("CM-A");
        // `own` is left out of the sorted list: it holds CM-A and nothing else, so its worker does
        // not have to go. Sorting the other two makes holders[0] the one that is tried first.
        const std::vector<UUID> holders = inTextOrder({scene.holding("CM-A"), scene.holding("CM-A")});
        scene.host.exits[holders[0]] = c.exit;
        if (c.duringNemotronDeactivation) scene.residency->workers().nemotronDeactivations.insert(holders[0]);

        EXPECT_EQ(scene.failureOf([&] { return scene.residency->enforceExclusive(own, "CM-A"); }), c.failure);
        // An unconfirmed exit shows up as one termination, because the worker was asked to end. A
        // deactivation is refused before that, so the list stays empty.
        EXPECT_EQ(scene.host.terminations,
                  c.duringNemotronDeactivation ? std::vector<UUID>{} : std::vector<UUID>{holders[0]});
        EXPECT_TRUE(scene.holds(own, "CM-A"));
        EXPECT_TRUE(scene.holds(holders[0], "CM-A"));
        EXPECT_TRUE(scene.holds(holders[1], "CM-A")) << "nothing after the first release refused";
    }
}

// Three committed models take 15 of the 16 GiB, and a fourth would need 20. With caching on,
// releasing one idle worker brings the total to 10, and the new load makes it 15 again; with
// caching off the admission fails and nobody loses a worker.
TEST(WorkspaceResidencyOverFakeHost,
     AnAdmissionShortOfMemoryReleasesTheLeastRecentlyUpdatedIdleWorkerOnlyWhileCaching) {
    for (const bool caching : {true, false}) {
        SCOPED_TRACE(caching ? "caching on" : "caching off");
        Scene scene;
        scene.host.library->setAutomaticModelCaching(caching);
        // Three models fill the budget; the oldest one's session is busy.
        const UUID busy = scene.holding("CM-B", 100);
        const UUID older = scene.holding("CM-C", 200);
        const UUID newer = scene.holding("CM-D", 300);
        scene.commit(busy, "CM-B");
        scene.commit(older, "CM-C");
        scene.commit(newer, "CM-D");
        // This session has the smallest `updatedAt`, 100, so by age alone it would be released
        // first. Being active protects it, and the choice falls on the session with 200.
        scene.host.active.insert(busy);
        // The session to be admitted has neither a worker nor a model, so room has to come from
        // the others.
        const UUID sessionID = scene.host.addSession();

        const auto failure = scene.failureOf(
            [&] { return scene.residency->admitLoad(catalogueTest::installableModel("CM-A"), sessionID); });
        if (caching) {
            // The dereference runs just when the check fails, and then `failure` holds a value; on
            // success the streamed part is not evaluated.
            EXPECT_FALSE(failure) << *failure;
            EXPECT_EQ(scene.host.terminations, std::vector<UUID>{older});
            // A commit needs a reservation, so its success shows that admitLoad left one behind
            // for this session and model.
            EXPECT_TRUE(scene.host.supervisor->commitLoad(sessionID, "CM-A")) << "the load was admitted";
            EXPECT_TRUE(scene.holds(newer, "CM-D"));
        } else {
            EXPECT_EQ(failure, std::string(SessionWorkerMemoryAdmissionError::sentence));
            EXPECT_TRUE(scene.host.terminations.empty());
            EXPECT_TRUE(scene.holds(older, "CM-C"));
        }
        EXPECT_TRUE(scene.holds(busy, "CM-B"));
    }
}

// Separates three outcomes of a load: the worker loads and the memory is committed; the worker
// reports a failure; or the worker loads but there is no reservation to commit. In the third the
// model is already in the worker, so it has to be unloaded again and the call fails with the
// invalid-event error.
TEST(WorkspaceResidencyOverFakeHost, AnAdmittedLoadIsRetainedAndCommittedOrUndoneWhereItFails) {
    struct Case {
        const char* name;
        bool admitted;
        RuntimeEventKind answer;
        std::optional<std::string> failure;
        std::vector<std::string> calls;
    };
    const std::string load = "load CM-A " + catalogueTest::revisionA;
    const std::string unload = "unload CM-A " + catalogueTest::revisionA;
    const std::string invalidEvent = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();
    for (const Case& c :
         {Case{"committed", true, RuntimeEventKind::ready, std::nullopt, {load}},
          Case{"refused by the worker", true, RuntimeEventKind::failed, "The model file is damaged.", {load}},
          Case{"without a reservation to commit", false, RuntimeEventKind::ready, invalidEvent, {load, unload}}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const UUID sessionID = scene.host.addSession();
        const auto client = scene.residency->client(sessionID);
        // Leaving out this reservation is what makes the commit fail in the third case.
        if (c.admitted) {
            ASSERT_EQ(scene.host.supervisor->reserveLoad(sessionID, "CM-A", catalogueTest::revisionA).decision(),
                      LocalMemoryAdmissionDecision::admit);
        }
        scene.host.worker(sessionID).onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
            FakeRuntimeServing::answer(c.answer, "The model file is damaged."));

        EXPECT_EQ(scene.failureOf([&] {
            return scene.residency->loadAdmitted(catalogueTest::installableModel("CM-A"), sessionID, client);
        }),
                  c.failure);
        EXPECT_EQ(scene.host.worker(sessionID).calls, c.calls);
        // Follows the worker's answer and not the outcome of the call. The third case ends in an
        // error but still has its retention step, because the worker had loaded the model.
        const bool loaded = c.answer == RuntimeEventKind::ready;
        EXPECT_EQ(scene.host.steps, loaded ? std::vector<std::string>{"retention CM-A"} : std::vector<std::string>{});
        EXPECT_EQ(scene.committedBytes(), c.failure ? 0 : 5 * gib);
    }
}

// With caching on, the session that used the model keeps it and the other idle copies go, in text
// order. With caching off it is the reverse: the worker just used is released and the idle copies
// are left alone.
TEST(WorkspaceResidencyOverFakeHost,
     AfterARequestCachingKeepsTheModelOnlyWhereItWasUsedAndWithoutCachingItsWorkerGoes) {
    for (const bool caching : {true, false}) {
        SCOPED_TRACE(caching ? "caching on" : "caching off");
        Scene scene;
        scene.host.library->setAutomaticModelCaching(caching);
        const UUID used = scene.holding("CM-A");
        const std::vector<UUID> idle = inTextOrder({scene.holding("CM-A"), scene.holding("CM-A")});
        // Left to the work that holds them.
        const UUID busy = scene.holding("CM-A");
        // This session and the next are marked by hand, one as resetting in the residency's own
        // table and one as recovering in the host. Neither is active, so these marks are what
        // keeps them out of the cleanup.
        const UUID resetting = scene.holding("CM-A");
        const UUID recovering = scene.holding("CM-A");
        const UUID other = scene.holding("CM-B");
        scene.host.active.insert(busy);
        scene.residency->workers().resetting.insert(resetting);
        scene.host.recovering.insert(recovering);

        // Returns before anything is released; the cleanup runs from the event loop, which is why
        // the list is still empty on the next line.
        scene.residency->settleAfterRequest(used);
        EXPECT_TRUE(scene.host.terminations.empty()) << "not before the turn that ended the request is over";
        const std::vector<UUID> expected = caching ? idle : std::vector<UUID>{used};
        ASSERT_TRUE(spinUntil([&] { return scene.host.terminations.size() >= expected.size(); }));
        // The wait above ends as soon as enough workers were told to end. These extra 20 ms give a
        // surplus release time to appear, so that the exact comparison can catch it.
        spinFor(20ms);
        EXPECT_EQ(scene.host.terminations, expected);
        EXPECT_EQ(scene.holds(used, "CM-A"), caching);
        for (const UUID& kept : {busy, resetting, recovering}) EXPECT_TRUE(scene.holds(kept, "CM-A"));
        EXPECT_TRUE(scene.holds(other, "CM-B"));
        EXPECT_FALSE(scene.host.error);
    }
}

// Two idle copies are due for release and the first one resists. An unconfirmed exit is an error
// that stops the cleanup; a deactivation merely skips that session and goes on to the next.
// Caching is left at the library's default, and the expectations need it to be on.
TEST(WorkspaceResidencyOverFakeHost, ASettlementStopsAtAnUnconfirmedExitButPassesANemotronDeactivationBy) {
    struct Case {
        const char* name;
        Exit exit;
        bool duringNemotronDeactivation;
    };
    for (const Case& c : {Case{"an unconfirmed exit", Exit::unconfirmed, false},
                          Case{"a Nemotron deactivation", Exit::confirmed, true}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const UUID used = scene.holding("CM-A");
        const std::vector<UUID> idle = inTextOrder({scene.holding("CM-A"), scene.holding("CM-A")});
        scene.host.exits[idle[0]] = c.exit;
        if (c.duringNemotronDeactivation) scene.residency->workers().nemotronDeactivations.insert(idle[0]);

        scene.residency->settleAfterRequest(used);
        // One condition serves both cases: the unconfirmed exit ends the wait through the error,
        // the deactivation through the release of the second copy.
        ASSERT_TRUE(spinUntil([&] { return scene.host.error || scene.holds(idle[1], "CM-A") == false; }));
        spinFor(20ms);
        EXPECT_TRUE(scene.holds(idle[0], "CM-A"));
        if (c.duringNemotronDeactivation) {
            // Refused, not failed: the deactivation ends that worker itself.
            EXPECT_EQ(scene.host.terminations, std::vector<UUID>{idle[1]});
            EXPECT_FALSE(scene.host.error);
        } else {
            EXPECT_EQ(scene.host.terminations, std::vector<UUID>{idle[0]});
            EXPECT_EQ(scene.host.error, workerExitUnconfirmed);
            EXPECT_TRUE(scene.holds(idle[1], "CM-A"));
        }
    }
}

// The shared service holds the fallback, so it may end just when no request is running at all. The
// three cases cover a request that prevents this, a confirmed exit, and an exit that stays
// unconfirmed.
TEST(WorkspaceResidencyOverFakeHost, AnIdleReleaseEndsTheSharedServiceWithTheFallbackOnlyWhenNothingIsActive) {
    struct Case {
        const char* name;
        bool requestActive;
        bool sharedExitConfirmed;
    };
    for (const Case& c : {Case{"nothing active", false, true}, Case{"a request active", true, true},
                          Case{"the shared service's exit unconfirmed", false, false}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const UUID idle = scene.holding("CM-A");
        const UUID busy = scene.holding("CM-B");
        if (c.requestActive) scene.host.active.insert(busy);
        scene.host.fallbackStatus = {ProtectedFallbackStatus::Protected{"CM-C"}};
        // Added by hand because no session holds CM-C. It stands for the fallback loaded in the
        // shared service, beside the CM-A and CM-B that the sessions brought.
        scene.host.loaded.insert("CM-C");
        scene.host.shownModelID = "CM-C";
        scene.host.shared->onTerminateWorkerAndWait = [confirmed = c.sharedExitConfirmed]() -> QCoro::Task<bool> {
            co_return confirmed;
        };

        const bool allReleased = runToCompletion([&] { return scene.residency->releaseIdleWorkers(); });
        // The idle session loses its worker in all three cases; what becomes of the shared service
        // makes no difference to it.
        EXPECT_FALSE(scene.holds(idle, "CM-A"));
        EXPECT_EQ(scene.holds(busy, "CM-B"), c.requestActive);
        EXPECT_EQ(scene.host.shared->count("terminateWorkerAndWait"), c.requestActive ? 0u : 1u);
        if (c.requestActive) {
            // True means that no release failed, not that everything was released: the busy worker
            // and the shared service are both still there.
            EXPECT_TRUE(allReleased);
            EXPECT_EQ(scene.host.fallbackStatus, ProtectedFallbackStatus{ProtectedFallbackStatus::Protected{"CM-C"}});
            // CM-A left with the idle worker. CM-C stays although no session holds it, so the set
            // has to take in the protected fallback as well as the sessions' models.
            EXPECT_EQ(scene.host.loaded, (std::set<std::string>{"CM-B", "CM-C"}));
            EXPECT_FALSE(scene.residency->needsRestorationAfterIdleCleanup());
        } else if (c.sharedExitConfirmed) {
            EXPECT_TRUE(allReleased);
            EXPECT_EQ(scene.host.fallbackStatus, ProtectedFallbackStatus{ProtectedFallbackStatus::NotConfigured{}});
            EXPECT_TRUE(scene.host.loaded.empty());
            EXPECT_FALSE(scene.host.shownModelID);
            EXPECT_EQ(scene.host.status, Status::checking);
            EXPECT_FALSE(scene.host.fallbackBlocked);
            // Ending the fallback for idleness leaves a note to bring it back, which the reopening
            // of the workspace acts on.
            EXPECT_TRUE(scene.residency->needsRestorationAfterIdleCleanup());
        } else {
            // Its process may still hold the fallback's memory: blocked until a restart says otherwise.
            const std::string unconfirmed =
                "PLOVEN could not confirm that the previous Fallback worker exited. Its memory remains reserved. Retry "
                "or restart PLOVEN before sending another request.";
            EXPECT_FALSE(allReleased);
            // The model stays named in the status, so its ID is not lost. The status carries the
            // general sentence about an unconfirmed worker, while the error and the selection
            // message carry the one about the fallback.
            EXPECT_EQ(scene.host.fallbackStatus,
                      (ProtectedFallbackStatus{ProtectedFallbackStatus::Unavailable{"CM-C", workerExitUnconfirmed}}));
            EXPECT_TRUE(scene.host.fallbackBlocked);
            EXPECT_EQ(scene.host.status, Status::unavailable);
            EXPECT_EQ(scene.host.error, unconfirmed);
            EXPECT_EQ(scene.host.fallbackMessage, unconfirmed);
            EXPECT_TRUE(scene.host.loaded.contains("CM-C"));
            EXPECT_FALSE(scene.residency->needsRestorationAfterIdleCleanup());
        }
    }
}

// A completed idle cleanup first leaves a restoration pending, then the workspace reopens. Success
// clears the pending mark, whereas a failed attempt and an active request keep it for a later
// reopening.
TEST(WorkspaceResidencyOverFakeHost, AReopenedWorkspaceRestoresTheFallbackOrLeavesTheRestorationPending) {
    struct Case {
        const char* name;
        bool requestActive;
        bool fails;
    };
    for (const Case& c :
         {Case{"restored", false, false}, Case{"failed", false, true}, Case{"a request active", true, false}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // With no sessions and a shared service whose exit is confirmed by default, this call does
        // nothing but end the fallback's service. It also leaves the status at `checking`, which
        // the active-request case reads further down.
        ASSERT_TRUE(runToCompletion([&] { return scene.residency->releaseIdleWorkers(); }));
        ASSERT_TRUE(scene.residency->needsRestorationAfterIdleCleanup());
        if (c.requestActive) scene.host.active.insert(scene.host.addSession());
        scene.host.fallbackRestorationFails = c.fails;

        runToCompletion([&] { return scene.residency->restoreAfterWorkspaceReopen(); });
        if (c.requestActive) {
            EXPECT_TRUE(scene.host.steps.empty());
            EXPECT_TRUE(scene.host.fallbackUpdates.empty());
            EXPECT_EQ(scene.host.status, Status::checking);
            EXPECT_TRUE(scene.residency->needsRestorationAfterIdleCleanup());
            continue;
        }
        EXPECT_EQ(scene.host.steps, std::vector<std::string>{"restore fallback"});
        // The second write must come after a failure too, or the selection would appear to be
        // updating forever.
        EXPECT_EQ(scene.host.fallbackUpdates, (std::vector<bool>{true, false})) << "work in progress while it runs";
        EXPECT_EQ(scene.residency->needsRestorationAfterIdleCleanup(), c.fails);
        EXPECT_EQ(scene.host.status, c.fails ? Status::unavailable : Status::available);
        // The user sees this fixed sentence and not the text of the exception that the host threw.
        EXPECT_EQ(scene.host.error,
                  c.fails ? std::optional<std::string>("PLOVEN could not restore the protected Local fallback.")
                          : std::nullopt);
    }
}

}  // namespace ploven::workspaceResidencyOverFakeHostTests
