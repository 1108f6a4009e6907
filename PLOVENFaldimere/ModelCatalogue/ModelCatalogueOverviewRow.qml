// One row of the catalogue table: the model, its capacity figures and its status; a click opens the
// model's details.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ModelCataloguePalette colours
    required property var table
    required property bool isSelected
    required property string modelID
    required property string name
    required property string publisher
    required property string supportedInput
    required property string contextLabel
    required property string contextDetail
    required property string storageLabel
    required property string localBudgetLabel
    required property string statusLabel
    required property string statusDetail
    required property string statusTone
    required property real progress
    required property string indicators
    required property string accessibilityLabel
    signal opened()

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property bool isWide: root.table.isWide

    objectName: "catalogue-row-" + root.modelID
    implicitHeight: cells.implicitHeight + 24 + 1
    color: root.isSelected || area.containsMouse ? root.colours.tinted(root.theme.selection, 0.55) : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: root.accessibilityLabel
    Accessible.description: qsTr("Open model details and management actions")
    Accessible.onPressAction: root.opened()

    Rectangle { width: parent.width; height: 1; color: root.theme.border }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.opened()
        ToolTip.visible: area.containsMouse
        ToolTip.delay: 900
        ToolTip.text: qsTr("Open %1 details").arg(root.name)
    }

    Row {
        id: cells
        x: 12
        y: 13
        spacing: 12

        ColumnLayout {
            width: root.table.columnWidth(0)
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: root.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("callout", Font.DemiBold)
                color: root.theme.primaryText
            }
            Label {
                Layout.fillWidth: true
                text: root.publisher
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
            Label {
                visible: !root.isWide
                Layout.fillWidth: true
                text: root.supportedInput
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
            Label {
                visible: root.indicators.length > 0
                Layout.fillWidth: true
                text: root.indicators
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption2", Font.Medium)
                color: root.theme.accent
            }
        }

        Repeater {
            model: root.isWide ? [root.supportedInput, root.contextLabel, root.storageLabel, root.localBudgetLabel] : []
            delegate: Label {
                required property string modelData
                required property int index
                width: root.table.columnWidth(index + 1)
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.primaryText
            }
        }

        Label {
            visible: !root.isWide
            width: root.table.columnWidth(1)
            text: qsTr("Context: %1\nStorage: %2\nMin. Local: %3").arg(root.contextLabel).arg(root.storageLabel)
                      .arg(root.localBudgetLabel)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.2
            font: root.typography.font("caption")
            color: root.theme.primaryText
        }

        RowLayout {
            width: root.table.columnWidth(root.isWide ? 5 : 2)
            spacing: 6
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    objectName: "catalogue-status-" + root.modelID
                    Layout.fillWidth: true
                    text: root.statusLabel
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("callout", Font.DemiBold)
                    color: root.colours.tone(root.statusTone)
                }
                Label {
                    visible: root.statusDetail.length > 0
                    Layout.fillWidth: true
                    text: root.statusDetail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("caption")
                    color: root.theme.secondaryText
                }
                ProgressBar {
                    visible: root.progress >= 0
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: Math.max(0, root.progress)
                }
            }
            PLOVENIcon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 3
                name: "chevron-right"
                color: root.theme.secondaryText
                side: root.typography.pointSize("caption")
            }
        }
    }
}
