// The segmented picker of a page's tabs: one segment per tab, the selected one raised.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

TabBar {
    id: root

    required property PLOVENThemeEnvironment environment
    // Each {value, title}.
    required property var tabs
    required property string selection
    signal selected(string value)

    Layout.fillWidth: true
    currentIndex: root.tabs.findIndex(tab => tab.value === root.selection)
    // The segments in the theme: the chosen tab raised, the others on the surface.
    palette.window: root.environment.theme.raisedSurface
    palette.dark: root.environment.theme.canvas
    palette.mid: root.environment.theme.border
    palette.buttonText: root.environment.theme.primaryText
    palette.brightText: root.environment.theme.primaryText
    Accessible.name: qsTr("Section")

    Repeater {
        model: root.tabs
        delegate: TabButton {
            required property var modelData
            objectName: root.objectName + "-" + modelData.value
            id: segment
            text: modelData.title
            font: root.environment.typography.font("callout")
            onClicked: root.selected(modelData.value)
            // Plain text: a title's "&" is no mnemonic.
            contentItem: Text {
                text: segment.text
                textFormat: Text.PlainText
                font: segment.font
                // Large text wraps onto a second line rather than losing its end.
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: root.environment.theme.primaryText
            }
        }
    }
}
