// The Local Models view: the capacity summary, the download activity panel and the catalogue table,
// with one model's details in a sheet, the installation alert, host failures and the removal
// confirmation over whichever is in front.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property LocalModelsViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "local-models-view"
    implicitWidth: 900
    implicitHeight: content.implicitHeight

    // The machine's memory is sampled while the view is shown.
    Binding {
        target: root.viewModel
        property: "active"
        value: root.visible
    }

    ColumnLayout {
        id: content
        width: root.width
        spacing: 16

        ColumnLayout {
            objectName: "local-models-unavailable"
            visible: !root.viewModel.hasCatalogue
            Layout.fillWidth: true
            spacing: 6
            PLOVENIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "warning-triangle"
                color: root.theme.warningText
                side: root.typography.pointSize("title") * 1.4
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Catalogue Unavailable")
                textFormat: Text.PlainText
                font: root.typography.font("title3", Font.Bold)
                color: root.theme.primaryText
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.viewModel.unavailableDescription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("callout")
                color: root.theme.secondaryText
            }
        }

        ColumnLayout {
            objectName: "local-model-onboarding"
            visible: root.viewModel.hasCatalogue
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "local-model-capacity-summary"
                Layout.fillWidth: true
                text: root.viewModel.capacitySummary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("callout", Font.Medium)
                color: root.theme.primaryText
                ToolTip.visible: capacityHover.hovered
                ToolTip.text: root.viewModel.capacityHelp
                HoverHandler { id: capacityHover }
            }
            Label {
                Layout.fillWidth: true
                text: root.viewModel.envelopeSummary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
            Label {
                objectName: "local-model-system-memory-summary"
                Layout.fillWidth: true
                text: root.viewModel.systemMemorySummary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
            PLOVENCheckBox {
                objectName: "automatic-model-download-resume"
                environment: root.environment
                text: qsTr("Automatically resume interrupted downloads")
                font: root.typography.font("caption")
                checked: root.viewModel.automaticallyResumes
                onToggled: root.viewModel.automaticallyResumes = checked
            }
        }

        DownloadActivityPanel {
            visible: root.viewModel.hasCatalogue && root.viewModel.downloadActivity.isVisible // qmllint disable type
            Layout.fillWidth: true
            environment: root.environment
            viewModel: root.viewModel
        }

        ModelCatalogueOverview {
            visible: root.viewModel.hasCatalogue
            Layout.fillWidth: true
            availableWidth: content.width
            environment: root.environment
            viewModel: root.viewModel
        }
    }

    ModelDetailsSheet {
        environment: root.environment
        viewModel: root.viewModel
    }

    WorkspaceAlert {
        objectName: "model-installation-alert"
        environment: root.environment
        title: qsTr("Model Installation")
        message: root.viewModel.installationAlert
        presented: root.viewModel.installationAlert.length > 0
        buttonText: qsTr("OK")
        onDismissed: root.viewModel.acknowledgeInstallationAlert()
    }

    WorkspaceAlert {
        objectName: "model-management-alert"
        environment: root.environment
        title: qsTr("Local Models")
        message: root.viewModel.actionFailure
        presented: root.viewModel.actionFailure.length > 0 && root.viewModel.installationAlert.length === 0
        buttonText: qsTr("OK")
        onDismissed: root.viewModel.acknowledgeActionFailure()
    }

    ModelRemovalConfirmation {
        environment: root.environment
        viewModel: root.viewModel
    }
}
