// The content of "Attachment Storage Audit": the check button, then while it runs or after it the
// status, and the issues it found, each a bold name over its message.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Inspector

ColumnLayout {
    id: root
    PLOVENLayoutChildGuard.enabled: true

    required property PLOVENThemeEnvironment environment
    required property SessionInspectorViewModel inspector

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: root.inspector.auditIdentifier
    spacing: 6

    InspectorActionButton {
        objectName: "audit-session-attachment-storage"
        environment: root.environment
        iconName: "externaldrive-badge-checkmark"
        text: qsTr("Check Attachment Storage")
        enabled: !root.inspector.isAuditing
        help: qsTr("Read and verify recorded attachment copies, and report unreferenced managed entries without changing any files")
        onClicked: root.inspector.auditAttachmentStorage()
    }
    InspectorStatusLine {
        objectName: "session-attachment-storage-audit-status"
        visible: !!root.inspector.auditStatus
        Layout.fillWidth: true
        environment: root.environment
        status: root.inspector.auditStatus
    }
    Repeater {
        model: root.inspector.auditIssues
        delegate: ColumnLayout {
            id: issue
            required property var modelData
            objectName: "session-attachment-storage-issue-" + modelData.id
            Layout.fillWidth: true
            spacing: 2
            InspectorSelectableText {
                Layout.fillWidth: true
                text: issue.modelData.displayName
                font: root.typography.font("caption2", Font.Bold)
                color: root.theme.primaryText
            }
            InspectorSelectableText {
                Layout.fillWidth: true
                text: issue.modelData.message
                font: root.typography.font("caption2")
                color: root.theme.secondaryText
            }
        }
    }
}
