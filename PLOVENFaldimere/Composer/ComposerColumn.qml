// The composer of one session: settings, files and notices, the editor, and the status with Send or
// Stop and Hard Stop. Needs only the environment and the session's composer view model. Its host
// frames it and says when the session is archived.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Composer

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    // The window state whose `showsAttachmentImporter` opens the file dialog; none leaves that to the window.
    property WorkspaceWindowState windowState: null
    readonly property plovenTheme theme: root.environment.theme
    readonly property alias editor: editorArea

    objectName: "composer-column"
    implicitHeight: column.implicitHeight

    component Caption: Text {
        font: root.environment.typography.font("caption")
        color: root.theme.secondaryText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    component Notice: TextEdit {
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        font: root.environment.typography.font("caption")
        color: root.theme.warningText
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 8

        ComposerConfigurationBar {
            environment: root.environment
            viewModel: root.viewModel
            enabled: !root.viewModel.isArchived
            Layout.fillWidth: true
        }
        Notice {
            objectName: "input-capacity-warning"
            visible: text.length > 0
            text: root.viewModel.capacityWarning.length > 0 ? "⚠ " + root.viewModel.capacityWarning : ""
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            PLOVENButton {
                objectName: "attach-files"
                environment: root.environment
                text: "Attach Files"
                enabled: !root.viewModel.isArchived && !root.viewModel.isImportingAttachments
                ToolTip.text: "Choose files to attach to the next Session request"
                ToolTip.visible: hovered
                onClicked: root.viewModel.requestAttachmentPicker()
            }
            BusyIndicator {
                visible: root.viewModel.isImportingAttachments
                running: visible
                implicitWidth: 18
                implicitHeight: 18
            }
            Caption {
                objectName: "selected-model-supported-input"
                text: root.viewModel.isImportingAttachments ? "Importing…" : root.viewModel.attachStatusText
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            objectName: "pending-attachment-usage"
            visible: root.viewModel.filesToSend.count > 0
            spacing: 3
            Text {
                text: "Files to Send"
                font: root.environment.typography.font("caption", Font.Bold)
                color: root.theme.primaryText
            }
            Text {
                text: root.viewModel.filesToSendUsage
                font: root.environment.typography.font("caption2", -1, "monospacedDigits")
                color: root.theme.primaryText
                textFormat: Text.PlainText
            }
            Caption {
                text: "These are provisional safeguards. Exact token fit is calculated with the selected model when you Send."
                font: root.environment.typography.font("caption2")
            }
        }
        Notice {
            objectName: "attachment-notice"
            visible: root.viewModel.attachmentNotice.length > 0
            text: "⚠ " + root.viewModel.attachmentNotice
            Layout.fillWidth: true
        }
        Notice {
            objectName: "pending-attachment-model-issue"
            visible: root.viewModel.pendingAttachmentModelIssue.length > 0
            text: "⚠ " + root.viewModel.pendingAttachmentModelIssue
            Layout.fillWidth: true
        }
        AttachmentRejectionPanel {
            visible: root.viewModel.rejections.count > 0
            environment: root.environment
            viewModel: root.viewModel
            Layout.fillWidth: true
        }
        Repeater {
            model: root.viewModel.filesToSend
            delegate: FileToSendRow {
                environment: root.environment
                Layout.fillWidth: true
                onRemoveRequested: function (id) { root.viewModel.removeFileToSend(id) }
            }
        }
        RowLayout {
            visible: root.viewModel.showsExcludedContextRow
            Layout.fillWidth: true
            Caption {
                text: root.viewModel.excludedAutomaticCount + " context-selected file(s) excluded from this request"
                Layout.fillWidth: true
            }
            PLOVENButton {
                environment: root.environment
                text: "Restore"
                ToolTip.text: "Restore context-selected files to this request"
                ToolTip.visible: hovered
                onClicked: root.viewModel.restoreExcludedContextFiles()
            }
        }
        Rectangle {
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
            Caption {
                objectName: root.viewModel.statusIdentifier
                text: root.viewModel.statusText
                visible: text.length > 0
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Item { Layout.fillWidth: !root.viewModel.statusText.length; implicitWidth: 1 }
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
        FileDialog {
            title: "Attach Files"
            fileMode: FileDialog.OpenFiles
            nameFilters: root.viewModel.fileDialogNameFilters
        }
    }
    property FileDialog attachmentDialog: null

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
        dialog.open()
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
