// The setup assistant's sidebar: the brand, the six steps with their completion marks (a step opens
// only while it is available) and the note on automatic presentation.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENSetupAssistantViewModel assistant

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "setup-sidebar"
    color: root.theme.sidebar
    clip: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 18

        PLOVENApplicationBrandMark {
            // The tracked codename may use the right padding; it elides only at the sidebar's edge.
            maximumWidth: root.width - 28
            environment: root.environment
            iconSize: 46
            textStyle: "headline"
            showsCodename: true
        }
        Label {
            text: qsTr("Setup Assistant")
            textFormat: Text.PlainText
            font: root.typography.font("caption", Font.Bold)
            color: root.theme.secondaryText
        }
        ColumnLayout {
            PLOVENLayoutChildGuard.enabled: true
            Layout.fillWidth: true
            spacing: 5
            Repeater {
                // A fixed list, so that no row is rebuilt (not even the one being clicked) when a step changes.
                model: 6
                delegate: AbstractButton {
                    id: row
                    required property int index
                    readonly property var modelData: root.assistant.steps[row.index]
                    objectName: "setup-step-" + row.modelData.step
                    Layout.fillWidth: true
                    enabled: row.modelData.available
                    onClicked: root.assistant.selectedStep = row.modelData.step
                    Accessible.name: row.modelData.title
                    padding: 0
                    background: Rectangle {
                        radius: 8
                        color: row.modelData.selected ? root.theme.selection : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: 10
                        opacity: row.enabled ? 1 : 0.45
                        Item {
                            Layout.leftMargin: 10
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            implicitWidth: 20
                            implicitHeight: icon.height
                            PLOVENIcon {
                                id: icon
                                anchors.centerIn: parent
                                name: row.modelData.icon
                                color: row.modelData.selected ? root.theme.raisedSurface : root.theme.accent
                                side: root.typography.pointSize("body") * 1.3
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: root.typography.font("body")
                            color: row.modelData.selected ? root.theme.raisedSurface : root.theme.primaryText
                        }
                        PLOVENIcon {
                            objectName: "setup-step-complete-" + row.modelData.step
                            Layout.rightMargin: 10
                            visible: row.modelData.complete
                            name: "checkmark-circle"
                            color: root.theme.positive
                            side: root.typography.pointSize("body") * 1.1
                        }
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
        Label {
            objectName: "setup-sidebar-footer"
            Layout.fillWidth: true
            text: root.assistant.sidebarFooter
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.secondaryText
        }
    }
}
