// A push button in the palette's colours; `highlighted` fills it with the accent.
import QtQuick
import QtQuick.Controls
import PLOVEN.AnnouncementsUI

Button {
    id: root

    required property announcementPalette announcementPalette

    horizontalPadding: 14
    verticalPadding: 5
    font: root.announcementPalette.font("body", root.highlighted ? Font.DemiBold : -1)
    hoverEnabled: true

    contentItem: Text {
        text: root.text
        font: root.font
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.highlighted ? "white" : root.announcementPalette.primaryText
        opacity: root.enabled ? 1 : 0.5
    }

    background: Rectangle {
        implicitHeight: root.announcementPalette.font("body").pointSize * 2.2
        radius: root.announcementPalette.cornerRadius / 2.5
        color: root.highlighted ? root.announcementPalette.accent : root.announcementPalette.raisedSurface
        border.color: root.highlighted ? root.announcementPalette.accent : root.announcementPalette.border
        opacity: root.enabled ? (root.down ? 0.8 : 1) : 0.45
    }
}
