// A top-level window whose content sits in the themed root of the application's appearance, with a menu
// bar above it when the window is given one (the shell's windows give theirs the application's menu).
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Theme

Window {
    id: root

    required property PLOVENAppearanceCoordinator coordinator
    // Created with `environment` set; it must declare that property.
    required property Component content
    property bool drawsBackdrop: true
    // The menu bar above the content; none for windows without one.
    property Component menuBar: null
    readonly property Item contentObject: themedRoot.contentObject
    readonly property PLOVENThemeEnvironment environment: themedRoot.environment
    // The controls' palette that the themed root sets from the theme, for a menu bar to draw in.
    readonly property alias contentPalette: themedRoot.palette

    width: Math.max(themedRoot.implicitWidth, 1)
    height: Math.max(themedRoot.implicitHeight + menuBarLoader.height, 1)
    color: themedRoot.theme.canvas

    Loader {
        id: menuBarLoader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: item ? item.implicitHeight : 0 // qmllint disable type
        sourceComponent: root.menuBar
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
