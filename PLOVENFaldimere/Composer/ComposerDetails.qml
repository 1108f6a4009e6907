// The composer's details above its editor: the settings, the capacity warning, the attach row, the
// files to send with their usage, the notices, the rejections and the excluded context files. The
// session view's composer shows them above its editor; the companion shows them in its message-options
// pop-over, where Attach Files first makes sure of the companion's model and closes the pop-over.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Composer

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    // Shown in the companion's pop-over.
    property bool companionDetails: false
    readonly property plovenTheme theme: root.environment.theme

    // Set by a host that scrolls the whole composer: the files and notices leave the wheel to it.
    property bool showsWhole: false
    // How much lower than its implicit height the details can be: what their files and notices scroll.
    readonly property real collapsibleHeight: attachmentDetails.visible
        ? attachmentDetails.Layout.preferredHeight - attachmentDetails.Layout.minimumHeight : 0

    // The pop-over is to close: the file dialog opens next.
    signal dismissRequested()

    objectName: root.companionDetails ? "companion-composer-details" : "composer-details"
    spacing: 8

    // The session view shows its own in the workspace presentation.
    ComposerCaption {
        objectName: "archived-session-read-only"
        visible: root.companionDetails && root.viewModel.isArchived
        environment: root.environment
        text: "This Session is archived. Restore it to change the model, edit context, attach files or send a message."
        Layout.fillWidth: true
    }
    ComposerConfigurationBar {
        environment: root.environment
        viewModel: root.viewModel
        enabled: !root.viewModel.isArchived
        Layout.fillWidth: true
    }
    ComposerNotice {
        environment: root.environment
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
            onClicked: root.companionDetails ? root.viewModel.requestAttachmentPickerFromCompanionDetails()
                                             : root.viewModel.requestAttachmentPicker()
        }
        BusyIndicator {
            visible: root.viewModel.isImportingAttachments
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        // A refused file is told here, beside the button that chose it, in the warning colour.
        ComposerCaption {
            environment: root.environment
            objectName: "selected-model-supported-input"
            text: root.viewModel.isImportingAttachments ? "Importing…" : root.viewModel.attachStatusText
            color: root.viewModel.attachStatusWarns && !root.viewModel.isImportingAttachments ? root.theme.warningText
                                                                                               : root.theme.secondaryText
            Layout.fillWidth: true
        }
    }
    // The files to send, the notices and the refused files take the height the composer has left and
    // scroll past it, so that they never push the transcript out of the window.
    ScrollView {
        id: attachmentDetails
        objectName: "composer-attachment-details"
        visible: root.viewModel.filesToSend.count > 0 || root.viewModel.attachmentNotice.length > 0 // qmllint disable type
                 || root.viewModel.pendingAttachmentModelIssue.length > 0 || root.viewModel.rejections.count > 0
                 || root.viewModel.showsExcludedContextRow
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: details.implicitHeight
        Layout.maximumHeight: details.implicitHeight
        // At least a few lines, and the first refusal whole with what to do about it.
        Layout.minimumHeight: Math.min(details.implicitHeight,
                                       Math.max(3 * root.environment.typography.pointSize("body"),
                                                rejectionPanel.visible ? rejectionPanel.y + rejectionPanel.firstRefusalHeight : 0))
        contentWidth: availableWidth
        contentHeight: details.implicitHeight
        clip: true
        // Only files and notices cut short take the wheel, and only while the composer does not scroll as a
        // whole: a wheel that stops here never reaches Send below.
        readonly property bool scrollable: !root.showsWhole
                                           && details.implicitHeight > attachmentDetails.availableHeight + 0.5
        wheelEnabled: attachmentDetails.scrollable
        Binding {
            target: attachmentDetails.contentItem
            property: "interactive"
            value: attachmentDetails.scrollable
        }
        // Shown for as long as something is scrolled out of sight, not only while scrolling.
        ScrollBar.vertical.policy: details.implicitHeight > attachmentDetails.height + 0.5 ? ScrollBar.AlwaysOn
                                                                                          : ScrollBar.AsNeeded

        ColumnLayout {
            id: details
            PLOVENLayoutChildGuard.enabled: true
            width: attachmentDetails.availableWidth
            spacing: 8

            ColumnLayout {
                objectName: "pending-attachment-usage"
                visible: root.viewModel.filesToSend.count > 0 // qmllint disable type
                Layout.fillWidth: true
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
                ComposerCaption {
                    objectName: "files-to-send-safeguards"
                    environment: root.environment
                    text: "These are provisional safeguards. Exact token fit is calculated with the selected model when you Send."
                    font: root.environment.typography.font("caption2")
                    Layout.fillWidth: true
                }
            }
            ComposerNotice {
                environment: root.environment
                objectName: "attachment-notice"
                visible: root.viewModel.attachmentNotice.length > 0
                text: "⚠ " + root.viewModel.attachmentNotice
                Layout.fillWidth: true
            }
            ComposerNotice {
                environment: root.environment
                objectName: "pending-attachment-model-issue"
                visible: root.viewModel.pendingAttachmentModelIssue.length > 0
                text: "⚠ " + root.viewModel.pendingAttachmentModelIssue
                Layout.fillWidth: true
            }
            AttachmentRejectionPanel {
                id: rejectionPanel
                visible: root.viewModel.rejections.count > 0 // qmllint disable type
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
                ComposerCaption {
                    environment: root.environment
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
        }
    }

    Connections {
        target: root.viewModel
        enabled: root.companionDetails
        function onCompanionDetailsDismissRequested() { root.dismissRequested() }
    }
}
