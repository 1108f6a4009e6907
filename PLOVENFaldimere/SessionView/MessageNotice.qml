// A small label of a message card: a bundled icon beside one line of plain text.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    required property string text
    property color color: root.environment.theme.secondaryText
    property string textStyle: "caption"
    property bool bold: false

    spacing: 5

    PLOVENIcon {
        Layout.alignment: Qt.AlignTop
        name: root.iconName
        color: root.color
        side: root.environment.typography.pointSize(root.textStyle)
    }
    Text {
        Layout.fillWidth: true
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font(root.textStyle, root.bold ? Font.Bold : -1)
        color: root.color
    }
}
