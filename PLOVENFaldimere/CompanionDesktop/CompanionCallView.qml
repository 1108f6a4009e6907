// The companion's panel during a voice call, bottom to top: the control bar (status, send, pause or
// resume, end), the character and, when the transcript is shown, a bubble with the current turn.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionDesktop
import PLOVEN.Faldimere.CompanionControls

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionCallViewModel call
    // The character area of the panel, without its voice-chat control.
    required property Component character

    readonly property plovenTheme theme: root.environment.theme

    objectName: "companion-call-surface"
    spacing: 10
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Voice chat")

    Item { Layout.fillHeight: true }

    CompanionSpeechBubble {
        objectName: "companion-voice-chat-transcript"
        visible: root.call.showsTranscript
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        environment: root.environment
        contentItem: ScrollView {
            id: transcript
            implicitHeight: Math.min(transcriptColumn.implicitHeight, 180)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ColumnLayout {
                id: transcriptColumn
                width: transcript.availableWidth
                spacing: 6
                Label {
                    text: root.call.captionSpeaker
                    textFormat: Text.PlainText
                    font: root.environment.typography.font("caption", Font.DemiBold)
                    color: root.theme.primaryText
                }
                TextEdit {
                    id: caption
                    Layout.fillWidth: true
                    text: root.call.caption
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: root.environment.typography.font("body")
                    color: root.theme.primaryText
                    // The newest words stay in view.
                    onTextChanged: transcript.ScrollBar.vertical.position = Math.max(0, 1 - transcript.ScrollBar.vertical.size)
                }
            }
        }
    }

    Loader {
        Layout.alignment: Qt.AlignHCenter
        sourceComponent: root.character
    }

    Rectangle {
        objectName: "companion-voice-chat-controls"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.bottomMargin: 12
        implicitHeight: bar.implicitHeight + 12
        radius: height / 2
        color: root.theme.raisedSurface
        border.color: root.theme.border

        RowLayout {
            id: bar
            anchors { fill: parent; leftMargin: 16; rightMargin: 6; topMargin: 6; bottomMargin: 6 }
            spacing: 12

            // The status column takes the free width (its lines fill it, or it could grow no wider than
            // its text), so the three buttons sit together at the trailing end.
            ColumnLayout {
                objectName: "companion-call-status-column"
                Layout.fillWidth: true
                spacing: 3
                RowLayout {
                    objectName: "companion-call-listening-status"
                    Layout.fillWidth: true
                    spacing: 4
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.call.statusText
                    PLOVENIcon {
                        name: root.call.statusIcon
                        color: status.color
                        side: 14
                    }
                    Label {
                        id: status
                        Layout.fillWidth: true
                        text: root.call.statusText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.environment.typography.font("caption", Font.Medium)
                        color: root.call.isRecording ? root.theme.warningText : root.theme.primaryText
                    }
                }
                Label {
                    visible: root.call.preparingNotice.length > 0
                    Layout.fillWidth: true
                    text: root.call.preparingNotice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: root.environment.typography.font("caption2")
                    color: root.theme.secondaryText
                }
                RowLayout {
                    visible: root.call.preparingNotice.length === 0
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        text: root.call.characterName
                        textFormat: Text.PlainText
                        font: root.environment.typography.font("caption2")
                        color: root.theme.secondaryText
                    }
                    Label {
                        id: timer
                        objectName: "companion-call-duration"
                        property int seconds: 0
                        visible: !isNaN(root.call.callStartedAt.getTime())
                        text: Math.floor(timer.seconds / 60) + ":" + String(timer.seconds % 60).padStart(2, "0")
                        textFormat: Text.PlainText
                        font: root.environment.typography.font("caption2", -1, "monospacedDigits")
                        color: root.theme.secondaryText
                        Timer {
                            running: timer.visible
                            repeat: true
                            triggeredOnStart: true
                            interval: 1000
                            onTriggered: timer.seconds = Math.max(0, Math.floor((Date.now() - root.call.callStartedAt.getTime()) / 1000))
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }

            CompanionVoiceChatSendButton {
                environment: root.environment
                enabled: root.call.canSend
                onClicked: root.call.sendSpokenTurn()
            }
            CompanionVoiceChatPauseButton {
                environment: root.environment
                isPaused: root.call.isPaused
                enabled: root.call.canPause
                onClicked: root.call.togglePause()
            }
            CompanionVoiceChatButton {
                environment: root.environment
                isActive: true
                onClicked: root.call.endCall()
            }
        }
    }
}
