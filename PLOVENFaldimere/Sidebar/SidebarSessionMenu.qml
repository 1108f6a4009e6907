// A session row's context menu: restore or pin, archive, filing into a notebook, copying the session's
// identifier and deleting it after confirmation. Made afresh each time it opens, with the items the
// sidebar's view model gives the session then.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Menu {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property string sessionID

    readonly property plovenTheme theme: root.environment.theme
    readonly property sidebarSessionMenu items: root.viewModel.sessionMenu(root.sessionID)

    objectName: "session-context-menu"

    MenuItem {
        id: restore
        objectName: root.items.restore.objectName
        text: root.items.restore.title
        icon.source: root.theme.iconSource(root.items.restore.iconName)
        onTriggered: root.viewModel.unarchive(root.sessionID)
    }
    MenuItem {
        id: pin
        objectName: root.items.pin.objectName
        text: root.items.pin.title
        icon.source: root.theme.iconSource(root.items.pin.iconName)
        onTriggered: root.viewModel.togglePin(root.sessionID)
    }
    MenuItem {
        id: archive
        objectName: root.items.archive.objectName
        text: root.items.archive.title
        icon.source: root.theme.iconSource(root.items.archive.iconName)
        onTriggered: root.viewModel.archive(root.sessionID)
    }
    MenuSeparator { id: assignSeparator }
    Menu {
        id: assign
        objectName: root.items.assignToNotebook.objectName
        title: root.items.assignToNotebook.title

        MenuItem {
            objectName: root.items.noNotebook.objectName
            text: root.items.noNotebook.title
            onTriggered: root.viewModel.assignToNotebook(root.sessionID, "")
        }
        MenuSeparator {}
        Instantiator {
            model: root.viewModel.notebookChoices(root.sessionID)
            delegate: MenuItem {
                required property var modelData
                objectName: "assign-notebook-" + modelData.id
                text: modelData.name
                icon.source: root.theme.iconSource(modelData.iconName)
                onTriggered: root.viewModel.assignToNotebook(root.sessionID, modelData.id)
            }
            onObjectAdded: (index, object) => assign.insertItem(index + 2, object)
            onObjectRemoved: (index, object) => assign.removeItem(object)
        }
    }
    MenuSeparator {}
    MenuItem {
        objectName: root.items.copySessionID.objectName
        text: root.items.copySessionID.title
        icon.source: root.theme.iconSource(root.items.copySessionID.iconName)
        onTriggered: root.viewModel.copySessionID(root.sessionID)
    }
    MenuSeparator {}
    MenuItem {
        objectName: root.items.deleteSession.objectName
        text: root.items.deleteSession.title
        icon.source: root.theme.iconSource(root.items.deleteSession.iconName)
        onTriggered: root.viewModel.requestDeleteSession(root.sessionID)
    }

    Component.onCompleted: {
        for (const [item, shown] of [[restore, root.items.restore.isShown], [pin, root.items.pin.isShown],
                                     [archive, root.items.archive.isShown]]) {
            if (!shown) root.removeItem(item);
        }
        // Without notebooks the filing group goes with its separator, so that no two separators meet.
        if (!root.items.assignToNotebook.isShown) {
            root.removeMenu(assign);
            root.removeItem(assignSeparator);
        }
    }
}
