// Stopping and restoring a session on the shipped service executable over a tiny installed model,
// with prompts sent through the workspace: a generation cancelled mid-stream keeps what streamed,
// and a worker killed mid-stream is replaced by the recovery, after which the next prompt is answered.

#include "PLOVENFaldimere/tests/Runtime/TinyModelServiceTestSupport.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceStopTestSupport.hpp"

#include <csignal>
#include <functional>

namespace ploven::workspaceStopServiceTests {
namespace {

using namespace std::chrono_literals;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using Status = WorkspaceModel::RuntimeStatus;
namespace fs = std::filesystem;

constexpr std::chrono::seconds guard{60};

class WorkspaceStopServiceTests : public ::testing::Test {
protected:
    void SetUp() override {
        enableSending(fixture_);
        // Room for the session's instructions beside the prompt.
        const fs::path configuration = service_.modelFolder / "config.json";
        nlohmann::json tiny = nlohmann::json::parse(testing::fileBytes(configuration));
        tiny["max_position_embeddings"] = 1024;
        writeFileAtomically(configuration, tiny.dump());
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
        dependencies.sessionRuntimeClientFactory =
            [executable = service_.executable](const UUID& sessionID) -> std::shared_ptr<RuntimeServing> {
            return std::make_shared<SessionWorkerRuntimeClient>(sessionID, executable);
        };
        dependencies.personalisationPreferences =
            std::make_shared<PLOVENPersonalisationPreferences>(UserDefaults(fixture_.configurationFolder() / "names.conf"));
        dependencies.requestQueuePollInterval = 20ms;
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

    // Sends a prompt through the workspace; `atFirstOutput` runs once the first streamed text of its
    // generation has reached the reply.
    void send(std::function<void()> atFirstOutput) {
        atFirstOutput_ = std::move(atFirstOutput);
        ASSERT_TRUE(workspace_->sendPrompt("say three words", sessionID_, PLOVENContextStrategy::noMemory, 96))
            << workspace_->errorMessage().value_or("");
    }
    // Nothing of the request is left: its reply has ended, or it failed before generation.
    bool ended() { return workspace_->requests().activeSessionIDs().empty(); }
    // The newest reply; none means the request failed before generation, with its sentence.
    PLOVENTurn reply() const {
        const PLOVENSession session = *workspace_->session(sessionID_);
        if (session.turns.empty()) {
            const auto submission = workspace_->pendingSubmission(sessionID_);
            throw std::runtime_error("no reply: " + (submission ? submission->failureMessage.value_or("") : std::string()));
        }
        return session.turns.back();
    }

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
    send([&] { workspace_->cancelGeneration(sessionID_); });
    ASSERT_TRUE(spinUntil([&] { return ended(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::cancelled) << reply().errorMessage.value_or("");
    EXPECT_FALSE(reply().text.empty());
    EXPECT_FALSE(workspace_->isStoppingRequest(sessionID_));

    // Its worker killed at its first output: the reply fails with what streamed, a new worker
    // takes over with the model loaded again.
    const auto before = workspace_->runtimeClient(sessionID_)->workerMemorySample();
    ASSERT_TRUE(before);
    send([&] { ::kill(before->processID, SIGKILL); });
    ASSERT_TRUE(spinUntil([&] { return ended(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::failed);
    EXPECT_EQ(reply().errorCode, RuntimeErrorCode::serviceUnavailable);
    EXPECT_FALSE(reply().text.empty());
    ASSERT_TRUE(spinUntil([&] {
        const auto status = workspace_->runtimeStatusesBySession().find(sessionID_);
        return workspace_->recovery().isIdle() && status != workspace_->runtimeStatusesBySession().end() &&
               status->second == Status::ready;
    }, guard)) << workspace_->errorMessage().value_or("");
    EXPECT_TRUE(workspace_->isModelLoaded(model_.id, sessionID_));
    const auto after = workspace_->runtimeClient(sessionID_)->workerMemorySample();
    ASSERT_TRUE(after);
    EXPECT_NE(after->processID, before->processID);

    // The next prompt is answered.
    send({});
    ASSERT_TRUE(spinUntil([&] { return ended(); }, guard));
    EXPECT_EQ(reply().state, PLOVENTurnState::completed) << reply().errorMessage.value_or("");
    EXPECT_FALSE(reply().text.empty());
}

}  // namespace ploven::workspaceStopServiceTests
