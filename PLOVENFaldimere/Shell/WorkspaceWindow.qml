// The primary workspace window.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Shell

ThemedWindow {
    id: root

    required property WorkspaceViewModel viewModel
    // The sidebar column's view model (PLOVEN.Faldimere.Sidebar's WorkspaceSidebarViewModel).
    required property QtObject sidebarViewModel
    required property WorkspaceWindowState windowState
    signal openSetupAssistant()
    // The application's commands; the application object decides whether they may run.
    signal newSessionRequested()
    signal quitRequested()

    objectName: "primary-workspace-window"
    title: qsTr("PLOVEN Faldimere")
    Shortcut {
        sequence: "Ctrl+N"
        onActivated: root.newSessionRequested()
    }
    Shortcut {
        sequence: "Ctrl+W"
        onActivated: root.close()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.quitRequested()
    }

    content: Component {
        WorkspaceView {
            viewModel: root.viewModel
            sidebarViewModel: root.sidebarViewModel
            windowState: root.windowState
            onOpenSetupAssistant: root.openSetupAssistant()
        }
    }
}
