// "Welcome to PLOVEN": the only window of a start without consent. It has a title bar but no close,
// minimise or zoom control, cannot be resized, and ends only through its two buttons.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

ApplicationWindow {
    id: root

    required property PLOVENAppearanceCoordinator appearance
    required property PLOVENFirstRunAgreementModel agreement

    signal accept()
    signal quit()

    objectName: "first-run-agreement-window"
    title: qsTr("Welcome to PLOVEN")
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint
    width: themedRoot.implicitWidth
    height: themedRoot.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    // The window manager's close (a key, a menu) is refused: the user accepts or quits.
    onClosing: (close) => { close.accepted = false; }

    PLOVENThemedRoot {
        id: themedRoot
        anchors.fill: parent
        coordinator: root.appearance
        // qmllint disable unqualified
        content: Component {
            PLOVENFirstRunAgreementView {
                agreement: root.agreement
                onAccept: root.accept()
                onQuit: root.quit()
            }
        }
        // qmllint enable unqualified
    }
}
