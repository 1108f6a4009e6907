// The application's check box: a themed box and a label that wraps instead of being cut, in the body
// style unless told otherwise (inside a dialog's pop-up nothing passes the window's text size down).
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

CheckBox {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme
    readonly property real boxSide: root.environment.typography.pointSize("body") * 1.25

    font: root.environment.typography.font("body")
    spacing: root.boxSide * 0.6
    hoverEnabled: true

    indicator: Rectangle {
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        implicitWidth: root.boxSide
        implicitHeight: root.boxSide
        radius: root.boxSide / 4
        color: root.checked ? root.theme.accent : root.theme.raisedSurface
        border.color: root.checked ? root.theme.accent : root.theme.secondaryText
        border.width: 1
        opacity: root.enabled ? 1 : 0.45
        PLOVENIcon {
            anchors.centerIn: parent
            visible: root.checked
            name: "checkmark"
            color: root.theme.raisedSurface
            side: parent.width * 0.8
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.theme.primaryText
        opacity: root.enabled ? 1 : 0.55
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
}
