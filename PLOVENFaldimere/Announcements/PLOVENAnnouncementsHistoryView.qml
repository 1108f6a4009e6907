// The history: the list column with its Check Now footer beside the selected announcement (or the
// empty state), over a status bar that says how the checks stand.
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
    required property announcementPalette announcementPalette

    readonly property plovenTheme theme: root.environment.theme
    // Icons are drawn in an opaque colour: the secondary text over the surface.
    readonly property color iconColor: Qt.tint(root.announcementPalette.surface, root.theme.secondaryText)

    objectName: "announcements-history"

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: statusBar.top
        anchors.margins: root.theme.panelPadding
        spacing: root.theme.contentSpacing * 0.6

        Rectangle {
            Layout.preferredWidth: 320
            Layout.fillHeight: true
            radius: root.theme.cornerRadius
            color: root.announcementPalette.surface
            border.color: root.theme.border
            clip: true
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0
                AnnouncementHistoryListView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    rows: root.model.historyList
                    announcementPalette: root.announcementPalette
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.announcementPalette.border }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: footer.implicitHeight + 20
                    color: root.announcementPalette.raisedSurface
                    RowLayout {
                        id: footer
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 10
                        PLOVENButton {
                            objectName: "announcements-history-check-now"
                            environment: root.environment
                            text: qsTr("Check Now")
                            enabled: !root.model.isChecking
                            onClicked: root.model.checkNow()
                        }
                        BusyIndicator {
                            visible: root.model.isChecking
                            running: visible
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                        }
                        Item { Layout.fillWidth: true }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                visible: root.model.hasDetail
                spacing: 10
                AnnouncementPanelView {
                    objectName: "announcements-detail-panel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.maximumHeight: implicitHeight
                    Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                    panel: root.model.detailPanel
                    announcementPalette: root.announcementPalette
                    scrollsContent: true
                }
                PLOVENButton {
                    objectName: "announcements-show-again"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.model.showsShowAgain
                    environment: root.environment
                    flat: true
                    text: qsTr("Show This Announcement Again")
                    onClicked: root.model.showAgain()
                }
            }

            Rectangle {
                anchors.fill: parent
                visible: !root.model.hasDetail
                radius: root.theme.cornerRadius
                color: Qt.alpha(root.announcementPalette.surface, 0.6)
                border.color: root.theme.border
                ColumnLayout {
                    anchors.centerIn: parent
                    width: Math.min(360, parent.width - 2 * root.theme.panelPadding)
                    spacing: 14
                    PLOVENIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: root.model.emptyIcon
                        color: root.iconColor
                        side: 40
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "announcements-empty-title"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: root.model.emptyTitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.environment.typography.font("title3", Font.DemiBold)
                        color: root.theme.primaryText
                    }
                    Label {
                        objectName: "announcements-empty-message"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: root.model.emptyMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: root.environment.typography.font("callout")
                        color: root.theme.secondaryText
                    }
                    PLOVENButton {
                        objectName: "announcements-empty-check-now"
                        Layout.alignment: Qt.AlignHCenter
                        visible: root.model.showsEmptyCheckNow
                        environment: root.environment
                        highlighted: true
                        text: qsTr("Check Now")
                        onClicked: root.model.checkNow()
                    }
                }
            }
        }
    }

    Rectangle {
        id: statusBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        implicitHeight: statusRow.implicitHeight + 16
        color: Qt.alpha(root.announcementPalette.raisedSurface, 0.9)
        Accessible.role: Accessible.StatusBar
        Accessible.name: root.model.statusMessage
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top; height: 1; color: root.theme.border }
        RowLayout {
            id: statusRow
            anchors.fill: parent
            anchors.leftMargin: root.theme.panelPadding
            anchors.rightMargin: root.theme.panelPadding
            PLOVENIcon {
                objectName: "announcements-status-symbol"
                name: root.model.statusIcon
                color: root.iconColor
                side: 16
                Accessible.ignored: true
            }
            Label {
                objectName: "announcements-status"
                Layout.fillWidth: true
                text: root.model.statusMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: root.environment.typography.font("caption")
                color: root.theme.secondaryText
            }
        }
    }
}
