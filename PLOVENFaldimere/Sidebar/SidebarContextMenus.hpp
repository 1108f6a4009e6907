#pragma once

// The items of the sidebar's context menus: which a menu has for its row, and each one's identifier,
// title and icon. A session row's menu restores an archived session, or pins (unpins) and archives
// any other; it files the session into a notebook only while notebooks exist. A notebook's menu
// renames and deletes it, a folder's renames it; both add a subfolder. Values the menus read when
// they open.

#include <QString>
#include <QtQmlIntegration>

namespace ploven {

struct SidebarMenuItem {
    Q_GADGET
    QML_VALUE_TYPE(sidebarMenuItem)
    QML_UNCREATABLE("Made by the sidebar's menus.")
    Q_PROPERTY(bool isShown MEMBER isShown CONSTANT)
    Q_PROPERTY(QString objectName MEMBER objectName CONSTANT)
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    // A bundled icon's name; empty for none.
    Q_PROPERTY(QString iconName MEMBER iconName CONSTANT)

public:
    bool isShown = true;
    QString objectName;
    QString title;
    QString iconName;

    friend bool operator==(const SidebarMenuItem&, const SidebarMenuItem&) = default;
};

struct SidebarSessionMenu {
    Q_GADGET
    QML_VALUE_TYPE(sidebarSessionMenu)
    QML_UNCREATABLE("Made by the sidebar's view model.")
    Q_PROPERTY(ploven::SidebarMenuItem restore MEMBER restore CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem pin MEMBER pin CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem archive MEMBER archive CONSTANT)
    // The filing submenu and, first in it, its "No Notebook".
    Q_PROPERTY(ploven::SidebarMenuItem assignToNotebook MEMBER assignToNotebook CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem noNotebook MEMBER noNotebook CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem copySessionID MEMBER copySessionID CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem deleteSession MEMBER deleteSession CONSTANT)

public:
    static SidebarSessionMenu make(const QString& sessionID, bool isPinned, bool isArchived, bool hasNotebooks);
    // A notebook of the filing submenu: a tick for the session's own notebook.
    static QString notebookIconName(bool containsSession);

    SidebarMenuItem restore;
    SidebarMenuItem pin;
    SidebarMenuItem archive;
    SidebarMenuItem assignToNotebook;
    SidebarMenuItem noNotebook;
    SidebarMenuItem copySessionID;
    SidebarMenuItem deleteSession;
};

struct SidebarNotebookMenu {
    Q_GADGET
    QML_VALUE_TYPE(sidebarNotebookMenu)
    QML_UNCREATABLE("Made by the sidebar's view model.")
    Q_PROPERTY(QString objectName MEMBER objectName CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem renameNotebook MEMBER renameNotebook CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem newSubfolder MEMBER newSubfolder CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem renameFolder MEMBER renameFolder CONSTANT)
    Q_PROPERTY(ploven::SidebarMenuItem deleteNotebook MEMBER deleteNotebook CONSTANT)

public:
    // The menu of a notebook's row, or of a folder's.
    static SidebarNotebookMenu make(bool isNotebook);

    QString objectName;
    SidebarMenuItem renameNotebook;
    SidebarMenuItem newSubfolder;
    SidebarMenuItem renameFolder;
    SidebarMenuItem deleteNotebook;
};

}  // namespace ploven
