// The one sheet that names notebooks and folders: new notebook, notebook rename, new folder and folder
// rename, by the targets the sidebar holds. However it closes, its targets are cleared.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Popup {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool presented: root.viewModel.isNameSheetPresented

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: 340
    padding: 22

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    contentItem: ColumnLayout {
        spacing: 14

        Label {
            objectName: "sidebar-name-sheet-title"
            text: root.viewModel.nameSheetTitle
            textFormat: Text.PlainText
            font: root.typography.font("headline")
            color: root.theme.primaryText
        }
        TextField {
            id: field
            objectName: "sidebar-name-field"
            Layout.fillWidth: true
            placeholderText: qsTr("Notebook or folder name")
            font: root.typography.font("body")
            text: root.viewModel.projectDraft
            onTextEdited: root.viewModel.projectDraft = text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "sidebar-name-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                onClicked: root.close()
            }
            PLOVENButton {
                objectName: "sidebar-name-save"
                environment: root.environment
                highlighted: true
                enabled: root.viewModel.canSaveName
                text: qsTr("Save")
                onClicked: root.viewModel.saveNameSheet()
            }
        }
    }

    onPresentedChanged: {
        if (root.presented) {
            root.open();
            field.forceActiveFocus();
        } else {
            root.close();
        }
    }
    Component.onCompleted: if (root.presented) root.open()
    onClosed: if (root.presented) root.viewModel.closeNameSheet()
}
