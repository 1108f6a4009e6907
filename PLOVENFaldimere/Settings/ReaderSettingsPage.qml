// The Reader page: the installed voice, the playback numbers with a test phrase and a reset, and the
// saved voice profiles; only a notice where the build's features disable the reader.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings
    readonly property ReaderSettingsModel reader: root.settings.reader

    objectName: "reader-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    SettingsSectionCard {
        objectName: "reader-unavailable"
        visible: !root.reader.isAvailable
        environment: root.environment
        title: qsTr("Reader Unavailable")
        SettingsNote {
            environment: root.environment
            text: root.reader.unavailableText
        }
    }

    SettingsSectionCard {
        visible: root.reader.isAvailable
        environment: root.environment
        title: qsTr("Voice")
        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            Label {
                id: voiceLabel
                text: qsTr("Installed voice")
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            ComboBox {
                id: voices
                objectName: "reader-voice-picker"
                // A long voice name is elided: the row never asks for more than the card's width.
                Layout.preferredWidth: Math.min(420 * root.environment.typography.scale,
                                                Math.min(920, root.availableWidth - 72) - 2 * root.theme.panelPadding
                                                - voiceLabel.implicitWidth - root.theme.contentSpacing)
                model: root.reader.voiceOptions
                textRole: "title"
                font: root.environment.typography.font("body")
                currentIndex: root.reader.voiceOptions.findIndex(option => !option.isHeader && option.identifier === root.reader.selectedVoiceIdentifier) // qmllint disable type
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: index => {
                    const option = root.reader.voiceOptions[index]
                    if (!option.isHeader) root.reader.selectedVoiceIdentifier = option.identifier
                }
                contentItem: Label {
                leftPadding: 8
                rightPadding: 4
                text: voices.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font: voices.font
                color: root.theme.primaryText
            }
            delegate: ItemDelegate {
                    id: voiceRow
                    required property var modelData
                    required property int index
                    width: ListView.view ? ListView.view.width : implicitWidth
                    enabled: !voiceRow.modelData.isHeader
                    highlighted: voices.highlightedIndex === voiceRow.index
                    contentItem: Label {
                        text: voiceRow.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.environment.typography.font(voiceRow.modelData.isHeader ? "caption" : "body",
                                                               voiceRow.modelData.isHeader ? Font.Bold : -1)
                        color: voiceRow.modelData.isHeader ? root.theme.secondaryText : root.theme.primaryText
                    }
                }
            }
        }
        Repeater {
            // The identifier, last, can be selected and copied: it has a row of its own below.
            model: root.reader.voiceRows.slice(0, 3) // qmllint disable type
            delegate: SettingsValueRow {
                required property var modelData
                environment: root.environment
                title: modelData.title
                value: modelData.value
            }
        }
        // Laid out as a value row is, by anchors: a layout limit that followed the row's width kept the
        // field at the width of the row's first pass, a fraction of "gmw/en-US".
        Item {
            id: identifierRow
            Layout.fillWidth: true
            visible: root.reader.voiceRows.length > 3
            implicitHeight: Math.max(identifierTitle.height, identifierField.height)
            TextMetrics {
                id: identifierMetrics
                font: identifierField.font
                text: identifierField.text
            }
            Label {
                id: identifierTitle
                anchors.left: parent.left
                width: Math.max(0, identifierRow.width - identifierField.width - root.theme.contentSpacing)
                text: root.reader.voiceRows.length > 3 ? root.reader.voiceRows[3].title : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            TextEdit {
                id: identifierField
                // As wide as the text, at most half the row; wrapped only beyond that, since a wrapped
                // field's height follows its width.
                readonly property real textWidth: Math.ceil(identifierMetrics.advanceWidth) + 1
                objectName: "reader-voice-identifier"
                anchors.right: parent.right
                width: Math.min(identifierField.textWidth, identifierRow.width / 2)
                horizontalAlignment: TextEdit.AlignRight
                readOnly: true
                selectByMouse: true
                wrapMode: identifierField.textWidth > identifierRow.width / 2 ? TextEdit.WrapAnywhere : TextEdit.NoWrap
                textFormat: TextEdit.PlainText
                text: root.reader.voiceRows.length > 3 ? root.reader.voiceRows[3].value : ""
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
                selectionColor: root.theme.selection
                selectedTextColor: root.theme.raisedSurface
            }
        }
        SettingsNote {
            objectName: "reader-voice-status"
            environment: root.environment
            text: root.reader.voiceStatus
            warns: root.reader.voiceStatusWarns
        }
    }

    SettingsSectionCard {
        visible: root.reader.isAvailable
        environment: root.environment
        title: qsTr("Playback")
        ReaderSlider {
            environment: root.environment
            title: qsTr("Rate")
            valueText: root.reader.rateText
            value: root.reader.rate
            from: 0.1
            to: 1.0
            onMoved: value => root.reader.rate = value
        }
        ReaderSlider {
            environment: root.environment
            title: qsTr("Pitch")
            valueText: root.reader.pitchText
            value: root.reader.pitch
            from: 0.5
            to: 2.0
            onMoved: value => root.reader.pitch = value
        }
        ReaderSlider {
            environment: root.environment
            title: qsTr("Volume")
            valueText: root.reader.volumeText
            value: root.reader.volume
            from: 0.0
            to: 1.0
            onMoved: value => root.reader.volume = value
        }
        Flow {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            PLOVENButton {
                objectName: "reader-test-voice"
                environment: root.environment
                text: qsTr("Test Voice")
                enabled: root.reader.hasVoices
                onClicked: root.reader.testVoice()
            }
            PLOVENButton {
                objectName: "reader-stop-test"
                environment: root.environment
                text: qsTr("Stop Test")
                enabled: root.reader.isTestSpeaking
                onClicked: root.reader.stopTest()
            }
            PLOVENButton {
                objectName: "reader-reset"
                environment: root.environment
                text: qsTr("Reset Reader")
                onClicked: root.reader.resetReader()
            }
        }
        SettingsNote {
            objectName: "reader-test-issue"
            visible: root.reader.testIssue.length > 0
            environment: root.environment
            text: root.reader.testIssue
        }
        SettingsNote {
            objectName: "reader-test-progress"
            visible: root.reader.testProgress.length > 0
            environment: root.environment
            text: root.reader.testProgress
        }
    }

    SettingsSectionCard {
        visible: root.reader.isAvailable
        environment: root.environment
        title: qsTr("Voice Profiles")
        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            PLOVENButton {
                objectName: "reader-profile-save"
                environment: root.environment
                text: qsTr("Save Current as Profile\u2026")
                enabled: root.reader.canSaveProfile
                onClicked: root.reader.beginSavingProfile()
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "reader-profile-count"
                text: root.reader.savedCountText
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
        }
        Repeater {
            model: root.reader.profiles
            delegate: ColumnLayout {
                id: entry
                required property string profileID
                required property string name
                required property bool isCurrent
                required property string voiceDescription
                required property bool voiceMissing
                required property string valuesText
                Layout.fillWidth: true
                spacing: 12
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
                ReaderVoiceProfileRow {
                    environment: root.environment
                    reader: root.reader
                    profileID: entry.profileID
                    name: entry.name
                    isCurrent: entry.isCurrent
                    voiceDescription: entry.voiceDescription
                    voiceMissing: entry.voiceMissing
                    valuesText: entry.valuesText
                }
            }
        }
        Label {
            objectName: "reader-profiles-empty"
            Layout.fillWidth: true
            visible: root.reader.profileCount === 0
            text: qsTr("Save a voice together with its rate, pitch and volume for reuse.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
        SettingsNote {
            objectName: "reader-profile-storage-warning"
            visible: root.reader.storageWarning.length > 0
            environment: root.environment
            text: "\u26a0 " + root.reader.storageWarning
            warns: true
        }
        SettingsNote {
            objectName: "reader-profile-notice"
            visible: root.reader.notice.length > 0
            environment: root.environment
            text: root.reader.notice
        }
    }

    SettingsSectionCard {
        visible: root.reader.isAvailable
        environment: root.environment
        title: qsTr("Privacy")
        Label {
            Layout.fillWidth: true
            text: qsTr("Reader speech is produced locally by this computer. PLOVEN uses no microphone, speech recognition, network provider, or Local model for playback.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
        }
    }

    Connections {
        target: root.reader
        function onEditorChanged() {
            if (root.reader.isEditorOpen) editor.open()
            else editor.close()
        }
    }
    Dialog {
        id: editor
        objectName: "reader-profile-editor"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: root.reader.editorTitle
        width: Math.min(480, parent ? parent.width - 48 : 480)
        closePolicy: Popup.CloseOnEscape
        onOpened: nameField.forceActiveFocus()
        // The dialog's own accept comes before its close, which would drop the editor first.
        onAccepted: root.reader.commitEditor()
        onClosed: root.reader.closeEditor()
        contentItem: ColumnLayout {
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("The profile will store the voice, rate, pitch and volume.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            TextField {
                id: nameField
                objectName: "reader-profile-name"
                Layout.fillWidth: true
                placeholderText: qsTr("Profile name")
                Accessible.name: qsTr("Profile name")
                font: root.environment.typography.font("body")
                text: root.reader.nameDraft
                onTextEdited: root.reader.nameDraft = text
                onAccepted: if (root.reader.canConfirmEditor) editor.accept()
            }
        }
        footer: DialogButtonBox {
            PLOVENButton {
                objectName: "reader-profile-confirm"
                environment: root.environment
                text: root.reader.editorConfirmTitle
                enabled: root.reader.canConfirmEditor
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
            }
            PLOVENButton {
                objectName: "reader-profile-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            }
        }
    }
}
