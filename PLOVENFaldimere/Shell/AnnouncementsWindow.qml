// The "News & Announcements" window. The feed is not part of this version: the history is empty.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell

ThemedWindow {
    id: root

    objectName: "announcements-window"
    title: qsTr("News & Announcements")
    width: 1040
    height: 780
    minimumWidth: 780
    minimumHeight: 600

    content: Component {
        Item {
            id: page
            required property PLOVENThemeEnvironment environment
            implicitWidth: 1040
            implicitHeight: 780

            ColumnLayout {
                objectName: "announcements-history"
                anchors.centerIn: parent
                width: Math.min(parent.width - 4 * page.environment.theme.panelPadding, 460)
                spacing: page.environment.theme.contentSpacing

                PLOVENIcon {
                    id: icon
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: icon.side
                    Layout.preferredHeight: icon.side
                    name: "sparkles"
                    color: page.environment.theme.accent
                    side: 2 * page.environment.typography.pointSize("largeTitle")
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("No Announcements")
                    textFormat: Text.PlainText
                    font: page.environment.typography.font("title2", Font.Bold)
                    color: page.environment.theme.primaryText
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Product news and release notes will appear here.")
                    textFormat: Text.PlainText
                    font: page.environment.typography.font("body")
                    color: page.environment.theme.secondaryText
                }
            }
        }
    }
}
