// A top-level window whose content sits in the themed root of the application's appearance.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Shell

Window {
    id: root

    required property PLOVENAppearanceCoordinator coordinator
    // Created with `environment` set; it must declare that property.
    required property Component content
    property bool drawsBackdrop: true
    readonly property Item contentObject: themedRoot.contentObject

    width: Math.max(themedRoot.implicitWidth, 1)
    height: Math.max(themedRoot.implicitHeight, 1)
    color: themedRoot.theme.canvas

    PLOVENThemedRoot {
        id: themedRoot
        anchors.fill: parent
        coordinator: root.coordinator
        drawsBackdrop: root.drawsBackdrop
        content: root.content
    }
}
