// A session without turns and without a pending prompt: what to do before the first message.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string description

    objectName: "session-empty-state"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 4 * root.environment.theme.panelPadding, 460)
        spacing: root.environment.theme.contentSpacing * 0.6

        PLOVENIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "text-bubble"
            color: root.environment.theme.secondaryText
            side: 2.2 * root.environment.typography.pointSize("title")
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("No Messages Yet")
            textFormat: Text.PlainText
            font: root.environment.typography.font("title2", Font.Bold)
            color: root.environment.theme.primaryText
        }
        Text {
            objectName: "session-empty-state-description"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.description
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.environment.theme.secondaryText
        }
    }
}
