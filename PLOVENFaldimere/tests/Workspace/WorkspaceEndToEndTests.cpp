// The workspace model over the shipped service executable with a tiny installed model: a prompt sent
// from the session streams into its reply, which completes and is saved with its metrics; and an
// application killed mid-stream leaves in its store the last checkpoint of the reply.

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestConfiguration.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"
#include "PLOVENFaldimere/tests/Runtime/FakeRuntimeServing.hpp"
#include "PLOVENFaldimere/tests/Runtime/SessionWorkerTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceEndToEndTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ploven::workspaceEndToEndTests {

namespace {

using namespace std::chrono_literals;
using eventLoopTesting::spinUntil;
namespace fs = std::filesystem;
using namespace workspaceEndToEndTesting;

// Names the folder of a crash test's child run; absent, the child's test does nothing.
constexpr const char* childFolderVariable = "PLOVEN_WORKSPACE_CRASH_CHILD_FOLDER";
const std::string prompt = "say three words";

// The store of the crash test's child: once a save with a streaming reply that holds text has
// reached the file, it notes the reply's text and stops the whole process, for its parent to kill.
class StoppingStore final : public SessionRepository {
public:
    StoppingStore(const RunFolder& folder) : folder_(folder), store_(folder.store(), false) {}
    std::vector<PLOVENSession> sessions() override { return store_.sessions(); }
    void save(const PLOVENSession& session) override {
        store_.save(session);
        if (session.turns.empty()) return;
        const PLOVENTurn& reply = session.turns.back();
        if (reply.role != PLOVENTurnRole::assistant || reply.state != PLOVENTurnState::streaming || reply.text.empty()) return;
        writeFileAtomically(folder_.checkpointNote(), session.id.uuidString() + "\n" + reply.text);
        ::raise(SIGSTOP);
    }
    void deleteSession(const UUID& id) override { store_.deleteSession(id); }

private:
    RunFolder folder_;
    CoreDataSessionRepository store_;
};

class WorkspaceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(childFolderVariable)) return;
        prepareRun(folder_, models_);
    }

    engineTestSupport::InstalledModels models_;
    serviceTest::TemporaryFolder temporary_;
    RunFolder folder_{temporary_.path()};
};

}  // namespace

TEST_F(WorkspaceEndToEnd, APromptStreamsIntoItsReplyWhichIsSavedCompleteWithItsMetrics) {
    UUID sessionID;
    std::string streamedText;
    {
        RunEnvironment environment(folder_, models_.root());
        const auto model = workspaceOver(folder_, std::make_shared<CoreDataSessionRepository>(folder_.store(), false));
        sessionID = *model->createSession();
        ASSERT_EQ(model->session(sessionID)->selectedModelID, serviceTest::modelID);
        ASSERT_TRUE(model->canSend(sessionID));
        bool sawStreamingReply = false;
        QObject::connect(model.get(), &WorkspaceModel::sessionsChanged, model.get(), [&] {
            const auto session = model->session(sessionID);
            if (session && session->turns.size() == 2 && session->turns[1].state == PLOVENTurnState::streaming) {
                sawStreamingReply = true;
            }
        });
        ASSERT_TRUE(model->sendPrompt(prompt, sessionID, PLOVENContextStrategy::noMemory, 24));
        ASSERT_TRUE(spinUntil([&] {
            const auto session = model->session(sessionID);
            const bool ended = session->turns.size() == 2 && session->turns[1].state != PLOVENTurnState::streaming;
            return (ended || model->errorMessage()) && !model->hasActiveRequests();
        }, guard)) << model->errorMessage().value_or("");
        EXPECT_TRUE(sawStreamingReply);
        const PLOVENSession session = *model->session(sessionID);
        const PLOVENTurn& reply = session.turns[1];
        ASSERT_EQ(reply.state, PLOVENTurnState::completed) << reply.errorMessage.value_or("");
        EXPECT_EQ(session.turns[0].text, prompt);
        ASSERT_TRUE(reply.generationMetrics);
        EXPECT_EQ(reply.generationMetrics->exactGeneratedTokens, 24) << "to the token limit";
        EXPECT_TRUE(reply.generationMetrics->terminalAt);
        EXPECT_FALSE(model->errorMessage());
        streamedText = reply.text;
        workspaceTesting::drain(*model);
    }
    // The store, opened again as the next start of the application opens it.
    const auto stored = storedSession(folder_, sessionID);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->turns.size(), 2u);
    EXPECT_EQ(stored->turns[1].state, PLOVENTurnState::completed);
    EXPECT_EQ(stored->turns[1].text, streamedText);
    ASSERT_TRUE(stored->turns[1].generationMetrics);
    EXPECT_TRUE(stored->turns[1].generationMetrics->exactGeneratedTokens);
    EXPECT_TRUE(spinUntil([] { return processTesting::childrenOfThisProcess().empty(); }, 5s)) << "a worker was left behind";
}

// The child of the crash test: sends and streams until its store stops it at the first checkpoint.
TEST_F(WorkspaceEndToEnd, CrashChild) {
    const char* parentFolder = std::getenv(childFolderVariable);
    if (!parentFolder) GTEST_SKIP() << "runs only as the child of the crash test";
    const RunFolder folder{parentFolder};
    // The parent's model installation, passed on in the environment.
    RunEnvironment environment(folder, std::getenv("XDG_DATA_HOME"));
    const auto model = workspaceOver(folder, std::make_shared<StoppingStore>(folder), 1ms);
    const UUID sessionID = *model->createSession();
    // A long reply, written and saved within a millisecond of each chunk: its stream outlasts the
    // first checkpoint by far.
    ASSERT_TRUE(model->sendPrompt(prompt, sessionID, PLOVENContextStrategy::noMemory, 1000));
    spinUntil([&] { return !model->hasActiveRequests(); }, guard);
    const auto session = model->session(sessionID);
    ADD_FAILURE() << "no checkpoint of a streaming reply was saved: " << model->errorMessage().value_or("no error") << "; "
                  << (session && session->turns.size() == 2 ? session->turns[1].text.size() : 0) << " bytes of reply";
}

TEST_F(WorkspaceEndToEnd, AnApplicationKilledMidStreamLeavesItsLastCheckpointInTheStore) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=WorkspaceEndToEnd.CrashChild";
    const std::string variable = std::string(childFolderVariable) + "=" + folder_.root.string();
    std::vector<std::string> childEnvironment{variable, "XDG_DATA_HOME=" + models_.root().string()};
    for (char** entry = environ; *entry; ++entry) childEnvironment.emplace_back(*entry);
    std::vector<char*> arguments{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> environmentEntries;
    for (auto& entry : childEnvironment) environmentEntries.push_back(entry.data());
    environmentEntries.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments.data(), environmentEntries.data()), 0);

    // The child stops itself once the checkpoint is in the file; then the whole application dies.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, WUNTRACED | WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(waited, child) << "the child neither stopped nor ended";
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended before a checkpoint of a streaming reply";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    std::istringstream note(testing::fileBytes(folder_.checkpointNote()));
    std::string sessionText;
    std::getline(note, sessionText);
    const std::string checkpointText(std::istreambuf_iterator<char>(note), {});
    const auto sessionID = UUID::parse(sessionText);
    ASSERT_TRUE(sessionID);
    const auto stored = storedSession(folder_, *sessionID);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->turns.size(), 2u);
    EXPECT_EQ(stored->turns[0].text, prompt);
    EXPECT_EQ(stored->turns[1].state, PLOVENTurnState::streaming);
    EXPECT_EQ(stored->turns[1].text, checkpointText);

    // The next start repairs the interrupted reply and keeps its text.
    RunEnvironment environment(folder_, models_.root());
    const auto model = workspaceOver(folder_, std::make_shared<CoreDataSessionRepository>(folder_.store(), false));
    const PLOVENTurn repaired = model->session(*sessionID)->turns[1];
    EXPECT_EQ(repaired.state, PLOVENTurnState::failed);
    EXPECT_EQ(repaired.text, checkpointText);
    EXPECT_EQ(repaired.errorMessage, "This Local response was interrupted before PLOVEN shut down. The partial response was preserved.");
}

}  // namespace ploven::workspaceEndToEndTests
