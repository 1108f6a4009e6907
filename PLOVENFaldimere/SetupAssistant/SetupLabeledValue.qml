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
    // The value takes the rest of the row, set flush right, and wraps only where the row is too narrow
    // for it; a width bound taken from the row itself would never let the row settle.
    Label {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.environment.theme.secondaryText
    }
}
