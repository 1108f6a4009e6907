// One curated model in full: identity and status badge, recommendation, metadata, download details,
// capacity, licence and links, the two consents and the install actions.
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
    required property var details

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography
    readonly property var badge: root.details.badge

    objectName: "model-" + root.details.id
    spacing: 16

    ModelCataloguePalette { id: colours; environment: root.environment }

    RowLayout {
        Layout.fillWidth: true
        spacing: 14
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 42
            implicitHeight: 42
            radius: 10
            color: colours.tinted(root.theme.accent, 0.1)
            PLOVENIcon {
                anchors.centerIn: parent
                name: root.details.icon
                color: root.theme.accent
                side: root.typography.pointSize("title2")
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5
            Label {
                Layout.fillWidth: true
                text: root.details.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("title3", Font.Bold)
                color: root.theme.primaryText
            }
            Label {
                Layout.fillWidth: true
                text: root.details.publisherLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("subheadline", Font.Medium)
                color: root.theme.secondaryText
            }
            TextEdit {
                Layout.fillWidth: true
                text: root.details.repository
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: root.typography.font("callout", -1, "monospaced")
                color: root.theme.secondaryText
            }
        }
        Rectangle {
            objectName: root.badge.identifier
            Layout.alignment: Qt.AlignTop
            implicitWidth: badgeRow.implicitWidth + (root.badge.isCapsule ? 20 : 0)
            implicitHeight: badgeRow.implicitHeight + (root.badge.isCapsule ? 12 : 0)
            radius: height / 2
            color: root.badge.isCapsule ? colours.tinted(colours.colour(root.badge.colour), 0.1) : "transparent"
            Accessible.name: root.badge.accessibilityLabel.length > 0 ? root.badge.accessibilityLabel : root.badge.text
            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 5
                PLOVENIcon {
                    name: root.badge.icon
                    color: colours.colour(root.badge.colour)
                    side: root.typography.pointSize("subheadline")
                }
                Label {
                    text: root.badge.text
                    textFormat: Text.PlainText
                    font: root.typography.font("subheadline", Font.Bold)
                    color: colours.colour(root.badge.colour)
                }
            }
        }
    }

    Rectangle {
        visible: root.details.recommendationSummary.length > 0
        Layout.fillWidth: true
        implicitHeight: summaryRow.implicitHeight + 24
        radius: 10
        color: colours.tinted(root.theme.accent, 0.07)
        RowLayout {
            id: summaryRow
            anchors.fill: parent
            anchors.margins: 12
            PLOVENIcon { name: "sparkles"; color: root.theme.accent; side: root.typography.pointSize("body"); Layout.alignment: Qt.AlignTop }
            Label {
                Layout.fillWidth: true
                text: root.details.recommendationSummary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("body", Font.Medium)
                color: root.theme.primaryText
            }
        }
    }

    GridLayout {
        PLOVENLayoutChildGuard.enabled: true
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 24
        rowSpacing: 10
        Repeater {
            model: root.details.grid
            delegate: RowLayout {
                id: gridRow
                required property var modelData
                Layout.row: index
                Layout.column: 0
                required property int index
                spacing: 6
                PLOVENIcon { name: gridRow.modelData.icon; color: root.theme.secondaryText; side: root.typography.pointSize("subheadline") }
                Label {
                    text: gridRow.modelData.title
                    textFormat: Text.PlainText
                    font: root.typography.font("subheadline", Font.DemiBold)
                    color: root.theme.secondaryText
                }
            }
        }
        Repeater {
            model: root.details.grid
            delegate: TextEdit {
                required property var modelData
                required property int index
                Layout.row: index
                Layout.column: 1
                Layout.fillWidth: true
                text: modelData.value
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: root.typography.font("body")
                color: root.theme.primaryText
            }
        }
    }

    ModelDetailsGroup {
        Layout.fillWidth: true
        environment: root.environment
        title: qsTr("Download details")
        icon: "checkmark-circle"
        ColumnLayout {
            visible: root.details.revision.length > 0
            Layout.fillWidth: true
            spacing: 4
            Label { text: qsTr("Immutable revision"); font: root.typography.font("callout"); color: root.theme.primaryText }
            TextEdit {
                Layout.fillWidth: true
                text: root.details.revision
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: root.typography.font("callout", -1, "monospaced")
                color: root.theme.secondaryText
            }
        }
        RowLayout {
            visible: root.details.verifiedManifest.length > 0
            Label { text: qsTr("Verified manifest"); font: root.typography.font("callout"); color: root.theme.primaryText }
            Item { Layout.fillWidth: true }
            Label {
                text: root.details.verifiedManifest
                textFormat: Text.PlainText
                font: root.typography.font("callout")
                color: root.theme.secondaryText
            }
        }
    }

    ModelCapacityGroup {
        visible: root.details.hasCapacity
        Layout.fillWidth: true
        environment: root.environment
        capacity: root.details.capacity
    }

    ModelDetailsGroup {
        Layout.fillWidth: true
        environment: root.environment
        title: qsTr("Licence and usage information")
        icon: "third-party"
        Label {
            Layout.fillWidth: true
            text: root.details.licence
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("body", Font.Medium)
            color: root.theme.primaryText
        }
        Label {
            Layout.fillWidth: true
            text: root.details.commercialUse
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("callout")
            color: root.theme.secondaryText
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
        Repeater {
            model: root.details.links
            delegate: Label {
                id: link
                required property var modelData
                objectName: modelData.identifier
                text: modelData.text
                textFormat: Text.PlainText
                font.pointSize: root.typography.pointSize("callout")
                font.underline: true
                color: root.theme.accent
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.viewModel.openLink(link.modelData.url)
                }
            }
        }
    }

    ColumnLayout {
        objectName: "model-consents-" + root.details.id
        visible: root.details.consent !== "hidden"
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            objectName: "acknowledgement-current-" + root.details.id
            visible: root.details.consent === "alreadyAccepted"
            spacing: 6
            PLOVENIcon { name: "checkmark-circle"; color: root.theme.positive; side: root.typography.pointSize("callout") * 1.2 }
            Label {
                text: qsTr("Licence terms and download authorization already accepted.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("callout", Font.Medium)
                color: root.theme.positive
            }
        }
        PLOVENCheckBox {
            objectName: "accept-terms-" + root.details.id
            visible: root.details.consent === "checkBoxes"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("I reviewed the model licence and usage terms.")
            font: root.typography.font("body")
            checked: root.details.termsAccepted
            ToolTip.visible: hovered
            ToolTip.delay: 700
            ToolTip.text: qsTr("Required before PLOVEN can download this exact model revision.")
            onToggled: root.viewModel.setTermsAccepted(root.details.id, checked)
        }
        PLOVENCheckBox {
            objectName: "authorize-network-" + root.details.id
            visible: root.details.consent === "checkBoxes"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("I authorize this network download from Hugging Face.")
            font: root.typography.font("body")
            checked: root.details.networkAuthorized
            ToolTip.visible: hovered
            ToolTip.delay: 700
            ToolTip.text: root.details.networkHelp
            onToggled: root.viewModel.setNetworkAuthorized(root.details.id, checked)
        }
        Label {
            visible: root.details.consent === "checkBoxes"
            text: root.details.acknowledgementText
            textFormat: Text.PlainText
            font: root.typography.font("footnote")
            color: root.theme.secondaryText
        }
    }

    ModelRowElements {
        objectName: "model-actions-" + root.details.id
        Layout.fillWidth: true
        environment: root.environment
        elements: root.details.actions
        onActivated: action => root.viewModel.perform(action, root.details.id)
    }
}
