// The session inspector: the trailing panel of a session view. A header with its title, subtitle and
// close control over a scrolling column of collapsible section cards.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Inspector

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionInspectorViewModel inspector

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "session-inspector-panel"
    color: root.theme.canvas
    implicitWidth: 340

    // Each time the panel comes on screen the stored inspected turn is applied again.
    // Deferred: applying it changes the window state the pane's own visibility is bound to.
    onVisibleChanged: if (root.visible) Qt.callLater(root.inspector.panelAppeared) // qmllint disable type
    Component.onCompleted: if (root.visible) Qt.callLater(root.inspector.panelAppeared) // qmllint disable type

    // qmllint disable unqualified
    Component {
        id: sectionCard
        InspectorSection {
            required property var modelData
            width: stack.width
            environment: root.environment
            inspector: root.inspector
            section: modelData
        }
    }
    // qmllint enable unqualified

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "session-inspector"
                    Layout.fillWidth: true
                    text: qsTr("Inspector")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.typography.font("title3", Font.Bold)
                    color: root.theme.primaryText
                }
                Label {
                    objectName: "session-inspector-subtitle"
                    Layout.fillWidth: true
                    text: root.inspector.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("caption")
                    color: root.theme.secondaryText
                }
            }
            MessageIconButton {
                objectName: "session-inspector-close"
                environment: root.environment
                iconName: "xmark"
                help: qsTr("Close Inspector")
                onClicked: root.inspector.close()
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }

        ScrollView {
            id: scroll
            objectName: "session-inspector-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // With the column's inset above and below; taken from the column alone the last card ended below the fold.
            contentHeight: stack.implicitHeight + 2 * stack.y
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            // A Column, not a ColumnLayout: this Qt's layouts rearrange on a width change without
            // refreshing their items, so the cards the Repeaters replaced while the pane was hidden
            // were laid out again after their deletion when the pane came back.
            Column {
                id: stack
                x: 14
                y: 14
                width: scroll.availableWidth - 28
                spacing: 12

                // The session's own sections, then without a selected turn the note, then the rest.
                Repeater {
                    model: root.inspector.sections.filter(entry => entry.section <= SessionInspectorViewModel.StoredAttachments) // qmllint disable type
                    delegate: sectionCard
                }
                InspectorEmptyState {
                    objectName: "session-inspector-empty"
                    visible: !root.inspector.hasSelectedTurn
                    width: stack.width
                    environment: root.environment
                    title: qsTr("No selected turn")
                    message: qsTr("Select a message to inspect its request and generation details.")
                }
                Repeater {
                    model: root.inspector.sections.filter(entry => entry.section > SessionInspectorViewModel.StoredAttachments) // qmllint disable type
                    delegate: sectionCard
                }
                Item { implicitHeight: 2 }
            }
        }
    }
}
