// A section's header: its disclosure and title; Notebooks carries the New Notebook button and History
// takes dropped sessions out of their notebooks.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel
    required property int rowIndex
    required property int section
    required property string title
    required property bool isExpanded

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool isNotebooks: root.section === WorkspaceSidebarRowModel.Notebooks
    readonly property bool isHistory: root.section === WorkspaceSidebarRowModel.History

    objectName: "sidebar-section-" + root.title
    implicitHeight: Math.max(label.implicitHeight + 14, 30)

    MouseArea {
        objectName: "sidebar-section-toggle-" + root.title
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: root.title
        onClicked: root.viewModel.rows.toggleExpanded(root.rowIndex)
    }

    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 6
        spacing: 6

        PLOVENIcon {
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            name: root.isExpanded ? "chevron-down" : "chevron-right"
            color: root.theme.secondaryText
            side: root.typography.pointSize("caption")
        }
        Label {
            id: label
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: root.typography.font("subheadline", Font.DemiBold)
            color: root.theme.secondaryText
        }
        ToolButton {
            id: newNotebook
            objectName: "new-project"
            visible: root.isNotebooks
            Layout.preferredHeight: label.implicitHeight + 8
            Layout.preferredWidth: Layout.preferredHeight
            padding: 2
            Accessible.name: qsTr("New Notebook")
            ToolTip.visible: newNotebook.hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("New Notebook")
            contentItem: Item {
                PLOVENIcon {
                    anchors.centerIn: parent
                    name: "folder-badge-plus"
                    color: root.theme.secondaryText
                    side: root.typography.pointSize("body") * 1.15
                }
            }
            onClicked: root.viewModel.openNewNotebook()
        }
    }

    SidebarDropTarget {
        objectName: root.isHistory ? "history-drop-target" : ""
        anchors.fill: parent
        enabled: root.isHistory
        viewModel: root.viewModel
        notebookID: ""
        folderID: ""
    }
}
