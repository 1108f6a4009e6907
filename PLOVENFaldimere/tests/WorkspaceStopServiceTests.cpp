// Stopping and restoring a session on the shipped service executable over a tiny installed model:
// a generation cancelled mid-stream keeps what streamed, and a worker killed mid-stream is replaced
// by the recovery, after which the session generates again.

#include "PLOVENFaldimere/tests/TinyModelServiceTestSupport.hpp"

#include "PLOVENFaldimere/tests/WorkspaceStopTesting.hpp"

#include <csignal>
#include <functional>

namespace ploven::workspaceStopServiceTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;
using Status = WorkspaceModel::RuntimeStatus;

constexpr std::chrono::seconds guard{60};

class WorkspaceStopServiceTests : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = catalogueTest::installableModel(serviceTest::modelID);
        model_.revision = engineTestSupport::tinyRevision;
        auto library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({model_}));
        library->setState(model_.id, LocalModelState::installed);
        SessionWorkerMemorySupervisor::EnvelopesByID envelopes;
        envelopes.emplace(model_.id, LocalMemoryEnvelope{model_.id, *model_.revision, serviceTest::modelBytes, "EV-TINY", false});
        WorkspaceModel::Dependencies dependencies;
        dependencies.compatibilityRuntimeClientOverride = std::make_shared<runtimeTesting::FakeRuntimeServing>();
        dependencies.localModels = library;
        dependencies.localMemoryBudgetGiBOverride = 4;
        dependencies.sessionWorkerMemorySupervisorOverride = std::make_shared<SessionWorkerMemorySupervisor>(
            64 * runtimeTestGiB, 16 * runtimeTestGiB, envelopes, SessionWorkerMemorySupervisor::AllowancesByID{});
        dependencies.sessionRuntimeClientFactory = [executable = service_.executable](const UUID& sessionID) -> std::shared_ptr<RuntimeServing> {
            return std::make_shared<SessionWorkerRuntimeClient>(sessionID, executable);
        };
        dependencies.streamFlushDelay = 0ms;
        dependencies.runtimeRecoveryRetryDelay = 20ms;
        workspace_ = settledModel(fixture_, std::move(dependencies));
        workspace_->assistantTurnUpdateHandler = [this](const std::string&, const std::string&, bool streaming) {
            if (streaming && atFirstOutput_) std::exchange(atFirstOutput_, nullptr)();
        };
        sessionID_ = sessionUsing(*workspace_, model_);
        workspace_->prepare(model_, sessionID_);
        ASSERT_TRUE(spinUntil([&] { return !workspace_->loadingSessionIDs().contains(sessionID_); }, guard));
        ASSERT_TRUE(workspace_->isModelLoaded(model_.id, sessionID_)) << workspace_->errorMessage().value_or("");
    }
    void TearDown() override {
        workspace_.reset();
        EXPECT_TRUE(spinUntil([] { return sessionWorkerTesting::childrenOfThisProcess().empty(); }, 5s))
            << "a worker was left behind";
    }

    // A request admitted by the session's worker and generating through the workspace's stream task;
    // `atFirstOutput` runs once the first streamed text has reached the reply.
    PLOVENRequestSnapshot generate(std::function<void()> atFirstOutput) {
        const PLOVENRequestSnapshot snapshot = PLOVENRequestSnapshot::directTextNoMemory(
            UUID::random(), Date::now(), model_.id, *model_.revision, "say three words", 96, std::nullopt);
        RuntimeGenerationArguments arguments;
        arguments.modelID = snapshot.modelID;
        arguments.revision = snapshot.modelRevision;
        arguments.prompt = snapshot.transmittedText;
        arguments.maxTokens = snapshot.parameters.effectiveMaxOutputTokens;
        arguments.requestID = snapshot.requestID;
        arguments.sessionID = sessionID_;
        const auto client = workspace_->runtimeClient(sessionID_);
        RuntimePreflightOutcome outcome = runToCompletion([&] { return client->preflight(arguments); }, guard);
        // The worker may still be giving back the previous request's memory: asked again, as the
        // preparation does.
        for (int question = 0; outcome.queueRecord() && question < 500; ++question) {
            eventLoopTesting::spinFor(10ms);
            outcome = runToCompletion([&] { return client->queueStatus(arguments.requestID); }, guard);
        }
        EXPECT_TRUE(outcome.admittedBudget());
        atFirstOutput_ = std::move(atFirstOutput);
        WorkspaceRequestStateTesting tables{*workspace_};
        tables.beginStreaming(sessionID_, snapshot);
        tables.startGenerationStream(sessionID_, snapshot);
        return snapshot;
    }
    bool generating() { return WorkspaceRequestStateTesting{*workspace_}.generationIDs().contains(sessionID_); }
    PLOVENTurn reply() const { return workspace_->session(sessionID_)->turns.back(); }

    sessionWorkerTesting::TinyModelService service_;
    WorkspaceFixture fixture_;
    CuratedModel model_;
    std::unique_ptr<WorkspaceModel> workspace_;
    UUID sessionID_;
    std::function<void()> atFirstOutput_;
};

}  // namespace

TEST_F(WorkspaceStopServiceTests, ACancelledGenerationKeepsItsTextAndAKilledWorkerIsReplacedForTheNextRequest) {
    // Stopped at its first output: the runtime cancels in time and the reply keeps what streamed.
    generate([&] { workspace_->cancelGeneration(sessionID_); });
    ASSERT_TRUE(spinUntil([&] { return !generating(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::cancelled) << reply().errorMessage.value_or("");
    EXPECT_FALSE(reply().text.empty());
    EXPECT_FALSE(workspace_->isStoppingRequest(sessionID_));

    // Its worker killed at its first output: the reply fails with what streamed, a new worker
    // takes over with the model loaded again.
    const auto before = workspace_->runtimeClient(sessionID_)->workerMemorySample();
    ASSERT_TRUE(before);
    generate([&] { ::kill(before->processID, SIGKILL); });
    ASSERT_TRUE(spinUntil([&] { return !generating(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(reply().errorCode, RuntimeErrorCode::serviceUnavailable);
    EXPECT_FALSE(reply().text.empty());
    ASSERT_TRUE(spinUntil([&] {
        const auto status = workspace_->runtimeStatusesBySession().find(sessionID_);
        return WorkspaceStopTesting{*workspace_}.recoveryTasks().empty() &&
               status != workspace_->runtimeStatusesBySession().end() && status->second == Status::ready;
    }, guard)) << workspace_->errorMessage().value_or("");
    EXPECT_TRUE(workspace_->isModelLoaded(model_.id, sessionID_));
    const auto after = workspace_->runtimeClient(sessionID_)->workerMemorySample();
    ASSERT_TRUE(after);
    EXPECT_NE(after->processID, before->processID);

    // The session generates again.
    generate({});
    ASSERT_TRUE(spinUntil([&] { return !generating(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::completed) << reply().errorMessage.value_or("");
    EXPECT_FALSE(reply().text.empty());
}

}  // namespace ploven::workspaceStopServiceTests
