/*
 * Drives WorkspaceFallback through GoogleTest without a real runtime, covering two paths: moving a
 * failed request to another local model, and choosing the protected fallback model.
 * FakeFallbackHost answers the fallback's questions from plain fields, logs the actions it is
 * asked for as strings in `steps`, and hands out scripted services for the shared runtime and the
 * session workers. A test arranges those fields, runs the coroutine on the event loop, then
 * compares the steps, the service calls and the stored session. Two tests hold a model load open
 * so that they can change the world in the middle of an attempt. Rows of a table run against the
 * one fixture, so what a row leaves behind is either cleared, rebuilt or kept harmless by the row
 * order.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceFallback.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceFallbackOverFakeHostTests {
namespace {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Status = WorkspaceRuntimeStatus;

const std::string revision = catalogueTest::revisionA;
// Taken from the error itself, so the expected messages that end in this text follow its wording
// rather than repeating it.
const std::string invalidEvent = RuntimeClientError(RuntimeClientError::Code::invalidEvent).what();

// "CM-A" fails in the tests' sessions; the smaller "CM-B" may be the protected fallback; "CM-C" takes images.
CuratedModel catalogueModel(const std::string& id) {
    CuratedModel model = catalogueTest::installableModel(id);
    if (id == "CM-B") {
        model.role = CuratedModel::Role::protectedFallback;
        model.runtimeProfile->protectsFallback = true;
        // At half a GiB this ranks below the 2 GiB of "CM-C", so a test expecting "CM-B" also
        // checks that the smaller candidate wins.
        model.runtimeProfile->requiredBytes = catalogueTest::gib / 2;
    }
    if (id == "CM-C") {
        model.runtimeProfile->requiredBytes = 2 * catalogueTest::gib;
        // A request with an image has this model as its only candidate besides the failed one,
        // which is why the image row below takes it out of the library.
        model.inputModalities = std::vector{PLOVENModelInputModality::text, PLOVENModelInputModality::image};
    }
    return model;
}

// The workspace as the fallback sees it: the three models installed, sessions selecting "CM-A", the
// shared service and a worker per session scripted, and a record of every other step it takes.
class FakeFallbackHost final : public WorkspaceFallback::Host {
public:
    // The default member initializers have run before this body, so the library and the shared
    // service already exist here. Each model gets both an installed state and an accepted
    // acknowledgement.
    FakeFallbackHost() {
        for (const std::string id : {"CM-A", "CM-B", "CM-C"}) {
            library->setState(id, LocalModelState::installed);
            library->recordAcceptedAcknowledgement(catalogueModel(id));
        }
        shared->confirmFallbackChoices();
    }

    std::shared_ptr<LocalModelLibrary> library = std::make_shared<LocalModelLibrary>(
        catalogueTest::catalogueOf({catalogueModel("CM-A"), catalogueModel("CM-B"), catalogueModel("CM-C")}));
    std::map<UUID, PLOVENSession> sessions;
    std::optional<UUID> selected;
    std::set<UUID> companionExact;
    bool localInference = true;
    bool active = false;
    bool sessionRequestActive = false;
    Status status = Status::available;
    std::optional<std::string> loadedModel;
    std::set<std::string> loaded;
    std::map<UUID, std::set<std::string>> loadedBySession;
    std::set<UUID> loading;
    std::set<UUID> resetting;
    bool sessionWorkers = true;
    std::shared_ptr<FakeRuntimeServing> shared = std::make_shared<FakeRuntimeServing>();
    // The same object as `shared`, held under its interface type. runtimeClient() returns a
    // reference to a shared_ptr of RuntimeServing; returning `shared` there would convert it to a
    // temporary and leave the reference dangling. It must stay declared after `shared`, from which
    // it is initialised.
    std::shared_ptr<RuntimeServing> sharedClient = shared;
    // Filled on first demand by runtimeClient(sessionID). A missing entry therefore proves that
    // nobody asked for that session's worker, which the refusal tests rely on.
    std::map<UUID, std::shared_ptr<FakeRuntimeServing>> workers;
    // Stays null throughout these tests, so the fallback runs without a memory supervisor.
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor;
    bool releasesConfirmed = true;
    std::optional<std::string> admissionFailure;
    bool personaValid = true;
    // "release", "admit", "ready", "retain", "move" and "prepare" with the model, "configure" and
    // "budget" with the GiB ("budget 8 shared" for the shared service alone), "persist", "headroom
    // everywhere" and "refresh memory".
    std::vector<std::string> steps;
    std::optional<UUID> movedTo;
    std::optional<PLOVENRequestSnapshot> prepared;
    std::optional<std::string> error;
    std::optional<std::string> notice;

    // An unarchived session selecting "CM-A", with a turn of an earlier request and the two of `requestID`.
    UUID addSession(const UUID& requestID) {
        PLOVENSession session;
        session.id = UUID::random();
        session.selectedModelID = "CM-A";
        session.selectedModelRevision = revision;
        // Three turns, of which the last two belong to the failed request. Removing that request's
        // turns leaves 3 - 2 = 1, so a count of 1 or 3 tells whether the replacement took place,
        // and the surviving turn shows that other requests are left alone.
        for (const UUID& turnRequest : {UUID::random(), requestID, requestID}) {
            PLOVENTurn turn;
            turn.id = UUID::random();
            turn.requestID = turnRequest;
            session.turns.push_back(turn);
        }
        sessions[session.id] = session;
        return session.id;
    }
    FakeRuntimeServing& worker(const UUID& sessionID) {
        // Called for its side effect: it creates the worker if there is none, so at() cannot
        // throw. For the same reason a test that wants to show a worker was never made must look
        // in `workers` and not call this.
        runtimeClient(sessionID);
        return *workers.at(sessionID);
    }

    std::optional<PLOVENSession> session(const std::optional<UUID>& sessionID) const override {
        // A null ID and an unknown ID both end at sessions.end() and so give nullopt. A found
        // session is returned as a copy, so changing the result does not change the host.
        const auto found = sessionID ? sessions.find(*sessionID) : sessions.end();
        return found == sessions.end() ? std::nullopt : std::optional(found->second);
    }
    const std::optional<UUID>& selectedSessionID() const override { return selected; }
    std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const override {
        const auto found = session(sessionID);
        // Builds the model from the session's selected ID alone and does not ask the library
        // whether it is installed. Setting a model to notInstalled therefore affects what the
        // fallback reads from localModels(), not this answer.
        return found && found->selectedModelID ? std::optional(catalogueModel(*found->selectedModelID)) : std::nullopt;
    }
    const std::set<UUID>& companionExactModelSessionIDs() const override { return companionExact; }
    LocalModelLibrary& localModels() const override { return *library; }
    // One flag answers for whichever feature is asked about, so switching it off disables them
    // together.
    bool featureEnabled(const FeatureID&, const std::set<std::string>&) const override { return localInference; }
    bool hasActiveRequests() const override { return active; }
    bool hasActiveSessionRequests() const override { return sessionRequestActive; }
    Status runtimeStatus() const override { return status; }
    const std::optional<std::string>& loadedModelID() const override { return loadedModel; }
    const std::set<std::string>& loadedModelIDs() const override { return loaded; }
    const std::map<UUID, std::set<std::string>>& loadedModelIDsBySession() const override { return loadedBySession; }
    const std::set<UUID>& loadingSessionIDs() const override { return loading; }
    const std::set<UUID>& resettingSessionWorkerIDs() const override { return resetting; }
    bool usesSessionWorkers() const override { return sessionWorkers; }
    const std::shared_ptr<RuntimeServing>& runtimeClient() const override { return sharedClient; }
    std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) override {
        // operator[] inserts a null pointer for a new session and the reference lets the next line
        // fill that same entry. Later calls return the same fake, so a script set through worker()
        // before an attempt is the one the fallback meets.
        auto& made = workers[sessionID];
        if (!made) made = std::make_shared<FakeRuntimeServing>();
        return made;
    }
    const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const override {
        return supervisor;
    }
    QCoro::Task<bool> releaseSessionWorker(UUID, bool) override {
        steps.push_back("release");
        co_return releasesConfirmed;
    }
    QCoro::Task<void> admitSessionModelLoad(CuratedModel admitted, UUID) override {
        // Recorded before the possible throw, so a refused admission still shows up as a step.
        // With admissionFailure set, the expected list is "release", "admit CM-B" and nothing
        // after.
        steps.push_back("admit " + admitted.id);
        if (admissionFailure) throw std::runtime_error(*admissionFailure);
        co_return;
    }
    void markSessionModelReady(const std::string& modelID, const UUID&) override {
        steps.push_back("ready " + modelID);
    }
    // The source of the 8 in "configure 8", "budget 8" and the "8 GiB" of the notice. Changing it
    // means changing those expectations too.
    std::int64_t persistedLocalMemoryBudgetGiB() const override { return 8; }
    QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes) override {
        steps.push_back("budget " + std::to_string(gigabytes));
        co_return;
    }
    QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes,
                                               std::shared_ptr<RuntimeServing> client) override {
        // Compares pointer identity, so " shared" appears only when the fallback passes the very
        // service that runtimeClient() handed out. The overload above, which takes no client, logs
        // the plain form, and so the two calls can be told apart.
        steps.push_back("budget " + std::to_string(gigabytes) + (client == sharedClient ? " shared" : ""));
        co_return;
    }
    QCoro::Task<void> applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                            std::shared_ptr<RuntimeServing>) override {
        steps.push_back("configure " + std::to_string(gigabytes));
        co_return;
    }
    QCoro::Task<void> synchronizeSessionWorkerExternalMemoryHeadroom() override {
        steps.push_back("headroom everywhere");
        co_return;
    }
    QCoro::Task<void> configureQwen4ExternalHeadroom(UUID, std::shared_ptr<RuntimeServing>) override {
        // None of the expected lists contains this step, so taking it for one of these models
        // would fail the comparison of steps.
        steps.push_back("qwen4 headroom");
        co_return;
    }
    QCoro::Task<void> applyRetentionPreference(CuratedModel retained, std::shared_ptr<RuntimeServing>) override {
        steps.push_back("retain " + retained.id);
        co_return;
    }
    QCoro::Task<void> refreshLocalMemoryStatus() override {
        steps.push_back("refresh memory");
        co_return;
    }
    bool personaSnapshotIsValid(const PLOVENRequestSnapshot&, const UUID&) const override { return personaValid; }
    void moveSubmissionToFallback(const UUID&, const UUID&, const UUID& to, const std::string& modelID) override {
        steps.push_back("move " + modelID);
        // Kept so that a test can check that the submission was moved to the same request ID that
        // prepareGeneration() then receives.
        movedTo = to;
    }
    void prepareGeneration(const PLOVENRequestSnapshot& snapshot, const UUID&) override {
        steps.push_back("prepare " + snapshot.modelID);
        prepared = snapshot;
    }
    // Leaves no step of its own: tests see a replacement through the stored turns, and the write
    // to storage through "persist". Being an operator[] assignment, it also inserts a session that
    // is not in the map.
    void replaceSession(const PLOVENSession& replaced) override { sessions[replaced.id] = replaced; }
    void persist(const PLOVENSession&) override { steps.push_back("persist"); }
    void setLoadedModelID(std::optional<std::string> modelID) override { loadedModel = std::move(modelID); }
    void setLoadedModelIDs(std::set<std::string> modelIDs) override { loaded = std::move(modelIDs); }
    void setRuntimeStatus(Status newStatus) override { status = newStatus; }
    void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind) override {
        error = std::move(message);
    }
    void setFallbackNoticeMessage(std::optional<std::string> message) override { notice = std::move(message); }
};

// A failed request of "CM-A" in the host's session.
PLOVENRequestSnapshot failedRequest() {
    return PLOVENRequestSnapshot::directTextNoMemory(UUID::random(), Date::now(), "CM-A", revision, "Hello", 256,
                                                     std::nullopt);
}

// How a failed request reaches the fallback.
struct Attempt {
    bool replacingPersistedTurns = false;
    bool announcedMemoryFallback = false;
    RuntimeErrorCode reasonCode = RuntimeErrorCode::insufficientMemory;
};

// Owns the host and the fallback under test. The fallback is given a reference to `host_`, so
// `host_` is declared first and destroyed last. Tests reset the host by assigning a new
// FakeFallbackHost to it, which keeps the object at the same address and so keeps that reference
// valid.
class WorkspaceFallbackOverFakeHost : public ::testing::Test {
protected:
    bool attempt(const PLOVENRequestSnapshot& from, const UUID& sessionID, Attempt how = {}) {
        // Runs the event loop until the coroutine has finished and returns its result. Capturing
        // the parameters by reference works because this call does not return before then.
        return runToCompletion([&] {
            return fallback_->attempt(from, sessionID, how.reasonCode, "The model ran out of memory.",
                                      how.replacingPersistedTurns, how.announcedMemoryFallback);
        });
    }
    // Chooses the fallback and waits for its runtime update.
    bool select(const std::optional<CuratedModel>& chosen) {
        // The return value only says whether the choice was accepted; the runtime update that
        // follows runs on the event loop and may still fail. After a refusal nothing is updating,
        // so the wait below ends at once.
        const bool accepted = fallback_->select(chosen);
        EXPECT_TRUE(spinUntil([&] { return !fallback_->isUpdatingSelection(); }));
        return accepted;
    }

    FakeFallbackHost host_;
    std::unique_ptr<WorkspaceFallback> fallback_ =
        std::make_unique<WorkspaceFallback>(host_, applicationLogger(runtimeLogCategory));
};

}  // namespace

// The expected order carries the meaning: the failed model's worker is released before the new one
// is admitted, the worker is configured before it loads, and the session is rewritten and the
// request moved only once the fallback is ready.
TEST_F(WorkspaceFallbackOverFakeHost, AFailedRequestMovesOnceToTheSmallestOtherModelLoadedInTheSessionsWorker) {
    struct Row {
        const char* name;
        Attempt how;
    };
    for (const Row& row :
         {Row{"turns replaced, memory announced", {true, true}}, Row{"turns kept, nothing announced"}}) {
        SCOPED_TRACE(row.name);
        // Both rows share the host, so the recordings of the first must go before the second. The
        // worker needs no clearing, since each row adds its own session and with it gets a new
        // worker.
        host_.steps.clear();
        host_.notice.reset();
        const PLOVENRequestSnapshot from = failedRequest();
        const UUID sessionID = host_.addSession(from.requestID);

        ASSERT_TRUE(attempt(from, sessionID, row.how));

        std::vector<std::string> steps{"release", "admit CM-B", "configure 8", "retain CM-B", "ready CM-B"};
        // Dropping the failed request's turns is the only change to the session, so without it
        // nothing is persisted. When it happens, it comes before the move.
        if (row.how.replacingPersistedTurns) steps.push_back("persist");
        steps.insert(steps.end(), {"move CM-B", "prepare CM-B"});
        EXPECT_EQ(host_.steps, steps);
        // A single call: the fallback is loaded once, at its catalogue revision, in this session's
        // worker and not in the shared service.
        EXPECT_EQ(host_.worker(sessionID).calls, std::vector<std::string>{"load CM-B " + revision});
        ASSERT_TRUE(host_.prepared);
        // The retry is a new request that points back to the failed one. That link matters later:
        // a request that already names a fallbackFromModelID is refused another fallback, which
        // limits a failure to one move.
        EXPECT_EQ(host_.prepared->requestID, host_.movedTo);
        EXPECT_NE(host_.prepared->requestID, from.requestID);
        EXPECT_EQ(host_.prepared->modelRevision, revision);
        EXPECT_EQ(host_.prepared->fallbackFromRequestID, from.requestID);
        EXPECT_EQ(host_.prepared->fallbackFromModelID, "CM-A");
        EXPECT_EQ(host_.prepared->fallbackReasonCode, RuntimeErrorCode::insufficientMemory);
        EXPECT_EQ(host_.prepared->fallbackReason, "The model ran out of memory.");
        const PLOVENSession after = *host_.session(sessionID);
        // With replacement, the two turns of the failed request go and one of three stays; without
        // it, the three remain.
        EXPECT_EQ(after.turns.size(), row.how.replacingPersistedTurns ? 1u : 3u);
        EXPECT_EQ(after.selectedModelID, "CM-A") << "the session keeps its choice";
        // The notice depends on announcedMemoryFallback alone. Both rows fail with
        // insufficientMemory, yet the second expects no notice.
        EXPECT_EQ(host_.notice, row.how.announcedMemoryFallback
                                    ? std::optional<std::string>(
                                          "Tiny CM-A exceeds the configured 8 GiB Local model memory limit. PLOVEN is "
                                          "continuing this request with Tiny CM-B. The Session's selected model "
                                          "remains unchanged.")
                                    : std::nullopt);
        EXPECT_FALSE(host_.error);
    }
}

// Each row breaks one condition for falling back and expects the attempt to return false before
// its first step. The attempt asks for turn replacement, so the unchanged count of three is a real
// check and not just the default.
TEST_F(WorkspaceFallbackOverFakeHost, ARequestThatMayNotFallBackTouchesNothing) {
    struct Row {
        const char* name;
        std::function<void(FakeFallbackHost&, PLOVENRequestSnapshot&, const UUID&)> arrange;
        RuntimeErrorCode reasonCode = RuntimeErrorCode::insufficientMemory;
    };
    // Takes the edit as a generic parameter, so each row can pass its own lambda. at() throws if
    // the session is missing, where operator[] would quietly create an empty one.
    const auto editSession = [](FakeFallbackHost& host, const UUID& sessionID, auto edit) {
        edit(host.sessions.at(sessionID));
    };
    const std::vector<Row> rows{
        {"a companion conversation",
         [&](FakeFallbackHost& host, PLOVENRequestSnapshot&, const UUID& id) {
             editSession(host, id,
                         [](PLOVENSession& session) { session.companionCharacter = PLOVENCompanionCharacter::ploven; });
         }},
        {"a session bound to its companion's exact model",
         [](FakeFallbackHost& host, PLOVENRequestSnapshot&, const UUID& id) { host.companionExact.insert(id); }},
        {"a PDF among its media",
         [](FakeFallbackHost&, PLOVENRequestSnapshot& from, const UUID&) {
             from.mediaReferences = std::vector{RuntimeMediaReference{.kind = PLOVENMediaKind::pdf}};
         }},
        {"a request that is already a fallback",
         [](FakeFallbackHost&, PLOVENRequestSnapshot& from, const UUID&) { from.fallbackFromModelID = "CM-C"; }},
        {"a failure another model meets too", [](FakeFallbackHost&, PLOVENRequestSnapshot&, const UUID&) {},
         RuntimeErrorCode::invalidMediaReference},
        {"an archived session",
         [&](FakeFallbackHost& host, PLOVENRequestSnapshot&, const UUID& id) {
             editSession(host, id, [](PLOVENSession& session) { session.isArchived = true; });
         }},
        {"a session that chose another model since",
         [&](FakeFallbackHost& host, PLOVENRequestSnapshot&, const UUID& id) {
             editSession(host, id, [](PLOVENSession& session) { session.selectedModelID = "CM-C"; });
         }},
        {"an image that no other installed model takes",
         [](FakeFallbackHost& host, PLOVENRequestSnapshot& from, const UUID&) {
             // This lasts beyond the row, because this test does not rebuild the host. It is
             // harmless only in the last position: a row added after it would run without "CM-C"
             // in the library. "CM-B" stays installed, so the refusal is about images and not
             // about an empty choice.
             host.library->setState("CM-C", LocalModelState::notInstalled);
             from.attachmentReferences.push_back({.format = PLOVENAttachmentFormat::image});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PLOVENRequestSnapshot from = failedRequest();
        const UUID sessionID = host_.addSession(from.requestID);
        row.arrange(host_, from, sessionID);

        EXPECT_FALSE(attempt(from, sessionID, {.replacingPersistedTurns = true, .reasonCode = row.reasonCode}));

        EXPECT_EQ(host_.steps, std::vector<std::string>{});
        // Looks in the map directly, since host_.worker() would create the entry whose absence is
        // being checked.
        EXPECT_FALSE(host_.workers.contains(sessionID));
        EXPECT_EQ(host_.session(sessionID)->turns.size(), 3u);
        EXPECT_FALSE(host_.error);
    }
}

// Each row stops the preparation at a later point: the release, the admission, then the load. The
// steps show how far it got, and the error names the cause.
TEST_F(WorkspaceFallbackOverFakeHost, AFallbackThatCannotBePreparedSaysWhyAndKeepsTheRequestsTurns) {
    struct Row {
        const char* name;
        std::function<void(FakeFallbackHost&, const UUID&)> arrange;
        std::vector<std::string> steps;
        std::string error;
    };
    // Only failures that come once the fallback is being prepared carry this prefix. The first row
    // fails while the selected model is still being released and has a sentence of its own.
    const std::string prefix = "The selected model failed, and PLOVEN could not prepare fallback Tiny CM-B: ";
    const std::vector<Row> rows{
        {"the failed model's worker is not confirmed released",
         [](FakeFallbackHost& host, const UUID&) { host.releasesConfirmed = false; },
         {"release"},
         "PLOVEN could not release the failed selected model before fallback."},
        // The admission leaves the worker as it found it.
        {"the admission refuses the fallback",
         [](FakeFallbackHost& host, const UUID&) { host.admissionFailure = "Not enough memory."; },
         {"release", "admit CM-B"},
         prefix + "Not enough memory."},
        {"the worker does not load the fallback",
         [](FakeFallbackHost& host, const UUID& id) {
             // The worker answers the load with a `failed` event instead of `ready`, which
             // surfaces as the invalidEvent text. By then the worker has been configured for the
             // fallback, so this row expects a second "release", unlike the refused admission.
             host.worker(id).onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
                 FakeRuntimeServing::answer(RuntimeEventKind::failed));
         },
         {"release", "admit CM-B", "configure 8", "release"},
         prefix + invalidEvent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the failure arranged by the previous row along with its steps and error. The
        // fallback itself is kept and goes on using the same `host_` object.
        host_ = FakeFallbackHost();
        const PLOVENRequestSnapshot from = failedRequest();
        const UUID sessionID = host_.addSession(from.requestID);
        row.arrange(host_, sessionID);

        EXPECT_FALSE(attempt(from, sessionID, {.replacingPersistedTurns = true, .announcedMemoryFallback = true}));

        EXPECT_EQ(host_.steps, row.steps);
        EXPECT_EQ(host_.error, row.error);
        // Turn replacement was requested, but it comes after a successful load, so a failed
        // preparation leaves the user's turns in place.
        EXPECT_EQ(host_.session(sessionID)->turns.size(), 3u);
        EXPECT_FALSE(host_.notice);
    }
}

// The conditions for falling back hold at the start but not once the load has finished, so they
// have to be checked again after the wait. The load itself succeeds here: the attempt gives up
// without an error or a notice and releases the worker it has just filled.
TEST_F(WorkspaceFallbackOverFakeHost, ASessionThatChangedWhileTheFallbackLoadedGetsNoRequestAndItsWorkerIsReleased) {
    struct Row {
        const char* name;
        std::function<void(FakeFallbackHost&, const UUID&)> change;
    };
    const std::vector<Row> rows{
        {"deleted", [](FakeFallbackHost& host, const UUID& id) { host.sessions.erase(id); }},
        {"archived", [](FakeFallbackHost& host, const UUID& id) { host.sessions.at(id).isArchived = true; }},
        {"another model chosen",
         [](FakeFallbackHost& host, const UUID& id) { host.sessions.at(id).selectedModelID = "CM-C"; }},
        // The preparation would refuse the moved request at once.
        {"its persona refused", [](FakeFallbackHost& host, const UUID&) { host.personaValid = false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_.steps.clear();
        const PLOVENRequestSnapshot from = failedRequest();
        const UUID sessionID = host_.addSession(from.requestID);
        // The host is shared between rows and the persona row turns this off, so it is set back
        // before each attempt rather than left to the row order.
        host_.personaValid = true;
        std::optional<OneShotReply<RuntimeEvent>> heldLoad;
        // Parks the load: the coroutine stores its reply in `heldLoad` and stays suspended until
        // the test resolves it. The capture is by reference, so the task has to finish before this
        // iteration's locals go away.
        host_.worker(sessionID).onLoad = [&](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
            auto loaded =
                OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { heldLoad = reply; });
            co_return co_await loaded;
        };
        // Optional so that three outcomes stay distinct: an attempt that never completed leaves it
        // empty, and an empty value does not compare equal to false below.
        std::optional<bool> moved;
        const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
            auto attempting =
                fallback_->attempt(from, sessionID, RuntimeErrorCode::modelLoadFailed, "Failed.", true, true);
            moved = co_await attempting;
        });
        // Waiting for the load to begin puts the change in the middle of the attempt. Applied
        // earlier, an archived session, for instance, would be refused up front and no step would
        // be recorded.
        ASSERT_TRUE(spinUntil([&] { return heldLoad.has_value(); }));
        row.change(host_, sessionID);
        heldLoad->resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));
        ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }));

        EXPECT_EQ(moved, false);
        // The load completes normally, hence "retain" and "ready", and the change is noticed only
        // then. The closing "release" stands where "persist", "move" and "prepare" would otherwise
        // follow.
        EXPECT_EQ(host_.steps, (std::vector<std::string>{"release", "admit CM-B", "configure 8", "retain CM-B",
                                                         "ready CM-B", "release"}));
        // The deleted row has no session left to count turns in.
        if (const auto session = host_.session(sessionID)) {
            EXPECT_EQ(session->turns.size(), 3u);
        }
        EXPECT_FALSE(host_.notice);
        EXPECT_FALSE(host_.error);
    }
}

TEST_F(WorkspaceFallbackOverFakeHost, AFallbackGoneWhileItsModelLoadsTakesNoFurtherStep) {
    const PLOVENRequestSnapshot from = failedRequest();
    const UUID sessionID = host_.addSession(from.requestID);
    std::optional<OneShotReply<RuntimeEvent>> heldLoad;
    host_.worker(sessionID).onLoad = [&](const std::string&, const std::string&) -> QCoro::Task<RuntimeEvent> {
        auto loaded = OneShotReply<RuntimeEvent>::await([&](OneShotReply<RuntimeEvent> reply) { heldLoad = reply; });
        co_return co_await loaded;
    };
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        auto attempting = fallback_->attempt(from, sessionID, RuntimeErrorCode::modelLoadFailed, "Failed.", true, true);
        // Destroying the fallback may end the awaited attempt with an exception. Catching it lets
        // the task finish either way, so that isFinished() below can become true.
        try {
            co_await attempting;
        } catch (const std::exception&) {
            // A cancellation, as for any task whose owner went.
        }
    });
    ASSERT_TRUE(spinUntil([&] { return heldLoad.has_value(); }));
    // The fallback is destroyed while its attempt is still suspended in the load, and the load is
    // answered only afterwards. The continuation must not touch the destroyed object or call the
    // host again.
    fallback_.reset();
    heldLoad->resolve(FakeRuntimeServing::answer(RuntimeEventKind::ready));
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }));
    // The checks below are about things that must not happen, so the loop keeps turning for a
    // moment to let a stray continuation show itself.
    spinFor(20ms);

    // "configure 8" is the last step before the load. "retain CM-B" would come next in a living
    // fallback, and even the clean-up "release" is not taken.
    EXPECT_EQ(host_.steps, (std::vector<std::string>{"release", "admit CM-B", "configure 8"}));
    EXPECT_EQ(host_.session(sessionID)->turns.size(), 3u);
    EXPECT_FALSE(host_.prepared);
    EXPECT_FALSE(host_.error);
}

TEST_F(WorkspaceFallbackOverFakeHost, TheLoadIsRefusedBeforeTheWorkerIsTouchedWithoutLocalInferenceOrARevision) {
    const UUID sessionID = host_.addSession(UUID::random());
    // Each pass lacks exactly one requirement: first the feature is off while the model has its
    // revision, then the feature is on and the revision is removed. Both must end in the same
    // error.
    for (const bool localInference : {false, true}) {
        SCOPED_TRACE(localInference ? "a model without a revision" : "local inference disabled");
        host_.localInference = localInference;
        CuratedModel fallbackModel = catalogueModel("CM-B");
        if (localInference) fallbackModel.revision.reset();
        try {
            runToCompletion([&] { return fallback_->loadIntoSession(fallbackModel, sessionID); });
            // Reached only if the load did not throw. It records a failure without stopping the
            // test, so the checks on steps and workers still run.
            ADD_FAILURE() << "the load went ahead";
        } catch (const RuntimeClientError& error) {
            EXPECT_EQ(error.what(), invalidEvent);
        }
        EXPECT_EQ(host_.steps, std::vector<std::string>{});
        EXPECT_FALSE(host_.workers.contains(sessionID));
    }
}

TEST_F(WorkspaceFallbackOverFakeHost, ARefusedChoiceChangesNothingAndSaysWhyInBothPlaces) {
    struct Row {
        const char* name;
        std::function<void(FakeFallbackHost&, WorkspaceFallback&)> arrange;
        std::string message;
        // The default serves the rows in which the model itself is acceptable; the disabled row
        // overrides it with "CM-C".
        CuratedModel chosen = catalogueModel("CM-B");
    };
    const std::string busy = "Finish the current Local operation before changing the Fallback model.";
    const std::vector<Row> rows{
        {"work in progress", [](FakeFallbackHost& host, WorkspaceFallback&) { host.active = true; }, busy},
        {"a session loading its model",
         [](FakeFallbackHost& host, WorkspaceFallback&) { host.loading.insert(UUID::random()); }, busy},
        {"a worker being reset",
         [](FakeFallbackHost& host, WorkspaceFallback&) { host.resetting.insert(UUID::random()); }, busy},
        {"the runtime being checked",
         [](FakeFallbackHost& host, WorkspaceFallback&) { host.status = Status::checking; }, busy},
        {"the runtime loading", [](FakeFallbackHost& host, WorkspaceFallback&) { host.status = Status::loading; },
         busy},
        {"a configuration running",
         [](FakeFallbackHost&, WorkspaceFallback& fallback) {
             fallback.setStatus({ProtectedFallbackStatus::Configuring{}});
         },
         busy},
        {"the one service holding another model beside its fallback",
         [](FakeFallbackHost& host, WorkspaceFallback& fallback) {
             // With a single service, models share one runtime, so "CM-A" loaded beside the
             // protected "CM-B" is what blocks the change. The status has to name "CM-B" as
             // protected for "CM-A" to count as the other model.
             host.sessionWorkers = false;
             host.loaded = {"CM-A", "CM-B"};
             fallback.setStatus({ProtectedFallbackStatus::Protected{"CM-B"}});
         },
         "Unload the other Local models before changing the protected Fallback. Your selection was preserved."},
        {"a disabled model",
         [](FakeFallbackHost& host, WorkspaceFallback&) { host.library->setDisabledModelIDs({"CM-C"}); },
         "Enable this model before choosing it as a Default or Fallback. Your saved selection has not changed.",
         catalogueModel("CM-C")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_ = FakeFallbackHost();
        // Rebuilt along with the host because some rows set the fallback's own status, and a
        // leftover Configuring would make a later row fail with the busy message.
        fallback_ = std::make_unique<WorkspaceFallback>(host_, applicationLogger(runtimeLogCategory));
        row.arrange(host_, *fallback_);

        // Calls the fallback directly and not the fixture's select(), which would first wait for
        // an update to end. This way the checks below see the state right after the refusal.
        EXPECT_FALSE(fallback_->select(row.chosen));

        EXPECT_EQ(host_.error, row.message);
        EXPECT_EQ(fallback_->selectionMessage(), row.message);
        EXPECT_FALSE(fallback_->isUpdatingSelection());
        // A new host starts with no protected fallback, so an empty value here means that the
        // refused choice was not saved.
        EXPECT_FALSE(host_.library->protectedFallbackModelID());
        EXPECT_EQ(host_.steps, std::vector<std::string>{});
        EXPECT_EQ(host_.shared->calls, std::vector<std::string>{});
    }
}

TEST_F(WorkspaceFallbackOverFakeHost, AFailedUpdateBlocksTheRuntimeWithItsSentenceUntilAChoiceReleasesAndPinsAgain) {
    // Without session workers the fallback is pinned in the shared service, so its calls are the
    // ones to watch here.
    host_.sessionWorkers = false;
    host_.shared->onLoad = FakeRuntimeServing::answering<const std::string&, const std::string&>(
        FakeRuntimeServing::answer(RuntimeEventKind::failed));

    // Accepted although the update is scripted to fail: the choice is saved first and its outcome
    // is reported separately, through the status and the messages.
    ASSERT_TRUE(select(catalogueModel("CM-B")));

    const std::string failed =
        "Your Fallback choice was saved, but PLOVEN could not safely update the Local runtime. Retry the choice or "
        "restart PLOVEN before sending another request. " +
        invalidEvent;
    EXPECT_EQ(host_.library->protectedFallbackModelID(), "CM-B") << "the choice is kept";
    EXPECT_EQ(host_.steps, (std::vector<std::string>{"budget 8", "budget 8 shared"}));
    // After the failed load the service is ended at once, so it is not left holding a
    // half-configured fallback.
    EXPECT_EQ(host_.shared->calls, (std::vector<std::string>{"configureFallback CM-B " + revision,
                                                             "load CM-B " + revision, "terminateWorkerAndWait"}));
    EXPECT_EQ(fallback_->status(),
              (ProtectedFallbackStatus{ProtectedFallbackStatus::Unavailable{"CM-B", invalidEvent}}));
    EXPECT_TRUE(fallback_->isRuntimeBlocked());
    EXPECT_EQ(host_.status, Status::unavailable);
    EXPECT_EQ(host_.error, failed);
    EXPECT_EQ(fallback_->selectionMessage(), failed);

    host_.steps.clear();
    host_.shared->calls.clear();
    // Removes the scripted failure, so the fake goes back to its default answer, with which a load
    // succeeds.
    host_.shared->onLoad = nullptr;
    // The same model again, which must count as a retry and not as an unchanged choice that needs
    // no work.
    ASSERT_TRUE(select(catalogueModel("CM-B")));

    // The service in an unknown state is ended before the fallback is pinned in it again.
    EXPECT_EQ(host_.shared->calls,
              (std::vector<std::string>{"terminateWorkerAndWait", "configureFallback CM-B " + revision,
                                        "load CM-B " + revision}));
    // Steps and service calls are kept in two lists, so the order between them is not checked
    // here. Headroom is synchronised twice, once before the budget is applied and once after the
    // fallback is retained.
    EXPECT_EQ(host_.steps, (std::vector<std::string>{"headroom everywhere", "budget 8", "budget 8 shared",
                                                     "retain CM-B", "headroom everywhere", "refresh memory"}));
    EXPECT_EQ(fallback_->status(), (ProtectedFallbackStatus{ProtectedFallbackStatus::Protected{"CM-B"}}));
    EXPECT_EQ(host_.loaded, std::set<std::string>{"CM-B"});
    EXPECT_FALSE(fallback_->isRuntimeBlocked());
    EXPECT_EQ(host_.status, Status::ready);
    // A successful retry has to clear both copies of the failure sentence, the workspace's error
    // and the selection message, as well as the block on the runtime.
    EXPECT_FALSE(host_.error);
    EXPECT_FALSE(fallback_->selectionMessage());
}

}  // namespace ploven::workspaceFallbackOverFakeHostTests
