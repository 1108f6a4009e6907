// One step's page: a bold title over its subtitle, then the page's cards 22 points apart.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string subtitle

    spacing: 22

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 6
        Label {
            objectName: "setup-page-title"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("largeTitle", Font.Bold)
            color: root.environment.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            text: root.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("title3")
            color: root.environment.theme.secondaryText
        }
    }
}
