/*
 * Runs the maintenance operations against a fake host and checks what they refuse, delete and
 * reset. The host keeps the session, project and folder lists in memory, backs them with a real
 * store and persistence chain, and writes down the runtime and settings steps it is asked for. The
 * tests set the host's flags, run an operation on the event loop, then compare the lists, the
 * store and the recorded steps. The flags are read at the moment of each call, so a test can
 * change the answer while an operation is waiting.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::workspaceMaintenanceOverFakeHostTests {
namespace {

using namespace ploven::workspaceTesting;

// The workspace as maintenance sees it: its lists over the real store and its persistence chain, an
// empty model library, and a record of the runtime and settings steps it asks for.
class FakeMaintenanceHost final : public WorkspaceMaintenance::Host {
public:
    // The order of these members matters: the store is built from the folder's URL, and the
    // repositories and the chain from the store. Members are initialized from top to bottom and
    // destroyed in reverse, so the folder also outlasts the others.
    ploven::testing::TemporaryStoreFolder folder;
    std::shared_ptr<ScriptedSessionStore> store = std::make_shared<ScriptedSessionStore>(folder.storeURL());
    // The same store under three interfaces. They are members because the accessors return
    // references to pointers of these types; returning `store` there would convert it to a
    // temporary and leave the reference dangling.
    std::shared_ptr<SessionRepository> sessionStore = store;
    std::shared_ptr<ProjectRepository> projectStore = store;
    std::shared_ptr<NotebookFolderRepository> folderStore = store;
    WorkspacePersistenceChain chain{store, applicationLogger(runtimeLogCategory)};
    std::shared_ptr<LocalModelLibrary> library =
        std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({catalogueTest::installableModel("CM-A")}));
    std::vector<PLOVENSession> sessionList;
    std::vector<PLOVENProject> projectList;
    std::vector<PLOVENNotebookFolder> folderList;
    std::set<std::string> loaded;
    bool active = false;
    bool idleReleasesConfirmed = true;
    // "release" with the session, "select first", "release idle", "budget" with the GiB, "refresh memory",
    // "strategy" and "tokens" with their values.
    std::vector<std::string> steps;

    // A session saved in the store and listed.
    UUID addSession(bool archived) {
        PLOVENSession session;
        session.id = UUID::random();
        session.title = archived ? "Archived" : "Current";
        session.isArchived = archived;
        store->store().save(session);
        sessionList.push_back(session);
        return session.id;
    }
    // Compares whole entries, so "budget 4" does not match "budget 40".
    bool took(const std::string& step) const { return std::ranges::count(steps, step) > 0; }

    bool hasActiveRequests() const override { return active; }
    WorkspacePersistenceChain& persistence() override { return chain; }
    const std::shared_ptr<SessionRepository>& repository() const override { return sessionStore; }
    const std::shared_ptr<ProjectRepository>& projectRepository() const override { return projectStore; }
    const std::shared_ptr<NotebookFolderRepository>& notebookFolderRepository() const override { return folderStore; }
    const std::vector<PLOVENSession>& sessions() const override { return sessionList; }
    void setSessions(std::vector<PLOVENSession> sessions) override { sessionList = std::move(sessions); }
    const std::vector<PLOVENProject>& projects() const override { return projectList; }
    void setProjects(std::vector<PLOVENProject> projects) override { projectList = std::move(projects); }
    const std::vector<PLOVENNotebookFolder>& notebookFolders() const override { return folderList; }
    void setNotebookFolders(std::vector<PLOVENNotebookFolder> folders) override { folderList = std::move(folders); }
    void selectFirstSession(bool) override { steps.push_back("select first"); }
    LocalModelLibrary& localModels() const override { return *library; }
    // Confirms each release; the ID in the entry shows which session's worker was meant.
    QCoro::Task<bool> releaseSessionWorker(UUID sessionID, bool) override {
        steps.push_back("release " + sessionID.uuidString());
        co_return true;
    }
    QCoro::Task<bool> releaseIdleSessionWorkers() override {
        steps.push_back("release idle");
        // The answer that decides whether a factory reset may go on.
        co_return idleReleasesConfirmed;
    }
    const std::set<std::string>& loadedModelIDs() const override { return loaded; }
    QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes) override {
        steps.push_back("budget " + std::to_string(gigabytes));
        co_return;
    }
    QCoro::Task<void> refreshLocalMemoryStatus() override {
        steps.push_back("refresh memory");
        co_return;
    }
    // Only the one strategy is spelled out. Another choice leaves the bare word, so a check for
    // the full entry fails.
    void setSelectedContextStrategy(PLOVENContextStrategy strategy) override {
        steps.push_back(strategy == PLOVENContextStrategy::summaryPlusRecent ? "strategy summaryPlusRecent"
                                                                             : "strategy");
    }
    void setMaxOutputTokens(std::int64_t tokens) override { steps.push_back("tokens " + std::to_string(tokens)); }
};

// Runs an operation that is expected to be refused and returns the reason. If it finishes
// normally, the exception at the end fails the test instead of a made-up code being compared;
// errors of other types pass through.
PLOVENMaintenanceError::Code refusal(const std::function<QCoro::Task<void>()>& operation) {
    try {
        eventLoopTesting::runToCompletion(operation);
    } catch (const PLOVENMaintenanceError& error) {
        return error.code();
    }
    throw std::runtime_error("the operation was not refused");
}

class WorkspaceMaintenanceOverFakeHost : public ::testing::Test {
protected:
    // Declared before the maintenance object, which is constructed with it and therefore has to be
    // created later and destroyed earlier.
    FakeMaintenanceHost host_;
    WorkspaceMaintenance maintenance_{host_};
};

}  // namespace

TEST_F(WorkspaceMaintenanceOverFakeHost, NothingStartsWhileWorkIsInProgressAlsoWhenItBeganDuringTheWaitForSaves) {
    host_.active = true;
    EXPECT_EQ(refusal([&] { return maintenance_.clearLocalData({}, std::nullopt, [](const auto&) {}); }),
              PLOVENMaintenanceError::Code::activeRequest);

    // A request that starts while the earlier saves land refuses the operation as well.
    host_.active = false;
    host_.store->holdSessionSaves();
    PLOVENSession saved;
    saved.id = UUID::random();
    // This save cannot land while the store holds it, so the operation started next has something
    // to wait for.
    host_.chain.saveSession(saved, {});
    bool refused = false;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            auto beginning = maintenance_.begin();
            co_await beginning;
        } catch (const PLOVENMaintenanceError& error) {
            // Stays false for a different code, so the test does not accept a refusal for another
            // reason.
            refused = error.code() == PLOVENMaintenanceError::Code::activeRequest;
        }
    });
    // Lets the operation get past its first look at the host, when nothing was active, and into
    // the wait. The flag changes only after that, so the refusal has to come from a second look
    // once the saves have landed.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    host_.active = true;
    host_.store->releaseSessionSaves();
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(refused);
}

TEST_F(WorkspaceMaintenanceOverFakeHost, ClearingTheHistoryDeletesOnlyItsSessionsAndReleasesTheirWorkers) {
    const UUID current = host_.addSession(false);
    const UUID archived = host_.addSession(true);
    // With notebooks and archive switched off, the current session is covered by the selection and
    // the archived one is not.
    PLOVENBackupSelection history;
    history.notebooks = false;
    history.archive = false;
    eventLoopTesting::runToCompletion(
        [&] { return maintenance_.clearLocalData(history, std::nullopt, [](const auto&) {}); });
    ASSERT_EQ(host_.sessionList.size(), 1u);
    EXPECT_EQ(host_.sessionList.front().id, archived);
    // Read back from the store as well, since a session removed only from the list would return at
    // the next load.
    const auto stored = host_.store->store().sessions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().id, archived);
    EXPECT_TRUE(host_.took("release " + current.uuidString()));
    // The archived session is kept, so its worker must not be released either.
    EXPECT_FALSE(host_.took("release " + archived.uuidString()));
    EXPECT_TRUE(host_.chain.isDeleted(current)) << "a later save cannot bring it back";
    EXPECT_TRUE(host_.took("select first"));
}

TEST_F(WorkspaceMaintenanceOverFakeHost, AFactoryResetGoesNoFurtherThanTheModelsItCouldNotRelease) {
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "released" : "not released");
        // One host serves both passes, so the entries of the first have to go before the second
        // looks for its own.
        host_.steps.clear();
        host_.idleReleasesConfirmed = confirmed;
        UserDefaults written(host_.folder.root() / "reset.conf");
        const auto resetting = [&] {
            return maintenance_.resetToFactorySettings({}, written, false, [](const auto&) {});
        };
        if (!confirmed) {
            // The release of the models comes before the resetting steps. With `confirmed` false
            // the operation ends in this error and the budget entry must be missing; with true,
            // the same call goes through to the checks below.
            EXPECT_EQ(refusal(resetting), PLOVENMaintenanceError::Code::couldNotReleaseModels);
            EXPECT_FALSE(host_.took("budget 4")) << "nothing is reset";
            continue;
        }
        eventLoopTesting::runToCompletion(resetting);
        // The values a reset asks for: a budget of 4 GiB, the summary-plus-recent strategy and 0
        // as the output token setting. The memory status is refreshed too.
        EXPECT_TRUE(host_.took("budget 4"));
        EXPECT_TRUE(host_.took("refresh memory"));
        EXPECT_TRUE(host_.took("strategy summaryPlusRecent"));
        EXPECT_TRUE(host_.took("tokens 0"));
    }
}

}  // namespace ploven::workspaceMaintenanceOverFakeHostTests
