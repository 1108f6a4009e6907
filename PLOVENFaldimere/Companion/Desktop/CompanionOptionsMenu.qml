// The companion's options: reading the latest reply aloud or stopping it, opening the shown session
// in the session window, the settings and hiding the companion. The entries act for the session that
// was shown when the menu opened.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionDesktop

SessionToolButton {
    id: root

    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme

    objectName: "companion-desktop-options"
    iconName: "ellipsis-circle"
    text: root.viewModel.characterName + qsTr(" Options")
    help: qsTr("Reading and Companion Mode options")
    Accessible.name: root.text
    onClicked: {
        root.viewModel.captureOptions()
        menu.popup(root, 0, root.height)
    }

    Menu {
        id: menu
        objectName: "companion-desktop-options-menu"
        font: root.environment.typography.font("callout")

        MenuItem {
            objectName: "companion-open-in-ploven"
            text: qsTr("Open in PLOVEN")
            icon.source: root.theme.iconSource("window")
            onTriggered: root.viewModel.openCapturedSession()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "companion-options-settings"
            text: qsTr("Settings")
            icon.source: root.theme.iconSource("gearshape")
            onTriggered: root.viewModel.openSettings()
        }
        MenuItem {
            objectName: "companion-options-hide"
            text: qsTr("Hide ") + root.viewModel.characterName
            icon.source: root.theme.iconSource("eye-slash")
            onTriggered: root.viewModel.hideCompanion()
        }
    }
}
