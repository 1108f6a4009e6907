// The session sidebar's column until the sidebar itself arrives: the window's search and its sessions.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property WorkspaceViewModel viewModel
    required property WorkspaceWindowState windowState

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "workspace-sidebar"
    color: root.theme.sidebar

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.theme.panelPadding
        spacing: root.theme.contentSpacing

        Label {
            text: qsTr("Sessions")
            textFormat: Text.PlainText
            font: root.typography.font("headline")
            color: root.theme.primaryText
        }

        TextField {
            objectName: "sessions-search-field"
            Layout.fillWidth: true
            placeholderText: qsTr("Search")
            font: root.typography.font("body")
            text: root.windowState.sessionSearchText
            onTextEdited: root.windowState.sessionSearchText = text
        }

        ListView {
            objectName: "sessions-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: root.viewModel.sessions
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: row

                required property string sessionID
                required property string title
                required property bool isPinned
                readonly property bool selected: row.sessionID === root.windowState.selectedSessionID

                objectName: "session-row-" + row.sessionID
                width: ListView.view.width
                highlighted: row.selected
                Accessible.name: row.title
                background: Rectangle {
                    radius: root.theme.cornerRadius
                    color: row.selected ? root.theme.selection : (row.hovered ? root.theme.surface : "transparent")
                }
                contentItem: Label {
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.typography.font("body", row.isPinned ? Font.DemiBold : -1)
                    color: row.selected ? root.theme.raisedSurface : root.theme.primaryText
                }
                onClicked: root.windowState.selectedSessionID = row.sessionID
            }

            Label {
                anchors.centerIn: parent
                visible: parent.count === 0
                text: root.windowState.sessionSearchText.length > 0 ? qsTr("No Matching Sessions") : qsTr("No Sessions")
                textFormat: Text.PlainText
                font: root.typography.font("callout")
                color: root.theme.secondaryText
            }
        }
    }
}
