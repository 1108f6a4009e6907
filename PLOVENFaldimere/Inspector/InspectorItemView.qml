// One element of a section's content, drawn by its kind: a label over a value, a framed note or
// text block, a heading, an omission line, a link, a transmitted attachment card or a milestone.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Inspector

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    // A map of a section's `items`.
    required property var item

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property string kind: root.item.kind
    readonly property bool framed: root.kind === "textBlock" || root.kind === "attachmentCard"

    spacing: root.kind === "milestone" ? 1 : 2

    // Row and milestone: a caption over a selectable line.
    Label {
        visible: root.kind === "row" || root.kind === "milestone" || root.kind === "heading"
        Layout.fillWidth: true
        Layout.topMargin: root.kind === "heading" ? 4 : 0
        text: root.item.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.kind === "row" ? root.typography.font("caption2") : root.typography.font("caption", Font.Bold)
        color: root.kind === "row" ? root.theme.secondaryText : root.theme.primaryText
    }
    InspectorSelectableText {
        visible: root.kind === "row" || root.kind === "milestone"
        Layout.fillWidth: true
        text: root.item.text
        font: root.kind === "row" ? root.typography.font("caption")
                                  : root.typography.font("caption2", -1, root.item.monospaced ? "monospaced" : "proportional")
        color: root.kind === "row" ? root.theme.primaryText : root.theme.secondaryText
    }

    InspectorEmptyState {
        visible: root.kind === "emptyState"
        Layout.fillWidth: true
        environment: root.environment
        title: root.item.title
        message: root.item.text
    }

    RowLayout {
        visible: root.kind === "omission"
        Layout.fillWidth: true
        spacing: 4
        PLOVENIcon {
            Layout.alignment: Qt.AlignTop
            name: "info-circle"
            color: root.theme.secondaryText
            side: root.typography.pointSize("caption")
        }
        Label {
            Layout.fillWidth: true
            text: root.item.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.secondaryText
        }
    }

    Label {
        visible: root.kind === "link"
        Layout.fillWidth: true
        text: root.item.title
        textFormat: Text.PlainText
        font.family: root.typography.font("caption").family
        font.pointSize: root.typography.pointSize("caption")
        font.underline: linkArea.containsMouse
        color: root.theme.accent
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: Qt.openUrlExternally(root.item.text)
        }
    }

    // A text block or a transmitted attachment's card on the secondary colour at 8 %.
    Rectangle {
        visible: root.framed
        Layout.fillWidth: true
        implicitHeight: framedColumn.implicitHeight + 16
        radius: 8
        color: Qt.alpha(root.theme.secondaryText, 0.08)
        ColumnLayout {
            id: framedColumn
            PLOVENLayoutChildGuard.enabled: true
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4
            InspectorSelectableText {
                visible: root.kind === "textBlock"
                Layout.fillWidth: true
                text: root.item.text
                font: root.typography.font("caption", -1, "monospaced")
                color: root.item.isPlaceholder ? root.theme.secondaryText : root.theme.primaryText
            }
            Label {
                visible: root.kind === "attachmentCard"
                Layout.fillWidth: true
                text: root.item.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption", Font.Bold)
                color: root.theme.primaryText
            }
            Repeater {
                model: root.kind === "attachmentCard" ? root.item.rows : []
                delegate: ColumnLayout {
                    id: cardRow
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: cardRow.modelData.title
                        textFormat: Text.PlainText
                        font: root.typography.font("caption2")
                        color: root.theme.secondaryText
                    }
                    InspectorSelectableText {
                        Layout.fillWidth: true
                        text: cardRow.modelData.text
                        font: root.typography.font("caption")
                        color: root.theme.primaryText
                    }
                }
            }
        }
    }
}
