// The content of the companion's panel, in exactly the size the panel offers: the call screen, the
// companion's conversation (the session view in its companion presentation, with the character
// controls between its bubble and its input bar, and the panel's actions, model picker and voice-chat
// summary in its input bar) or the welcome panel.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionControls
import PLOVEN.Faldimere.Composer
import PLOVEN.Faldimere.CompanionDesktop

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel
    // The panel is on screen: the greeting wave plays as it appears.
    property bool shown: true

    objectName: "companion-desktop"
    clip: true
    Accessible.role: Accessible.Pane
    Accessible.name: root.viewModel.accessibilityLabel

    onShownChanged: root.shown ? root.viewModel.appeared() : root.viewModel.disappeared()
    Component.onCompleted: if (root.shown) root.viewModel.appeared()

    Component {
        id: messageCharacter
        CompanionCharacterControls {
            environment: root.environment
            viewModel: root.viewModel
            includesVoiceChat: true
        }
    }

    Component {
        id: panelActions
        CompanionPanelActions {
            environment: root.environment
            viewModel: root.viewModel
        }
    }

    Component {
        id: panelModelOptions
        ColumnLayout {
            spacing: 8
            CompanionModelPicker {
                enabled: !root.viewModel.composer.isArchived && !root.viewModel.composer.isImportingAttachments
                         && !root.viewModel.composer.isPreparingAttachmentsForSend
                environment: root.environment
                picker: root.viewModel.modelPicker
                title: qsTr("Model")
                accessibilityID: "companion-message-model-picker"
            }
            ComposerPopUpButton {
                objectName: "qwen4-options"
                visible: root.viewModel.composer.showsReasoningMenu
                environment: root.environment
                options: root.viewModel.composer.reasoningOptions
                selectedID: root.viewModel.composer.reasoningChoiceID
                isEnabledByCaller: root.viewModel.composer.isReasoningMenuEnabled
                accept: function (id) { root.viewModel.composer.selectReasoning(id); return true }
                Accessible.name: "Qwen4 options"
            }
        }
    }

    Component {
        id: panelDetails
        ComposerDetails {
            environment: root.environment
            viewModel: root.viewModel.composer
            companionDetails: true
            onDismissRequested: root.viewModel.sessionView.companion.isCompanionDetailsPresented = false
        }
    }

    Component {
        id: panelVoiceChatSummary
        CompanionVoiceChatSummary {
            environment: root.environment
            viewModel: root.viewModel
        }
    }

    Loader {
        objectName: "companion-call-branch"
        anchors.fill: parent
        active: root.viewModel.branch === "call"
        sourceComponent: CompanionCallView {
            environment: root.environment
            call: root.viewModel.callView
            character: Component {
                CompanionCharacterControls {
                    environment: root.environment
                    viewModel: root.viewModel
                }
            }
        }
    }

    // A new session gets a fresh view.
    Repeater {
        model: root.viewModel.branch === "conversation" ? [root.viewModel.sessionView.sessionID] : []
        delegate: CompanionSurface {
            width: root.width
            height: root.height
            environment: root.environment
            surface: root.viewModel.sessionView.companion
            responsesVisible: root.viewModel.isExpanded
            composerVisible: root.viewModel.isComposerVisible
            character: messageCharacter
            actions: panelActions
            messageOptions: panelModelOptions
            details: panelDetails
            voiceChatSummary: panelVoiceChatSummary
        }
    }

    Loader {
        anchors.fill: parent
        active: root.viewModel.branch === "welcome"
        sourceComponent: CompanionWelcomePanel {
            environment: root.environment
            viewModel: root.viewModel
            character: messageCharacter
        }
    }
}
