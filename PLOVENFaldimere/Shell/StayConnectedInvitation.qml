// The invitation shown over the workspace window once the setup assistant finishes: stay with the
// workspace, or visit the product web site.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    property string message
    property string informativeText
    property string visitTitle
    signal finished(bool visit)

    objectName: "stay-connected-invitation"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 4 * root.environment.theme.panelPadding : 460, 460)
    padding: root.environment.theme.panelPadding
    background: Rectangle {
        radius: root.environment.theme.cornerRadius
        color: root.environment.theme.raisedSurface
        border.color: root.environment.theme.border
    }

    contentItem: ColumnLayout {
        spacing: root.environment.theme.contentSpacing
        Label {
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("headline")
            color: root.environment.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            text: root.informativeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.environment.theme.secondaryText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: root.environment.theme.contentSpacing
            PLOVENButton {
                objectName: "stay-connected-continue"
                environment: root.environment
                text: qsTr("Continue")
                highlighted: true
                onClicked: { root.close(); root.finished(false); }
            }
            PLOVENButton {
                objectName: "stay-connected-visit"
                environment: root.environment
                text: root.visitTitle
                onClicked: { root.close(); root.finished(true); }
            }
        }
    }
}
