// A top-level window whose content sits in the themed root of the application's appearance, with the
// application's menu bar above it when the window is given the menu.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Shell

Window {
    id: root

    required property PLOVENAppearanceCoordinator coordinator
    // Created with `environment` set; it must declare that property.
    required property Component content
    property bool drawsBackdrop: true
    // The application's menu; none for windows without a menu bar.
    property PLOVENMainMenuModel mainMenu: null
    property bool hasSidebar: false
    signal sidebarToggleRequested()
    readonly property Item contentObject: themedRoot.contentObject
    readonly property PLOVENThemeEnvironment environment: themedRoot.environment

    width: Math.max(themedRoot.implicitWidth, 1)
    height: Math.max(themedRoot.implicitHeight + menuBarLoader.height, 1)
    color: themedRoot.theme.canvas

    Loader {
        id: menuBarLoader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: active && item ? item.implicitHeight : 0
        active: root.mainMenu !== null
        sourceComponent: PLOVENMainMenuBar {
            menuModel: root.mainMenu
            environment: themedRoot.environment
            window: root
            hasSidebar: root.hasSidebar
            onSidebarToggleRequested: root.sidebarToggleRequested()
            palette: themedRoot.palette
        }
    }

    PLOVENThemedRoot {
        id: themedRoot
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: menuBarLoader.bottom
        anchors.bottom: parent.bottom
        coordinator: root.coordinator
        drawsBackdrop: root.drawsBackdrop
        content: root.content
    }
}
