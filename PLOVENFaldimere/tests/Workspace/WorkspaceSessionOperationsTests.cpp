/*
 * Runs the session operations of a WorkspaceModel and compares the model with what reached its
 * store. Creating, pinning and archiving show in the model at once, while saves and deletions go
 * through a queue, so drain(*model) has to come before the store, the failures or the completed
 * revision are compared. The store can hold saves back or make saves and deletions fail, which
 * lets the tests fix the order of events and reach the error paths.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceSessionOperationsTests {
namespace {

using namespace ploven::workspaceTesting;

// Sorted, so a comparison does not depend on the order in which the store returns its sessions.
std::vector<std::string> storedTitles(CoreDataSessionRepository& store) {
    std::vector<std::string> titles;
    for (const auto& session : store.sessions()) titles.push_back(session.title);
    std::sort(titles.begin(), titles.end());
    return titles;
}

}  // namespace

TEST(WorkspacePersistence, SavesReachTheStoreInRequestOrderAndFailuresAreReported) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    ASSERT_TRUE(id);
    // Held in the store: the later renames queue behind the first save instead of overtaking it.
    store->holdSessionSaves();
    model->renameSession(*id, "first");
    model->renameSession(*id, "second");
    // One revision for the creation and one for each rename, 1 + 2 = 3, counted when the save is
    // requested although the store is still holding it.
    EXPECT_EQ(model->persistence().revision(), 3u);
    store->releaseSessionSaves();
    drain(*model);
    // All three states are written one after the other, not merged into the last; they share one
    // session, so the store ends with a single title.
    EXPECT_EQ(store->savedTitles(), (std::vector<std::string>{"New Session", "first", "second"}));
    EXPECT_EQ(model->persistence().completedRevision(), 3u);
    EXPECT_EQ(storedTitles(store->store()), std::vector<std::string>{"second"});

    // A failed save marks the session and sets the message but does not roll the model back, which
    // goes on showing "lost".
    store->failSessionSaves = true;
    model->renameSession(*id, "lost");
    drain(*model);
    EXPECT_EQ(model->persistence().failures(), std::set<UUID>{*id});
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::sessionSaveFailedMessage));
    EXPECT_EQ(model->session(id)->title, "lost");

    store->failSessionSaves = false;
    // The next save that succeeds takes the session out of the failures.
    model->renameSession(*id, "kept");
    drain(*model);
    EXPECT_TRUE(model->persistence().failures().empty());
    // The message stays until someone clears it.
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::sessionSaveFailedMessage));
    EXPECT_EQ(storedTitles(store->store()), std::vector<std::string>{"kept"});
}

TEST(WorkspaceSessionOperations, CreateNamesSelectsAndTakesThePreferredModel) {
    const WorkspaceFixture fixture;
    // The only model in the catalogue is not marked installed yet, so the first session gets none.
    auto library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({catalogueTest::installableModel()}));
    const auto model = fixture.makeLoadedModel(nullptr, {.localModels = library});
    const auto first = model->createSession();
    ASSERT_TRUE(first);
    EXPECT_FALSE(model->session(first)->selectedModelID);

    library->setState("CM-TINY-1B-4B", LocalModelState::installed);
    const auto second = model->createSession();
    // New sessions go to the front and are selected; since "New Session" is taken, the second gets
    // the number 2.
    EXPECT_EQ(model->sessions().front().id, *second);
    EXPECT_EQ(model->selectedSessionID(), second);
    EXPECT_EQ(model->session(first)->title, "New Session");
    EXPECT_EQ(model->session(second)->title, "New Session 2");
    EXPECT_EQ(model->session(second)->selectedModelID, std::string("CM-TINY-1B-4B"));
    EXPECT_EQ(model->session(second)->selectedModelRevision, catalogueTest::revisionA);
    EXPECT_FALSE(model->session(std::nullopt));
    drain(*model);
}

TEST(WorkspaceSessionOperations, PinArchiveAndRestoreFollowTheirRules) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    const auto other = model->createSession();
    const auto pinned = model->createSession();
    model->togglePin(*pinned);
    EXPECT_TRUE(model->session(pinned)->isPinned);

    // Archiving removes the pin and, as this session was selected, moves the selection to the one
    // that remains.
    model->archive(*pinned);
    const auto archived = model->session(pinned);
    EXPECT_TRUE(archived->isArchived);
    EXPECT_FALSE(archived->isPinned);
    EXPECT_EQ(model->selectedSessionID(), other);

    // An archived session cannot be pinned, not even its time changes.
    model->togglePin(*pinned);
    EXPECT_EQ(model->session(pinned), archived);
    // Restoring a session that is not archived selects nothing.
    model->unarchive(*other);
    model->setSelectedSessionID(std::nullopt);
    // Repeated with the selection cleared, so that a wrong selection by unarchive could not hide
    // behind one already there.
    model->unarchive(*other);
    EXPECT_FALSE(model->selectedSessionID());
    model->unarchive(*pinned);
    EXPECT_FALSE(model->session(pinned)->isArchived);
    EXPECT_EQ(model->selectedSessionID(), pinned);

    // Archiving the last unarchived session leaves nothing selected.
    model->archive(*other);
    model->archive(*pinned);
    EXPECT_FALSE(model->selectedSessionID());
    // A title of white space is dropped and the old one stays.
    model->renameSession(*other, " \n ");
    EXPECT_EQ(model->session(other)->title, "New Session");
    drain(*model);
}

TEST(WorkspaceSessionOperations, ADeletedSessionStaysDeletedWhateverWasQueued) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto kept = model->createSession();
    const auto doomed = model->createSession();
    // Both sessions are in the store before the deletion starts, so it has a real entry to remove.
    drain(*model);

    // A save queued before the deletion and one requested while it runs: neither may bring the
    // session back into the store.
    store->holdSessionSaves();
    model->renameSession(*doomed, "before delete");
    model->deleteSession(*doomed);
    model->renameSession(*doomed, "after delete");
    store->releaseSessionSaves();
    drain(*model);
    EXPECT_FALSE(model->session(doomed));
    EXPECT_EQ(model->selectedSessionID(), kept);
    EXPECT_EQ(storedTitles(store->store()), std::vector<std::string>{"New Session"});
    // The save that was dropped is neither a failure nor left open: the completed revision still
    // catches up with the requested one.
    EXPECT_TRUE(model->persistence().failures().empty());
    EXPECT_EQ(model->persistence().completedRevision(), model->persistence().revision());
}

TEST(WorkspaceSessionOperations, AFailedDeleteKeepsTheSession) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    const auto id = model->createSession();
    store->failSessionDeletes = true;
    model->deleteSession(*id);
    drain(*model);
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::sessionDeleteFailedMessage));
    ASSERT_TRUE(model->session(id));
    // Later saves go ahead as before.
    model->renameSession(*id, "still here");
    drain(*model);
    EXPECT_EQ(storedTitles(store->store()), std::vector<std::string>{"still here"});
}

TEST(WorkspaceSessionOperations, TheQwen4ReasoningChoiceIsStoredOnlyInAnIdleSessionOfThatModel) {
    if (PLOVENQwen4Policy::revision.empty()) GTEST_SKIP() << "This build pins no hybrid model revision.";
    CuratedModel hybrid = catalogueTest::installableModel(std::string(PLOVENQwen4Policy::modelID));
    hybrid.revision = std::string(PLOVENQwen4Policy::revision);
    const CuratedModel other = catalogueTest::installableModel("CM-A");
    const auto library = std::make_shared<LocalModelLibrary>(catalogueTest::catalogueOf({hybrid, other}));
    for (const auto& id : {hybrid.id, other.id}) library->setState(id, LocalModelState::installed);
    const RuntimeZuvozEvorRequest high = runtimeConfiguration(Qwen4ReasoningChoice::high);
    const auto runtime = std::make_shared<runtimeTesting::FakeRuntimeServing>();
    // Lives outside the loop because a case has to leave its request running after its lambda has
    // returned.
    std::unique_ptr<HeldRequest> request;

    struct Case {
        const char* name;
        std::function<UUID(WorkspaceModel&)> session;
        bool stored;
    };
    const std::vector<Case> cases{
        {"an idle session of the model", [&](WorkspaceModel& m) { return sessionUsing(m, hybrid); }, true},
        {"a session of another model", [&](WorkspaceModel& m) { return sessionUsing(m, other); }, false},
        {"an archived session",
         [&](WorkspaceModel& m) {
             const UUID id = sessionUsing(m, hybrid);
             m.archive(id);
             return id;
         },
         false},
        {"a session whose request runs",
         [&](WorkspaceModel& m) {
             const UUID id = sessionUsing(m, hybrid);
             request = std::make_unique<HeldRequest>(m, *runtime, id, hybrid.id);
             return id;
         },
         false},
        {"a quit under way",
         [&](WorkspaceModel& m) {
             m.persistence().requestShutdown();
             return sessionUsing(m, hybrid);
         },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const WorkspaceFixture fixture;
        const auto store = fixture.makeStore();
        const auto model = fixture.makeLoadedModel(store, {.runtimeClient = runtime, .localModels = library});
        const UUID sessionID = testCase.session(*model);
        // Settles the saves of the arrangement, so the copy taken next differs from the later one
        // only through setQwen4Reasoning.
        drain(*model);
        const PLOVENSession before = *model->session(sessionID);

        model->setQwen4Reasoning(Qwen4ReasoningChoice::high, sessionID);
        drain(*model);

        const PLOVENSession after = *model->session(sessionID);
        // Where the choice is refused, the earlier configuration has to survive unchanged,
        // whatever it was.
        EXPECT_EQ(after.qwen4Configuration, testCase.stored ? std::optional(high) : before.qwen4Configuration);
        // Even a stored choice leaves the time alone, so it does not move the session up in a list
        // ordered by last change.
        EXPECT_EQ(after.updatedAt, before.updatedAt);
        EXPECT_FALSE(model->errorMessage());
        if (testCase.stored) {
            const auto saved = store->store().sessions();
            const auto found = std::ranges::find(saved, sessionID, &PLOVENSession::id);
            ASSERT_NE(found, saved.end());
            EXPECT_EQ(found->qwen4Configuration, high);
        }
        // Ends the held request before the model it was made from is destroyed at the end of this
        // pass.
        request.reset();
    }
}

}  // namespace ploven::workspaceSessionOperationsTests
