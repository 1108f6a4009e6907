// A plain button of the session views: a bundled icon, with or without its title. The help text is
// the tooltip; an icon-only button carries it as its accessible name too.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

AbstractButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    property string help: ""
    property bool showsTitle: false
    property color tint: root.environment.theme.primaryText
    property real iconSide: root.environment.typography.pointSize("body") * 1.25

    readonly property plovenTheme theme: root.environment.theme

    hoverEnabled: true
    padding: root.showsTitle ? root.theme.panelPadding * 0.35 : root.theme.panelPadding * 0.25
    horizontalPadding: root.showsTitle ? root.theme.panelPadding * 0.6 : root.padding
    font: root.environment.typography.font("body")
    Accessible.role: Accessible.Button
    Accessible.name: root.showsTitle ? root.text : (root.help.length > 0 ? root.help : root.text)
    Accessible.description: root.help
    ToolTip.visible: root.hovered && root.help.length > 0
    ToolTip.text: root.help
    ToolTip.delay: 600

    contentItem: RowLayout {
        spacing: root.theme.contentSpacing * 0.4
        opacity: root.enabled ? 1 : 0.4
        PLOVENIcon {
            // Sized by `side`, not by the picture's larger source size.
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            Layout.alignment: Qt.AlignVCenter
            name: root.iconName
            color: root.tint
            side: root.iconSide
        }
        Text {
            visible: root.showsTitle
            Layout.alignment: Qt.AlignVCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: root.tint
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        radius: root.theme.cornerRadius / 2.5
        color: root.theme.primaryText
        opacity: root.enabled && (root.down ? 0.12 : root.hovered ? 0.06 : 0)
    }
}
