// A window that shows one session of its own, with the application's menu bar.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

PLOVENMenuWindow {
    id: root

    required property WorkspaceViewModel viewModel
    // The window's own state and its session's composer (PLOVEN.Faldimere.Composer's ComposerViewModel).
    property WorkspaceWindowState windowState: null
    property QtObject composerViewModel: null

    objectName: "detached-session-window"
    width: 900
    height: 700
    minimumWidth: 700
    minimumHeight: 520

    // qmllint disable unqualified
    content: Component {
        DetachedSessionView {
            viewModel: root.viewModel
            windowState: root.windowState
            composerViewModel: root.composerViewModel
        }
    }
    // qmllint enable unqualified
}
