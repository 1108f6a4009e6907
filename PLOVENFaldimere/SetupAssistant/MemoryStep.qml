// The Local memory budget: typed, checked at every keystroke, saved by Save & Continue.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root

    required property PLOVENSetupAssistantViewModel assistant

    title: qsTr("Configure Local Memory")
    subtitle: qsTr("Set one aggregate safety limit for every PLOVEN Local worker.")

    SetupCard {
        environment: root.environment
        SetupLabeledValue {
            environment: root.environment
            title: qsTr("Machine system memory")
            value: root.assistant.machineMemoryText
        }
        SetupLabeledValue { environment: root.environment; title: qsTr("Protected system reserve"); value: "4 GiB" }
        SetupLabeledValue {
            objectName: "setup-memory-range"
            environment: root.environment
            title: qsTr("Permitted range")
            value: root.assistant.permittedRangeText
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.environment.theme.border }
        RowLayout {
            spacing: root.environment.theme.contentSpacing
            TextField {
                id: field
                objectName: "setup-memory-budget"
                Layout.preferredWidth: 180
                placeholderText: qsTr("Local memory budget")
                Accessible.name: qsTr("Local memory budget")
                font: root.environment.typography.font("body")
                color: root.environment.theme.primaryText
                text: root.assistant.memoryDraft
                onTextEdited: root.assistant.memoryDraft = field.text
                background: Rectangle {
                    radius: 5
                    color: root.environment.theme.raisedSurface
                    border.color: field.activeFocus ? root.environment.theme.accent : root.environment.theme.border
                }
            }
            Label {
                text: "GiB"
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.environment.theme.primaryText
            }
            PLOVENButton {
                objectName: "setup-memory-minimum"
                environment: root.environment
                text: qsTr("Use Minimum")
                onClicked: root.assistant.useMinimumMemory()
            }
        }
        SetupLabel {
            objectName: root.assistant.memoryStatus === "warning" ? "setup-memory-warning" : "setup-memory-status"
            Layout.fillWidth: true
            environment: root.environment
            text: root.assistant.memoryStatusText
            icon: root.assistant.memoryStatus === "warning" ? "warning-triangle"
                : root.assistant.memoryStatus === "unapplied" ? "square-and-arrow-down" : "checkmark-circle-outline"
            tone: root.assistant.memoryStatus === "warning" ? "warning"
                : root.assistant.memoryStatus === "unapplied" ? "accent" : "success"
        }
        SetupText {
            objectName: "setup-memory-advice"
            visible: root.assistant.memoryAdviceText.length > 0
            environment: root.environment
            text: root.assistant.memoryAdviceText
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("PLOVEN keeps its models and replies within this budget; it does not measure free memory. A reply that needs more than the budget leaves is shortened, and its card says so.")
        }
    }
}
