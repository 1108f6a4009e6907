// A framed note of the inspector: a bold title over a secondary message.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string message

    implicitHeight: column.implicitHeight + 16
    radius: 8
    color: Qt.alpha(root.environment.theme.secondaryText, 0.08)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        Label {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("caption", Font.Bold)
            color: root.environment.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("caption")
            color: root.environment.theme.secondaryText
        }
    }
}
