// A button of the maintenance page: its symbol before its text, in the warning colour when the action
// is destructive.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

PLOVENButton {
    id: root

    // Empty: text only.
    property string iconName: ""
    property bool destructive: false
    readonly property color labelColor: root.destructive ? root.theme.warningText : root.theme.primaryText

    contentItem: RowLayout {
        spacing: root.theme.contentSpacing * 0.4
        opacity: root.enabled ? 1 : 0.55
        PLOVENIcon {
            visible: root.iconName.length > 0
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            Layout.alignment: Qt.AlignVCenter
            name: root.iconName
            color: root.labelColor
            side: root.environment.typography.pointSize("body") * 1.2
        }
        Text {
            Layout.fillWidth: true
            text: root.text
            font: root.font
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: root.labelColor
        }
    }
}
