// One of the workspace's application-wide alerts: shown while its message is set; however it goes away,
// its message is cleared.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string message
    required property bool presented
    required property string buttonText
    signal dismissed()

    readonly property plovenTheme theme: root.environment.theme

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 420, 440)
    padding: root.theme.panelPadding

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    header: Label {
        text: root.title
        textFormat: Text.PlainText
        font: root.environment.typography.font("headline")
        color: root.theme.primaryText
        padding: root.theme.panelPadding
        bottomPadding: 0
    }

    contentItem: Label {
        objectName: root.objectName + "-message"
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.theme.secondaryText
    }

    footer: DialogButtonBox {
        padding: root.theme.panelPadding
        topPadding: 0
        alignment: Qt.AlignRight
        background: null
        Button {
            objectName: root.objectName + "-button"
            text: root.buttonText
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
        }
    }

    onPresentedChanged: root.presented ? root.open() : root.close()
    Component.onCompleted: if (root.presented) root.open()
    onClosed: if (root.presented) root.dismissed()
}
