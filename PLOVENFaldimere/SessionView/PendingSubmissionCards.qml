// Between sending a prompt and the appearance of its turns: the prompt being sent at the trailing edge
// and the request's current status at the leading edge, with the failure when it failed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Column {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionWorkspaceViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property real cardWidth: Math.max(0, Math.min(880, root.width - 56))

    spacing: Math.max(root.theme.contentSpacing * 0.55, 10)

    Item {
        width: root.width
        height: userCard.height
        Rectangle {
            id: userCard
            objectName: "pending-user-message"
            x: root.width - width
            width: root.cardWidth
            height: userColumn.implicitHeight + 24
            radius: root.theme.messageCornerRadius
            color: root.theme.userMessageSurface
            border.color: root.theme.border
            border.width: 1
            ColumnLayout {
                id: userColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 7
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: qsTr("You")
                        textFormat: Text.PlainText
                        font: root.typography.font("caption", Font.Bold)
                        color: root.theme.primaryText
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: qsTr("Sending now")
                        textFormat: Text.PlainText
                        font: root.typography.font("caption")
                        color: root.theme.secondaryText
                    }
                }
                TextEdit {
                    objectName: "pending-user-prompt"
                    Layout.fillWidth: true
                    text: root.viewModel.pendingPrompt
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: root.typography.font("body")
                    color: root.theme.primaryText
                    selectionColor: root.theme.selection
                }
            }
        }
    }

    Rectangle {
        objectName: "pending-assistant-status"
        width: root.cardWidth
        height: statusColumn.implicitHeight + 24
        radius: root.theme.messageCornerRadius
        color: root.theme.assistantMessageSurface
        border.color: root.theme.border
        border.width: 1
        ColumnLayout {
            id: statusColumn
            anchors.fill: parent
            anchors.margins: 12
            spacing: 9
            Text {
                text: qsTr("PLOVEN")
                textFormat: Text.PlainText
                font: root.typography.font("caption", Font.Bold)
                color: root.theme.primaryText
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 9
                BusyIndicator {
                    objectName: "pending-progress"
                    visible: !root.viewModel.pendingFailed
                    running: visible
                    Layout.preferredWidth: root.typography.pointSize("body") * 1.4
                    Layout.preferredHeight: Layout.preferredWidth
                }
                PLOVENIcon {
                    objectName: "pending-failure-mark"
                    visible: root.viewModel.pendingFailed
                    name: "exclamation-circle"
                    color: root.theme.warningText
                    side: root.typography.pointSize("body") * 1.2
                }
                Text {
                    objectName: "pending-status-text"
                    Layout.fillWidth: true
                    text: root.viewModel.pendingStatusText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("body")
                    color: root.viewModel.pendingFailed ? root.theme.primaryText : root.theme.secondaryText
                }
            }
        }
    }
}
