// The setup window's content: the step sidebar beside the selected step's page, which scrolls above
// the navigation bar; a notice of the workspace's refusals; the close confirmation.
// Not bound to its components (pragma ComponentBehavior: Bound): this Qt's Loader cannot load a bound
// component. qmllint cannot follow the ids that they use, so it is told not to look there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENSetupAssistantViewModel assistant
    required property PLOVENAppearanceCoordinator coordinator
    signal closeConfirmed(bool closeSetup, bool suppressesAutomaticPresentation)

    readonly property plovenTheme theme: root.environment.theme

    function presentCloseConfirmation(informativeText, suppresses) {
        confirmation.informativeText = informativeText;
        confirmation.suppresses = suppresses;
        confirmation.open();
    }

    objectName: "setup-assistant"
    implicitWidth: 1020
    implicitHeight: 720

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        // The sidebar's widths hold its text at the standard font size and grow with the chosen one.
        SetupSidebar {
            readonly property real scale: root.environment.typography.scale
            SplitView.minimumWidth: 210 * scale
            SplitView.preferredWidth: 230 * scale
            SplitView.maximumWidth: 250 * scale
            environment: root.environment
            assistant: root.assistant
        }

        ColumnLayout {
            SplitView.fillWidth: true
            spacing: 0

            SetupNotice {
                Layout.fillWidth: true
                environment: root.environment
                assistant: root.assistant
            }
            ScrollView {
                id: scroll
                objectName: "setup-page-" + root.assistant.selectedStep
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                contentHeight: page.implicitHeight + 60
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                Loader {
                    id: page
                    x: 30
                    y: 30
                    width: scroll.availableWidth - 60
                    sourceComponent: {
                        switch (root.assistant.selectedStep) {
                        case "welcome": return welcome;
                        case "memory": return memory;
                        case "models": return models;
                        case "modelRoles": return modelRoles;
                        case "appearance": return appearanceStep;
                        default: return readiness;
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: root.theme.border
            }
            SetupNavigationBar {
                Layout.fillWidth: true
                environment: root.environment
                assistant: root.assistant
            }
        }
    }

    Component { id: welcome; WelcomeStep { environment: root.environment; assistant: root.assistant } } // qmllint disable unqualified
    Component { id: memory; MemoryStep { environment: root.environment; assistant: root.assistant } } // qmllint disable unqualified
    Component { id: models; ModelsStep { environment: root.environment; assistant: root.assistant } } // qmllint disable unqualified
    Component { id: modelRoles; ModelRolesStep { environment: root.environment; assistant: root.assistant } } // qmllint disable unqualified
    // qmllint disable unqualified
    Component {
        id: appearanceStep
        AppearanceStep { environment: root.environment; coordinator: root.coordinator; assistant: root.assistant }
    }
    // qmllint enable unqualified
    Component { id: readiness; ReadinessStep { environment: root.environment; assistant: root.assistant } } // qmllint disable unqualified

    SetupCloseConfirmation {
        id: confirmation
        environment: root.environment
        onAnswered: function(closeSetup, suppresses) { root.closeConfirmed(closeSetup, suppresses) }
    }
}
