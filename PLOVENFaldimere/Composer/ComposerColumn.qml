// The composer of one session: settings, files and notices, the editor, and the status with Send or
// Stop and Hard Stop. Needs only the environment and the session's composer view model. Its host
// frames it and says when the session is archived.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Composer

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    // The window state whose `showsAttachmentImporter` opens the file dialog; none leaves that to the window.
    property WorkspaceWindowState windowState: null
    readonly property plovenTheme theme: root.environment.theme
    readonly property alias editor: editorArea
    // Set by a host that scrolls the whole composer: nothing in it scrolls on its own then.
    property bool showsWhole: false
    // How much lower than its implicit height the composer can be: what its files and notices scroll and
    // what its editor gives up; the rest (the settings, the editor's least height, the status and the
    // buttons) never shrinks.
    readonly property real collapsibleHeight: details.collapsibleHeight
                                              + editorFrame.Layout.preferredHeight - editorFrame.Layout.minimumHeight

    objectName: "composer-column"
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 8

        ComposerDetails {
            id: details
            environment: root.environment
            viewModel: root.viewModel
            showsWhole: root.showsWhole
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Rectangle {
            id: editorFrame
            Layout.fillWidth: true
            Layout.minimumHeight: 78
            Layout.maximumHeight: 130
            Layout.preferredHeight: Math.min(130, Math.max(78, editorArea.textArea.implicitHeight))
            radius: Math.max(0.72 * root.theme.cornerRadius, 8)
            color: root.theme.raisedSurface
            border.color: root.viewModel.isDroppingAttachments ? root.theme.accent : root.theme.border
            border.width: root.viewModel.isDroppingAttachments ? 2 : 1
            ComposerEditor {
                id: editorArea
                anchors.fill: parent
                environment: root.environment
                viewModel: root.viewModel
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            // Always in the row, empty or not, filling it so that the buttons keep to its end: hidden while
            // empty, with a spacer filling in its place, it left this Qt's row in the workspace window unlaid,
            // the caption unwrapped over Send.
            ComposerCaption {
                objectName: root.viewModel.statusIdentifier
                environment: root.environment
                text: root.viewModel.statusText
                // Wrapped: a guidance sentence says what to do in full.
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            PLOVENButton {
                objectName: "stop-generation"
                visible: root.viewModel.isRequestActive
                environment: root.environment
                text: "Stop"
                ToolTip.text: "Ask this Session's worker to stop cleanly"
                ToolTip.visible: hovered
                Accessible.description: "Stops only the request active in this Session"
                onClicked: root.viewModel.stop()
            }
            PLOVENButton {
                objectName: "hard-stop-generation"
                visible: root.viewModel.isRequestActive
                environment: root.environment
                text: "Hard Stop"
                highlighted: true
                ToolTip.text: "Force-terminate only this Session's model worker and preserve partial output"
                ToolTip.visible: hovered
                Accessible.description: "Use if normal Stop does not respond; other Sessions remain available"
                onClicked: root.viewModel.hardStop()
            }
            PLOVENButton {
                objectName: "send-message"
                visible: !root.viewModel.isRequestActive
                environment: root.environment
                text: "Send"
                highlighted: true
                enabled: root.viewModel.isSendEnabled
                ToolTip.text: root.viewModel.sendHelp
                ToolTip.visible: hovered
                Accessible.description: "Sends the message and pending attachments using the selected context strategy"
                onClicked: root.viewModel.submitCurrentRequest()
            }
        }
    }

    // The dialog exists only while it is asked for: nothing modal sits in the window before that.
    Component {
        id: attachmentDialogComponent
        PLOVENFileChooser {
            title: "Attach Files"
            environment: root.environment
            fileMode: PLOVENFileChooser.OpenFiles
            currentFolder: root.viewModel.attachmentDialogFolder
            nameFilters: root.viewModel.fileDialogNameFilters
        }
    }
    property PLOVENFileChooser attachmentDialog: null

    function closeAttachmentDialog() {
        if (!root.attachmentDialog)
            return
        root.attachmentDialog.destroy()
        root.attachmentDialog = null
    }
    function openAttachmentDialog() {
        if (root.attachmentDialog)
            return
        const dialog = attachmentDialogComponent.createObject(root)
        dialog.accepted.connect(function () {
            const files = dialog.selectedFiles
            root.closeAttachmentDialog()
            root.viewModel.attachmentPickerFinished(files)
        })
        dialog.rejected.connect(function () {
            root.closeAttachmentDialog()
            if (root.windowState)
                root.windowState.showsAttachmentImporter = false
        })
        root.attachmentDialog = dialog
        dialog.choose()
    }

    Connections {
        target: root.windowState
        function onShowsAttachmentImporterChanged() {
            if (root.windowState.showsAttachmentImporter)
                root.openAttachmentDialog()
            else
                root.closeAttachmentDialog()
        }
    }
    Component.onCompleted: if (root.windowState && root.windowState.showsAttachmentImporter) root.openAttachmentDialog()
}
