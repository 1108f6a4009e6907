/*
 * Builds the session, notebook and folder menus as plain values from a few flags. Both `make`
 * functions fill in their items through `item`, hidden ones too, so a menu's shape stays fixed and
 * only `isShown` tells what its row offers. Nothing is kept between calls: a changed flag needs a
 * new `make`.
 */
#include "PLOVENFaldimere/Sidebar/SidebarContextMenus.hpp"

namespace ploven {

namespace {

SidebarMenuItem item(bool isShown, const char* objectName, const char* title, const char* iconName) {
    return {isShown, QString::fromUtf8(objectName), QString::fromUtf8(title), QString::fromUtf8(iconName)};
}

}  // namespace

SidebarSessionMenu SidebarSessionMenu::make(const QString& sessionID, bool isPinned, bool isArchived, bool hasNotebooks) {
    SidebarSessionMenu menu;
    menu.restore = item(isArchived, "restore-session", "Restore Session", "arrow-uturn-backward");
    // One slot serves both actions: `isPinned` picks identifier, title and icon together, so they
    // cannot disagree. An archived session hides the slot, whichever was picked.
    menu.pin = isPinned ? item(!isArchived, "unpin-session", "Unpin Session", "pin-slash")
                        : item(!isArchived, "pin-session", "Pin Session", "pin");
    menu.archive = item(!isArchived, "archive-session", "Archive Session", "archivebox");
    menu.assignToNotebook = item(hasNotebooks, "assign-to-notebook", "Assign to Notebook", "");
    menu.noNotebook = item(hasNotebooks, "assign-no-notebook", "No Notebook", "");
    menu.copySessionID = item(true, "", "Copy Session ID", "doc-on-doc");
    // Set after `item`, which takes plain UTF-8 text: the session's own ID goes in here, so "A1"
    // gives "copy-session-id-A1".
    menu.copySessionID.objectName = QStringLiteral("copy-session-id-") + sessionID;
    menu.deleteSession = item(true, "delete-session", "Delete Session", "trash");
    return menu;
}

QString SidebarSessionMenu::notebookIconName(bool containsSession) {
    return containsSession ? QStringLiteral("checkmark") : QStringLiteral("folder");
}

SidebarNotebookMenu SidebarNotebookMenu::make(bool isNotebook) {
    SidebarNotebookMenu menu;
    menu.objectName = isNotebook ? QStringLiteral("notebook-context-menu") : QStringLiteral("folder-context-menu");
    menu.renameNotebook = item(isNotebook, "rename-notebook", "Rename Notebook", "pencil");
    menu.newSubfolder = item(true, "new-subfolder", "New Subfolder", "folder-badge-plus");
    menu.renameFolder = item(!isNotebook, "rename-folder", "Rename Folder", "pencil");
    menu.deleteNotebook = item(isNotebook, "delete-notebook", "Delete Notebook", "trash");
    return menu;
}

}  // namespace ploven
