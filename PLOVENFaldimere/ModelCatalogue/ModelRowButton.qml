// One button of the catalogue's action elements: its text, enablement, help and accessibility label,
// destructive ones in the warning colour. A button stacked over another shows its help beside it, where
// the help covers no other button.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

PLOVENButton {
    id: root

    required property var element
    property bool helpBeside: false
    readonly property ToolTip helpTip: tip

    objectName: root.element.identifier
    text: root.element.text
    enabled: root.element.isEnabled
    Accessible.name: root.element.accessibilityLabel.length > 0 ? root.element.accessibilityLabel : root.text

    ToolTip {
        id: tip
        x: root.helpBeside ? root.width + 6 : (root.width - width) / 2
        y: root.helpBeside ? (root.height - height) / 2 : -height - 3
        visible: root.hovered && root.element.help.length > 0
        text: root.element.help
        delay: 500
    }

    contentItem: Text {
        text: root.text
        font: root.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.element.isDestructive ? root.theme.warningText : root.theme.primaryText
        opacity: root.enabled ? 1 : 0.55
    }
}
