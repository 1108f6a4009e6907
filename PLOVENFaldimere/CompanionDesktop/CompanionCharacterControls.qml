// The companion character with its drag handle, and, while the composer shows outside a call, the
// exit, settings and session-window buttons laid over its bottom-leading corner; the voice-chat
// button at its bottom-trailing corner where the panel asks for it.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionSprites
import PLOVEN.Faldimere.CompanionDesktop
import PLOVEN.Faldimere.CompanionControls

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel
    property bool includesVoiceChat: false

    objectName: "companion-character-controls"
    implicitWidth: root.viewModel.characterControlsWidth
    implicitHeight: sprite.height

    VeskSpriteView {
        id: sprite
        objectName: "companion-desktop-sprite"
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.viewModel.spriteSize
        height: root.viewModel.spriteSize * 208 / 192
        outfit: root.viewModel.outfit
        animation: root.viewModel.presentation.spriteAnimation
        isAnimating: root.viewModel.isSpriteAnimating
        environment: root.environment
        isListening: root.viewModel.isListening
        lookDirection: root.viewModel.lookDirection
        lookSectorCount: root.viewModel.lookSectorCount
        eventID: root.viewModel.motionEventID
        eventAnimation: root.viewModel.motionEventAnimation.length > 0 ? root.viewModel.motionEventAnimation : "waving"
        eventDefersUntilVisible: true
        Accessible.ignored: true
    }

    CompanionPetDragHandle {
        objectName: "companion-drag-handle"
        anchors.fill: sprite
        lookSectorCount: root.viewModel.lookSectorCount
        outfit: root.viewModel.outfit
        Accessible.role: Accessible.Button
        Accessible.name: root.viewModel.characterName
        Accessible.description: root.viewModel.dragHelp
        Accessible.onPressAction: accessibilityPress()
        onClicked: root.viewModel.characterClicked()
        onDoubleClicked: root.viewModel.characterDoubleClicked()
        onDragCompleted: (distance) => root.viewModel.characterDragged(distance)
        onLookDirectionReported: (direction) => root.viewModel.lookDirectionReported(direction)
    }

    ColumnLayout {
        visible: root.viewModel.showsCharacterButtons
        anchors { left: parent.left; bottom: parent.bottom; leftMargin: 8; bottomMargin: 8 }
        spacing: 8
        CompanionExitApplicationButton {
            environment: root.environment
            onClicked: root.viewModel.exitApplication()
        }
        CompanionSettingsWindowButton {
            environment: root.environment
            hoverTopClearance: 60
            onClicked: root.viewModel.toggleSettingsWindow()
        }
        CompanionSessionWindowButton {
            environment: root.environment
            attention: root.viewModel.compactAttention
            hoverEdge: CompanionHoverTrackingView.Leading
            hoverTopClearance: 112
            onClicked: root.viewModel.toggleSessionWindow()
        }
    }

    CompanionVoiceChatButton {
        visible: root.includesVoiceChat
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 8; bottomMargin: 8 }
        environment: root.environment
        isActive: false
        enabled: root.viewModel.voiceChatIssue.length === 0
        hint: root.viewModel.voiceChatHint
        onClicked: root.viewModel.startVoiceChat()
    }
}
