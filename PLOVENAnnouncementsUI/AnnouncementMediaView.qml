// The panel's media row: nothing, the picture, the video, a placeholder (a play button on a video's)
// or the failure, as the owner's media says.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.AnnouncementsUI

Item {
    id: root

    required property AnnouncementPanelModel panel
    required property announcementPalette announcementPalette

    readonly property real cornerRadius: root.announcementPalette.cornerRadius * 0.6
    readonly property color secondary: root.announcementPalette.secondaryText
    // Icons are drawn in an opaque colour: the secondary text over the raised surface.
    readonly property color iconColor: Qt.tint(root.announcementPalette.raisedSurface, root.secondary)

    visible: root.panel.mediaRole !== "none"
    implicitHeight: loader.item ? loader.item.implicitHeight : 0 // qmllint disable type

    Loader {
        id: loader
        width: root.width
        sourceComponent: {
            switch (root.panel.mediaRole) {
            case "image": return picture
            case "video": return video
            case "videoPlaceholder": return videoPlaceholder
            case "imagePlaceholder": return imagePlaceholder
            case "failed": return failure
            default: return null
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: picture
        AnnouncementImageItem {
            image: root.panel.image // qmllint disable type
            radius: root.cornerRadius
            maximumHeight: 260
            Accessible.role: Accessible.Graphic
            Accessible.name: root.panel.mediaAccessibleName
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: video
        AnnouncementVideoView {
            source: root.panel.video
            announcementPalette: root.announcementPalette
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: videoPlaceholder
        Rectangle {
            implicitHeight: 220
            radius: root.cornerRadius
            color: Qt.rgba(0, 0, 0, 0.85)
            border.color: root.announcementPalette.border
            Button {
                anchors.centerIn: parent
                enabled: root.panel.playEnabled
                flat: true
                // Read by assistive technology; the label below draws the caption.
                text: root.panel.mediaAccessibleName
                onClicked: root.panel.loadVideo()
                background: Item {}
                contentItem: ColumnLayout {
                    spacing: 8
                    opacity: parent.enabled ? 1 : 0.5
                    Image {
                        Layout.alignment: Qt.AlignHCenter
                        visible: !root.panel.hasProgress
                        source: "image://ploven-icon/play-circle-fill/ffffff"
                        sourceSize: Qt.size(88, 88) // qmllint disable type
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                    }
                    ProgressBar {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 160
                        visible: root.panel.hasProgress
                        value: root.panel.progress
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: root.panel.mediaText
                        textFormat: Text.PlainText
                        font: root.announcementPalette.font("caption")
                        color: Qt.rgba(1, 1, 1, 0.8)
                    }
                }
            }
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: imagePlaceholder
        Rectangle {
            implicitHeight: 180
            radius: root.cornerRadius
            color: root.announcementPalette.raisedSurface
            border.color: root.announcementPalette.border
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 6
                Image {
                    Layout.alignment: Qt.AlignHCenter
                    visible: !root.panel.hasProgress
                    source: "image://ploven-icon/photo/" + String(root.iconColor).slice(-6)
                    sourceSize: Qt.size(56, 56) // qmllint disable type
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    Accessible.ignored: true
                }
                ProgressBar {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 160
                    visible: root.panel.hasProgress
                    value: root.panel.progress
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.panel.mediaText
                    textFormat: Text.PlainText
                    font: root.announcementPalette.font("caption")
                    color: root.secondary
                }
            }
        }
    }
    // qmllint enable unqualified

    // qmllint disable unqualified
    Component {
        id: failure
        Rectangle {
            implicitHeight: 180
            radius: root.cornerRadius
            color: root.announcementPalette.raisedSurface
            border.color: root.announcementPalette.border
            RowLayout {
                anchors.centerIn: parent
                spacing: 6
                Image {
                    source: "image://ploven-icon/warning-triangle/" + String(root.iconColor).slice(-6)
                    sourceSize: Qt.size(32, 32) // qmllint disable type
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Accessible.ignored: true
                }
                Text {
                    text: root.panel.mediaText
                    textFormat: Text.PlainText
                    font: root.announcementPalette.font("caption")
                    color: root.secondary
                }
            }
        }
    }
    // qmllint enable unqualified
}
