// One button of the catalogue's action elements: its text, enablement, help and accessibility label,
// destructive ones in the warning colour.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.ModelCatalogue

PLOVENButton {
    id: root

    required property var element

    objectName: root.element.identifier
    text: root.element.text
    enabled: root.element.isEnabled
    Accessible.name: root.element.accessibilityLabel.length > 0 ? root.element.accessibilityLabel : root.text
    ToolTip.visible: root.hovered && root.element.help.length > 0
    ToolTip.text: root.element.help
    ToolTip.delay: 500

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
