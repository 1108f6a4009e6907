/*
 * Runs the request pipeline alone, against a host that stands in for the whole workspace and a
 * scripted runtime. The pipeline asks the host for sessions, models and clients and hands it its
 * writes; the host records the steps, and a test moves a request on by marking the model loaded,
 * answering preflights and feeding the generation's stream. Host and pipeline refer to each other:
 * the host answers questions about active requests from the pipeline's own state, so the fixture
 * has to link them before a prompt is sent. The pipeline's waits are set to milliseconds and run
 * on the event loop, which the tests spin.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ploven::workspaceRequestPipelineOverFakeHostTests {
namespace {

using namespace std::chrono_literals;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using runtimeTesting::FakeRuntimeServing;
using Phase = WorkspaceSessionRequestPhase;
using Status = WorkspaceRuntimeStatus;

// The workspace as the pipeline sees it: sessions selecting the installed "CM-A", one scripted runtime
// for every session, every feature on, and a record of the steps the pipeline asks for.
class FakePipelineHost final : public WorkspaceRequestPipeline::Host, private IdleCachedWorkers {
public:
    std::vector<PLOVENSession> sessionList;
    std::shared_ptr<LocalModelLibrary> library;
    std::shared_ptr<FakeRuntimeServing> runtime = std::make_shared<FakeRuntimeServing>();
    // Pairs of model and session. Nothing in the host fills it: prepare() just records its step,
    // so a request waits for its model until the test inserts the pair.
    std::set<std::pair<std::string, UUID>> loaded;
    // "prepare", "persist", "settle", "resetting", "restart" and "recover", each with its session.
    std::vector<std::string> steps;
    // A session without an entry counts as available.
    std::map<UUID, Status> workerStatuses;
    // Holds a session from the moment its worker is marked as resetting until its restart is asked
    // for. After that only the recorded steps show that it was marked.
    std::set<UUID> resetting;
    std::optional<std::string> error;
    // Not owned, and set by the fixture's constructor. It has to be set before the pipeline asks
    // about active requests, since those answers are read through it.
    const WorkspaceRequestPipeline* pipeline = nullptr;

    FakePipelineHost() {
        library =
            std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({catalogueTest::installableModel("CM-A")}));
        // Being in the catalogue does not make a model installed; its state has to be set as well.
        library->setState("CM-A", LocalModelState::installed);
    }
    UUID addSession() {
        PLOVENSession session;
        session.id = UUID::random();
        session.title = "Session";
        session.selectedModelID = "CM-A";
        session.selectedModelRevision = catalogueTest::revisionA;
        // Growing the list may move its elements, so a reference from session() must not be kept
        // across a call to this method.
        sessionList.push_back(session);
        return session.id;
    }
    bool took(const std::string& step, const UUID& sessionID) const {
        // Compares the whole entry, step and session, so the same step taken for another session
        // does not count.
        return std::ranges::count(steps, step + " " + sessionID.uuidString()) > 0;
    }
    const PLOVENSession& session(const UUID& sessionID) const {
        // The ID has to be in the list: the result is dereferenced without a check for the end.
        return *std::ranges::find(sessionList, sessionID, &PLOVENSession::id);
    }

    // ---- Sessions and the workspace's state ----
    const std::vector<PLOVENSession>& sessions() const override { return sessionList; }
    bool featureEnabled(const FeatureID&, const std::set<std::string>&) const override { return true; }
    bool isPersistenceShutdownRequested() const override { return false; }
    bool hasActiveRequests() const override { return !pipeline->requests().activeSessionIDs().empty(); }
    bool fallbackSelectionRuntimeBlocked() const override { return false; }
    bool isUpdatingFallbackSelection() const override { return false; }
    void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind) override {
        error = std::move(message);
    }
    void markCompanionSession(const UUID&) override {}
    void updateCompanionLastActiveTitleIfNeeded(std::size_t, const Date&) override {}
    // ---- Models and runtimes ----
    LocalModelLibrary& localModels() const override { return *library; }
    std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const override {
        // The projection wraps each ID in an optional so that it compares with the argument. A
        // missing session ID therefore matches no session and gives no model, as an unknown one
        // does.
        const auto found =
            std::ranges::find(sessionList, sessionID, [](const PLOVENSession& s) { return std::optional(s.id); });
        if (found == sessionList.end()) return std::nullopt;
        // The session's own selection is not looked at. The catalogue holds one model, so its
        // first entry is the one every session selects.
        return library->catalogue()->models.front();
    }
    bool isModelLoaded(const std::string& modelID, const UUID& sessionID) const override {
        return loaded.contains({modelID, sessionID});
    }
    void prepare(const CuratedModel&, const UUID& sessionID) override { record("prepare", sessionID); }
    Status runtimeStatus() const override { return Status::available; }
    Status sessionRuntimeStatus(const UUID& sessionID) const override {
        const auto found = workerStatuses.find(sessionID);
        return found == workerStatuses.end() ? Status::available : found->second;
    }
    const std::set<UUID>& resettingSessionWorkerIDs() const override { return resetting; }
    // All sessions share this one runtime, so its calls and generations are recorded in one place
    // whichever session they belong to.
    std::shared_ptr<RuntimeServing> runtimeClient(const UUID&) override { return runtime; }
    std::shared_ptr<RuntimeServing> existingRuntimeClient(const UUID&) const override { return runtime; }
    const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const override {
        return supervisor_;
    }
    // The host plays this part itself. The base is private, so this accessor is how the pipeline
    // gets at it.
    IdleCachedWorkers& idleCachedWorkers() override { return *this; }
    QCoro::Task<void> configureQwen4ExternalHeadroom(UUID, std::shared_ptr<RuntimeServing>) override { co_return; }
    void refreshRequestRuntimeStatus() override {}
    void signalRequestStateChange() override {}
    // ---- Writes and the steps a request's end takes ----
    void replaceSession(const PLOVENSession& session) override {
        *std::ranges::find(sessionList, session.id, &PLOVENSession::id) = session;
    }
    void persist(const PLOVENSession& session) override { record("persist", session.id); }
    void announceRequestStateChange() override {}
    void announceAssistantTurnUpdate(const UUID&, const PLOVENTurn&, bool) override {}
    // Always declines, so a request that fails ends on its own model and its error can be checked.
    QCoro::Task<bool> attemptFallback(PLOVENRequestSnapshot, UUID, RuntimeErrorCode, std::string, bool, bool) override {
        co_return false;
    }
    QCoro::Task<void> recoverRuntimeAfterInterruption(UUID sessionID) override {
        record("recover", sessionID);
        co_return;
    }
    void settleWorkerAfterGeneration(const UUID& sessionID) override { record("settle", sessionID); }
    void markSessionWorkerResetting(const UUID& sessionID) override {
        record("resetting", sessionID);
        resetting.insert(sessionID);
    }
    void setSessionWorkerStatus(const UUID& sessionID, Status status) override { workerStatuses[sessionID] = status; }
    // Ends the reset that markSessionWorkerResetting() began. No worker is restarted; the step is
    // the evidence.
    void restartStoppedSessionWorker(const UUID& sessionID, bool) override {
        record("restart", sessionID);
        resetting.erase(sessionID);
    }
    std::optional<PendingModelLoadFailure> takeModelLoadFailure(const UUID&) override { return std::nullopt; }

private:
    void record(const std::string& step, const UUID& sessionID) {
        steps.push_back(step + " " + sessionID.uuidString());
    }
    // No idle workers to offer and, below, none released, so a request cannot gain memory that way
    // here.
    std::vector<UUID> idleCachedSessionIDs(const UUID&) const override { return {}; }
    bool isRequestActive(const UUID& sessionID) const override { return pipeline->requests().isActive(sessionID); }
    QCoro::Task<bool> releaseSessionWorker(const UUID&) override { co_return false; }

    // Never assigned, so the pipeline gets an empty pointer and these tests run without memory
    // reservations. It is a member because the accessor returns a reference to it.
    std::shared_ptr<SessionWorkerMemorySupervisor> supervisor_;
};

PLOVENOutputBudgetResolution budget() {
    PLOVENOutputBudgetResolution admitted;
    // The same number of tokens as send() asks for, so the admission does not shorten the request.
    admitted.effectiveOutputTokens = 64;
    return admitted;
}

class WorkspaceRequestPipelineOverFakeHost : public ::testing::Test {
protected:
    WorkspaceRequestPipelineOverFakeHost() {
        // The other half of the link: the pipeline was given the host when the members were
        // initialised, and the host learns of the pipeline here.
        host_.pipeline = pipeline_.get();
        sessionID_ = host_.addSession();
    }
    ~WorkspaceRequestPipelineOverFakeHost() override {
        // Ends the streams that a test left open, then lets the loop run briefly, so that tasks
        // still reading them can finish while the host and the pipeline exist.
        for (auto& generation : host_.runtime->generations) generation.continuation.finish();
        spinFor(20ms);
    }
    bool send() {
        return pipeline_->sendPrompt("Tell me a story", sessionID_, PLOVENContextStrategy::noMemory, 64, {}, {}, {});
    }
    Phase phase() const { return pipeline_->requests().phase(sessionID_); }
    RuntimeEvent event(RuntimeEventKind kind, std::optional<std::string> text = std::nullopt) const {
        RuntimeEvent result = FakeRuntimeServing::answer(kind);
        // Takes the ID of the latest generation, so a generation has to have started before an
        // event is built.
        result.requestID = host_.runtime->generations.back().arguments.requestID;
        result.text = std::move(text);
        return result;
    }
    // Whose preflight never answers: the request stays in its preparation.
    void holdPreflights() {
        host_.runtime->onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
            co_await sleepFor(std::chrono::minutes(1));
            co_return RuntimePreflightOutcome::admitted(budget());
        };
    }
    void admitPreflights() {
        host_.runtime->onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
            co_return RuntimePreflightOutcome::admitted(budget());
        };
    }

    // The order of these members matters. The pipeline is built from the folder and the host, so
    // both come before it; destruction runs the other way, and the pipeline goes while its host is
    // still there.
    ploven::testing::TemporaryStoreFolder folder_;
    FakePipelineHost host_;
    // Every wait is cut to milliseconds, so that a request can run into its deadlines within a
    // test.
    std::unique_ptr<WorkspaceRequestPipeline> pipeline_ = std::make_unique<WorkspaceRequestPipeline>(
        host_, WorkspaceRequestPipeline::Timing{5ms, 20ms, 2ms, 50, 5ms, 2000ms, 40ms, 60ms},
        std::make_shared<PLOVENPersonalisationPreferences>(UserDefaults(folder_.root() / "names.conf")),
        applicationLogger(runtimeLogCategory));
    UUID sessionID_;
};

}  // namespace

TEST_F(WorkspaceRequestPipelineOverFakeHost, APromptGoesThroughOneStageAtATimeToItsSavedReply) {
    // Gives the request a place in the runtime's queue, under the ID it was asked with.
    const auto waiting = [this](const UUID& requestID) {
        LocalRequestQueueRecord record;
        record.requestID = requestID;
        record.sessionID = sessionID_;
        record.position = 1;
        return RuntimePreflightOutcome::waiting(record);
    };
    host_.runtime->onPreflight =
        [waiting](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
        co_return waiting(arguments.requestID);
    };
    int questions = 0;
    host_.runtime->onQueueStatus = [&questions,
                                    waiting](const UUID& requestID) -> QCoro::Task<RuntimePreflightOutcome> {
        // The first question finds the request still queued and the second admits it. The
        // preflight above has already answered waiting, so the request passes through the queue
        // before it generates.
        if (++questions < 2) co_return waiting(requestID);
        co_return RuntimePreflightOutcome::admitted(budget());
    };
    ASSERT_TRUE(pipeline_->canSend(sessionID_));
    ASSERT_TRUE(send());
    EXPECT_TRUE(host_.took("prepare", sessionID_)) << "the session's model is loaded first";
    // Right after sending, before the loop has run: the request is already active, so a second
    // prompt is refused at once.
    EXPECT_EQ(phase(), Phase{Phase::PreparingModel{}});
    EXPECT_FALSE(pipeline_->canSend(sessionID_));

    // Nobody tells the pipeline that the model is there; it finds out by asking the host again.
    host_.loaded.insert({"CM-A", sessionID_});
    // The waiting phase carries details of the queue, so the check is for its kind and not for an
    // equal value.
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<Phase::Waiting>(phase().value); }));
    EXPECT_FALSE(pipeline_->requests().stage<WorkspaceSessionRequest::WaitingForModel>(sessionID_));
    ASSERT_TRUE(spinUntil([&] { return phase() == Phase{Phase::Generating{}}; }));
    EXPECT_FALSE(pipeline_->requests().pendingSubmission(sessionID_)) << "the submission became the turns";
    ASSERT_EQ(host_.runtime->generations.size(), 1u);

    auto& feed = host_.runtime->generations.back().continuation;
    feed.yield(event(RuntimeEventKind::token, "Once"));
    feed.yield(event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return !pipeline_->requests().isActive(sessionID_); }));
    const PLOVENTurn& reply = host_.session(sessionID_).turns.back();
    EXPECT_EQ(reply.text, "Once");
    EXPECT_EQ(reply.state, PLOVENTurnState::completed);
    EXPECT_TRUE(host_.took("persist", sessionID_));
    EXPECT_TRUE(host_.took("settle", sessionID_));
    EXPECT_FALSE(pipeline_->requests().find(sessionID_)) << "nothing of the request is left";
    EXPECT_TRUE(pipeline_->canSend(sessionID_));
}

TEST_F(WorkspaceRequestPipelineOverFakeHost, AStopEndsTheStageItFinds) {
    struct Case {
        std::string name;
        // Prepares the host so that the request gets as far as the wanted stage and no further.
        std::function<void()> begin;
        std::optional<std::string> error;
        std::optional<std::string> submissionFailure;
        // How often the runtime is told to cancel. While the model is awaited the runtime has not
        // heard of the request, so there is nothing to cancel; once the preflight is out, it is
        // told once.
        std::size_t cancels;
    };
    const std::vector<Case> cases{
        {"waiting for the model", [] {}, "Local model preparation stopped before generation.",
         "Model preparation was stopped.", 0},
        {"preparing",
         [this] {
             holdPreflights();
             host_.loaded.insert({"CM-A", sessionID_});
         },
         "Request preparation stopped before generation.", "Request preparation was stopped.", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the loaded model and the recorded calls of the previous
        // case are cleared first.
        host_.loaded.clear();
        host_.runtime->calls.clear();
        c.begin();
        ASSERT_TRUE(send());
        ASSERT_TRUE(pipeline_->requests().isActive(sessionID_));
        pipeline_->cancelGeneration(sessionID_);
        EXPECT_FALSE(pipeline_->requests().isActive(sessionID_)) << "at once";
        EXPECT_EQ(host_.error, c.error);
        EXPECT_EQ(pipeline_->requests().pendingSubmission(sessionID_)->failureMessage, c.submissionFailure);
        EXPECT_TRUE(pipeline_->requests().activeSessionIDs().empty()) << "a failed submission keeps nobody waiting";
        // The request is gone from the pipeline at once, but the runtime may be told a little
        // later, so the count is awaited.
        ASSERT_TRUE(spinUntil([&] { return host_.runtime->count("cancel") == c.cancels; }));
    }
}

TEST_F(WorkspaceRequestPipelineOverFakeHost, AGenerationStoppedPastItsDeadlineFailsAndRestartsTheWorker) {
    admitPreflights();
    host_.loaded.insert({"CM-A", sessionID_});
    ASSERT_TRUE(send());
    ASSERT_TRUE(spinUntil([&] { return !host_.runtime->generations.empty(); }));
    host_.runtime->generations.back().continuation.yield(event(RuntimeEventKind::token, "Half"));
    ASSERT_TRUE(spinUntil([&] { return host_.session(sessionID_).turns.back().text == "Half"; }));

    // The stream is neither finished nor sent a terminal event after this, so the deadline has to
    // end the request.
    pipeline_->cancelGeneration(sessionID_);
    EXPECT_TRUE(pipeline_->requests().isStopping(sessionID_));
    EXPECT_EQ(host_.runtime->count("cancel"), 1u);
    // The restart comes last, so once it is recorded the reply's final state can be read.
    ASSERT_TRUE(spinUntil([&] { return host_.took("restart", sessionID_); }));
    EXPECT_TRUE(host_.took("resetting", sessionID_)) << "marked before the request ends";
    const PLOVENTurn& reply = host_.session(sessionID_).turns.back();
    EXPECT_EQ(reply.state, PLOVENTurnState::failed);
    EXPECT_EQ(reply.errorCode, RuntimeErrorCode::cancellationDeadlineExceeded);
    EXPECT_EQ(reply.text, "Half");
    EXPECT_FALSE(pipeline_->requests().find(sessionID_));
}

TEST_F(WorkspaceRequestPipelineOverFakeHost, OneRequestInFlightKeepsEverySessionFromSending) {
    // This session's model is not loaded, which does not keep it from sending; the request in the
    // first session does, until it is cancelled.
    const UUID other = host_.addSession();
    holdPreflights();
    host_.loaded.insert({"CM-A", sessionID_});
    ASSERT_TRUE(send());
    EXPECT_FALSE(pipeline_->canSend(other));
    pipeline_->cancelGeneration(sessionID_);
    EXPECT_TRUE(pipeline_->canSend(other));
}

}  // namespace ploven::workspaceRequestPipelineOverFakeHostTests
