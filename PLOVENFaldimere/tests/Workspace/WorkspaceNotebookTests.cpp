/*
 * Exercises the notebook tree at two levels. The projection tests hand folder and session records
 * straight to a projection and read back which ones it keeps and in what order. The model tests
 * create, move, assign and delete through a workspace model, whose own lists change at once while
 * the writes to the store end later. For that reason they drain the model before they read the
 * store or the error message.
 */
#include "PLOVENFaldimere/Workspace/NotebookTreeProjection.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::workspaceNotebookTests {
namespace {

using namespace ploven::workspaceTesting;

PLOVENNotebookFolder folderIn(const UUID& notebook, std::optional<UUID> parent, const std::string& name, std::int64_t order = 0) {
    return testing::storeTestFolder(notebook, parent, name, order);
}

std::vector<std::string> namesOf(const std::vector<PLOVENNotebookFolder>& folders) {
    std::vector<std::string> names;
    for (const auto& folder : folders) names.push_back(folder.name);
    return names;
}

}  // namespace

// Of the ten entries passed in, only "top" and "child" survive. Each of the others has a parent
// chain that loops, breaks off or leaves the notebook, belongs to another notebook, or shares its
// ID with a second entry.
TEST(NotebookTreeProjection, KeepsOnlyFoldersWithASoundAncestry) {
    const UUID notebook = UUID::random();
    const UUID otherNotebook = UUID::random();
    const auto top = folderIn(notebook, std::nullopt, "top");
    const auto child = folderIn(notebook, top.id, "child");
    // The loop takes two steps: loop B needs the ID of loop A, so loop A starts at the top level
    // and gets its parent once loop B exists.
    auto loopA = folderIn(notebook, std::nullopt, "loop A");
    const auto loopB = folderIn(notebook, loopA.id, "loop B");
    loopA.parentFolderID = loopB.id;
    // The random parent ID matches no folder. The folder below it has a parent that is in the
    // list, so it shows that the whole chain is checked and not just the direct parent.
    const auto dangling = folderIn(notebook, UUID::random(), "dangling");
    const auto belowDangling = folderIn(notebook, dangling.id, "below dangling");
    // This folder has no parent problem of its own, but it lies in another notebook, so it cannot
    // carry a folder of this one.
    const auto foreignParent = folderIn(otherNotebook, std::nullopt, "foreign");
    const auto underForeign = folderIn(notebook, foreignParent.id, "under foreign");
    const auto duplicated = folderIn(notebook, std::nullopt, "duplicated");

    const NotebookTreeProjection<PLOVENSession> projection(
        notebook, {top, child, loopA, loopB, dangling, belowDangling, foreignParent, underForeign, duplicated, duplicated}, {});
    EXPECT_EQ(projection.validFolderIDs, (std::unordered_set<UUID>{top.id, child.id}));
    // A repeated ID drops both copies; neither is kept as the winner.
    EXPECT_FALSE(projection.foldersByID.contains(duplicated.id));
    EXPECT_FALSE(projection.foldersByID.contains(foreignParent.id));
}

TEST(NotebookTreeProjection, OrdersFoldersAndSessions) {
    const UUID notebook = UUID::random();
    const auto folder10 = folderIn(notebook, std::nullopt, "Folder 10", 1);
    const auto folder9 = folderIn(notebook, std::nullopt, "Folder 9", 1);
    const auto first = folderIn(notebook, std::nullopt, "Zed", 0);
    const NotebookTreeProjection<PLOVENSession> folders(notebook, {folder10, folder9, first}, {});
    // Sort order decides first, so "Zed" with 0 leads. Within order 1 the names compare by number:
    // 9 comes before 10, where a plain character comparison would put "Folder 10" first.
    EXPECT_EQ(namesOf(folders.folders(std::nullopt)), (std::vector<std::string>{"Zed", "Folder 9", "Folder 10"}));

    auto makeSession = [&](double updatedAt, std::optional<UUID> folder, bool archived = false) {
        PLOVENSession session = testing::storeTestSession("s", updatedAt, 0);
        session.projectID = notebook;
        session.folderID = folder;
        session.isArchived = archived;
        return session;
    };
    // Sessions with equal times are ordered by ID. The IDs are random, so the pair is swapped when
    // needed to make tieA the lower one; without that the expected order would hold only by
    // chance.
    auto tieA = makeSession(50, std::nullopt);
    auto tieB = makeSession(50, std::nullopt);
    if (tieB.id < tieA.id) std::swap(tieA, tieB);
    const auto newest = makeSession(90, std::nullopt);
    // Both 99s are later than the newest listed session, so either of them would head the top
    // level if it were not left out.
    const auto archived = makeSession(99, std::nullopt, true);
    const auto inMissingFolder = makeSession(99, UUID::random());
    const auto inFolder = makeSession(10, first.id);
    const NotebookTreeProjection<PLOVENSession> tree(notebook, {first}, {tieB, archived, tieA, inMissingFolder, newest, inFolder});
    std::vector<UUID> topLevel;
    for (const auto& session : tree.sessions(std::nullopt)) topLevel.push_back(session.id);
    EXPECT_EQ(topLevel, (std::vector<UUID>{newest.id, tieA.id, tieB.id}));
    ASSERT_EQ(tree.sessions(first.id).size(), 1u);
    // Six sessions go in and four stay visible: the three at the top level and the one in the
    // folder.
    EXPECT_EQ(tree.visibleSessions.size(), 4u);
}

// Walks one model through accepted and refused folder changes; each step builds on the tree left
// by the one before.
TEST(WorkspaceNotebooks, FoldersAreCreatedAndMovedOnlyWithinASoundTree) {
    const WorkspaceFixture fixture;
    const auto model = fixture.makeLoadedModel();
    model->createProject(" \n ");
    EXPECT_TRUE(model->projects().empty());
    model->createProject("  Notebook ");
    model->createProject("Other");
    ASSERT_EQ(model->projects().size(), 2u);
    // New notebooks go to the front: "Other" was created last and has index 0.
    const UUID other = model->projects()[0].id;
    const UUID notebook = model->projects()[1].id;
    EXPECT_EQ(model->projects()[1].name, "Notebook");

    EXPECT_FALSE(model->createNotebookFolder(notebook, std::nullopt, "  "));
    EXPECT_FALSE(model->createNotebookFolder(UUID::random(), std::nullopt, "nowhere"));
    ASSERT_TRUE(model->createNotebookFolder(notebook, std::nullopt, "A"));
    ASSERT_TRUE(model->createNotebookFolder(notebook, std::nullopt, "B"));
    // These are copies taken now. Later moves do not show in them, so from here on they serve
    // mainly for their IDs.
    const auto a = model->notebookFolders()[0];
    const auto b = model->notebookFolders()[1];
    EXPECT_EQ(a.sortOrder, 0);
    EXPECT_EQ(b.sortOrder, 1);
    // Sort order counts per parent: A and B got 0 and 1 at the top level, and the first child of A
    // starts at 0 again.
    ASSERT_TRUE(model->createNotebookFolder(notebook, a.id, "A child"));
    const auto aChild = model->notebookFolders()[2];
    ASSERT_TRUE(model->createNotebookFolder(notebook, aChild.id, "A grandchild"));
    const auto aGrandchild = model->notebookFolders()[3];
    EXPECT_EQ(aChild.sortOrder, 0);

    const auto before = model->notebookFolders();
    // A folder may not go into itself or anything below it, at whatever depth, since that would
    // close a loop. Nor may it change notebook, even to the top level.
    EXPECT_FALSE(model->moveNotebookFolder(a.id, notebook, a.id));
    EXPECT_FALSE(model->moveNotebookFolder(a.id, notebook, aChild.id));
    EXPECT_FALSE(model->moveNotebookFolder(a.id, notebook, aGrandchild.id));
    EXPECT_FALSE(model->moveNotebookFolder(a.id, other, std::nullopt));
    EXPECT_EQ(model->notebookFolders(), before);
    ASSERT_TRUE(model->moveNotebookFolder(aGrandchild.id, notebook, b.id));
    ASSERT_TRUE(model->moveNotebookFolder(aChild.id, notebook, std::nullopt));
    // The moved folder keeps its place in the list, index 2. It is not numbered after its new
    // siblings: its order is 0, the same as that of A, and not 2.
    EXPECT_EQ(model->notebookFolders()[2].parentFolderID, std::nullopt);
    EXPECT_EQ(model->notebookFolders()[2].sortOrder, 0);

    const auto session = model->createSession();
    // A folder is accepted only together with the notebook that holds it, so both a missing and a
    // different notebook are refused.
    EXPECT_FALSE(model->assignSession(*session, std::nullopt, a.id));
    EXPECT_FALSE(model->assignSession(*session, other, a.id));
    ASSERT_TRUE(model->assignSession(*session, notebook, a.id));
    ASSERT_TRUE(model->assignSession(*session, std::nullopt, std::nullopt));
    EXPECT_FALSE(model->session(session)->projectID);

    drain(*model);
    std::vector<std::string> stored;
    // A new repository on the same file reads what was really written, not what the model
    // remembers.
    for (const auto& folder : CoreDataSessionRepository(fixture.storeURL()).folders(notebook)) stored.push_back(folder.name);
    EXPECT_EQ(stored.size(), 4u);
}

TEST(WorkspaceNotebooks, DeletingANotebookMatchesWhatTheStoreKeeps) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    model->createProject("Doomed");
    const UUID notebook = model->projects()[0].id;
    ASSERT_TRUE(model->createNotebookFolder(notebook, std::nullopt, "Folder"));
    const UUID folder = model->notebookFolders()[0].id;
    const auto filed = model->createSession();
    ASSERT_TRUE(model->assignSession(*filed, notebook, folder));

    model->deleteProject(notebook);
    EXPECT_TRUE(model->projects().empty());
    EXPECT_TRUE(model->notebookFolders().empty());
    // The session outlives its notebook and loses both references, so it does not point at a
    // folder that is gone.
    EXPECT_FALSE(model->session(filed)->projectID);
    EXPECT_FALSE(model->session(filed)->folderID);
    drain(*model);
    EXPECT_TRUE(model->persistence().failures().empty());

    // A fresh load shows the same as the model.
    const auto reloaded = fixture.makeLoadedModel();
    EXPECT_TRUE(reloaded->projects().empty());
    EXPECT_TRUE(store->store().folders(notebook).empty());
    ASSERT_TRUE(reloaded->session(filed));
    EXPECT_EQ(reloaded->session(filed)->folderID, std::nullopt);
    EXPECT_EQ(reloaded->session(filed)->projectID, std::nullopt);
}

TEST(WorkspaceNotebooks, FailedNotebookAndFolderSavesAreReported) {
    const WorkspaceFixture fixture;
    const auto store = fixture.makeStore();
    const auto model = fixture.makeLoadedModel(store);
    model->createProject("Notebook");
    // Lets the save of the notebook itself end before failures are switched on.
    drain(*model);
    const UUID notebook = model->projects()[0].id;

    store->failFolderSaves = true;
    // True speaks for the change in the model only; the failed save shows up after the drain, as
    // an error message.
    EXPECT_TRUE(model->createNotebookFolder(notebook, std::nullopt, "Folder"));
    drain(*model);
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::folderSaveFailedMessage));

    model->setErrorMessage(std::nullopt);
    store->failProjectWrites = true;
    model->renameProject(notebook, "Renamed");
    drain(*model);
    EXPECT_EQ(model->errorMessage(), std::string(WorkspaceModel::notebookSaveFailedMessage));
    // A failed save does not roll the model back: the new name stays.
    EXPECT_EQ(model->projects()[0].name, "Renamed");
}

}  // namespace ploven::workspaceNotebookTests
