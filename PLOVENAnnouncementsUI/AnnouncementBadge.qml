// A status badge after the date: the text on a capsule of its tint at 0.15 (the secondary colour
// without a tint).
import QtQuick
import PLOVEN.AnnouncementsUI

Rectangle {
    id: root

    required property announcementPalette announcementPalette
    required property string text
    property color tint: root.announcementPalette.secondaryText

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.alpha(root.tint, 0.15)

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: root.announcementPalette.font("caption2", Font.DemiBold)
        color: root.tint
    }
}
