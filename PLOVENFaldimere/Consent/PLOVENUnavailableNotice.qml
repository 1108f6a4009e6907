// What stands in place of content that cannot be shown: an icon, a title and a description, centred.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string iconName
    required property string title
    required property string description

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 2 * root.environment.theme.contentSpacing

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * root.environment.theme.panelPadding, 480)
        spacing: 8
        PLOVENIcon {
            name: root.iconName
            color: root.environment.theme.secondaryText
            side: root.environment.typography.pointSize("largeTitle") * 1.6
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: root.title
            textFormat: Text.PlainText
            font: root.environment.typography.font("title2", Font.Bold)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Label {
            objectName: root.objectName.length > 0 ? root.objectName + "-description" : ""
            text: root.description
            textFormat: Text.PlainText
            color: root.environment.theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
