// The header of a legal window: its title and "Done", which Return also presses.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title

    signal done()

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 14
        Label {
            objectName: "legal-window-title"
            text: root.title
            textFormat: Text.PlainText
            font: root.environment.typography.font("title2", Font.DemiBold)
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        PLOVENButton {
            environment: root.environment
            objectName: "legal-window-done"
            text: qsTr("Done")
            highlighted: true
            onClicked: root.done()
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: root.environment.theme.border }
}
