// The companion's compact input bar: options, a one-line editor that takes dropped files, dictation
// and the send or stop control, then the host's voice-chat summary and a status capsule for files to
// send, a running import and the first message that affects sending.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionControls

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionSurfaceViewModel surface
    // The options popover's content from its owners: the companion's actions and its model options
    // (model picker, reasoning menu) above the "Message options" heading, the composer's details below.
    property Component actions: null
    property Component messageOptions: null
    property Component details: null
    // Under the bar: why the last voice chat ended and whether it was saved.
    property Component voiceChatSummary: null

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: 6

    Rectangle {
        objectName: "companion-input-bar"
        Layout.fillWidth: true
        implicitHeight: 44 + 6
        radius: height / 2
        color: root.theme.raisedSurface
        border.color: Qt.rgba(root.theme.primaryText.r, root.theme.primaryText.g, root.theme.primaryText.b, 0.14)
        border.width: 1

        RowLayout {
            anchors { fill: parent; leftMargin: 10; rightMargin: 10; topMargin: 3; bottomMargin: 3 }
            spacing: 8

            SessionToolButton {
                id: optionsButton
                objectName: "companion-composer-options"
                environment: root.environment
                iconName: "slider-horizontal"
                text: qsTr("Model and message options")
                help: qsTr("Model and message options")
                iconSide: 20
                enabled: root.surface.areOptionsEnabled
                onClicked: root.surface.isCompanionDetailsPresented = !root.surface.isCompanionDetailsPresented
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Text {
                    objectName: "companion-editor-placeholder"
                    visible: root.surface.displayedDraft.length === 0
                    anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                    text: qsTr("Message PLOVEN\u2026")
                    textFormat: Text.PlainText
                    font: root.typography.font("body")
                    color: root.theme.secondaryText
                }
                TextInput {
                    id: editor
                    objectName: "message-composer"
                    anchors { fill: parent; leftMargin: 10 }
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    // Unfocused, a long draft shows its beginning.
                    autoScroll: activeFocus
                    text: root.surface.displayedDraft
                    readOnly: !root.surface.isEditorEditable
                    font: root.typography.font("body")
                    color: root.theme.primaryText
                    selectionColor: root.theme.selection
                    Accessible.name: qsTr("Message PLOVEN")
                    Accessible.description: qsTr("Enter the next request or drop supported files to attach them to the selected Session")
                    onTextEdited: root.surface.editDraft(text)
                    onAccepted: root.surface.submit()
                }
                DropArea {
                    anchors.fill: parent
                    onDropped: (drop) => {
                        if (root.surface.dropFiles(drop.urls)) drop.accept(Qt.CopyAction)
                    }
                }
            }

            SessionToolButton {
                objectName: "companion-record-voice"
                visible: root.surface.showsDictationControls
                environment: root.environment
                iconName: root.surface.microphoneIcon
                text: root.surface.microphoneLabel
                tint: root.surface.isRecording ? root.theme.warningText : root.theme.primaryText
                iconSide: 19
                enabled: root.surface.isMicrophoneEnabled
                Accessible.name: root.surface.microphoneLabel
                onClicked: root.surface.toggleRecording()
                CompanionHoverLabel {
                    environment: root.environment
                    text: qsTr("Dictate")
                    edge: CompanionHoverTrackingView.Trailing
                    topClearance: 8
                }
            }
            SessionToolButton {
                objectName: "companion-dictation-error"
                visible: root.surface.showsDictationControls && root.surface.dictationError.length > 0
                environment: root.environment
                iconName: "warning-triangle"
                text: root.surface.dictationErrorLabel
                help: root.surface.dictationErrorHelp
                tint: root.theme.warningText
                Accessible.name: root.surface.dictationErrorLabel
                onClicked: root.surface.dismissDictationError()
            }
            BusyIndicator {
                visible: root.surface.isPreparingAttachmentsForSend
                running: visible
                implicitWidth: 18
                implicitHeight: 18
            }
            SessionToolButton {
                objectName: root.surface.sendAccessibilityID
                visible: root.surface.sendForm !== "hidden"
                environment: root.environment
                iconName: root.surface.sendIcon.length > 0 ? root.surface.sendIcon : "arrow-up-circle-fill"
                text: root.surface.sendTitle
                help: root.surface.sendHelp
                iconSide: 26
                tint: root.surface.sendForm === "hardStop" ? root.theme.warningText : root.theme.accent
                enabled: root.surface.isSendEnabled
                onClicked: root.surface.pressSendControl()
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        active: root.voiceChatSummary !== null
        visible: active
        sourceComponent: root.voiceChatSummary
    }

    Rectangle {
        objectName: "companion-message-status"
        visible: root.surface.hasMessageStatus
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: statusRow.implicitWidth + 24
        implicitHeight: statusRow.implicitHeight + 6
        radius: height / 2
        color: Qt.rgba(root.theme.surface.r, root.theme.surface.g, root.theme.surface.b, 0.9)

        RowLayout {
            id: statusRow
            anchors.centerIn: parent
            spacing: 8
            SessionToolButton {
                objectName: "companion-files-to-send"
                visible: root.surface.showsFilesToSend
                environment: root.environment
                iconName: "paperclip"
                text: root.surface.filesToSendLabel
                showsTitle: true
                help: qsTr("Review the exact files selected for this request")
                font: root.typography.font("caption2")
                iconSide: root.typography.pointSize("caption2") * 1.3
                onClicked: root.surface.isCompanionDetailsPresented = true
            }
            BusyIndicator {
                visible: root.surface.isImportingAttachments
                running: visible
                implicitWidth: 12
                implicitHeight: 12
            }
            SessionToolButton {
                objectName: "companion-review-message"
                visible: root.surface.messageIssue.length > 0
                environment: root.environment
                iconName: "warning-triangle"
                text: qsTr("Review")
                showsTitle: true
                help: root.surface.messageIssue
                tint: root.theme.warningText
                font: root.typography.font("caption2")
                iconSide: root.typography.pointSize("caption2") * 1.3
                Accessible.name: qsTr("Review message issue: ") + root.surface.messageIssue
                onClicked: root.surface.isCompanionDetailsPresented = true
            }
        }
    }

    Popup {
        id: optionsPopover
        parent: optionsButton
        margins: 4
        // Below the button where there is room for it, else above (the bar sits at the panel's foot).
        onAboutToShow: {
            const roomBelow = optionsButton.Window.height - optionsButton.mapToItem(null, 0, optionsButton.height).y
            optionsPopover.y = roomBelow >= optionsPopover.height + 4 ? optionsButton.height + 4 : -optionsPopover.height - 4
        }
        width: 500
        height: 430
        padding: 14
        // Only beside its button: the popover goes with the bar.
        visible: root.surface.isCompanionDetailsPresented && root.visible
        onClosed: root.surface.isCompanionDetailsPresented = false
        background: Rectangle {
            radius: root.theme.cornerRadius
            color: root.theme.raisedSurface
            border.color: root.theme.border
        }
        contentItem: ScrollView {
            objectName: "companion-message-options"
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 8
                Loader {
                    Layout.fillWidth: true
                    active: root.actions !== null
                    visible: active
                    sourceComponent: root.actions
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.messageOptions !== null
                    visible: active
                    sourceComponent: root.messageOptions
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
                Text {
                    text: qsTr("Message options")
                    textFormat: Text.PlainText
                    font: root.typography.font("headline")
                    color: root.theme.primaryText
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.details !== null
                    visible: active
                    sourceComponent: root.details
                }
            }
        }
    }
}
