// A delete confirmation of the sidebar: shown while its target is set; Cancel, the destructive button
// and the window's own dismissal all close it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Popup {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string title
    required property string message
    required property string destructiveText
    required property bool presented
    signal confirmed()
    signal cancelled()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 400, 420)
    padding: 22

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("headline")
            color: root.theme.primaryText
        }
        Label {
            objectName: root.objectName + "-message"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("body")
            color: root.theme.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: root.objectName + "-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                onClicked: root.cancelled()
            }
            PLOVENButton {
                id: destructive
                objectName: root.objectName + "-confirm"
                environment: root.environment
                text: root.destructiveText
                contentItem: Text {
                    text: destructive.text
                    font: destructive.font
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: root.theme.warningText
                }
                onClicked: root.confirmed()
            }
        }
    }

    onPresentedChanged: root.presented ? root.open() : root.close()
    Component.onCompleted: if (root.presented) root.open()
    onClosed: if (root.presented) root.cancelled()
}
