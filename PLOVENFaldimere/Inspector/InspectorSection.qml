// One collapsible card of the inspector: a header with the section's symbol and title that opens and
// closes it, and while open the section's content 8 points below.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Inspector

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionInspectorViewModel inspector
    // A map of `sections`.
    required property var section

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool isExpanded: root.section.isExpanded

    implicitHeight: card.implicitHeight

    // The card's shadow: black at the theme's opacity, 2 points down when the theme blurs it.
    Rectangle {
        visible: root.theme.shadowRadius > 0
        anchors.fill: card
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: root.theme.cornerRadius
        color: Qt.rgba(0, 0, 0, root.theme.shadowOpacity)
    }

    Rectangle {
        id: card
        width: root.width
        implicitHeight: column.implicitHeight + 24
        radius: root.theme.cornerRadius
        color: root.theme.raisedSurface
        border.color: root.theme.border
        border.width: 1

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: card.width - 24
            spacing: 0

            AbstractButton {
                id: header
                objectName: root.section.identifier + "-header"
                Layout.fillWidth: true
                implicitHeight: headerRow.implicitHeight
                Accessible.name: root.section.title
                onClicked: root.inspector.setSectionExpanded(root.section.section, !root.isExpanded)
                contentItem: RowLayout {
                    id: headerRow
                    spacing: 6
                    PLOVENIcon {
                        name: root.isExpanded ? "chevron-down" : "chevron-right"
                        color: root.theme.secondaryText
                        side: 0.8 * root.typography.pointSize("headline")
                    }
                    PLOVENIcon {
                        name: root.section.symbol
                        color: root.theme.accent
                        side: 1.1 * root.typography.pointSize("headline")
                    }
                    Label {
                        objectName: root.section.identifier
                        Layout.fillWidth: true
                        text: root.section.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.typography.font("headline")
                        color: root.theme.primaryText
                    }
                }
                background: null
            }

            // A Column for the reason the panel's stack is one: its Repeater empties while it is hidden.
            Column {
                id: body
                objectName: root.section.identifier + "-body"
                visible: root.isExpanded
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 8

                Repeater {
                    model: root.isExpanded ? root.section.items : []
                    // qmllint disable unqualified
                    delegate: InspectorItemView {
                        required property var modelData
                        width: body.width
                        environment: root.environment
                        item: modelData
                    }
                    // qmllint enable unqualified
                }
                Loader {
                    width: body.width
                    active: root.isExpanded && root.section.section === SessionInspectorViewModel.StoredAttachments
                    visible: active
                    // qmllint disable unqualified
                    sourceComponent: StoredAttachmentList {
                        environment: root.environment
                        inspector: root.inspector
                    }
                    // qmllint enable unqualified
                }
                Loader {
                    width: body.width
                    active: root.isExpanded && root.section.section === SessionInspectorViewModel.AttachmentStorageAudit
                    visible: active
                    // qmllint disable unqualified
                    sourceComponent: AttachmentStorageAuditControls {
                        environment: root.environment
                        inspector: root.inspector
                    }
                    // qmllint enable unqualified
                }
            }
        }
    }
}
