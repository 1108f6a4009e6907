// The caption that names a companion control once the pointer has rested on it: declared inside the
// control, which it fills. It shows without animation, `topClearance` points above the control, lined
// up with its `edge`, at its own width; it never takes clicks, focus or accessibility focus.
import QtQuick
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionControls

CompanionHoverTrackingView {
    id: root

    required property PLOVENThemeEnvironment environment

    anchors.fill: parent
    hovered: pointer.hovered
    z: 1

    HoverHandler {
        id: pointer
    }

    Rectangle {
        objectName: root.parent ? root.parent.objectName + "-hover-label" : ""
        visible: root.isLabelVisible && root.text.length > 0
        x: root.edge === CompanionHoverTrackingView.Trailing ? root.width - width : 0
        y: -(height + root.topClearance)
        width: caption.implicitWidth + 2 * 10
        height: caption.implicitHeight + 2 * 7
        radius: 7
        color: root.captionFill
        Accessible.ignored: true

        Text {
            id: caption
            anchors.centerIn: parent
            text: root.text
            textFormat: Text.PlainText
            font: root.environment.typography.font("caption", Font.Medium)
            color: root.captionInk
        }
    }
}
