// The catalogue table: search, filter and sort, the summary with Clear, and one row per visible
// model, six columns from 900 points on and three below; a row opens that model's details.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property LocalModelsViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    // The width the view gives the table, which the table's own least width never widens.
    required property real availableWidth
    readonly property bool isWide: root.availableWidth >= 900
    readonly property var shares: root.isWide ? [0.28, 0.13, 0.11, 0.11, 0.15, 0.22] : [0.4, 0.3, 0.3]
    readonly property var titles: root.isWide
        ? [qsTr("Model"), qsTr("Input"), qsTr("Context"), qsTr("Storage"), qsTr("Min. Local budget"), qsTr("Status")]
        : [qsTr("Model / input"), qsTr("Capacity"), qsTr("Status")]
    readonly property real contentWidth: Math.max(0, root.width - 24 - 12 * (root.shares.length - 1))

    function columnWidth(index) { return root.contentWidth * root.shares[index] }

    spacing: 10

    ModelCataloguePalette { id: overviewColours; environment: root.environment }

    // Search, filter and sort on one line where the search keeps its least width beside the two pickers
    // at their size (which grows with the text), else one under the other.
    GridLayout {
        Layout.fillWidth: true
        columns: root.availableWidth >= 160 + filterRow.implicitWidth + sortRow.implicitWidth + 2 * columnSpacing ? 3 : 1
        columnSpacing: 12
        rowSpacing: 8
        TextField {
            objectName: "catalogue-search"
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            placeholderText: qsTr("Search models\u2026")
            text: root.viewModel.query
            font: root.typography.font("body")
            Accessible.name: qsTr("Search model catalogue")
            onTextEdited: root.viewModel.query = text
        }
        RowLayout {
            id: filterRow
            spacing: 6
            Label { text: qsTr("Show"); font: root.typography.font("callout"); color: root.theme.secondaryText }
            PLOVENComboBox {
                objectName: "catalogue-filter"
                environment: root.environment
                model: root.viewModel.filterOptions
                textRole: "title"
                valueRole: "rawValue"
                font: root.typography.font("callout")
                currentIndex: indexOfValue(root.viewModel.filter)
                onActivated: root.viewModel.filter = currentValue
                Layout.preferredWidth: root.typography.pointSize("callout") * 11
            }
        }
        RowLayout {
            id: sortRow
            spacing: 6
            Label { text: qsTr("Sort"); font: root.typography.font("callout"); color: root.theme.secondaryText }
            PLOVENComboBox {
                objectName: "catalogue-sort"
                environment: root.environment
                model: root.viewModel.sortOptions
                textRole: "title"
                valueRole: "rawValue"
                font: root.typography.font("callout")
                currentIndex: indexOfValue(root.viewModel.sort)
                onActivated: root.viewModel.sort = currentValue
                Layout.preferredWidth: root.typography.pointSize("callout") * 15
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            objectName: "local-model-all-curated-summary"
            Layout.fillWidth: true
            text: root.viewModel.visibleSummary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption", Font.Medium)
            color: root.theme.secondaryText
        }
        PLOVENButton {
            objectName: "catalogue-clear"
            environment: root.environment
            text: qsTr("Clear")
            enabled: root.viewModel.hasRefinements
            Accessible.name: qsTr("Clear catalogue search, filter and sort")
            onClicked: root.viewModel.clearRefinements()
        }
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("Open a model to review its licence, requirements and download or manage it.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.secondaryText
    }

    ColumnLayout {
        objectName: "catalogue-no-results"
        visible: table.count === 0
        Layout.fillWidth: true
        Layout.topMargin: root.theme.panelPadding
        spacing: 6
        PLOVENIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "info-circle"
            color: root.theme.secondaryText
            side: root.typography.pointSize("title") * 1.4
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("No matching models")
            textFormat: Text.PlainText
            font: root.typography.font("title3", Font.Bold)
            color: root.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Change your search or filter, or choose Clear to show the complete catalogue.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("callout")
            color: root.theme.secondaryText
        }
    }

    Rectangle {
        objectName: "model-catalogue-table"
        visible: table.count > 0
        Layout.fillWidth: true
        implicitHeight: header.height + table.contentHeight
        radius: root.theme.cornerRadius
        color: root.theme.surface
        border.color: root.theme.border
        clip: true

        Rectangle {
            id: header
            width: parent.width
            height: headerRow.implicitHeight + 24
            color: root.theme.raisedSurface
            radius: root.theme.cornerRadius
            Accessible.ignored: true
            Row {
                id: headerRow
                x: 12
                y: 12
                spacing: 12
                Repeater {
                    model: root.titles
                    delegate: Label {
                        required property string modelData
                        required property int index
                        width: root.columnWidth(index)
                        text: modelData
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: root.typography.font("caption", Font.DemiBold)
                        color: root.theme.secondaryText
                    }
                }
            }
        }

        ListView {
            id: table
            y: header.height
            width: parent.width
            height: contentHeight
            interactive: false
            model: root.viewModel.rows
            delegate: ModelCatalogueOverviewRow {
                width: table.width
                environment: root.environment
                colours: overviewColours
                table: root
                isSelected: modelID === root.viewModel.selectedDetailModelID
                onOpened: root.viewModel.openDetails(modelID)
            }
        }
    }
}
