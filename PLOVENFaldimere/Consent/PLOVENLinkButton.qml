// A link that opens an https address in the desktop's browser; any other address opens nothing.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

AbstractButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string url

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: root.text
    onClicked: {
        if (!/^https:\/\/[^\/\s@]+/.test(root.url))
            return;
        Qt.openUrlExternally(root.url);
    }

    contentItem: Label {
        id: label
        text: root.text
        textFormat: Text.PlainText
        font.family: root.environment.typography.font("caption").family
        font.pointSize: root.environment.typography.font("caption").pointSize
        font.underline: root.hovered
        color: root.environment.theme.accent
    }
}
