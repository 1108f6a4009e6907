// A speech bubble above the companion character: its content on the regular material in the tailed
// outline, padded 16 points on every edge and 14 more at the bottom, so that it stays clear of the tail.
// The host gives the content as `contentItem` and names the bubble.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionControls

Control {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    padding: 16
    bottomPadding: 16 + 14
    implicitWidth: root.implicitContentWidth + root.leftPadding + root.rightPadding
    implicitHeight: root.implicitContentHeight + root.topPadding + root.bottomPadding
    Accessible.role: Accessible.Grouping
    Accessible.name: root.objectName

    background: CompanionShapeItem {
        shape: CompanionShapeItem.SpeechBubble
        fillColor: Qt.rgba(root.theme.raisedSurface.r, root.theme.raisedSurface.g, root.theme.raisedSurface.b, 0.96)
        strokeColor: root.theme.border
        strokeWidth: 1
    }
}
