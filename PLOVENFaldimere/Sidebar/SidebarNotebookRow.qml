// A notebook's or folder's label in the Notebooks tree: disclosure, icon, name and count. A click opens
// or closes it and makes it the sidebar's notebook filter; rows dropped on it are filed there; a folder
// can itself be dragged onto another folder or its notebook; the context menu renames, adds a
// subfolder or (for a notebook) deletes it.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property Item dragProxy
    required property int rowIndex
    required property bool isNotebook
    required property real indent
    required property string itemID
    required property string notebookID
    required property string name
    required property int count
    required property bool isExpanded
    required property string dragPayload

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: (root.isNotebook ? "notebook-row-" : "folder-row-") + root.itemID
    implicitHeight: Math.max(nameText.implicitHeight + 12, 28)
    radius: root.theme.cornerRadius / 2.5
    color: drop.containsDrag ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.18)
                             : (area.containsMouse ? Qt.rgba(root.theme.primaryText.r, root.theme.primaryText.g, root.theme.primaryText.b, 0.05) : "transparent")
    border.color: drop.containsDrag ? root.theme.accent : "transparent"

    Accessible.role: Accessible.TreeItem
    Accessible.name: root.name

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 2 + root.indent
        anchors.right: countText.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        PLOVENIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.isExpanded ? "chevron-down" : "chevron-right"
            color: root.theme.secondaryText
            side: root.typography.pointSize("caption")
        }
        PLOVENIcon {
            id: folderIcon
            anchors.verticalCenter: parent.verticalCenter
            name: "folder"
            color: root.theme.secondaryText
            side: root.typography.pointSize("body") * 1.1
        }
        Text {
            id: nameText
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x
            text: root.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.typography.font("body")
            color: root.theme.primaryText
        }
    }

    Text {
        id: countText
        objectName: root.objectName + "-count"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.count
        textFormat: Text.PlainText
        font: root.typography.font("caption2")
        color: root.theme.secondaryText
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        // A notebook's label cannot be dragged.
        drag.target: root.isNotebook ? null : root.dragProxy
        drag.threshold: 6
        drag.smoothed: false
        onPressed: mouse => {
            if (!root.isNotebook && mouse.button === Qt.LeftButton)
                root.dragProxy.begin(area, root.dragPayload, root.name, area.mapToItem(root.dragProxy.parent, mouse.x, mouse.y));
        }
        onReleased: if (!root.isNotebook) root.dragProxy.finish() // qmllint disable type
        onCanceled: if (!root.isNotebook) root.dragProxy.finish() // qmllint disable type
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                const menu = labelMenu.createObject(root);
                menu.closed.connect(() => menu.destroy());
                menu.popup();
                return;
            }
            if (root.isNotebook)
                root.viewModel.chooseNotebook(root.itemID);
            else
                root.viewModel.chooseFolder(root.itemID);
            root.viewModel.rows.toggleExpanded(root.rowIndex);
        }
    }

    SidebarDropTarget {
        id: drop
        objectName: root.objectName + "-drop-target"
        anchors.fill: parent
        viewModel: root.viewModel
        notebookID: root.notebookID
        folderID: root.isNotebook ? "" : root.itemID
    }

    Component {
        id: labelMenu
        Menu {
            id: menu

            readonly property sidebarNotebookMenu items: root.viewModel.notebookMenu(root.isNotebook)

            objectName: menu.items.objectName

            MenuItem {
                id: renameNotebook
                objectName: menu.items.renameNotebook.objectName
                text: menu.items.renameNotebook.title
                icon.source: root.theme.iconSource(menu.items.renameNotebook.iconName)
                onTriggered: root.viewModel.openRenameNotebook(root.itemID)
            }
            MenuItem {
                id: newSubfolder
                objectName: menu.items.newSubfolder.objectName
                text: menu.items.newSubfolder.title
                icon.source: root.theme.iconSource(menu.items.newSubfolder.iconName)
                onTriggered: root.viewModel.openNewSubfolder(root.notebookID, root.isNotebook ? "" : root.itemID)
            }
            MenuItem {
                id: renameFolder
                objectName: menu.items.renameFolder.objectName
                text: menu.items.renameFolder.title
                icon.source: root.theme.iconSource(menu.items.renameFolder.iconName)
                onTriggered: root.viewModel.openRenameFolder(root.itemID)
            }
            MenuItem {
                id: deleteNotebook
                objectName: menu.items.deleteNotebook.objectName
                text: menu.items.deleteNotebook.title
                icon.source: root.theme.iconSource(menu.items.deleteNotebook.iconName)
                onTriggered: root.viewModel.requestDeleteNotebook(root.itemID)
            }

            Component.onCompleted: {
                for (const [item, shown] of [[renameNotebook, menu.items.renameNotebook.isShown],
                                             [newSubfolder, menu.items.newSubfolder.isShown],
                                             [renameFolder, menu.items.renameFolder.isShown],
                                             [deleteNotebook, menu.items.deleteNotebook.isShown]]) {
                    if (!shown) menu.removeItem(item);
                }
            }
        }
    }
}
