// A round icon button laid over the companion character, on a translucent disc so that it reads over
// the desktop; `attention` rings it in the warning colour.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Shell

ToolButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    required property string help
    property bool attention: false

    readonly property plovenTheme theme: root.environment.theme

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    display: AbstractButton.IconOnly
    text: root.help
    Accessible.name: root.help
    ToolTip.visible: hovered
    ToolTip.text: root.help
    ToolTip.delay: 400
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(root.theme.raisedSurface.r, root.theme.raisedSurface.g, root.theme.raisedSurface.b,
                       root.hovered ? 1 : 0.9)
        border.width: root.attention ? 2 : 1
        border.color: root.attention ? root.theme.warningText : root.theme.border
    }
    contentItem: Item {
        PLOVENIcon {
            anchors.centerIn: parent
            name: root.iconName
            color: root.theme.primaryText
            side: 16
        }
    }
}
