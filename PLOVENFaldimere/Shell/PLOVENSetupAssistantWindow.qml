// The setup assistant's window. Its steps are not part of this version; the window says so and leads
// to the workspace.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell

ThemedWindow {
    id: root

    // The user leaves the assistant for the workspace; true offers the stay-connected invitation.
    signal openPLOVEN(bool offerInvitation)

    objectName: "setup-assistant-window"
    title: qsTr("PLOVEN Setup Assistant")
    width: 1020
    height: 720

    content: Component {
        Item {
            id: page
            required property PLOVENThemeEnvironment environment
            implicitWidth: 1020
            implicitHeight: 720

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 4 * page.environment.theme.panelPadding, 520)
                spacing: page.environment.theme.contentSpacing

                PLOVENApplicationBrandMark {
                    Layout.alignment: Qt.AlignHCenter
                    environment: page.environment
                    iconSize: 72
                    textStyle: "largeTitle"
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Guided setup of memory, models and appearance is not available in this version of PLOVEN yet. You can set them up in Settings.")
                    textFormat: Text.PlainText
                    font: page.environment.typography.font("body")
                    color: page.environment.theme.secondaryText
                }
                PLOVENButton {
                    objectName: "setup-open-ploven"
                    Layout.alignment: Qt.AlignHCenter
                    environment: page.environment
                    highlighted: true
                    text: qsTr("Open PLOVEN")
                    onClicked: root.openPLOVEN(true)
                }
            }
        }
    }
}
