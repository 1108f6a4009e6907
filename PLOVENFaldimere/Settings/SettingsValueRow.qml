// A labelled value: the title at the leading side, the value at the trailing side; a value too long
// for half the line wraps in its own column and the row grows with it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string value
    property string textStyle: "body"

    Layout.fillWidth: true
    // The row takes the width its layout gives it; the labels' own widths follow from that, never the other way.
    implicitHeight: Math.max(titleLabel.height, valueLabel.height)

    TextMetrics {
        id: valueMetrics
        font: valueLabel.font
        text: root.value
    }

    Label {
        id: valueLabel
        objectName: "settings-value-" + root.title
        anchors.right: parent.right
        width: Math.min(Math.ceil(valueMetrics.advanceWidth) + 1, root.width / 2)
        horizontalAlignment: Text.AlignRight
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font(root.textStyle)
        color: root.environment.theme.primaryText
    }
    Label {
        id: titleLabel
        anchors.left: parent.left
        width: Math.max(0, root.width - valueLabel.width - root.environment.theme.contentSpacing)
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font(root.textStyle)
        color: root.environment.theme.primaryText
    }
}
