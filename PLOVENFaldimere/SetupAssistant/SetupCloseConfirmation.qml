// "Close Setup?": closing keeps the committed progress; the check box decides whether the assistant
// opens by itself at the next start-up.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    property string informativeText
    property bool suppresses: false
    signal answered(bool closeSetup, bool suppressesAutomaticPresentation)

    readonly property plovenTheme theme: root.environment.theme

    objectName: "setup-close-confirmation"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 420, 460)
    padding: root.theme.panelPadding
    onAboutToShow: suppressBox.checked = root.suppresses

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }
    header: Label {
        text: qsTr("Close Setup?")
        textFormat: Text.PlainText
        font: root.environment.typography.font("headline")
        color: root.theme.primaryText
        padding: root.theme.panelPadding
        bottomPadding: 0
    }
    contentItem: ColumnLayout {
        spacing: root.theme.contentSpacing
        Label {
            Layout.fillWidth: true
            text: root.informativeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
        PLOVENCheckBox {
            id: suppressBox
            objectName: "setup-close-suppress"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Do not open Setup Assistant automatically at startup")
        }
    }
    // Padded as a whole, so that both buttons stand on one line.
    footer: Control {
        padding: root.theme.panelPadding
        topPadding: 0
        background: null
        contentItem: RowLayout {
            spacing: root.theme.contentSpacing
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "setup-close-keep"
                environment: root.environment
                text: qsTr("Keep Setting Up")
                onClicked: {
                    root.close();
                    root.answered(false, suppressBox.checked);
                }
            }
            PLOVENButton {
                objectName: "setup-close-confirm"
                environment: root.environment
                highlighted: true
                text: qsTr("Close Setup")
                onClicked: {
                    root.close();
                    root.answered(true, suppressBox.checked);
                }
            }
        }
    }
}
