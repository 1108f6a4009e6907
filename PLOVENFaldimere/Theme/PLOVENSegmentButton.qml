// One segment of a segmented picker (a TabBar of these): bordered on the surface, the chosen one filled
// with the selection colour and its title in the raised surface's colour, in setup and settings alike.
// A title that does not fit wraps onto a second line rather than losing its end.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

TabButton {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    font: root.environment.typography.font("callout")

    background: Rectangle {
        color: root.checked ? root.theme.selection : root.theme.surface
        border.color: root.checked ? root.theme.selection : root.theme.border
        border.width: 1
    }
    // Plain text: a title's "&" is no mnemonic.
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.checked ? root.theme.raisedSurface : root.theme.primaryText
    }
}
