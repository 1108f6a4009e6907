// The setup assistant's window. Closing it asks the application, which confirms while setup is
// incomplete; the window is hidden and kept for the next opening.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

ThemedWindow {
    id: root

    required property PLOVENSetupAssistantViewModel assistant
    // The confirmation's answer: "Close Setup" (true) with the check box's state, or "Keep Setting Up".
    signal closeConfirmed(bool closeSetup, bool suppressesAutomaticPresentation)

    function presentCloseConfirmation(informativeText, suppressesAutomaticPresentation) {
        if (root.contentObject) root.contentObject.presentCloseConfirmation(informativeText, suppressesAutomaticPresentation); // qmllint disable type
    }

    objectName: "setup-assistant-window"
    title: qsTr("PLOVEN Setup Assistant")
    width: 1020
    height: 720
    onClosing: function(close) {
        close.accepted = false;
        root.assistant.requestClose();
    }

    // qmllint disable unqualified
    content: Component {
        PLOVENSetupAssistantView {
            assistant: root.assistant
            coordinator: root.coordinator
            onCloseConfirmed: function(closeSetup, suppresses) { root.closeConfirmed(closeSetup, suppresses) }
        }
    }
    // qmllint enable unqualified
}
