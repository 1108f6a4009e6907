// The companion's options: reading the latest reply aloud or stopping it, opening the shown session
// in the session window, the settings and hiding the companion. The entries act for the session that
// was shown when the menu opened.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.Speech
import PLOVEN.Faldimere.CompanionDesktop

SessionToolButton {
    id: root

    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property CompanionPresentationModel presentation: root.viewModel.presentation
    readonly property bool isReading: root.presentation.readingSourceID.length > 0

    objectName: "companion-desktop-options"
    iconName: "ellipsis-circle"
    text: root.viewModel.characterName + qsTr(" Options")
    help: qsTr("Reading and Companion Mode options")
    Accessible.name: root.text
    onClicked: {
        root.viewModel.captureOptions()
        // Its trailing edge under the button's, so that it opens into the panel.
        menu.popup(root, root.width - menu.width, root.height)
    }

    Menu {
        id: menu
        objectName: "companion-desktop-options-menu"
        width: 290 * root.environment.typography.scale
        margins: 4
        font: root.environment.typography.font("callout")

        ReaderPauseResumeControl {
            id: pauseResume
            reader: root.viewModel.reader
            sourceID: root.presentation.readingSourceID
            subject: qsTr("PLOVEN’s reply")
        }
        MenuItem {
            objectName: "companion-pause-resume-menu"
            visible: root.isReading && pauseResume.isShown
            height: visible ? implicitHeight : 0
            text: pauseResume.title
            icon.source: root.theme.iconSource(pauseResume.symbol)
            onTriggered: pauseResume.perform()
        }
        MenuItem {
            objectName: "companion-stop-reading"
            visible: root.isReading
            height: visible ? implicitHeight : 0
            text: qsTr("Stop Reading")
            icon.source: root.theme.iconSource("speaker-slash")
            onTriggered: root.presentation.stopReading()
        }
        MenuItem {
            objectName: "companion-read-latest"
            visible: !root.isReading
            height: visible ? implicitHeight : 0
            enabled: root.presentation.canReadLatest
            text: qsTr("Read Latest")
            icon.source: root.theme.iconSource("speaker-wave")
            onTriggered: root.presentation.readLatest()
        }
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
