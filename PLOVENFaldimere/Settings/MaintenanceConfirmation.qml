// The confirmation of clearing local data or of the factory reset: its title, what it will do, the
// destructive button (in the warning colour, never the accent of a default action) and Cancel. However
// it closes, no confirmation stays pending.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    required property MaintenancePageModel page
    readonly property plovenTheme theme: root.environment.theme

    objectName: "maintenance-confirmation"
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    visible: root.page.confirmationKind.length > 0
    closePolicy: Popup.CloseOnEscape
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 520, 520)
    padding: root.theme.panelPadding
    onClosed: root.page.dismissConfirmation()

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }
    header: Label {
        objectName: "maintenance-confirmation-title"
        text: root.page.confirmationTitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("headline", Font.Bold)
        color: root.theme.primaryText
        padding: root.theme.panelPadding
        bottomPadding: 0
    }
    contentItem: Label {
        objectName: "maintenance-confirmation-message"
        text: root.page.confirmationMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("body")
        color: root.theme.secondaryText
    }
    footer: RowLayout {
        spacing: root.theme.contentSpacing
        Item { Layout.fillWidth: true }
        PLOVENButton {
            objectName: "maintenance-confirmation-cancel"
            environment: root.environment
            text: qsTr("Cancel")
            Layout.bottomMargin: root.theme.panelPadding
            onClicked: root.close()
        }
        MaintenanceSymbolButton {
            objectName: "maintenance-confirmation-confirm"
            environment: root.environment
            text: root.page.confirmationButton
            destructive: true
            Layout.rightMargin: root.theme.panelPadding
            Layout.bottomMargin: root.theme.panelPadding
            onClicked: {
                const kind = root.page.confirmationKind
                if (kind === "clearData") root.page.executeClearLocalData()
                else if (kind === "factoryReset") root.page.executeFactoryReset()
                root.close()
            }
        }
    }
}
