// The companion's actions in the input bar's options: its name, a new conversation, the caption while
// a request can be stopped or a reply is read, the responses toggle and the options menu, then the application's notice and why the saved reading voice cannot
// be used.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.CompanionDesktop

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "companion-panel-actions"
    spacing: 8

    RowLayout {
        objectName: "companion-actions-row"
        Layout.fillWidth: true
        spacing: 12
        Text {
            text: root.viewModel.characterName
            textFormat: Text.PlainText
            font: root.typography.font("headline")
            color: root.theme.primaryText
        }
        SessionToolButton {
            objectName: "companion-new-conversation"
            environment: root.environment
            iconName: "square-and-pencil"
            text: qsTr("New Conversation")
            help: qsTr("New Conversation")
            onClicked: root.viewModel.startChat()
        }
        Text {
            objectName: "companion-presentation-status"
            visible: root.viewModel.presentation.showsStatus
            Layout.maximumWidth: 180
            text: root.viewModel.presentation.status
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.typography.font("caption2")
            color: root.theme.secondaryText
        }
        SessionToolButton {
            objectName: "companion-responses-toggle"
            environment: root.environment
            iconName: root.viewModel.responsesToggleIcon
            text: root.viewModel.responsesToggleLabel
            help: root.viewModel.responsesToggleHelp
            Accessible.name: root.viewModel.responsesToggleLabel
            onClicked: root.viewModel.toggleResponses()
        }
        Item { Layout.fillWidth: true }
        CompanionOptionsMenu {
            environment: root.environment
            viewModel: root.viewModel
        }
    }
    CompanionApplicationNotice {
        Layout.fillWidth: true
        environment: root.environment
        viewModel: root.viewModel
    }
    RowLayout {
        objectName: "companion-reading-profile-issue"
        visible: root.viewModel.readingProfileIssue.length > 0
        Layout.fillWidth: true
        spacing: 4
        PLOVENIcon {
            Layout.alignment: Qt.AlignTop
            name: "warning-triangle"
            color: root.theme.secondaryText
            side: root.typography.pointSize("caption") * 1.3
            Layout.preferredWidth: side
            Layout.preferredHeight: side
        }
        Text {
            Layout.fillWidth: true
            text: root.viewModel.readingProfileIssue
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.secondaryText
        }
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
}
