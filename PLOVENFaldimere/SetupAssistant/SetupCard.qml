// A card of the setup pages: its items 14 points apart, 20 points inside an outlined surface.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: body.implicitHeight + 40
    radius: root.environment.theme.cornerRadius
    color: root.environment.theme.surface
    border.color: root.environment.theme.border
    border.width: 1

    ColumnLayout {
        id: body
        PLOVENLayoutChildGuard.enabled: true
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
    }
}
