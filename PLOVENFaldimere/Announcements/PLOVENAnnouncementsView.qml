// The window's content: the pending panel, one announcement at a time, or the history list beside the
// selected announcement, a Check Now button and the status of the checks.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

    Component {
        id: history
        PLOVENAnnouncementsHistoryView {
            environment: root.environment
            model: root.model
            announcementPalette: root.announcementPalette
        }
    }
}
