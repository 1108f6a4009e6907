// An icon before a text, both in one tone: "primary", "secondary", "success", "warning" or "accent".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string text
    property string icon: ""
    property string tone: "primary"
    property string textStyle: "body"
    property int weight: -1

    readonly property color toneColor: {
        const theme = root.environment.theme;
        switch (root.tone) {
        case "secondary": return theme.secondaryText;
        case "success": return theme.positive;
        case "warning": return theme.warningText;
        case "accent": return theme.accent;
        default: return theme.primaryText;
        }
    }

    spacing: 8

    PLOVENIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
        visible: root.icon.length > 0
        name: root.icon.length > 0 ? root.icon : "checkmark"
        color: root.toneColor
        side: root.environment.typography.pointSize(root.textStyle) * 1.1
    }
    Label {
        Layout.fillWidth: true
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font(root.textStyle, root.weight)
        color: root.toneColor
    }
}
