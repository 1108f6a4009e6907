// The first page: what PLOVEN is and this computer's memory facts.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root

    required property PLOVENSetupAssistantViewModel assistant

    title: qsTr("Welcome to PLOVEN")
    subtitle: qsTr("Set up your free local AI workspace on this computer.")

    SetupCard {
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Local-first intelligence")
            icon: "lock"
            textStyle: "title2"
            weight: Font.Bold
        }
        SetupText {
            environment: root.environment
            text: qsTr("PLOVEN runs supported language models locally, on this computer's CPU. Model weights are downloaded separately and remain under your control.")
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.environment.theme.border }
        SetupLabeledValue {
            environment: root.environment
            title: qsTr("Detected system memory")
            value: root.assistant.machineMemoryText
        }
        SetupLabeledValue { environment: root.environment; title: qsTr("Protected system reserve"); value: "4 GiB" }
        SetupLabeledValue { environment: root.environment; title: qsTr("Inference provider"); value: "Local CPU" }
    }
}
