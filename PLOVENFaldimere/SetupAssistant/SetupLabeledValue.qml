// A title on the left, its value on the right.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string value

    Layout.fillWidth: true
    spacing: root.environment.theme.contentSpacing

    Label {
        text: root.title
        textFormat: Text.PlainText
        font: root.environment.typography.font("body")
        color: root.environment.theme.primaryText
    }
    Item { Layout.fillWidth: true }
    Label {
        Layout.maximumWidth: root.width * 0.6
        horizontalAlignment: Text.AlignRight
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.environment.theme.secondaryText
    }
}
