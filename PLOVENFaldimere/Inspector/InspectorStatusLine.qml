// A status label of the stored attachments and the storage audit: a symbol and a selectable text in
// the secondary colour, or the warning colour for a problem.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    // A status map: `text`, `icon` and `isWarning`.
    required property var status

    readonly property color tint: root.status && root.status.isWarning ? root.environment.theme.warningText
                                                                        : root.environment.theme.secondaryText

    spacing: 4
    PLOVENIcon {
        Layout.alignment: Qt.AlignTop
        name: root.status ? root.status.icon : "info-circle"
        color: root.tint
        side: root.environment.typography.pointSize("caption2")
    }
    InspectorSelectableText {
        // Its width comes from the row, never from its unwrapped text: that keeps the layout stable.
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        text: root.status ? root.status.text : ""
        font: root.environment.typography.font("caption2")
        color: root.tint
    }
}
