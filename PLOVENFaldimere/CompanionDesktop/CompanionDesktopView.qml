// The content of the companion's panel, in exactly the size the panel offers: the call screen, the
// companion's conversation (the session view in its companion presentation, with the character
// controls between its bubble and its input bar, and the panel's actions, model picker and voice-chat
// summary in its input bar) or the welcome panel.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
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

    // qmllint disable unqualified
    Component {
        id: messageCharacter
        CompanionCharacterControls {
            environment: root.environment
            viewModel: root.viewModel
            includesVoiceChat: true
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: panelActions
        CompanionPanelActions {
            environment: root.environment
            viewModel: root.viewModel
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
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
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: panelDetails
        ComposerDetails {
            environment: root.environment
            viewModel: root.viewModel.composer
            companionDetails: true
            onDismissRequested: root.viewModel.sessionView.companion.isCompanionDetailsPresented = false
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: panelVoiceChatSummary
        CompanionVoiceChatSummary {
            environment: root.environment
            viewModel: root.viewModel
        }
    }
    // qmllint enable unqualified

    Loader {
        objectName: "companion-call-branch"
        anchors.fill: parent
        active: root.viewModel.branch === "call"
        // qmllint disable unqualified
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
        // qmllint enable unqualified
    }

    // A new session gets a fresh view.
    Repeater {
        model: root.viewModel.branch === "conversation" ? [root.viewModel.sessionView.sessionID] : []
        // qmllint disable unqualified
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
        // qmllint enable unqualified
    }

    Loader {
        anchors.fill: parent
        active: root.viewModel.branch === "welcome"
        // qmllint disable unqualified
        sourceComponent: CompanionWelcomePanel {
            environment: root.environment
            viewModel: root.viewModel
            character: messageCharacter
        }
        // qmllint enable unqualified
    }
}
