// The application's combo box. Its pop-up lies in the window's overlay, outside the themed root, so its
// rows take the box's own font here (else they keep the desktop's small size at every font size), and
// the row under the pointer or keys is drawn in the theme's selection colours, the current one bold.
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme

ComboBox {
    id: root

    required property PLOVENThemeEnvironment environment

    readonly property plovenTheme theme: root.environment.theme

    delegate: ItemDelegate {
        id: row
        width: ListView.view ? ListView.view.width : implicitWidth
        text: root.textRole ? (Array.isArray(root.model) ? modelData[root.textRole] : model[root.textRole]) : modelData
        font.family: root.font.family
        font.pointSize: root.font.pointSize
        font.weight: root.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: root.highlightedIndex === index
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
