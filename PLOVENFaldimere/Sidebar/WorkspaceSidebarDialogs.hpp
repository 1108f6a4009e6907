#pragma once

// The sidebar's three dialogs as the fields that open them: the name sheet (new notebook, notebook
// rename, new folder, folder rename) and the session and notebook delete confirmations. Openers set
// fields; the sheet's mode follows from them; closing the sheet clears every target, so a mode never
// outlives the sheet it was opened for.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct WorkspaceSidebarDialogs {
    enum class NameSheetMode { renameFolder, newFolder, renameNotebook, newNotebook };

    std::optional<UUID> pendingDeleteID;
    std::string pendingDeleteTitle;
    bool showingProjectCreator = false;
    std::string projectDraft;
    std::optional<UUID> editingProjectID;
    std::optional<UUID> editingFolderID;
    std::optional<UUID> newFolderNotebookID;
    std::optional<UUID> newFolderParentID;
    std::optional<UUID> pendingDeleteProjectID;
    std::string pendingDeleteProjectName;

    void openNewNotebook();
    void openRenameNotebook(const UUID& notebookID, std::string name);
    // `parentFolderID` none: at the notebook's top level.
    void openNewSubfolder(const UUID& notebookID, const std::optional<UUID>& parentFolderID);
    void openRenameFolder(const UUID& folderID, std::string name);
    void requestSessionDelete(const UUID& sessionID, std::string title);
    void requestNotebookDelete(const UUID& notebookID, std::string name);

    bool isNameSheetPresented() const { return showingProjectCreator || editingProjectID || editingFolderID; }
    // The first that applies: a folder rename, a new folder, a notebook rename, else a new notebook.
    NameSheetMode nameSheetMode() const;
    std::string_view nameSheetTitle() const;
    // Save is offered only for a name that is not blank.
    static bool canSaveName(std::string_view draft);
    // By Save, Cancel or the window's own dismissal; the draft stays (every opener sets it).
    void closeNameSheet();

    // Opening quotation mark, the title, then the sentence that follows it.
    std::string sessionDeleteMessage() const;
    std::string notebookDeleteMessage() const;
};

}  // namespace ploven
