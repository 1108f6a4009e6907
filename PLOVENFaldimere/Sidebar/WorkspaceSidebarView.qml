// The workspace window's sidebar column: the brand header, the title, New Session, the search field and
// one list of the sections Pinned, Notebooks, History and Archive, with the name sheet and the two
// delete confirmations that its rows open.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Sidebar

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceSidebarViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    // The split view's column for the sidebar.
    readonly property real minimumColumnWidth: 220
    readonly property real idealColumnWidth: 300
    readonly property real maximumColumnWidth: 360

    objectName: "workspace-sidebar"
    color: root.theme.sidebar
    implicitWidth: root.idealColumnWidth

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        WorkspaceSidebarBrandHeader {
            Layout.fillWidth: true
            visible: root.viewModel.showsBrandHeader
            environment: root.environment
            viewModel: root.viewModel
        }

        Label {
            objectName: "sessions-title"
            Layout.fillWidth: true
            text: qsTr("Sessions")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: root.typography.font("largeTitle", Font.Bold)
            color: root.theme.primaryText
        }

        PLOVENButton {
            id: newSession
            objectName: "new-session-header"
            Layout.fillWidth: true
            environment: root.environment
            highlighted: true
            text: qsTr("New Session")
            Accessible.name: qsTr("New Session")
            ToolTip.visible: newSession.hovered
            ToolTip.delay: 600
            ToolTip.text: root.viewModel.newSessionHelp
            contentItem: Row {
                spacing: 8
                PLOVENIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus"
                    color: root.theme.raisedSurface
                    side: root.typography.pointSize("body") * 1.2
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: newSession.text
                    textFormat: Text.PlainText
                    font: newSession.font
                    color: root.theme.raisedSurface
                }
            }
            onClicked: root.viewModel.createSession()
        }

        TextField {
            objectName: "session-search"
            Layout.fillWidth: true
            placeholderText: qsTr("Search sessions, turns, memory…")
            font: root.typography.font("body")
            text: root.viewModel.searchText
            onTextEdited: root.viewModel.searchText = text
        }

        ListView {
            id: list
            objectName: "session-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 1
            model: root.viewModel.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: SidebarRow {
                width: ListView.view.width
                environment: root.environment
                viewModel: root.viewModel
                dragProxy: rowDragProxy
            }
        }
    }

    // What a dragged row carries while the pointer moves; the drop targets read its payload.
    Rectangle {
        id: rowDragProxy

        property string payload
        property string title
        property MouseArea activeArea: null

        objectName: "sidebar-drag-proxy"
        visible: rowDragProxy.Drag.active
        width: Math.min(proxyLabel.implicitWidth + 20, root.width - 24)
        height: proxyLabel.implicitHeight + 10
        radius: root.theme.cornerRadius / 2
        color: root.theme.raisedSurface
        border.color: root.theme.accent
        opacity: 0.92
        z: 100
        Drag.active: rowDragProxy.activeArea !== null && rowDragProxy.activeArea.drag.active
        Drag.hotSpot: Qt.point(8, rowDragProxy.height / 2)
        Drag.source: rowDragProxy

        Label {
            id: proxyLabel
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            verticalAlignment: Text.AlignVCenter
            text: rowDragProxy.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: root.typography.font("body")
            color: root.theme.primaryText
        }

        // Called by a row when a press begins: the proxy starts under the pointer.
        function begin(area, payload, title, pointInRoot) {
            rowDragProxy.payload = payload;
            rowDragProxy.title = title;
            rowDragProxy.x = pointInRoot.x - rowDragProxy.Drag.hotSpot.x;
            rowDragProxy.y = pointInRoot.y - rowDragProxy.Drag.hotSpot.y;
            rowDragProxy.activeArea = area;
        }
        // Called by the row when its press ends: a drag in progress is dropped where it is.
        function finish() {
            if (rowDragProxy.Drag.active)
                rowDragProxy.Drag.drop();
            rowDragProxy.activeArea = null;
        }
    }

    SidebarNameSheet {
        objectName: "sidebar-name-sheet"
        environment: root.environment
        viewModel: root.viewModel
    }

    SidebarConfirmation {
        objectName: "session-delete-confirmation"
        environment: root.environment
        title: qsTr("Delete Session?")
        message: root.viewModel.sessionDeleteMessage
        destructiveText: qsTr("Delete")
        presented: root.viewModel.isSessionDeletePresented
        onConfirmed: root.viewModel.confirmSessionDelete()
        onCancelled: root.viewModel.cancelSessionDelete()
    }

    SidebarConfirmation {
        objectName: "notebook-delete-confirmation"
        environment: root.environment
        title: qsTr("Delete Project?")
        message: root.viewModel.notebookDeleteMessage
        destructiveText: qsTr("Delete Project")
        presented: root.viewModel.isNotebookDeletePresented
        onConfirmed: root.viewModel.confirmNotebookDelete()
        onCancelled: root.viewModel.cancelNotebookDelete()
    }
}
