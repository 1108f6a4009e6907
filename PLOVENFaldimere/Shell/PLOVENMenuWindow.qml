// A window of the shell with the application's menu bar above its content.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme

ThemedWindow {
    id: root

    // The application's menu; none leaves the window without a menu bar.
    property PLOVENMainMenuModel mainMenu: null
    property bool hasSidebar: false
    signal sidebarToggleRequested()

    menuBar: root.mainMenu === null ? null : mainMenuBar

    // qmllint disable unqualified
    Component {
        id: mainMenuBar
        PLOVENMainMenuBar {
            menuModel: root.mainMenu
            environment: root.environment
            window: root
            hasSidebar: root.hasSidebar
            onSidebarToggleRequested: root.sidebarToggleRequested()
            palette: root.contentPalette
        }
    }
    // qmllint enable unqualified
}
