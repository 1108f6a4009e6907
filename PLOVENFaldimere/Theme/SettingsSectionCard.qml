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

    // The title and the body one under the other in a column, not a layout: the body is then a layout of
    // its own, which lays itself out again whenever one of its rows appears or its text wraps. Held inside
    // another layout, this Qt left it as first laid out (a row drawn over the one above it, a note run
    // below the card's border).
    Column {
        id: column
        x: root.theme.panelPadding
        y: root.theme.panelPadding
        width: root.width - 2 * root.theme.panelPadding
        spacing: 14

        Label {
            width: column.width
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
            width: column.width
            height: implicitHeight
            spacing: 12
        }
    }
}
