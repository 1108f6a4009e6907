// A detached session window's content: its one session, or a placeholder once that session is gone.
// It never changes the window's session and never closes the window.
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

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "detached-session-view"
    implicitWidth: 900
    implicitHeight: 700

    SessionWorkspacePane {
        anchors.fill: parent
        visible: root.viewModel.hasSelectedSession
        environment: root.environment
        viewModel: root.viewModel.sessionView
        composerViewModel: root.composerViewModel
        windowState: root.windowState
    }

    ColumnLayout {
        objectName: "session-unavailable"
        visible: !root.viewModel.hasSelectedSession
        anchors.centerIn: parent
        width: Math.min(parent.width - 4 * root.theme.panelPadding, 460)
        spacing: root.theme.contentSpacing

        PLOVENIcon {
            id: icon
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: icon.side
            Layout.preferredHeight: icon.side
            name: "window"
            color: root.theme.secondaryText
            side: 2 * root.typography.pointSize("largeTitle")
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Session Unavailable")
            textFormat: Text.PlainText
            font: root.typography.font("title2", Font.Bold)
            color: root.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("This detached view no longer refers to an available Session. Closing this window does not delete Session data.")
            textFormat: Text.PlainText
            font: root.typography.font("body")
            color: root.theme.secondaryText
        }
    }
}
