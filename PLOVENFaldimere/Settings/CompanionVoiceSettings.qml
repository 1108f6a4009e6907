// The Companion page's "Voice" card: which saved Reader profile the companion speaks with, or the
// current Reader settings, with why a choice cannot be used and a way to the Reader page. Its rows
// are the card's own, so that wrapped notes keep their height when the width changes.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsSectionCard {
    id: root

    required property CompanionVoiceSettingsModel voice

    title: qsTr("Voice")

    RowLayout {
        id: row
        Layout.fillWidth: true
        spacing: root.theme.contentSpacing
        Label {
            id: profileLabel
            text: qsTr("Voice Profile")
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        ComboBox {
            id: profiles
            objectName: "companion-voice-profile-ploven"
            // A long item's name is elided: the row never asks for more than the card's width.
            Layout.preferredWidth: Math.min(420 * root.environment.typography.scale,
                                            root.width - 2 * root.theme.panelPadding - profileLabel.implicitWidth - row.spacing)
            enabled: root.voice.pickerEnabled
            model: root.voice.options
            textRole: "title"
            font: root.environment.typography.font("body")
            currentIndex: root.voice.selectedIndex
            onActivated: index => {
                root.voice.choose(root.voice.options[index].id)
                profiles.currentIndex = Qt.binding(() => root.voice.selectedIndex)
            }
            contentItem: Label {
                leftPadding: 8
                rightPadding: 4
                text: profiles.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font: profiles.font
                color: root.theme.primaryText
            }
            delegate: ItemDelegate {
                id: profileRow
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : implicitWidth
                enabled: profileRow.modelData.enabled
                highlighted: profiles.highlightedIndex === profileRow.index
                contentItem: Label {
                    text: profileRow.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.environment.typography.font("body")
                    color: profileRow.modelData.enabled ? root.theme.primaryText : root.theme.secondaryText
                }
            }
        }
    }
    SettingsNote {
        Layout.fillWidth: true
        objectName: "companion-voice-profile-issue"
        visible: root.voice.issue.length > 0
        environment: root.environment
        text: "\u26a0 " + root.voice.issue
    }
    SettingsNote {
        Layout.fillWidth: true
        environment: root.environment
        text: root.voice.explanation
    }
    SettingsNote {
        Layout.fillWidth: true
        objectName: "companion-voice-no-profiles"
        visible: root.voice.noProfilesNote.length > 0
        environment: root.environment
        text: root.voice.noProfilesNote
    }
    SettingsNote {
        Layout.fillWidth: true
        objectName: "companion-voice-reader-unavailable"
        visible: root.voice.readerUnavailableNote.length > 0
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
