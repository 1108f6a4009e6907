/*
 * Checks the state behind the sidebar's dialogs: one name sheet shared by four actions, and the
 * two delete confirmations. The sheet's mode is worked out from the targets its opener sets, so
 * the first test opens and closes it repeatedly on one object to show that nothing carries over.
 * The second covers which names can be saved and the exact wording of the confirmations.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarDialogs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace ploven::workspaceSidebarDialogsTests {

TEST(WorkspaceSidebarDialogs, EachOpenerGivesItsModeAndClosingClearsEveryTarget) {
    const UUID notebook = UUID::random();
    const UUID folder = UUID::random();
    using Mode = WorkspaceSidebarDialogs::NameSheetMode;
    struct Case {
        const char* opener;
        std::function<void(WorkspaceSidebarDialogs&)> open;
        Mode mode;
        const char* title;
        const char* draft;
    };
    // Rename openers put the current name in the draft, while openers that create something start
    // with an empty one. A subfolder has the same mode and title whether its parent is the
    // notebook or a folder.
    const std::vector<Case> cases{
        {"New Notebook", [](auto& d) { d.openNewNotebook(); }, Mode::newNotebook, "New Notebook", ""},
        {"Rename Notebook", [&](auto& d) { d.openRenameNotebook(notebook, "Work"); }, Mode::renameNotebook, "Rename Notebook", "Work"},
        {"New Subfolder of a notebook", [&](auto& d) { d.openNewSubfolder(notebook, std::nullopt); }, Mode::newFolder,
         "New Subfolder", ""},
        {"New Subfolder of a folder", [&](auto& d) { d.openNewSubfolder(notebook, folder); }, Mode::newFolder, "New Subfolder", ""},
        {"Rename Folder", [&](auto& d) { d.openRenameFolder(folder, "Drafts"); }, Mode::renameFolder, "Rename Folder", "Drafts"},
    };
    // One object serves all the cases, so a target that closing failed to clear would give the
    // next opener the wrong mode.
    WorkspaceSidebarDialogs dialogs;
    EXPECT_FALSE(dialogs.isNameSheetPresented());
    for (const Case& c : cases) {
        // The stale draft makes sure that each opener sets the text itself, including those that
        // must empty it.
        dialogs.projectDraft = "left over";
        c.open(dialogs);
        EXPECT_TRUE(dialogs.isNameSheetPresented()) << c.opener;
        EXPECT_EQ(dialogs.nameSheetMode(), c.mode) << c.opener;
        EXPECT_EQ(dialogs.nameSheetTitle(), c.title) << c.opener;
        EXPECT_EQ(dialogs.projectDraft, c.draft) << c.opener;
        dialogs.closeNameSheet();
        EXPECT_FALSE(dialogs.isNameSheetPresented()) << c.opener;
        // The next opening starts from its own fields alone: a rename cancelled does not make the
        // New Notebook button rename.
        EXPECT_EQ(dialogs.nameSheetMode(), Mode::newNotebook) << c.opener;
        EXPECT_FALSE(dialogs.newFolderParentID) << c.opener;
    }
}

TEST(WorkspaceSidebarDialogs, BlankNamesCannotBeSavedAndTheConfirmationsQuoteTheirTargets) {
    // U+2003 is an em space, so a name made only of Unicode white space is blank too.
    for (const char* blank : {"", "   ", "\n\t ", "\u2003"}) EXPECT_FALSE(WorkspaceSidebarDialogs::canSaveName(blank)) << blank;
    // Spaces around a real name do not stop it from being saved.
    EXPECT_TRUE(WorkspaceSidebarDialogs::canSaveName("  Trips "));

    WorkspaceSidebarDialogs dialogs;
    dialogs.requestSessionDelete(UUID::random(), "Plans");
    EXPECT_EQ(dialogs.sessionDeleteMessage(),
              "\u201CPlans\u201D and its transcript will be permanently deleted from PLOVEN. Closing a window never performs "
              "this action.");
    // The session request above was not closed first, and the notebook message must still name its
    // own target.
    dialogs.requestNotebookDelete(UUID::random(), "Work");
    EXPECT_EQ(dialogs.notebookDeleteMessage(),
              "Work will be deleted. Its Sessions, turns, attachments, and artifacts will remain available in Sessions.");
}

}  // namespace ploven::workspaceSidebarDialogsTests
