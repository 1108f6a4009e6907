// The companion presentation of a session: anchored to the bottom of the companion's panel, the
// speech bubble (while the host shows responses), the character the host supplies, and the input bar
// (while the host shows the composer).
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionSurfaceViewModel surface
    property bool responsesVisible: true
    property bool composerVisible: true
    // The character view, placed between the bubble and the input bar.
    property Component character: null
    // The host's pieces of the input bar: its actions, model options, the composer's details and the
    // voice-chat summary.
    property Component actions: null
    property Component messageOptions: null
    property Component details: null
    property Component voiceChatSummary: null

    objectName: "companion-surface"

    ColumnLayout {
        PLOVENLayoutChildGuard.enabled: true
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  leftMargin: 12; rightMargin: 12; bottomMargin: 8 }
        spacing: 8

        // A new presentation rebuilds the bubble, so its scroll position starts afresh.
        Repeater {
            model: root.responsesVisible ? [root.surface.presentationRevision] : [] // qmllint disable type
            // qmllint disable unqualified
            delegate: CompanionSurfaceBubble {
                Layout.fillWidth: true
                environment: root.environment
                surface: root.surface
            }
            // qmllint enable unqualified
        }
        Loader {
            Layout.alignment: Qt.AlignHCenter
            active: root.character !== null
            sourceComponent: root.character
        }
        CompanionInputBar {
            visible: root.composerVisible
            Layout.fillWidth: true
            environment: root.environment
            surface: root.surface
            actions: root.actions
            messageOptions: root.messageOptions
            details: root.details
            voiceChatSummary: root.voiceChatSummary
        }
    }
}
