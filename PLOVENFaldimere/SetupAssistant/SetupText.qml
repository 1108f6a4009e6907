// Wrapping plain text of the setup pages in one of the application's text styles.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Label {
    id: root

    required property PLOVENThemeEnvironment environment
    property string textStyle: "body"
    property int weight: -1
    property bool secondary: false

    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: root.environment.typography.font(root.textStyle, root.weight)
    color: root.secondary ? root.environment.theme.secondaryText : root.environment.theme.primaryText
}
