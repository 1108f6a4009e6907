// One file the next request carries: its name, what it is, where it comes from, and a button that
// takes it out of the request (its managed copy stays).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string attachmentID
    required property string displayName
    required property string summary
    required property string originCaption
    signal removeRequested(string attachmentID)

    readonly property plovenTheme theme: root.environment.theme

    objectName: "file-to-send-" + root.attachmentID
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: Qt.alpha(root.theme.primaryText, 0.05)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        Text {
            text: root.displayName
            font: root.environment.typography.font("callout", Font.DemiBold)
            color: root.theme.primaryText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            Layout.maximumWidth: 260
        }
        Text {
            text: root.summary
            font: root.environment.typography.font("caption")
            color: root.theme.secondaryText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            text: root.originCaption
            font: root.environment.typography.font("caption", Font.Bold)
            color: root.theme.secondaryText
            textFormat: Text.PlainText
        }
        ToolButton {
            objectName: "remove-attachment-" + root.attachmentID
            text: "✕"
            Accessible.name: "Exclude attachment " + root.displayName + " from this request"
            ToolTip.text: "Exclude " + root.displayName + " from this request; its managed Session copy is retained"
            ToolTip.visible: hovered
            onClicked: root.removeRequested(root.attachmentID)
        }
    }
}
