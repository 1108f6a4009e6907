// A small bordered button of the inspector with a symbol before its title and a tooltip.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Button {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    property string help: ""

    readonly property plovenTheme theme: root.environment.theme

    horizontalPadding: 8
    verticalPadding: 3
    hoverEnabled: true
    font: root.environment.typography.font("caption")
    ToolTip.visible: hovered && root.help.length > 0
    ToolTip.text: root.help
    ToolTip.delay: 600

    contentItem: RowLayout {
        spacing: 4
        opacity: root.enabled ? 1 : 0.45
        PLOVENIcon {
            name: root.iconName
            color: root.theme.primaryText
            side: root.environment.typography.pointSize("caption")
        }
        Label {
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: root.font
            color: root.theme.primaryText
        }
    }
    background: Rectangle {
        radius: 5
        color: root.down ? Qt.darker(root.theme.surface, 1.08) : root.theme.surface
        border.color: root.theme.border
    }
}
