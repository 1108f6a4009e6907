// The Personalisation page: the name PLOVEN calls the user by, cleaned and stored at every keystroke.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings

    objectName: "personalisation-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    ColumnLayout {
        Layout.fillWidth: true
        Layout.maximumWidth: 600
        spacing: 12
        RowLayout {
            spacing: 8
            Label {
                text: qsTr("User Friendly Name")
                textFormat: Text.PlainText
                font: root.environment.typography.font("headline")
                color: root.theme.primaryText
            }
            ToolButton {
                id: info
                objectName: "personalisation-user-friendly-name-info"
                Accessible.name: qsTr("About User Friendly Name")
                contentItem: PLOVENIcon {
                    name: "info-circle"
                    color: root.theme.accent
                    side: root.environment.typography.pointSize("body") * 1.3
                }
                onClicked: popover.opened ? popover.close() : popover.open()
                Popup {
                    id: popover
                    objectName: "personalisation-user-friendly-name-popover"
                    y: info.height
                    width: 340
                    padding: 20
                    background: Rectangle {
                        radius: root.theme.cornerRadius
                        color: root.theme.raisedSurface
                        border.color: root.theme.border
                    }
                    contentItem: ColumnLayout {
                        spacing: 12
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("How would you like to be called?")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: root.environment.typography.font("headline")
                            color: root.theme.primaryText
                        }
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("PLOVEN uses this name in greetings and, where appropriate, in both Sessions and Companion conversations. Leave it blank for the standard greeting. Changes apply to new requests.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: root.environment.typography.font("body")
                            color: root.theme.primaryText
                        }
                        Label {
                            Layout.fillWidth: true
                            text: qsTr("Saved locally and included in System Settings backups. Factory Reset clears it. Existing conversations are not rewritten.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: root.environment.typography.font("body")
                            color: root.theme.secondaryText
                        }
                    }
                }
            }
        }
        TextField {
            id: field
            objectName: "personalisation-user-friendly-name"
            Layout.fillWidth: true
            Accessible.name: qsTr("User Friendly Name")
            font: root.environment.typography.font("body")
            text: root.settings.friendlyName
            onTextEdited: {
                root.settings.friendlyName = field.text
                // The cleaned name back in the field; the cursor stays where it was when nothing was dropped.
                if (field.text !== root.settings.friendlyName) field.text = root.settings.friendlyName
            }
        }
    }
}
