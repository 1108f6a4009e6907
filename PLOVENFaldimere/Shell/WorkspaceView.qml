// The primary workspace window's content: the session sidebar beside the detail column, the sidebar
// toggle in the toolbar, and the workspace model's three alerts.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView
import PLOVEN.Faldimere.Sidebar

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceViewModel viewModel
    required property QtObject sidebarViewModel
    required property WorkspaceWindowState windowState
    // The selected session's composer (PLOVEN.Faldimere.Composer's ComposerViewModel), from the application.
    property QtObject composerViewModel: null
    signal openSetupAssistant()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "workspace-view"
    implicitWidth: 1240
    implicitHeight: 780

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            objectName: "workspace-toolbar"
            Layout.fillWidth: true
            padding: root.theme.contentSpacing / 2
            leftPadding: root.theme.panelPadding
            background: Rectangle {
                color: root.theme.surface
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: root.theme.border
                }
            }

            RowLayout {
                anchors.fill: parent
                spacing: root.theme.contentSpacing

                ToolButton {
                    objectName: "sessions-sidebar-toggle"
                    display: AbstractButton.IconOnly
                    text: root.viewModel.sidebarToggleText
                    Accessible.name: root.viewModel.sidebarToggleText
                    ToolTip.visible: hovered
                    ToolTip.text: root.viewModel.sidebarToggleText
                    contentItem: Item {
                        implicitWidth: toggleIcon.width
                        implicitHeight: toggleIcon.height
                        PLOVENIcon {
                            id: toggleIcon
                            anchors.centerIn: parent
                            name: "sidebar-left"
                            color: root.theme.primaryText
                            side: 1.3 * root.typography.pointSize("body")
                        }
                    }
                    onClicked: root.viewModel.toggleSidebar()
                }

                Label {
                    Layout.fillWidth: true
                    text: root.viewModel.hasSelectedSession ? root.viewModel.selectedSessionTitle : qsTr("PLOVEN")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.typography.font("headline")
                    color: root.theme.primaryText
                }
            }
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            // qmllint disable unqualified
            handle: Rectangle {
                implicitWidth: 1
                color: root.theme.border
            }
            // qmllint enable unqualified

            Loader {
                id: sidebar
                visible: root.viewModel.sidebarVisible
                // The sidebar names its own column widths; the theme's until it has loaded.
                SplitView.minimumWidth: sidebar.item ? sidebar.item.minimumColumnWidth : root.theme.sidebarMinimumWidth // qmllint disable type
                SplitView.preferredWidth: sidebar.item ? sidebar.item.idealColumnWidth : root.theme.sidebarIdealWidth // qmllint disable type
                SplitView.maximumWidth: sidebar.item ? sidebar.item.maximumColumnWidth : root.theme.sidebarMaximumWidth // qmllint disable type
                // qmllint disable unqualified
                sourceComponent: WorkspaceSidebarView {
                    environment: root.environment
                    viewModel: root.sidebarViewModel
                }
                // qmllint enable unqualified
            }

            WorkspaceDetailView {
                SplitView.fillWidth: true
                environment: root.environment
                viewModel: root.viewModel
                composerViewModel: root.composerViewModel
                windowState: root.windowState
                onOpenSetupAssistant: root.openSetupAssistant()
            }
        }
    }

    WorkspaceAlert {
        objectName: "ploven-error-alert"
        environment: root.environment
        title: root.viewModel.errorTitle
        buttonText: qsTr("OK")
        message: root.viewModel.errorMessage
        presented: root.viewModel.isErrorPresented
        onDismissed: root.viewModel.dismissError()
    }
    WorkspaceAlert {
        objectName: "fallback-notice-alert"
        environment: root.environment
        title: qsTr("Using Fallback Model")
        buttonText: qsTr("Continue")
        message: root.viewModel.fallbackNoticeMessage
        presented: root.viewModel.isFallbackNoticePresented
        onDismissed: root.viewModel.dismissFallbackNotice()
    }
    WorkspaceAlert {
        objectName: "configuration-error-alert"
        environment: root.environment
        title: qsTr("Configuration Error")
        buttonText: qsTr("OK")
        message: root.viewModel.configurationError
        presented: root.viewModel.isConfigurationErrorPresented
        onDismissed: root.viewModel.dismissConfigurationError()
    }

    Component.onCompleted: root.viewModel.reconcileAutomaticSessionSelection()
}
