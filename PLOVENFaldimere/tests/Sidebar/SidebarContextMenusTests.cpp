/*
 * Checks which items the sidebar's session, notebook and folder menus show for a given state, and
 * the identifiers, titles and icons they carry. The menus are plain values built from a few flags,
 * so no window is needed. A hidden item stays in its menu with isShown false, and the tests
 * collect the identifiers of the shown ones. Comparing whole lists catches an unexpected item as
 * well as a missing one.
 */
#include "PLOVENFaldimere/Sidebar/SidebarContextMenus.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace ploven::sidebarContextMenusTests {
namespace {

// The items a menu keeps, by identifier, in its order.
QStringList shown(std::initializer_list<SidebarMenuItem> items) {
    QStringList names;
    for (const SidebarMenuItem& item : items) {
        if (item.isShown) names.append(item.objectName);
    }
    return names;
}

// The order is written out here by hand, not read from the menu. An item added to the menu goes
// unchecked until it is listed here too.
QStringList shown(const SidebarSessionMenu& m) {
    return shown({m.restore, m.pin, m.archive, m.assignToNotebook, m.noNotebook, m.copySessionID, m.deleteSession});
}

}  // namespace

// An archived session is restored, never pinned or archived; any other is pinned or unpinned and
// archived. The filing group stands only while notebooks exist.
TEST(SidebarSessionMenu, TheItemsFollowTheSessionAndTheNotebooks) {
    const QString id = QStringLiteral("0F8E2A4C-5B7D-4E21-9C3A-1D2B3C4D5E6F");
    // The copy item's identifier contains the session id, so it is built from the id, while the
    // other identifiers are fixed.
    const QString copy = QStringLiteral("copy-session-id-") + id;
    struct Case {
        bool isPinned, isArchived, hasNotebooks;
        QStringList expected;
    };
    // Being archived outweighs being pinned: the last case sets both flags and shows neither pin
    // nor unpin, only restore.
    const Case cases[] = {
        {false, false, true, {"pin-session", "archive-session", "assign-to-notebook", "assign-no-notebook", copy, "delete-session"}},
        {true, false, false, {"unpin-session", "archive-session", copy, "delete-session"}},
        {false, true, true, {"restore-session", "assign-to-notebook", "assign-no-notebook", copy, "delete-session"}},
        {true, true, false, {"restore-session", copy, "delete-session"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(SidebarSessionMenu::make(id, c.isPinned, c.isArchived, c.hasNotebooks)), c.expected)
            << "pinned " << c.isPinned << ", archived " << c.isArchived << ", notebooks " << c.hasNotebooks;
    }
}

TEST(SidebarSessionMenu, EachItemHasItsTitleAndIcon) {
    // Neither menu is for an archived session, so restore is hidden in both, yet its title and
    // icon are checked below: an item's text is filled in whether or not it is shown. The second
    // menu differs in the pinned flag alone and supplies the Unpin variant. The id need not be a
    // UUID here.
    const auto plain = SidebarSessionMenu::make(QStringLiteral("S"), false, false, true);
    const auto pinned = SidebarSessionMenu::make(QStringLiteral("S"), true, false, true);
    struct Case {
        SidebarMenuItem item;
        const char* title;
        const char* icon;
    };
    const Case cases[] = {
        {plain.restore, "Restore Session", "arrow-uturn-backward"},
        {plain.pin, "Pin Session", "pin"},
        {pinned.pin, "Unpin Session", "pin-slash"},
        {plain.archive, "Archive Session", "archivebox"},
        {plain.assignToNotebook, "Assign to Notebook", ""},
        {plain.noNotebook, "No Notebook", ""},
        {plain.copySessionID, "Copy Session ID", "doc-on-doc"},
        {plain.deleteSession, "Delete Session", "trash"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item.title, QString::fromUtf8(c.title));
        // Items without an icon are listed with "". QString compares null and empty strings as
        // equal, so either form passes.
        EXPECT_EQ(c.item.iconName, QString::fromUtf8(c.icon)) << c.title;
    }
    EXPECT_EQ(SidebarSessionMenu::notebookIconName(true), QStringLiteral("checkmark"));
    EXPECT_EQ(SidebarSessionMenu::notebookIconName(false), QStringLiteral("folder"));
}

// A notebook is renamed and deleted, a folder only renamed; both take a subfolder.
TEST(SidebarNotebookMenu, ANotebookAndAFolderHaveTheirOwnItems) {
    // One builder makes both kinds from a single flag, and the result has the same four items
    // either way.
    const auto notebook = SidebarNotebookMenu::make(true);
    const auto folder = SidebarNotebookMenu::make(false);
    EXPECT_EQ(notebook.objectName, QStringLiteral("notebook-context-menu"));
    EXPECT_EQ(folder.objectName, QStringLiteral("folder-context-menu"));
    // The same four items are passed in the same order for both kinds, so the two expected lists
    // differ only through isShown.
    EXPECT_EQ(shown({notebook.renameNotebook, notebook.newSubfolder, notebook.renameFolder, notebook.deleteNotebook}),
              (QStringList{"rename-notebook", "new-subfolder", "delete-notebook"}));
    EXPECT_EQ(shown({folder.renameNotebook, folder.newSubfolder, folder.renameFolder, folder.deleteNotebook}),
              (QStringList{"new-subfolder", "rename-folder"}));
    // Each title and icon is read from a menu in which that item is shown.
    EXPECT_EQ(notebook.renameNotebook.title, QStringLiteral("Rename Notebook"));
    EXPECT_EQ(folder.renameFolder.title, QStringLiteral("Rename Folder"));
    EXPECT_EQ(notebook.newSubfolder.title, QStringLiteral("New Subfolder"));
    EXPECT_EQ(notebook.deleteNotebook.title, QStringLiteral("Delete Notebook"));
    EXPECT_EQ(notebook.newSubfolder.iconName, QStringLiteral("folder-badge-plus"));
    EXPECT_EQ(notebook.deleteNotebook.iconName, QStringLiteral("trash"));
    EXPECT_EQ(folder.renameFolder.iconName, QStringLiteral("pencil"));
}

}  // namespace ploven::sidebarContextMenusTests
