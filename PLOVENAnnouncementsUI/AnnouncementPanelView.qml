// One announcement in full: a header with the heading and the item's place in the queue, the media,
// the title, the date with its badges, the message, the link, and a footer with the hide checkbox, the
// paging buttons and Done (Return). Pure presentation: every decision goes to the model's callbacks.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.AnnouncementsUI

Rectangle {
    id: root

    required property AnnouncementPanelModel panel
    required property announcementPalette announcementPalette
    property bool scrollsContent: true

    readonly property real padding: root.announcementPalette.panelPadding
    readonly property color primary: root.announcementPalette.primaryText
    readonly property color secondary: root.announcementPalette.secondaryText

    implicitWidth: 640
    implicitHeight: header.implicitHeight + footer.implicitHeight + middle.implicitHeight + 2 * root.padding + 4
    color: root.announcementPalette.surface
    radius: root.announcementPalette.cornerRadius
    border.color: root.announcementPalette.border
    border.width: 1
    clip: true

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.panel.done()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        Rectangle {
            id: header
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 24
            color: root.announcementPalette.raisedSurface
            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: root.padding
                anchors.rightMargin: root.padding
                Text {
                    text: qsTr("News & Announcements")
                    textFormat: Text.PlainText
                    font: root.announcementPalette.font("headline")
                    color: root.primary
                }
                Item { Layout.fillWidth: true }
                Text {
                    visible: root.panel.showsPaging
                    text: root.panel.counter
                    textFormat: Text.PlainText
                    font: root.announcementPalette.font("caption")
                    color: root.secondary
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.announcementPalette.border }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: middle.implicitHeight + 2 * root.padding
            contentWidth: width
            contentHeight: middle.implicitHeight + 2 * root.padding
            interactive: root.scrollsContent && contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: root.scrollsContent && scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            ColumnLayout {
                id: middle
                x: root.padding
                y: root.padding
                width: scroller.width - 2 * root.padding
                spacing: 14

                AnnouncementMediaView {
                    Layout.fillWidth: true
                    panel: root.panel
                    announcementPalette: root.announcementPalette
                }
                Text {
                    Layout.fillWidth: true
                    visible: root.panel.hasTitle
                    text: root.panel.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.announcementPalette.font("title2", Font.DemiBold)
                    color: root.primary
                    Accessible.role: Accessible.Heading
                    Accessible.name: root.panel.title
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        text: root.panel.date
                        textFormat: Text.PlainText
                        font: root.announcementPalette.font("caption")
                        color: root.secondary
                    }
                    Repeater {
                        model: root.panel.badges
                        delegate: AnnouncementBadge {
                            required property var modelData
                            announcementPalette: root.announcementPalette
                            text: modelData.text
                            tint: modelData.accented ? root.announcementPalette.accent : root.secondary
                        }
                    }
                }
                TextEdit {
                    Layout.fillWidth: true
                    visible: root.panel.hasMessage
                    text: root.panel.message
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font: root.announcementPalette.font("body")
                    color: root.primary
                    selectionColor: Qt.alpha(root.announcementPalette.accent, 0.35)
                    selectedTextColor: root.primary
                }
                Button {
                    visible: root.panel.hasLink
                    flat: true
                    padding: 0
                    text: root.panel.linkAccessibleName
                    onClicked: root.panel.openLink()
                    background: Item {}
                    contentItem: RowLayout {
                        spacing: 6
                        Text {
                            text: root.panel.linkLabel
                            textFormat: Text.PlainText
                            font: root.announcementPalette.font("body", Font.Medium)
                            color: root.announcementPalette.accent
                        }
                        Text {
                            text: root.panel.linkHost
                            textFormat: Text.PlainText
                            font: root.announcementPalette.font("caption")
                            color: root.secondary
                        }
                        Image {
                            source: "image://ploven-icon/arrow-up-right-square/" + String(root.announcementPalette.accent).slice(-6)
                            sourceSize: Qt.size(28, 28) // qmllint disable type
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.announcementPalette.border }
        Rectangle {
            id: footer
            Layout.fillWidth: true
            implicitHeight: footerRow.implicitHeight + 24
            color: root.announcementPalette.raisedSurface
            RowLayout {
                id: footerRow
                anchors.fill: parent
                anchors.leftMargin: root.padding
                anchors.rightMargin: root.padding
                // Takes the room the buttons leave and wraps there, so that Done never leaves the panel.
                CheckBox {
                    id: hide
                    objectName: "announcement-hide"
                    Layout.fillWidth: true
                    text: qsTr("Don\u2019t show this announcement again")
                    font: root.announcementPalette.font("callout")
                    checked: root.panel.isSuppressed
                    // The tick follows the owner's state, never the click alone.
                    nextCheckState: function() { root.panel.toggleSuppressed(!root.panel.isSuppressed); return root.panel.isSuppressed ? Qt.Checked : Qt.Unchecked }
                    indicator: Rectangle {
                        x: hide.leftPadding
                        y: hide.topPadding + (hide.availableHeight - height) / 2
                        implicitWidth: 18
                        implicitHeight: 18
                        radius: 4
                        color: hide.checked ? root.announcementPalette.accent : root.announcementPalette.surface
                        border.color: hide.checked ? root.announcementPalette.accent : root.secondary
                        Text {
                            anchors.centerIn: parent
                            visible: hide.checked
                            text: "\u2713"
                            font: root.announcementPalette.font("callout", Font.Bold)
                            color: "white"
                        }
                    }
                    contentItem: Text {
                        leftPadding: hide.indicator.width + hide.spacing
                        text: hide.text
                        font: hide.font
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        verticalAlignment: Text.AlignVCenter
                        color: root.primary
                    }
                }
                AnnouncementButton {
                    announcementPalette: root.announcementPalette
                    visible: root.panel.showsPaging
                    enabled: root.panel.previousEnabled
                    text: qsTr("Previous")
                    onClicked: root.panel.previous()
                }
                AnnouncementButton {
                    announcementPalette: root.announcementPalette
                    visible: root.panel.showsPaging
                    enabled: root.panel.nextEnabled
                    text: qsTr("Next")
                    onClicked: root.panel.next()
                }
                AnnouncementButton {
                    announcementPalette: root.announcementPalette
                    text: qsTr("Done")
                    highlighted: true
                    onClicked: root.panel.done()
                }
            }
        }
    }
}
