// The companion's panel while no conversation is selected, pushed to the bottom: the greeting bubble
// (while the replies show), the character, the start-chat bar with the options menu (while the
// composer shows), then the application's notice and the voice-chat summary.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionDesktop
import PLOVEN.Faldimere.CompanionControls

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel
    required property Component character

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property color material: Qt.rgba(root.theme.raisedSurface.r, root.theme.raisedSurface.g,
                                               root.theme.raisedSurface.b, 0.94)

    objectName: "companion-welcome-panel"

    ColumnLayout {
        anchors { fill: parent; margins: 12 }
        spacing: 8

        Item { Layout.fillHeight: true }

        CompanionSpeechBubble {
            objectName: "companion-welcome-greeting"
            visible: root.viewModel.isExpanded
            Layout.fillWidth: true
            environment: root.environment
            contentItem: ColumnLayout {
                spacing: 8
                Text {
                    text: root.viewModel.characterName
                    textFormat: Text.PlainText
                    font: root.typography.font("caption", Font.DemiBold)
                    color: root.theme.primaryText
                }
                Text {
                    objectName: "companion-welcome-greeting-text"
                    Layout.fillWidth: true
                    text: root.viewModel.greetingText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("body")
                    color: root.theme.primaryText
                }
            }
        }

        Loader {
            Layout.alignment: Qt.AlignHCenter
            sourceComponent: root.character
        }

        Rectangle {
            objectName: "companion-start-chat-bar"
            visible: root.viewModel.isComposerVisible
            Layout.fillWidth: true
            implicitHeight: 52
            radius: height / 2
            color: root.material
            border.color: Qt.rgba(root.theme.primaryText.r, root.theme.primaryText.g, root.theme.primaryText.b, 0.14)
            RowLayout {
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                spacing: 12
                SessionToolButton {
                    objectName: "companion-open-settings"
                    environment: root.environment
                    iconName: "gearshape"
                    text: qsTr("Settings")
                    help: qsTr("Settings")
                    tint: root.theme.secondaryText
                    onClicked: root.viewModel.openSettings()
                }
                AbstractButton {
                    id: startChat
                    objectName: "companion-start-chat"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: qsTr("Start a new chat…")
                    Accessible.name: text
                    contentItem: Text {
                        text: startChat.text
                        textFormat: Text.PlainText
                        verticalAlignment: Text.AlignVCenter
                        font: root.typography.font("body")
                        color: root.theme.secondaryText
                    }
                    background: null
                    onClicked: root.viewModel.startChat()
                }
                CompanionOptionsMenu {
                    environment: root.environment
                    viewModel: root.viewModel
                    tint: root.theme.secondaryText
                }
            }
        }

        CompanionApplicationNotice {
            visible: (root.viewModel.isExpanded || root.viewModel.isComposerVisible)
                     && root.viewModel.applicationNotice.length > 0
            Layout.fillWidth: true
            environment: root.environment
            viewModel: root.viewModel
        }
        CompanionVoiceChatSummary {
            visible: root.viewModel.isExpanded || root.viewModel.isComposerVisible
            Layout.fillWidth: true
            Layout.fillHeight: false
            environment: root.environment
            viewModel: root.viewModel
        }
    }
}
