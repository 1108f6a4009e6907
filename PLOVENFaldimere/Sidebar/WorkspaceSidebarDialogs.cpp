/*
 * Keeps the state behind the sidebar's dialogs in optional targets, with no separate mode to keep
 * in step. An opener sets the draft and its own targets, `nameSheetMode` reads the mode from them,
 * and `closeNameSheet` must run before the next opener, as openers do not clear each other's
 * rename targets. The delete requests use fields of their own and leave the name sheet alone.
 */
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarDialogs.hpp"

#include <QString>

namespace ploven {

void WorkspaceSidebarDialogs::openNewNotebook() {
    projectDraft.clear();
    // A leftover notebook target would make the mode `newFolder`.
    newFolderNotebookID.reset();
    newFolderParentID.reset();
    showingProjectCreator = true;
}

void WorkspaceSidebarDialogs::openRenameNotebook(const UUID& notebookID, std::string name) {
    projectDraft = std::move(name);
    // This alone presents the sheet; `showingProjectCreator` is for the two creating modes, which
    // have no rename target.
    editingProjectID = notebookID;
}

void WorkspaceSidebarDialogs::openNewSubfolder(const UUID& notebookID, const std::optional<UUID>& parentFolderID) {
    projectDraft.clear();
    newFolderNotebookID = notebookID;
    newFolderParentID = parentFolderID;
    showingProjectCreator = true;
}

void WorkspaceSidebarDialogs::openRenameFolder(const UUID& folderID, std::string name) {
    projectDraft = std::move(name);
    editingFolderID = folderID;
}

void WorkspaceSidebarDialogs::requestSessionDelete(const UUID& sessionID, std::string title) {
    pendingDeleteID = sessionID;
    pendingDeleteTitle = std::move(title);
}

void WorkspaceSidebarDialogs::requestNotebookDelete(const UUID& notebookID, std::string name) {
    pendingDeleteProjectID = notebookID;
    pendingDeleteProjectName = std::move(name);
}

WorkspaceSidebarDialogs::NameSheetMode WorkspaceSidebarDialogs::nameSheetMode() const {
    if (editingFolderID) return NameSheetMode::renameFolder;
    if (newFolderNotebookID) return NameSheetMode::newFolder;
    if (editingProjectID) return NameSheetMode::renameNotebook;
    return NameSheetMode::newNotebook;
}

std::string_view WorkspaceSidebarDialogs::nameSheetTitle() const {
    switch (nameSheetMode()) {
    case NameSheetMode::renameFolder:
        return "Rename Folder";
    case NameSheetMode::newFolder:
        return "New Subfolder";
    case NameSheetMode::renameNotebook:
        return "Rename Notebook";
    case NameSheetMode::newNotebook:
        return "New Notebook";
    }
    return {};
}

bool WorkspaceSidebarDialogs::canSaveName(std::string_view draft) {
    // The same white space and line breaks that the workspace model trims from a name.
    return !QString::fromUtf8(draft.data(), static_cast<qsizetype>(draft.size())).trimmed().isEmpty();
}

// Presentation hangs on three of these fields, so each must be cleared or the sheet stays up.
// Afterwards the mode reads as `newNotebook`: take mode and targets before calling.
void WorkspaceSidebarDialogs::closeNameSheet() {
    showingProjectCreator = false;
    editingProjectID.reset();
    editingFolderID.reset();
    newFolderNotebookID.reset();
    newFolderParentID.reset();
}

std::string WorkspaceSidebarDialogs::sessionDeleteMessage() const {
    // Uses the title stored by `requestSessionDelete`, so the message does not follow a later
    // rename.
    return "\u201C" + pendingDeleteTitle +
           "\u201D and its transcript will be permanently deleted from PLOVEN. Closing a window never performs this action.";
}

std::string WorkspaceSidebarDialogs::notebookDeleteMessage() const {
    return pendingDeleteProjectName +
           " will be deleted. Its Sessions, turns, attachments, and artifacts will remain available in Sessions.";
}

}  // namespace ploven
