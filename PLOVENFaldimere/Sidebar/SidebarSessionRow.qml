// A session in one place of the sidebar: its icon, its title on one line followed by its notebook's
// name, the selection look of this occurrence, a click that selects it, a drag that carries it and
// the session's context menu.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property Item dragProxy
    required property real indent
    required property string sessionID
    required property string title
    required property string location
    required property string occurrence
    required property string symbol
    required property string projectSuffix
    required property string accessibilityValue
    required property string dragPayload

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool selected: root.occurrence === root.viewModel.selectedOccurrence
    // A selected row in a window that is not active keeps the normal colours.
    readonly property bool emphasized: root.selected && Window.active
    readonly property color textColor: root.emphasized ? root.theme.raisedSurface : root.theme.primaryText

    objectName: "session-row-" + root.sessionID
    implicitHeight: Math.max(titleText.implicitHeight + 12, 28)
    radius: root.theme.cornerRadius / 2.5
    color: root.selected ? (Window.active ? root.theme.selection : Qt.rgba(root.theme.selection.r, root.theme.selection.g, root.theme.selection.b, 0.3))
                         : (area.containsMouse ? Qt.rgba(root.theme.primaryText.r, root.theme.primaryText.g, root.theme.primaryText.b, 0.05) : "transparent")

    Accessible.role: Accessible.ListItem
    Accessible.name: root.title
    Accessible.description: root.accessibilityValue
    Accessible.selected: root.selected
    ToolTip.visible: area.containsMouse && !area.drag.active
    ToolTip.delay: 800
    ToolTip.text: root.title

    Item {
        anchors.fill: parent
        anchors.leftMargin: 8 + root.indent
        anchors.rightMargin: 8

        PLOVENIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol.length > 0 ? root.symbol : "bubble-left-and-bubble-right"
            color: root.emphasized ? root.theme.raisedSurface : root.theme.secondaryText
            side: root.typography.pointSize("body") * 1.1
        }

        // The title first; the notebook's name takes what is left and is cut first.
        Text {
            id: titleText
            anchors.left: icon.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - icon.width - 8)
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.typography.font("body")
            color: root.textColor
        }
        Text {
            anchors.left: titleText.right
            anchors.right: parent.right
            anchors.baseline: titleText.baseline
            visible: root.projectSuffix.length > 0 && width > 3 * root.typography.pointSize("caption2")
            text: root.projectSuffix
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.typography.font("caption2")
            color: root.emphasized ? root.theme.raisedSurface : root.theme.secondaryText
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        drag.target: root.dragProxy
        drag.threshold: 6
        // The row's image keeps its place under the pointer instead of trailing by the threshold.
        drag.smoothed: false
        onPressed: mouse => {
            if (mouse.button === Qt.LeftButton)
                root.dragProxy.begin(area, root.dragPayload, root.title, area.mapToItem(root.dragProxy.parent, mouse.x, mouse.y));
        }
        onReleased: root.dragProxy.finish() // qmllint disable type
        onCanceled: root.dragProxy.finish() // qmllint disable type
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                sessionMenu.createObject(root).popup();
            } else {
                root.viewModel.selectOccurrence(root.location, root.sessionID);
            }
        }
    }

    Component {
        id: sessionMenu
        // Made for one opening; it ends itself as it closes. A row that goes away takes its open menu
        // with it, which then closes during its destruction, when a handler in the row can no longer
        // reach it.
        SidebarSessionMenu {
            environment: root.environment
            viewModel: root.viewModel
            sessionID: root.sessionID
            onClosed: destroy()
        }
    }
}
