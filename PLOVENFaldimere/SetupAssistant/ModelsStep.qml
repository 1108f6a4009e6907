// The models page: reuse an installed model, install the two starter models, or fail closed when the
// catalogue lacks them.
// Not bound to its components (pragma ComponentBehavior: Bound): bound, this Qt draws the starter cards
// without their card. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root
    PLOVENLayoutChildGuard.enabled: true

    required property PLOVENSetupAssistantViewModel assistant
    readonly property bool reuses: root.assistant.modelsCase === "reuse"

    title: root.assistant.modelsTitle
    subtitle: root.assistant.modelsSubtitle

    SetupCard {
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Free-to-download models, running locally")
            icon: "terminal"
            textStyle: "title2"
            weight: Font.Bold
        }
        SetupText {
            environment: root.environment
            text: qsTr("PLOVEN works with third-party language models: files of quantised weights with their tokenizer, published on Hugging Face. You choose and download the model files from Hugging Face; inference then runs locally on this computer's CPU.")
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("Each new download has its own publisher, licence, usage terms, and possible restrictions. Review and accept them individually before downloading. Already installed models do not require renewed consent.")
        }
    }

    SetupCard {
        objectName: "setup-existing-model-ready"
        visible: root.reuses
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Installed model ready")
            icon: "checkmark-circle"
            tone: "success"
            textStyle: "title2"
            weight: Font.Bold
        }
        SetupText { environment: root.environment; textStyle: "title3"; weight: Font.DemiBold; text: root.assistant.setupModelName }
        SetupText {
            objectName: "setup-existing-model-ready-text"
            environment: root.environment
            secondary: true
            text: root.assistant.setupModelReadyText
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("You can add the recommended Llama models or other models later in Settings \u2192 Models \u2192 Model Catalogue.")
        }
    }

    Repeater {
        // The ids only: a card is kept, and follows its model's changes, while its model stays on the page.
        model: root.assistant.starterCardIDs
        // qmllint disable unqualified
        delegate: StarterModelCard {
            required property int index
            card: root.assistant.starterCards[index] || ({})
            environment: root.environment
            assistant: root.assistant
        }
        // qmllint enable unqualified
    }

    SetupCard {
        visible: root.assistant.modelsCase === "starters"
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Install a Default model and protected Fallback")
            icon: "star-fill"
            textStyle: "headline"
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("PLOVEN recommends Llama 3.2 3B as the Default and uses the lighter Llama 3.2 1B as the protected Fallback. If only the 1B model is installed, it can serve as both until you select another Default.")
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("Larger and specialized models remain available later in Settings \u2192 Models \u2192 Model Catalogue.")
        }
    }

    SetupCard {
        objectName: "setup-starters-unavailable"
        visible: root.assistant.modelsCase === "unavailable"
        environment: root.environment
        SetupLabel {
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("The controlled Starter models are unavailable.")
            icon: "warning-triangle"
            tone: "warning"
        }
        SetupText {
            environment: root.environment
            text: qsTr("PLOVEN has failed closed because the exact 3B Default recommendation and 1B protected-Fallback catalogue rows could not be found.")
        }
    }
}
