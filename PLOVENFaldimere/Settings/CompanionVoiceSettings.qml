// The Companion page's voice card: which saved Reader profile the companion speaks with, or the
// current Reader settings, with why a choice cannot be used and a way to the Reader page.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Settings

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionVoiceSettingsModel voice

    readonly property plovenTheme theme: root.environment.theme

    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: root.theme.contentSpacing
        Label {
            text: qsTr("Voice Profile")
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        ComboBox {
            id: profiles
            objectName: "companion-voice-profile-ploven"
            Layout.fillWidth: true
            Layout.maximumWidth: 420 * root.environment.typography.scale
            enabled: root.voice.pickerEnabled
            model: root.voice.options
            textRole: "title"
            font: root.environment.typography.font("body")
            currentIndex: root.voice.selectedIndex
            onActivated: index => {
                root.voice.choose(root.voice.options[index].id)
                profiles.currentIndex = Qt.binding(() => root.voice.selectedIndex)
            }
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : implicitWidth
                enabled: modelData.enabled
                highlighted: profiles.highlightedIndex === index
                contentItem: Label {
                    text: modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.environment.typography.font("body")
                    color: modelData.enabled ? root.theme.primaryText : root.theme.secondaryText
                }
            }
        }
    }
    SettingsNote {
        objectName: "companion-voice-profile-issue"
        visible: text.length > 0
        environment: root.environment
        text: root.voice.issue.length > 0 ? "\u26a0 " + root.voice.issue : ""
    }
    SettingsNote {
        environment: root.environment
        text: root.voice.explanation
    }
    SettingsNote {
        objectName: "companion-voice-no-profiles"
        visible: text.length > 0
        environment: root.environment
        text: root.voice.noProfilesNote
    }
    SettingsNote {
        objectName: "companion-voice-reader-unavailable"
        visible: text.length > 0
        environment: root.environment
        text: root.voice.readerUnavailableNote
    }
    PLOVENButton {
        objectName: "companion-manage-voice-profiles"
        environment: root.environment
        text: qsTr("Manage Voice Profiles")
        onClicked: root.voice.manageProfiles()
    }
}
