// The model roles page: the Default and the Fallback the assistant configured, and the Local Quick
// Test of the setup model with its cancel and retry.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root

    required property PLOVENSetupAssistantViewModel assistant
    readonly property var row: root.assistant.quickTestRow

    title: qsTr("Verify Your Local Model")
    subtitle: qsTr("PLOVEN uses the selected setup model as Default, preserves or configures the exact protected Fallback, then verifies the Default model can load, accept a small request, generate non-empty text, and stop cleanly.")

    SetupCard {
        objectName: "setup-no-model-ready"
        visible: !root.assistant.setupModelReady
        environment: root.environment
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            PLOVENIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "shipping-box"
                color: root.environment.theme.secondaryText
                side: 36
            }
            SetupText {
                environment: root.environment
                horizontalAlignment: Text.AlignHCenter
                textStyle: "title3"
                weight: Font.DemiBold
                text: qsTr("No Installed Model Is Ready")
            }
            SetupText {
                environment: root.environment
                horizontalAlignment: Text.AlignHCenter
                secondary: true
                text: qsTr("Return to Models and install the recommended Llama 3.2 3B model.")
            }
        }
    }

    SetupCard {
        visible: root.assistant.setupModelReady
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Model roles configured")
            icon: "arrow-triangle-branch"
            textStyle: "title2"
            weight: Font.Bold
        }
        SetupLabeledValue { environment: root.environment; title: qsTr("Default"); value: root.assistant.setupModelName }
        SetupLabeledValue {
            objectName: "setup-fallback-value"
            environment: root.environment
            title: qsTr("Fallback")
            value: root.assistant.fallbackModelName
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("PLOVEN does not retry an identical revision as its own fallback. Additional models and a different Fallback can be configured later in Settings.")
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.environment.theme.border }
        RowLayout {
            objectName: "setup-model-test-" + (root.row.id || "")
            Layout.fillWidth: true
            spacing: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: (root.row.name || "") + ", " + (root.row.text || "")
            Item {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                BusyIndicator {
                    anchors.fill: parent
                    visible: root.row.indicator === "running"
                    running: visible
                }
                PLOVENIcon {
                    anchors.centerIn: parent
                    visible: root.row.indicator !== "running"
                    name: root.row.indicator === "passed" ? "checkmark-circle"
                        : root.row.indicator === "failed" ? "warning-triangle" : "circle"
                    color: root.row.indicator === "passed" ? root.environment.theme.positive
                        : root.row.indicator === "failed" ? root.environment.theme.warningText : root.environment.theme.secondaryText
                    side: 20
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                SetupText { environment: root.environment; textStyle: "headline"; text: root.row.name || "" }
                SetupText {
                    objectName: "setup-model-test-text"
                    environment: root.environment
                    text: root.row.text || ""
                    color: root.row.tone === "warning" ? root.environment.theme.warningText : root.environment.theme.secondaryText
                }
            }
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("This bounded check verifies technical operation only. It does not assess intelligence, accuracy, safety, or answer quality, and it creates no Session history.")
        }
        PLOVENButton {
            objectName: "setup-cancel-model-test"
            visible: root.assistant.quickTestControl === "cancel"
            environment: root.environment
            text: qsTr("Cancel Quick Test")
            onClicked: root.assistant.cancelQuickTest()
        }
        PLOVENButton {
            objectName: "setup-retry-model-test"
            visible: root.assistant.quickTestControl === "retry"
            environment: root.environment
            highlighted: true
            text: qsTr("Retry Quick Test")
            onClicked: root.assistant.retryQuickTest()
        }
    }

    SetupCard {
        visible: root.assistant.setupModelQuickTestPassed
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Installed model verified")
            icon: "party-popper"
            tone: "success"
            textStyle: "title2"
            weight: Font.Bold
        }
        SetupText {
            objectName: "setup-model-test-congratulations"
            environment: root.environment
            text: root.assistant.confirmationText
        }
    }
}
