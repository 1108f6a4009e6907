// A titled group of a model's details, with an icon beside its title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string icon
    default property alias content: body.data

    readonly property plovenTheme theme: root.environment.theme

    implicitHeight: column.implicitHeight + 2 * root.theme.contentSpacing * 1.5
    radius: root.theme.cornerRadius / 1.5
    color: root.theme.surface
    border.color: root.theme.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.theme.contentSpacing * 1.5
        spacing: 9
        RowLayout {
            spacing: 6
            PLOVENIcon { name: root.icon; color: root.theme.primaryText; side: root.environment.typography.pointSize("headline") }
            Label {
                text: root.title
                textFormat: Text.PlainText
                font: root.environment.typography.font("headline")
                color: root.theme.primaryText
            }
        }
        ColumnLayout {
            id: body
            PLOVENLayoutChildGuard.enabled: true
            Layout.fillWidth: true
            spacing: 9
        }
    }
}
