// "About Installed Models": the disclosure inside the themed root. Closing only hides it; the next
// request shows the same window again, centred.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Consent

ApplicationWindow {
    id: root

    required property PLOVENAppearanceCoordinator appearance
    required property AboutInstalledModelsModel models

    objectName: "about-installed-models-window"
    title: qsTr("About Installed Models")
    flags: Qt.Window | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.WindowMaximizeButtonHint
    width: 760
    height: 640
    minimumWidth: 700
    minimumHeight: 520

    PLOVENThemedRoot {
        id: themedRoot
        anchors.fill: parent
        coordinator: root.appearance
        // qmllint disable unqualified
        content: Component {
            AboutInstalledModelsView {
                models: root.models
                onClose: root.close()
            }
        }
        // qmllint enable unqualified
    }
}
