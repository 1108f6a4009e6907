// The primary workspace window.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Shell

ThemedWindow {
    id: root

    required property WorkspaceViewModel viewModel
    required property WorkspaceWindowState windowState
    signal openSetupAssistant()

    objectName: "primary-workspace-window"
    title: qsTr("PLOVEN Faldimere")
    content: Component {
        WorkspaceView {
            viewModel: root.viewModel
            windowState: root.windowState
            onOpenSetupAssistant: root.openSetupAssistant()
        }
    }
}
