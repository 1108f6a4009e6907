// The announcements the owner hands over, in its order, under a segmented filter: each row an unread
// mark, the title and a line of details. Picking a segment or a row goes to the owner; the list shows
// what the owner then holds.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.AnnouncementsUI

Rectangle {
    id: root

    required property AnnouncementHistoryListModel rows
    required property announcementPalette announcementPalette

    readonly property color secondary: root.announcementPalette.secondaryText

    color: root.announcementPalette.surface

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 0
            Accessible.role: Accessible.PageTabList
            Accessible.name: qsTr("Filter")
            Repeater {
                model: root.rows.filters
                delegate: Button {
                    id: segment
                    required property string modelData
                    required property int index
                    readonly property bool chosen: root.rows.filter === segment.modelData
                    Layout.fillWidth: true
                    text: segment.modelData
                    checkable: true
                    checked: segment.chosen
                    onClicked: root.rows.chooseFilter(segment.modelData)
                    contentItem: Text {
                        text: segment.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font: root.announcementPalette.font("callout", segment.chosen ? Font.DemiBold : -1)
                        color: segment.chosen ? "white" : root.announcementPalette.primaryText
                    }
                    background: Rectangle {
                        implicitHeight: 26
                        radius: 6
                        color: segment.chosen ? root.announcementPalette.accent : root.announcementPalette.raisedSurface
                        border.color: root.announcementPalette.border
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.announcementPalette.border }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.rows.isEmpty
            spacing: 8
            Item { Layout.fillHeight: true }
            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "image://ploven-icon/newspaper/" + String(Qt.tint(root.announcementPalette.surface, root.secondary)).slice(-6)
                sourceSize: Qt.size(64, 64) // qmllint disable type
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Accessible.ignored: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("No announcements")
                textFormat: Text.PlainText
                font: root.announcementPalette.font("headline")
                color: root.announcementPalette.primaryText
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.rows.emptyDescription
                textFormat: Text.PlainText
                font: root.announcementPalette.font("callout")
                color: root.secondary
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root.rows.isEmpty
            clip: true
            model: root.rows
            spacing: 2
            topMargin: 6
            bottomMargin: 6
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property string id
                required property string title
                required property string details
                required property bool isUnread
                required property bool isSelected
                required property string accessibleName
                width: ListView.view.width - 12
                x: 6
                highlighted: row.isSelected
                Accessible.name: row.accessibleName
                onClicked: root.rows.chooseSelection(row.id)
                background: Rectangle {
                    radius: 8
                    color: row.isSelected ? Qt.alpha(root.announcementPalette.accent, 0.16)
                                          : (row.hovered ? Qt.alpha(root.announcementPalette.primaryText, 0.05) : "transparent")
                }
                contentItem: RowLayout {
                    spacing: 10
                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 6
                        implicitWidth: 8
                        implicitHeight: 8
                        radius: 4
                        color: row.isUnread ? root.announcementPalette.accent : "transparent"
                        Accessible.ignored: true
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 3
                        Text {
                            Layout.fillWidth: true
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: root.announcementPalette.font("body", row.isUnread ? Font.DemiBold : Font.Normal)
                            color: root.announcementPalette.primaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.details
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: root.announcementPalette.font("caption")
                            color: root.secondary
                        }
                    }
                }
            }
        }
    }
}
