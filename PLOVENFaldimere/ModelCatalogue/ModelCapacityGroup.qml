// The "Capacity and storage" group of a model's details: its baselines, sizes and whether it fits the
// configured Local budget.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

ModelDetailsGroup {
    id: root

    required property var capacity

    readonly property plovenTypography typography: root.environment.typography

    title: qsTr("Capacity and storage")
    icon: "cpu"

    component Figure: RowLayout {
        id: figure
        required property var modelData
        Layout.fillWidth: true
        Label { text: figure.modelData.title; textFormat: Text.PlainText; font: root.typography.font("body"); color: root.theme.primaryText }
        Item { Layout.fillWidth: true }
        Label { text: figure.modelData.value; textFormat: Text.PlainText; font: root.typography.font("body"); color: root.theme.secondaryText }
    }

    Repeater { model: root.capacity.baseline || []; delegate: Figure {} }
    Label {
        visible: (root.capacity.baselineNote || "").length > 0
        Layout.fillWidth: true
        text: root.capacity.baselineNote || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("footnote")
        color: root.theme.secondaryText
    }
    Repeater { model: root.capacity.figures || []; delegate: Figure {} }
    RowLayout {
        objectName: root.capacity.hasFitLine ? root.capacity.fitLine.identifier : ""
        visible: root.capacity.hasFitLine || false
        spacing: 6
        PLOVENIcon {
            name: root.capacity.hasFitLine && root.capacity.fitLine.fits ? "checkmark-circle" : "warning-triangle"
            color: root.capacity.hasFitLine && root.capacity.fitLine.fits ? root.theme.positive : root.theme.warningText
            side: root.typography.pointSize("callout") * 1.2
        }
        Label {
            Layout.fillWidth: true
            text: root.capacity.hasFitLine ? root.capacity.fitLine.text : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("callout", Font.Medium)
            color: root.capacity.hasFitLine && root.capacity.fitLine.fits ? root.theme.positive : root.theme.warningText
        }
    }
    Label {
        Layout.fillWidth: true
        text: root.capacity.note || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("footnote")
        color: root.theme.secondaryText
    }
}
