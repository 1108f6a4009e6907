// The content of "Stored Attachments": a row per accepted attachment with its recorded facts, its
// verification status and its reuse button, dividers between rows, then "Verify Stored Files".
// Columns, not layouts: a row's wrapping texts change their height with their width, and the rows come and go
// with every verification, which made a layout polish itself again.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Inspector

Column {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionInspectorViewModel inspector

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "stored-attachments-inspector"
    spacing: 10

    Repeater {
        id: rows
        model: root.inspector.storedAttachments
        delegate: Column {
            id: row
            required property var modelData
            required property int index
            width: root.width
            spacing: 10

            Column {
                objectName: row.modelData.identifier
                width: row.width
                spacing: 6

                RowLayout {
                    width: row.width
                    spacing: 4
                    PLOVENIcon {
                        Layout.alignment: Qt.AlignTop
                        name: row.modelData.icon
                        color: root.theme.primaryText
                        side: root.typography.pointSize("caption")
                    }
                    InspectorSelectableText {
                        Layout.fillWidth: true
                        text: row.modelData.displayName
                        font: root.typography.font("caption", Font.Bold)
                        color: root.theme.primaryText
                    }
                }
                InspectorSelectableText {
                    width: row.width
                    text: row.modelData.summary
                    font: root.typography.font("caption2")
                    color: root.theme.secondaryText
                }
                InspectorSelectableText {
                    width: row.width
                    text: row.modelData.sha256
                    wrapMode: TextEdit.WrapAnywhere
                    font: root.typography.font("caption2", -1, "monospaced")
                    color: root.theme.secondaryText
                }
                InspectorStatusLine {
                    objectName: "stored-attachment-status-" + row.modelData.id
                    visible: !!row.modelData.status
                    width: row.width
                    environment: root.environment
                    status: row.modelData.status
                }
                InspectorActionButton {
                    objectName: "reuse-stored-attachment-" + row.modelData.id
                    environment: root.environment
                    iconName: "paperclip"
                    text: row.modelData.isReusing ? qsTr("Checking\u2026") : qsTr("Attach Again to Next Message")
                    enabled: !row.modelData.isReusing
                    help: qsTr("This file is stored in the Session but is sent again only when selected manually or included by the current context strategy")
                    onClicked: root.inspector.reuseStoredAttachment(row.modelData.id)
                }
            }
            Rectangle {
                visible: row.index < rows.count - 1
                width: row.width
                height: 1
                color: root.theme.border
            }
        }
    }

    InspectorActionButton {
        objectName: "verify-stored-session-attachments"
        environment: root.environment
        iconName: "checkmark-circle"
        text: qsTr("Verify Stored Files")
        enabled: root.inspector.isVerifyEnabled
        help: qsTr("Verify retained Session attachment bytes against their stored SHA-256 values")
        onClicked: root.inspector.verifyStoredAttachments()
    }
}
