// The primary workspace window, with the application's menu bar.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

PLOVENMenuWindow {
    id: root

    required property WorkspaceViewModel viewModel
    // The sidebar column's view model (PLOVEN.Faldimere.Sidebar's WorkspaceSidebarViewModel).
    required property QtObject sidebarViewModel
    required property WorkspaceWindowState windowState
    required property RedactedDiagnosticsExportModel diagnosticsExport
    // The selected session's composer (PLOVEN.Faldimere.Composer's ComposerViewModel).
    property QtObject composerViewModel: null
    signal openSetupAssistant()
    signal stayConnectedInvitationFinished(bool visit)
    // A sheet is on the window: the invitation is not shown a second time over it.
    readonly property bool hasSheet: invitation.opened || invitation.visible

    // Help ▸ "Export Redacted Diagnostics…": the folder chooser, the export, its alert.
    function presentRedactedDiagnosticsExport() {
        diagnostics.begin();
    }

    function presentStayConnectedInvitation(message, informativeText, visitTitle) {
        invitation.message = message;
        invitation.informativeText = informativeText;
        invitation.visitTitle = visitTitle;
        invitation.open();
    }

    objectName: "primary-workspace-window"
    title: qsTr("PLOVEN Faldimere")
    hasSidebar: true
    onSidebarToggleRequested: root.viewModel.toggleSidebar()

    // qmllint disable unqualified
    content: Component {
        WorkspaceView {
            viewModel: root.viewModel
            sidebarViewModel: root.sidebarViewModel
            windowState: root.windowState
            composerViewModel: root.composerViewModel
            onOpenSetupAssistant: root.openSetupAssistant()
        }
    }
    // qmllint enable unqualified

    StayConnectedInvitation {
        id: invitation
        parent: root.contentItem
        environment: root.environment
        onFinished: (visit) => root.stayConnectedInvitationFinished(visit)
    }

    RedactedDiagnosticsExport {
        id: diagnostics
        parent: root.contentItem
        environment: root.environment
        exporter: root.diagnosticsExport
    }
}
