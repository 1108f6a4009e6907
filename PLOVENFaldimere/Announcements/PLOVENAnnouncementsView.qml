// The window's content: the pending panel, one announcement at a time, or the history list beside the
// selected announcement, a Check Now button and the status of the checks.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Announcements
import PLOVEN.AnnouncementsUI

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENAnnouncementsViewModel model

    readonly property plovenTheme theme: root.environment.theme
    // The typography changes with the font size, which the palette's scale follows.
    readonly property announcementPalette announcementPalette: {
        root.environment.typography
        return root.model.palette(root.theme)
    }

    implicitWidth: 1040
    implicitHeight: 780

    Loader {
        anchors.fill: parent
        sourceComponent: root.model.showsPending ? pending : history
    }

    // qmllint disable unqualified
    Component {
        id: pending
        Item {
            AnnouncementPanelView {
                objectName: "announcements-pending-panel"
                anchors.centerIn: parent
                width: Math.min(720, parent.width - 2 * root.theme.panelPadding)
                height: Math.min(implicitHeight, parent.height - 2 * root.theme.panelPadding)
                panel: root.model.pendingPanel
                announcementPalette: root.announcementPalette
                scrollsContent: true
            }
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: history
        PLOVENAnnouncementsHistoryView {
            environment: root.environment
            model: root.model
            announcementPalette: root.announcementPalette
        }
    }
    // qmllint enable unqualified
}
