// A downloaded announcement video: a play button until the user asks, then the video with our own
// play, pause and mute controls. Playback always starts muted and stops at the end instead of
// looping; leaving the view stops it and offers the play button again.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import PLOVEN.AnnouncementsUI

Rectangle {
    id: root

    required property url source
    required property announcementPalette announcementPalette
    // The player exists from the press of play until the view goes.
    property bool started: false
    readonly property MediaPlayer player: playerLoader.item ? playerLoader.item.player : null // qmllint disable type

    implicitHeight: 260
    radius: root.announcementPalette.cornerRadius * 0.6
    color: "black"
    clip: true

    onVisibleChanged: if (!root.visible) root.started = false
    // Another announcement's video starts from its play button too.
    onSourceChanged: root.started = false

    Button {
        anchors.centerIn: parent
        visible: !root.started
        flat: true
        // Read by assistive technology; the label below draws the caption.
        text: qsTr("Play video, starts muted")
        onClicked: root.started = true
        background: Item {}
        contentItem: ColumnLayout {
            spacing: 8
            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "image://ploven-icon/play-circle-fill/ffffff"
                sourceSize: Qt.size(88, 88) // qmllint disable type
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Play video (muted)")
                textFormat: Text.PlainText
                font: root.announcementPalette.font("caption")
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    Loader {
        id: playerLoader
        anchors.fill: parent
        active: root.started
        // qmllint disable unqualified
        sourceComponent: Item {
            readonly property alias player: mediaPlayer
            Accessible.name: qsTr("Announcement video")

            MediaPlayer {
                id: mediaPlayer
                source: root.source
                loops: 1
                videoOutput: output
                audioOutput: AudioOutput { id: audio; muted: true }
                Component.onCompleted: mediaPlayer.play()
                // At the end it stays on the last frame rather than starting over.
                onMediaStatusChanged: if (mediaPlayer.mediaStatus === MediaPlayer.EndOfMedia) mediaPlayer.pause()
            }
            VideoOutput {
                id: output
                anchors.fill: parent
            }
            Component.onDestruction: mediaPlayer.stop()

            RowLayout {
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.margins: 10
                spacing: 8
                Button {
                    text: mediaPlayer.playbackState === MediaPlayer.PlayingState ? qsTr("Pause") : qsTr("Play")
                    onClicked: mediaPlayer.playbackState === MediaPlayer.PlayingState ? mediaPlayer.pause() : mediaPlayer.play()
                }
                Button {
                    text: audio.muted ? qsTr("Unmute") : qsTr("Mute")
                    onClicked: audio.muted = !audio.muted
                }
            }
        }
        // qmllint enable unqualified
    }
}
