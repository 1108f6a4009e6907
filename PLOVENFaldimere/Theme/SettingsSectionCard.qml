// A settings section: an optional title over its content, on a raised, bordered surface.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    property string title: ""
    default property alias content: body.data

    readonly property plovenTheme theme: root.environment.theme

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * root.theme.panelPadding
    radius: root.theme.cornerRadius
    color: root.theme.surface
    border.color: root.theme.border

    // As tall as its content, never the card's height handed back: filling the card, whose height comes
    // from this column, it laid its rows out in the card's old height and kept them there when a row
    // appeared or a text wrapped (a row drawn over the one above, a note below the card's border).
    ColumnLayout {
        id: column
        x: root.theme.panelPadding
        y: root.theme.panelPadding
        width: root.width - 2 * root.theme.panelPadding
        height: implicitHeight
        spacing: 14

        Label {
            Layout.fillWidth: true
            visible: root.title.length > 0
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("headline")
            color: root.theme.primaryText
        }
        ColumnLayout {
            id: body
            PLOVENLayoutChildGuard.enabled: true
            Layout.fillWidth: true
            spacing: 12
        }
    }
}
