// The segmented picker of a page's tabs: one segment per tab, the selected one filled.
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
    background: null
    currentIndex: root.tabs.findIndex(tab => tab.value === root.selection)
    Accessible.name: qsTr("Section")

    Repeater {
        model: root.tabs
        delegate: PLOVENSegmentButton {
            required property var modelData
            objectName: root.objectName + "-" + modelData.value
            environment: root.environment
            text: modelData.title
            onClicked: root.selected(modelData.value)
        }
    }
}
