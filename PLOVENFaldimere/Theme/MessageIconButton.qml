// An icon-only button of a message card or a panel header: its help text and accessibility label are one
// sentence.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

ToolButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    required property string help

    flat: true
    padding: 3
    display: AbstractButton.IconOnly
    text: root.help
    Accessible.name: root.help
    ToolTip.visible: hovered && root.help.length > 0
    ToolTip.text: root.help
    ToolTip.delay: 600
    background: Rectangle {
        radius: 4
        color: root.environment.theme.primaryText
        opacity: root.hovered && root.enabled ? 0.08 : 0
    }
    contentItem: Item {
        implicitWidth: icon.width
        implicitHeight: icon.height
        PLOVENIcon {
            id: icon
            anchors.centerIn: parent
            name: root.iconName
            color: root.environment.theme.secondaryText
            side: 1.15 * root.environment.typography.pointSize("body")
            opacity: root.enabled ? 1 : 0.4
        }
    }
}
