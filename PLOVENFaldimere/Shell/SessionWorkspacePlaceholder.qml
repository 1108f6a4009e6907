// The selected session until the session view arrives: its title and its turns, as plain text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "session-workspace"
    spacing: root.theme.contentSpacing

    Label {
        objectName: "session-title"
        Layout.fillWidth: true
        Layout.margins: root.theme.panelPadding
        Layout.bottomMargin: 0
        text: root.viewModel.selectedSessionTitle
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: root.typography.font("title2", Font.Bold)
        color: root.theme.primaryText
    }

    ListView {
        objectName: "session-turns"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.leftMargin: root.theme.panelPadding
        Layout.rightMargin: root.theme.panelPadding
        clip: true
        spacing: root.theme.contentSpacing
        model: root.viewModel.turns
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: turn

            required property int speaker
            required property string text
            readonly property bool fromUser: turn.speaker === root.viewModel.userSpeaker

            width: ListView.view.width
            implicitHeight: turnText.implicitHeight + 2 * root.theme.panelPadding
            radius: root.theme.messageCornerRadius
            color: turn.fromUser ? root.theme.userMessageSurface : root.theme.assistantMessageSurface
            border.color: root.theme.border

            Label {
                id: turnText
                anchors.fill: parent
                anchors.margins: root.theme.panelPadding
                text: turn.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("body")
                color: root.theme.primaryText
            }
        }

        Label {
            anchors.centerIn: parent
            visible: parent.count === 0
            text: qsTr("No messages yet.")
            textFormat: Text.PlainText
            font: root.typography.font("callout")
            color: root.theme.secondaryText
        }
    }
}
