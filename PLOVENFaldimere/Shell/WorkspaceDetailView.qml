// The workspace's detail column: the selected session, or a welcome screen without one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceViewModel viewModel
    // The selected session's composer and the window state it opens the file dialog through; see
    // SessionWorkspacePane.
    property QtObject composerViewModel: null
    property WorkspaceWindowState windowState: null
    signal openSetupAssistant()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "workspace-detail"

    SessionWorkspacePane {
        anchors.fill: parent
        visible: root.viewModel.hasSelectedSession
        environment: root.environment
        viewModel: root.viewModel.sessionView
        composerViewModel: root.composerViewModel
        windowState: root.windowState
    }

    ColumnLayout {
        objectName: "workspace-welcome"
        visible: !root.viewModel.hasSelectedSession
        anchors.centerIn: parent
        width: Math.min(parent.width - 4 * root.theme.panelPadding, 460)
        spacing: root.theme.contentSpacing

        PLOVENIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "cpu"
            color: root.theme.accent
            side: 2 * root.typography.pointSize("largeTitle")
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Welcome to PLOVEN")
            textFormat: Text.PlainText
            font: root.typography.font("title2", Font.Bold)
            color: root.theme.primaryText
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Create a Session to begin private, local work. Install and manage supported models in Settings > Models.")
            textFormat: Text.PlainText
            font: root.typography.font("body")
            color: root.theme.secondaryText
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: root.theme.contentSpacing
            spacing: root.theme.contentSpacing

            Button {
                objectName: "create-session"
                text: qsTr("Create Session")
                highlighted: true
                font: root.typography.font("body")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Create a new Session")
                onClicked: root.viewModel.createSession()
            }
            Button {
                objectName: "finish-setup"
                text: qsTr("Finish Setup\u2026")
                font: root.typography.font("body")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Open the PLOVEN Setup Assistant")
                onClicked: root.openSetupAssistant()
            }
        }
    }
}
