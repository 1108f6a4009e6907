// The application's combo box. Its pop-up lies in the window's overlay, outside the themed root, so its
// rows take the box's own font here (else they keep the desktop's small size at every font size), and
// the row under the pointer or keys is drawn in the theme's selection colours, the current one bold.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

ComboBox {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    delegate: ItemDelegate {
        id: row
        required property var model
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        text: root.textRole ? (Array.isArray(root.model) ? row.modelData[root.textRole] : row.model[root.textRole]) : row.modelData
        font.family: root.font.family
        font.pointSize: root.font.pointSize
        font.weight: root.currentIndex === row.index ? Font.DemiBold : Font.Normal
        highlighted: root.highlightedIndex === row.index
        hoverEnabled: root.hoverEnabled
        contentItem: Text {
            text: row.text
            textFormat: Text.PlainText
            font: row.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: row.highlighted ? root.theme.raisedSurface : root.theme.primaryText
        }
        background: Rectangle {
            visible: row.highlighted || row.down
            color: root.theme.selection
        }
    }
}
