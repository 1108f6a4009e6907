// The desktop companion's panel: a transparent window over the companion's view, themed by the
// appearance coordinator without a backdrop. Its flags, placement and visibility belong to the panel
// controller.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Window
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionDesktop

Window {
    id: root

    required property PLOVENAppearanceCoordinator appearance
    required property CompanionDesktopViewModel viewModel
    // "ploven.faldimere.companion.desktop": the command router finds the companion's session by it.
    property string plovenWindowIdentifier: ""

    objectName: "companion-desktop-window"
    width: 560
    height: 400
    color: "transparent"
    title: "PLOVEN — PLOVEN"

    PLOVENThemedRoot {
        anchors.fill: parent
        coordinator: root.appearance
        drawsBackdrop: false
        background: null
        // qmllint disable unqualified
        content: Component {
            CompanionDesktopView {
                viewModel: root.viewModel
                shown: root.visible
            }
        }
        // qmllint enable unqualified
    }
}
