// The window of a legal document or of the notices: the content inside the themed root, with the
// backdrop. Closing only hides it; the application shows the same window again on the next request.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

ApplicationWindow {
    id: root

    required property PLOVENAppearanceCoordinator appearance
    // Created with the themed root's `environment`; its `close()` signal hides the window.
    required property Component content

    objectName: "legal-window"
    width: 900
    height: 720
    minimumWidth: 760
    minimumHeight: 620

    PLOVENThemedRoot {
        id: themedRoot
        anchors.fill: parent
        coordinator: root.appearance
        content: root.content
    }

    Connections {
        target: themedRoot.contentObject
        ignoreUnknownSignals: true
        function onClose() { root.close(); }
    }
}
