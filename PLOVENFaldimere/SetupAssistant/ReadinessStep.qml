// The readiness page: what is configured, row by row, before the first Session.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root

    required property PLOVENSetupAssistantViewModel assistant

    title: qsTr("PLOVEN Readiness")
    subtitle: qsTr("Review what is ready before opening your first Session.")

    SetupCard {
        environment: root.environment
        Repeater {
            model: 6
            delegate: RowLayout {
                id: readinessRow
                required property int index
                readonly property var modelData: root.assistant.readinessRows[readinessRow.index]
                objectName: "setup-readiness-" + readinessRow.index
                Layout.fillWidth: true
                spacing: root.environment.theme.contentSpacing
                Accessible.role: Accessible.StaticText
                Accessible.name: readinessRow.modelData.title + ", " + readinessRow.modelData.value
                PLOVENIcon {
                    name: readinessRow.modelData.complete ? "checkmark-circle" : "circle"
                    color: readinessRow.modelData.complete ? root.environment.theme.positive : root.environment.theme.secondaryText
                    side: root.environment.typography.pointSize("body") * 1.2
                }
                Label {
                    text: readinessRow.modelData.title
                    textFormat: Text.PlainText
                    font: root.environment.typography.font("headline")
                    color: root.environment.theme.primaryText
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "setup-readiness-value"
                    text: readinessRow.modelData.value
                    textFormat: Text.PlainText
                    font: root.environment.typography.font("body")
                    color: root.environment.theme.secondaryText
                }
            }
        }
        SetupText {
            environment: root.environment
            textStyle: "caption"
            secondary: true
            text: qsTr("The Local Quick Test checks basic operation. PLOVEN checks model and memory requirements again for each request.")
        }
    }
}
