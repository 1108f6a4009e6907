// The models page: the Memory tab (budget, caching and memory status), the installed models and the
// model catalogue.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings
    // The model catalogue's view, over `settings.localModels`.
    property Component catalogueView: null

    objectName: "models-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    Component.onCompleted: if (root.settings.memory) root.settings.memory.appear()

    SettingsTabPicker {
        objectName: "models-settings-tabs"
        environment: root.environment
        tabs: [
            { value: "memory", title: qsTr("Memory") },
            { value: "models", title: qsTr("Models") },
            { value: "catalogue", title: qsTr("Model Catalogue") }
        ]
        selection: root.settings.selectedModelsTab
        onSelected: value => root.settings.selectedModelsTab = value
    }

    SettingsSectionCard {
        visible: root.settings.selectedModelsTab === "memory" && root.settings.memory !== null
        environment: root.environment
        title: qsTr("Memory and runtime")
        Loader {
            Layout.fillWidth: true
            active: parent.visible
            // qmllint disable unqualified
            sourceComponent: MemorySettingsCard {
                environment: root.environment
                memory: root.settings.memory
            }
            // qmllint enable unqualified
        }
    }

    Loader {
        Layout.fillWidth: true
        active: root.settings.selectedModelsTab === "models" && root.settings.installedModels !== null
        visible: active
        // qmllint disable unqualified
        sourceComponent: InstalledModelsSettings {
            environment: root.environment
            models: root.settings.installedModels
            onOpenCatalogue: root.settings.selectedModelsTab = "catalogue"
        }
        // qmllint enable unqualified
    }

    SettingsSectionCard {
        objectName: "model-catalogue-card"
        visible: root.settings.selectedModelsTab === "catalogue" && root.settings.localModels !== null
        environment: root.environment
        title: qsTr("Model catalogue")
        Loader {
            Layout.fillWidth: true
            active: parent.visible
            sourceComponent: root.catalogueView
        }
    }
}
