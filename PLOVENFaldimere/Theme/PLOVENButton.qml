// The application's push button, in the theme's colours: a bordered surface, or the accent when it is
// the window's prominent action (`highlighted`).
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

Button {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    horizontalPadding: root.theme.panelPadding * 0.7
    verticalPadding: root.theme.panelPadding * 0.3
    font: root.environment.typography.font("body", root.highlighted ? Font.DemiBold : -1)
    hoverEnabled: true

    contentItem: Text {
        text: root.text
        font: root.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: root.highlighted ? root.theme.raisedSurface : root.theme.primaryText
        opacity: root.enabled ? 1 : 0.55
    }

    background: Rectangle {
        implicitHeight: root.environment.typography.pointSize("body") * 2.2
        radius: root.theme.cornerRadius / 2.5
        color: root.highlighted ? root.theme.accent : root.theme.raisedSurface
        border.color: root.highlighted ? root.theme.accent : root.theme.border
        border.width: 1
        opacity: root.enabled ? (root.down ? 0.8 : 1) : 0.45
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: root.theme.primaryText
            opacity: root.hovered && root.enabled && !root.down ? 0.05 : 0
        }
    }
}
