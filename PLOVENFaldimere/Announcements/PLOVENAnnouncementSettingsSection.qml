// The "News & Announcements" card: the automatic start-up check, what it sends, Check Now, Clear Media
// Cache, the last check (and whether it reached the service) and the result of the card's last action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Announcements

SettingsSectionCard {
    id: root

    required property PLOVENAnnouncementSettingsSectionModel section

    readonly property PLOVENAnnouncementCoordinator coordinator: root.section.coordinator

    objectName: "announcements-settings-section"
    title: qsTr("News & Announcements")

    PLOVENCheckBox {
        objectName: "announcements-automatic-checks"
        Layout.fillWidth: true
        environment: root.environment
        text: qsTr("Check for PLOVEN announcements automatically")
        font: root.environment.typography.font("body")
        checked: root.coordinator.automaticChecksEnabled
        onToggled: root.coordinator.automaticChecksEnabled = checked
    }
    Label {
        Layout.fillWidth: true
        text: qsTr("At each application startup PLOVEN asks its announcement service for new release notices and product information. Additional checks occur only when you choose Check Now. The request carries no account, Session or model data; the service provider processes ordinary connection metadata such as your IP address. Announcements can also be opened any time from Help.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("caption")
        color: root.theme.secondaryText
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        PLOVENButton {
            objectName: "announcements-check-now"
            environment: root.environment
            text: qsTr("Check Now")
            enabled: !root.coordinator.isChecking
            onClicked: root.section.checkNow()
        }
        BusyIndicator {
            objectName: "announcements-check-progress"
            visible: root.coordinator.isChecking
            running: visible
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
        }
        PLOVENButton {
            objectName: "announcements-clear-media-cache"
            environment: root.environment
            text: qsTr("Clear Media Cache")
            onClicked: root.section.clearMediaCache()
        }
        Label {
            objectName: "announcements-last-check"
            // Takes the rest of the row and wraps there: a long time never widens the card.
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            text: qsTr("Last check: ") + root.coordinator.lastCheckDescription
            textFormat: Text.PlainText
            font: root.environment.typography.font("caption")
            color: root.theme.secondaryText
        }
    }
    Label {
        objectName: "announcements-outcome"
        Layout.fillWidth: true
        visible: root.section.hasOutcome
        text: root.section.outcomeText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("caption")
        color: root.theme.secondaryText
    }
}
