/*
 * Checks how a WorkspaceModel is put together and started: which clients and repositories it takes
 * from its dependencies, how sessions become sidebar rows, how a broken build configuration turns
 * features off, and how the session store is loaded and repaired. Where a test needs files, it
 * seeds or spoils those of its own WorkspaceFixture before the model is built, since start-up is
 * what reads them. Loading runs through the event loop, so a test that builds the model directly
 * waits for isSessionStoreLoaded before it looks at any result.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Runtime/RuntimeClient.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerRuntimeClient.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceModelTests {
namespace {

using namespace ploven::workspaceTesting;
namespace fs = std::filesystem;

// Keeps sessions only: the model must not find notebooks in it.
class SessionsOnlyStore final : public SessionRepository {
public:
    // An empty list is still a successful load, which the layout test below relies on.
    std::vector<PLOVENSession> sessions() override { return {}; }
    void save(const PLOVENSession&) override {}
    void deleteSession(const UUID&) override {}
};

// The state defaults to completed; passing streaming makes a turn that start-up must treat as cut
// off.
PLOVENTurn turnAt(PLOVENTurnRole role, double at, PLOVENTurnState state = PLOVENTurnState::completed) {
    PLOVENTurn turn = testing::storeTestTurn("text", at);
    turn.role = role;
    turn.state = state;
    return turn;
}

PLOVENSession plainSession(const std::string& title, double createdAt) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = title;
    session.createdAt = Date::fromSecondsSinceReferenceDate(createdAt);
    // Both times start equal, so a test that needs them apart sets updatedAt itself, as the
    // sidebar test does with 5000.
    session.updatedAt = session.createdAt;
    return session;
}

// No socket exists at this path, so the client can be built and passed around but never connects.
std::shared_ptr<RuntimeClient> unconnectedRuntimeClient() {
    return std::make_shared<RuntimeClient>(RuntimeClient::Configuration{"/nonexistent/ploven.sock", std::nullopt});
}

}  // namespace

TEST(WorkspaceModelConstruction, WithoutArgumentsMakesEveryCollaboratorAndStartsEmpty) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();

    EXPECT_NE(dynamic_cast<CoreDataSessionRepository*>(model->repository().get()), nullptr);
    // Casting to void* yields the address of the whole object, which lets pointers to different
    // interfaces be compared. One repository object must serve sessions, projects and notebook
    // folders alike.
    EXPECT_EQ(dynamic_cast<void*>(model->projectRepository().get()), dynamic_cast<void*>(model->repository().get()));
    EXPECT_EQ(dynamic_cast<void*>(model->notebookFolderRepository().get()), dynamic_cast<void*>(model->repository().get()));
    EXPECT_NE(dynamic_cast<RuntimeClient*>(model->runtimeClient().get()), nullptr);
    // Has to stop the test on failure, because the factory is dereferenced right after.
    ASSERT_TRUE(model->sessionRuntimeClientFactory());
    const UUID sessionID = UUID::random();
    const auto worker = (*model->sessionRuntimeClientFactory())(sessionID);
    const auto* workerClient = dynamic_cast<SessionWorkerRuntimeClient*>(worker.get());
    ASSERT_NE(workerClient, nullptr);
    // The factory must hand the ID on to the worker client, or sessions could not be told apart by
    // their workers.
    EXPECT_EQ(workerClient->sessionID(), sessionID);
    ASSERT_TRUE(model->sessionWorkerMemorySupervisor());
    const auto budget = model->sessionWorkerMemorySupervisor()->manager().detailedSnapshot();
    ASSERT_TRUE(budget);
    EXPECT_EQ(budget->configuredMaxBytes, WorkspaceModel::defaultSessionWorkerMaximumBytes);

    // The start-up negotiation has run: session workers without a protected fallback start nothing.
    EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::available);
    EXPECT_EQ(model->selectedContextStrategy(), PLOVENContextStrategy::summaryPlusRecent);
    EXPECT_EQ(model->maxOutputTokens(), 0);
    EXPECT_TRUE(model->didLoadSessionStoreSuccessfully());
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_FALSE(model->selectedSessionID());
    EXPECT_FALSE(model->configurationError());
    EXPECT_EQ(model->protectedFallbackStatus(), ProtectedFallbackStatus{});
    // Starting on an empty store must not save anything.
    EXPECT_EQ(model->persistence().revision(), 0u);
}

TEST(WorkspaceModelConstruction, InjectedClientsChooseTheRuntimeLayout) {
    const WorkspaceFixture fixture;
    {
        const auto client = unconnectedRuntimeClient();
        // A client passed as runtimeClient serves every session, so there is neither a factory for
        // session workers nor a supervisor of their memory.
        const auto model = fixture.makeLoadedModel(nullptr, {.runtimeClient = client});
        EXPECT_EQ(model->runtimeClient(), client);
        EXPECT_FALSE(model->sessionRuntimeClientFactory());
        EXPECT_FALSE(model->sessionWorkerMemorySupervisor());
        // The start-up negotiation with a client that cannot connect ends before the model goes;
        // otherwise its suspended task outlives the test.
        const WorkspaceModel* negotiating = model.get();
        EXPECT_TRUE(eventLoopTesting::spinUntil(
            [negotiating] { return negotiating->runtimeStatus() != WorkspaceModel::RuntimeStatus::checking; }));
        // A failed connection ends the negotiation in unavailable; it does not stay in checking.
        EXPECT_EQ(model->runtimeStatus(), WorkspaceModel::RuntimeStatus::unavailable);
    }
    {
        const auto client = unconnectedRuntimeClient();
        // The override replaces only the shared client. Session workers and their memory
        // supervisor remain, unlike in the block above.
        const auto model = fixture.makeLoadedModel(nullptr, {.compatibilityRuntimeClientOverride = client});
        EXPECT_EQ(model->runtimeClient(), client);
        EXPECT_TRUE(model->sessionRuntimeClientFactory());
        EXPECT_TRUE(model->sessionWorkerMemorySupervisor());
    }
    {
        // The store implements SessionRepository alone, so the project and folder repositories
        // stay empty, and that does not make the load fail.
        const auto model = fixture.makeLoadedModel(std::make_shared<SessionsOnlyStore>());
        EXPECT_FALSE(model->projectRepository());
        EXPECT_FALSE(model->notebookFolderRepository());
        EXPECT_TRUE(model->didLoadSessionStoreSuccessfully());
    }
}

TEST(WorkspaceModelSidebar, RowsFollowLastUserActivityAndEqualWritesNotifyNobody) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();

    // Last user turn at 200, a later assistant turn at 900: the row sorts at 200.
    PLOVENSession answered = plainSession("answered", 100);
    answered.turns = {turnAt(PLOVENTurnRole::user, 200), turnAt(PLOVENTurnRole::assistant, 900)};
    // Later than every other time here. If updatedAt decided the order, this row would come first
    // instead of last.
    answered.updatedAt = Date::fromSecondsSinceReferenceDate(5000);
    const PLOVENSession empty = plainSession("empty", 300);
    // Two rows at the same time come in the order of their identifier text.
    PLOVENSession tieA = plainSession("tie", 250);
    PLOVENSession tieB = plainSession("tie", 250);
    // The IDs are random, so the two are swapped where needed to make tieA the smaller one and the
    // expected order fixed.
    if (tieB.id < tieA.id) std::swap(tieA, tieB);

    // Passed in an order that differs from the expected one, so the rows cannot come out right
    // without sorting.
    model->setSessions({answered, tieB, empty, tieA});
    std::vector<std::string> order;
    for (const auto& row : model->sidebarSessions()) order.push_back(row.id.uuidString());
    // Newest first: empty at 300, the two ties at 250, then answered at 200. A session without
    // turns takes its place by its own time.
    EXPECT_EQ(order, (std::vector<std::string>{empty.id.uuidString(), tieA.id.uuidString(), tieB.id.uuidString(),
                                               answered.id.uuidString()}));
    EXPECT_EQ(model->sidebarSessions().back().updatedAt, Date::fromSecondsSinceReferenceDate(200));

    // The counters are attached after the first write, so they see only what follows.
    const auto sessionsChanges = countEmissions(*model, &WorkspaceModel::sessionsChanged);
    const auto rowChanges = countEmissions(*model, &WorkspaceModel::sidebarSessionsChanged);
    // Writes back an equal list, which must emit neither signal.
    model->setSessions(model->sessions());
    EXPECT_EQ(*sessionsChanges, 0);
    EXPECT_EQ(*rowChanges, 0);
    // Renaming changes the session, not the row's place or time.
    auto renamed = model->sessions();
    // Index 0 is the answered session, since the model keeps the order it was given. In the
    // sidebar the same session is the last row.
    renamed[0].title = "renamed";
    model->setSessions(renamed);
    EXPECT_EQ(*sessionsChanges, 1);
    EXPECT_EQ(*rowChanges, 1);
    EXPECT_EQ(model->sidebarSessions().back().title, "renamed");
}

TEST(WorkspaceModelTypes, StreamBatchCountsOnlyNonEmptyChunks) {
    PendingStreamBatch batch;
    const RuntimeReasoningOutputUpdate update{};
    // Empty text with a reasoning update: the update is kept and the time 1 becomes firstChunkAt,
    // but chunkCount does not rise. Only "abc" counts, so the total is 1 while the times run from
    // 1 to 2.
    batch.append("", update, Date::fromSecondsSinceReferenceDate(1));
    batch.append("abc", std::nullopt, Date::fromSecondsSinceReferenceDate(2));
    EXPECT_EQ(batch.chunkCount, 1);
    EXPECT_EQ(batch.text, "abc");
    EXPECT_EQ(batch.reasoningUpdates.size(), 1u);
    EXPECT_EQ(batch.firstChunkAt, Date::fromSecondsSinceReferenceDate(1));
    EXPECT_EQ(batch.lastChunkAt, Date::fromSecondsSinceReferenceDate(2));
}

TEST(WorkspaceModelConfiguration, FailsClosedWithTheSentenceOfTheFault) {
    // One row of the table: spoil damages a fresh fixture before the model is built, and sentence
    // is the reason expected in the message. No sentence means that the configuration must load.
    struct Case {
        const char* name;
        std::function<void(const WorkspaceFixture&)> spoil;
        std::optional<std::string_view> sentence;
    };
    const std::vector<Case> cases = {
        {"consistent", [](const WorkspaceFixture&) {}, std::nullopt},
        {"no feature catalogue",
         [](const WorkspaceFixture& f) { fs::remove(f.configurationFolder() / PublicBuildConfigurationLoader::featureCatalogueFileName); },
         PublicBuildConfigurationError::missingSentence},
        {"no build profile",
         [](const WorkspaceFixture& f) { fs::remove(f.configurationFolder() / PublicBuildConfigurationLoader::buildProfileFileName); },
         PublicBuildConfigurationError::missingSentence},
        {"no curated models",
         [](const WorkspaceFixture& f) { fs::remove(f.configurationFolder() / PublicBuildConfigurationLoader::modelCatalogueFileName); },
         PublicBuildConfigurationError::invalidSentence},
        {"approvals changed after the profile was digested",
         [](const WorkspaceFixture& f) {
             // One added space is enough: the approvals no longer match the digest the profile
             // holds for them.
             f.write(PublicBuildConfigurationLoader::modelApprovalsFileName,
                     f.read(PublicBuildConfigurationLoader::modelApprovalsFileName) + " ");
         },
         PublicBuildConfigurationError::invalidSentence},
        {"feature with an unknown dependency",
         [](const WorkspaceFixture& f) {
             using namespace ploven::catalogueTest;
             // session.create is made to depend on a feature that the catalogue does not contain.
             f.write(PublicBuildConfigurationLoader::featureCatalogueFileName,
                     documentText(featureCatalogueOf({featureRecord("session.create", {FeatureID("missing.feature")})}).toJSON()));
             // Writes the profile anew over the changed catalogue, so its digests agree and the
             // unknown dependency is the only fault left.
             f.writeProfile();
         },
         PublicBuildConfigurationError::invalidSentence},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps one case's damage out of the next.
        const WorkspaceFixture fixture;
        c.spoil(fixture);
        const auto model = fixture.makeLoadedModel();
        // One statement of what is off, why (the loader's sentence) and what to run.
        const std::optional<std::string> statement =
            c.sentence ? std::optional<std::string>("Sessions, model downloads, the Local memory controls and the Reader are "
                                                    "unavailable: " + std::string(*c.sentence) +
                                                    " Build and start it again with scripts/run, or scripts/run --local-hub to "
                                                    "try PLOVEN offline with random-weight models.")
                       : std::nullopt;
        EXPECT_EQ(model->configurationError(), statement) << c.name;
        EXPECT_EQ(model->buildUnavailableMessage(), statement) << c.name;
        // Catalogue, profile and resolver come together or not at all; one faulty file leaves none
        // of them in place.
        EXPECT_EQ(model->featureCatalogue().has_value(), !c.sentence) << c.name;
        EXPECT_EQ(model->buildProfile().has_value(), !c.sentence) << c.name;
        EXPECT_EQ(model->featureResolver().has_value(), !c.sentence) << c.name;
        // Failing closed disables every feature, session creation among them.
        EXPECT_EQ(model->createSession().has_value(), !c.sentence) << c.name;
        // The consistent case has just created a session, so its pending work is drained while the
        // model and the fixture still exist.
        drain(*model);
    }
}

// The packaged catalogue of a build that could not reach the hub: every refusal says the same, once
// an ask, and names what to run; a budget kept for a working build raises nothing.
TEST(WorkspaceModelConfiguration, AnUnpinnedCatalogueGivesOnePlainStatementForEveryRefusal) {
    const WorkspaceFixture fixture;
    fs::remove(fixture.configurationFolder() / PublicBuildConfigurationLoader::modelApprovalsFileName);
    WorkspaceModel::Dependencies dependencies;
    dependencies.localModels =
        std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({catalogueTest::blockedModel("CM-L32-3B-4B")}));
    const auto model = fixture.makeScriptedModel(std::move(dependencies));
    const std::string statement =
        "Sessions, model downloads, the Local memory controls and the Reader are unavailable because this build's model "
        "catalogue pins no model revision (it is curated only where Hugging Face is reachable). Run scripts/run again "
        "where it is, or scripts/run --local-hub to try PLOVEN offline with random-weight models.";
    EXPECT_EQ(model->configurationError(), statement);
    // Clears the statement given at start-up, so the next checks show which later call brings it
    // back.
    model->setConfigurationError(std::nullopt);
    model->configureMemoryBudget(8);
    EXPECT_EQ(model->configurationError(), std::nullopt) << "said at the start; the budget waits for a working build";
    // Asking for a session is refused and puts the same statement back, whereas setting the budget
    // to 8 left it cleared.
    EXPECT_FALSE(model->createSession());
    EXPECT_EQ(model->configurationError(), statement);
    drain(*model);
}

TEST(WorkspaceModelStoreLoading, RepairsInterruptedTurnsAndSelectsTheFirstUnarchivedMatch) {
    const WorkspaceFixture fixture;
    PLOVENSession interrupted = plainSession("Interrupted talk", 100);
    // The answer was still streaming at 111 when the store was written, which is how an
    // interrupted generation looks at the next start.
    interrupted.turns = {turnAt(PLOVENTurnRole::user, 110), turnAt(PLOVENTurnRole::assistant, 111, PLOVENTurnState::streaming)};
    PLOVENSession pinnedOld = plainSession("Pinned talk", 50);
    pinnedOld.isPinned = true;
    // Matches the search and is the newest of all, so only its archived state keeps it from being
    // selected.
    PLOVENSession archivedNewest = plainSession("Archived talk", 900);
    archivedNewest.isArchived = true;
    const PLOVENSession other = plainSession("Other", 800);
    PLOVENProject project = testing::storeTestProject("Notebook", 700000000);
    const PLOVENNotebookFolder folder = testing::storeTestFolder(project.id, std::nullopt, "Folder", 0);
    {
        // The seeding repository lives in its own block, so it is gone before the model's store
        // opens the same file.
        CoreDataSessionRepository seed(fixture.storeURL());
        for (const auto& session : {interrupted, pinnedOld, archivedNewest, other}) seed.save(session);
        seed.save(project);
        seed.save(folder);
    }

    const auto store = fixture.makeStore();
    {
        // Built directly, because a ready loaded model would leave no moment to set the search
        // text before the first selection.
        auto model = std::make_unique<WorkspaceModel>(
            WorkspaceModel::Dependencies{.repository = store, .configurationFolder = fixture.configurationFolder()});
        // Set before the load ends: the first selection honours it.
        model->setSessionSearchText("  talk\n");
        ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return model->isSessionStoreLoaded(); }));
        // Three titles contain "talk". The archived one is passed over, and the pinned one comes
        // before the interrupted one although it is older (50 against 100).
        EXPECT_EQ(model->selectedSessionID(), pinnedOld.id);
        EXPECT_EQ(model->sessions().size(), 4u);
        EXPECT_EQ(model->projects(), std::vector<PLOVENProject>{project});
        EXPECT_EQ(model->notebookFolders(), std::vector<PLOVENNotebookFolder>{folder});
        const auto repaired = model->session(interrupted.id);
        ASSERT_TRUE(repaired);
        // The streaming turn becomes a failed one with a message, so nothing waits for an answer
        // that will never come.
        EXPECT_EQ(repaired->turns.back().state, PLOVENTurnState::failed);
        EXPECT_EQ(repaired->turns.back().errorMessage, std::string(PLOVENSession::interruptedGenerationMessage));
        // It ended when it was last known to run, not at this start.
        EXPECT_EQ(repaired->turns.back().completedAt, Date::fromSecondsSinceReferenceDate(111));
    }
    // Only the repaired session was written, and the store holds the repair.
    EXPECT_EQ(store->savedTitles(), std::vector<std::string>{"Interrupted talk"});
    // Reads through the repository beneath the recording store, so the check is on what was stored
    // and not on the model's memory.
    for (const auto& stored : store->store().sessions()) {
        if (stored.id == interrupted.id) {
            EXPECT_EQ(stored.turns.back().state, PLOVENTurnState::failed);
        }
    }
}

TEST(WorkspaceModelStoreLoading, NoSelectionWhenEverySessionIsArchived) {
    const WorkspaceFixture fixture;
    PLOVENSession archived = plainSession("Archived", 10);
    archived.isArchived = true;
    // The temporary repository is destroyed at the end of this statement, before the model opens
    // the same file.
    CoreDataSessionRepository(fixture.storeURL()).save(archived);
    const auto model = fixture.makeLoadedModel();
    // An archived session is still loaded; it is only left out of the selection.
    EXPECT_EQ(model->sessions().size(), 1u);
    EXPECT_FALSE(model->selectedSessionID());
}

TEST(WorkspaceModelStoreLoading, AnUnreadableStoreIsReportedAndLeftAlone) {
    const WorkspaceFixture fixture;
    // The store's folder has to exist before a file can be written into it.
    fs::create_directories(fixture.storeURL().parent_path());
    writeFileAtomically(fixture.storeURL(), std::string_view("not a database at all"));
    const auto model = fixture.makeLoadedModel();
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::storeRestoreFailedMessage));
    // Loaded means here that the attempt is over. Whether it worked is told by
    // didLoadSessionStoreSuccessfully, so code that depends on the stored sessions has to ask for
    // that one.
    EXPECT_TRUE(model->isSessionStoreLoaded());
    EXPECT_FALSE(model->didLoadSessionStoreSuccessfully());
    EXPECT_TRUE(model->sessions().empty());
    // The bytes must be the same as before: a failed load neither replaces the file with an empty
    // store nor repairs it.
    EXPECT_EQ(testing::fileBytes(fixture.storeURL()), "not a database at all");
}

}  // namespace ploven::workspaceModelTests
