// A window of the shell with the application's menu bar above its content.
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
}
