// A title on the left, its value on the right, both from the row's top line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

// Placed by hand, not by a row layout: a wrapping value that fills a row layout changes its height after
// the row has placed it, and the row kept the old one (the value a line above its title, the next row
// drawn over it). Here the value's width follows the row's width alone, and the height follows both texts.
Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string value

    readonly property real spacing: root.environment.theme.contentSpacing
    // Each text's width on one line, measured apart from the labels, whose own implicit width follows
    // the width they are given.
    readonly property real titleWidth: Math.ceil(titleMetrics.advanceWidth) + 1
    readonly property real valueWidth: Math.ceil(valueMetrics.advanceWidth) + 1

    Layout.fillWidth: true
    implicitWidth: root.titleWidth + root.spacing + root.valueWidth
    implicitHeight: Math.max(titleLabel.height, valueLabel.height)

    TextMetrics {
        id: titleMetrics
        font: titleLabel.font
        text: root.title
    }
    TextMetrics {
        id: valueMetrics
        font: valueLabel.font
        text: root.value
    }

    Label {
        id: titleLabel
        objectName: "setup-labeled-value-title"
        // The title takes what the value leaves it, and at least half the row.
        width: Math.min(root.titleWidth, Math.max(root.width / 2, root.width - root.valueWidth - root.spacing))
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.environment.theme.primaryText
    }
    // Set flush right; wraps only where the row is too narrow for it.
    Label {
        id: valueLabel
        objectName: "setup-labeled-value-value"
        anchors.right: parent.right
        width: Math.max(0, Math.min(root.valueWidth, root.width - titleLabel.width - root.spacing))
        horizontalAlignment: Text.AlignRight
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.environment.theme.secondaryText
    }
}
