// The voice input settings of one companion character: speech language, spoken replies, the voice chat
// transcript, how voice messages and voice chat behave, and whether on-device recognition is there.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Speech

// A column, not a layout: held in the settings card's layout, a layout of its own kept the height it was first
// laid out at once its notes wrapped, and at Extra Large the notes ran below the card over the next one.
Column {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionVoiceInputSettingsModel settings

    readonly property plovenTheme theme: root.environment.theme
    readonly property font captionFont: root.environment.typography.font("caption")

    spacing: 10
    Component.onCompleted: root.settings.load()

    RowLayout {
        width: root.width
        spacing: root.theme.contentSpacing
        Label {
            text: qsTr("Speech language")
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        PLOVENComboBox {
            id: language
            objectName: "companion-speech-language-ploven"
            environment: root.environment
            Layout.preferredWidth: 260
            model: root.settings.localeNames
            font: root.environment.typography.font("body")
            currentIndex: root.settings.localeIdentifiers.indexOf(root.settings.selectedLocale) // qmllint disable type
            onActivated: index => root.settings.chooseLocale(root.settings.localeIdentifiers[index])
            Accessible.name: qsTr("Speech language")
        }
        Item { Layout.fillWidth: true }
    }

    PLOVENCheckBox {
        objectName: "companion-speak-voice-replies-ploven"
        width: root.width
        environment: root.environment
        text: qsTr("Speak replies to voice messages")
        font: root.environment.typography.font("body")
        checked: root.settings.speaksVoiceReplies
        onToggled: root.settings.speaksVoiceReplies = checked
    }

    PLOVENCheckBox {
        objectName: "companion-show-voice-chat-transcript-ploven"
        width: root.width
        environment: root.environment
        text: qsTr("Show voice chat transcript")
        font: root.environment.typography.font("body")
        checked: root.settings.showsVoiceChatTranscript
        onToggled: root.settings.showsVoiceChatTranscript = checked
    }

    Repeater {
        model: [
            qsTr("The conversation stays hidden by default during voice chat. Its text transcript is saved to Sessions whether or not you show it here."),
            qsTr("In Messages, click the microphone to record, then press the microphone again to finish. Review or edit the text before Send. Replies use the Voice Profile above."),
            qsTr("Use the round waveform button beside the microphone to start voice chat. The round end button finishes it. Pauses are handled automatically, and spoken replies always use your Voice Profile, regardless of the voice-message toggle above."),
            qsTr("Speech recognition runs on this computer. Audio is not sent to your model or saved. Voice messages send reviewed text only when you press Send; voice chat sends recognized turns automatically after a pause, using its own conversation context.")
        ]
        delegate: Label {
            required property string modelData
            required property int index
            objectName: "companion-voice-input-note-" + index
            width: root.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.captionFont
            color: root.theme.secondaryText
        }
    }

    RowLayout {
        objectName: "companion-speech-languages-loading"
        visible: root.settings.isLoading
        spacing: 6
        BusyIndicator {
            running: root.settings.isLoading
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            text: qsTr("Checking available speech languages…")
            textFormat: Text.PlainText
            font: root.captionFont
            color: root.theme.secondaryText
        }
    }

    Label {
        objectName: "companion-speech-recognition-unavailable"
        visible: root.settings.showsUnavailableNote
        width: root.width
        text: qsTr("On-device speech recognition is currently unavailable on this computer. Typed messages remain available.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.captionFont
        color: root.theme.secondaryText
    }
}
