// A settings page: the heading (title and, when given, subtitle) over the page's column, at most 920
// points wide at the leading edge, scrolling when it is taller than the window.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

ScrollView {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    property string subtitle: ""
    default property alias content: column.data

    readonly property plovenTheme theme: root.environment.theme

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        id: column
        x: 36
        y: 30
        width: Math.min(920, root.availableWidth - 72)
        spacing: root.theme.contentSpacing

        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 0
            spacing: 6
            Label {
                objectName: "settings-page-title"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("largeTitle", Font.Bold)
                color: root.theme.primaryText
            }
            Label {
                objectName: "settings-page-subtitle"
                Layout.fillWidth: true
                visible: root.subtitle.length > 0
                text: root.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("title3")
                color: root.theme.secondaryText
            }
        }
    }
    // The bottom padding below the column.
    contentHeight: column.implicitHeight + 60
}
