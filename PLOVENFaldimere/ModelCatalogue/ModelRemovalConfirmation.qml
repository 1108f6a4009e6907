// "Delete managed model?": Delete (the model's size) or Cancel; however it goes away, the pending
// removal is dropped.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    required property LocalModelsViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property bool presented: root.viewModel.pendingRemovalModelID.length > 0

    objectName: "model-removal-confirmation"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 440, 460)
    padding: root.theme.panelPadding
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    header: Label {
        text: qsTr("Delete managed model?")
        textFormat: Text.PlainText
        font: root.environment.typography.font("headline")
        color: root.theme.primaryText
        padding: root.theme.panelPadding
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: root.theme.contentSpacing * 1.5
        Label {
            objectName: "model-removal-message"
            Layout.fillWidth: true
            text: root.viewModel.removalMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "model-removal-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                onClicked: root.viewModel.cancelRemoval()
            }
            PLOVENButton {
                id: destructive
                objectName: "model-removal-confirm"
                environment: root.environment
                text: root.viewModel.removalButtonText
                contentItem: Text {
                    text: destructive.text
                    font: destructive.font
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: root.theme.warningText
                }
                onClicked: root.viewModel.confirmRemoval()
            }
        }
    }

    onPresentedChanged: root.presented ? root.open() : root.close()
    onClosed: if (root.presented) root.viewModel.cancelRemoval()
}
