// The bar under the step pages: Close Setup, Back, and the step's primary action.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENSetupAssistantViewModel assistant

    color: root.environment.theme.surface
    implicitHeight: bar.implicitHeight + 28

    RowLayout {
        id: bar
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: root.environment.theme.contentSpacing

        PLOVENButton {
            objectName: "setup-close"
            environment: root.environment
            text: qsTr("Close Setup")
            onClicked: root.assistant.requestClose()
        }
        Item { Layout.fillWidth: true }
        PLOVENButton {
            objectName: "setup-back"
            environment: root.environment
            visible: root.assistant.hasBackStep
            text: qsTr("Back")
            onClicked: root.assistant.goBack()
        }
        PLOVENButton {
            objectName: "setup-primary-action"
            environment: root.environment
            visible: root.assistant.primaryActionTitle.length > 0
            highlighted: true
            text: root.assistant.primaryActionTitle
            enabled: root.assistant.primaryActionEnabled
            onClicked: root.assistant.performPrimaryAction()
        }
    }
}
