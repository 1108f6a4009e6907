// A session row's context menu: restore or pin, archive, filing into a notebook, copying the session's
// identifier and deleting it after confirmation. Made afresh each time it opens, with the items that
// apply to the session then.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Sidebar

Menu {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property string sessionID
    required property bool isPinned
    required property bool isArchived

    readonly property plovenTheme theme: root.environment.theme

    function icon(name) { return "image://ploven-icon/" + name + "/" + String(root.theme.primaryText).slice(-6); }

    objectName: "session-context-menu"

    MenuItem {
        id: restore
        objectName: "restore-session"
        text: qsTr("Restore Session")
        icon.source: root.icon("arrow-uturn-backward")
        onTriggered: root.viewModel.unarchive(root.sessionID)
    }
    MenuItem {
        id: pin
        objectName: root.isPinned ? "unpin-session" : "pin-session"
        text: root.isPinned ? qsTr("Unpin Session") : qsTr("Pin Session")
        icon.source: root.icon(root.isPinned ? "pin-slash" : "pin")
        onTriggered: root.viewModel.togglePin(root.sessionID)
    }
    MenuItem {
        id: archive
        objectName: "archive-session"
        text: qsTr("Archive Session")
        icon.source: root.icon("archivebox")
        onTriggered: root.viewModel.archive(root.sessionID)
    }
    MenuSeparator { id: assignSeparator }
    Menu {
        id: assign
        title: qsTr("Assign to Notebook")

        MenuItem {
            objectName: "assign-no-notebook"
            text: qsTr("No Notebook")
            onTriggered: root.viewModel.assignToNotebook(root.sessionID, "")
        }
        MenuSeparator {}
        Instantiator {
            model: root.viewModel.notebookChoices(root.sessionID)
            delegate: MenuItem {
                required property var modelData
                objectName: "assign-notebook-" + modelData.id
                text: modelData.name
                icon.source: root.icon(modelData.containsSession ? "checkmark" : "folder")
                onTriggered: root.viewModel.assignToNotebook(root.sessionID, modelData.id)
            }
            onObjectAdded: (index, object) => assign.insertItem(index + 2, object)
            onObjectRemoved: (index, object) => assign.removeItem(object)
        }
    }
    MenuSeparator {}
    MenuItem {
        objectName: "copy-session-id-" + root.sessionID
        text: qsTr("Copy Session ID")
        icon.source: root.icon("doc-on-doc")
        onTriggered: root.viewModel.copySessionID(root.sessionID)
    }
    MenuSeparator {}
    MenuItem {
        objectName: "delete-session"
        text: qsTr("Delete Session")
        icon.source: root.icon("trash")
        onTriggered: root.viewModel.requestDeleteSession(root.sessionID)
    }

    Component.onCompleted: {
        if (root.isArchived) {
            root.removeItem(archive);
            root.removeItem(pin);
        } else {
            root.removeItem(restore);
        }
        // Without notebooks the filing group goes with its separator, so that no two separators meet.
        if (!root.viewModel.hasNotebooks) {
            root.removeMenu(assign);
            root.removeItem(assignSeparator);
        }
    }
}
