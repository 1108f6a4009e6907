// The last refusal (a budget the workspace could not apply, a model it would not remove, a starter the
// library would not install), shown over the page until the user dismisses it; a starter refused for a
// budget this computer can raise offers the way to the memory step.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property PLOVENSetupAssistantViewModel assistant

    visible: root.assistant.refusalNotice.length > 0
    implicitHeight: root.visible ? row.implicitHeight + 20 : 0
    color: root.environment.theme.raisedSurface

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: root.environment.theme.contentSpacing
        SetupLabel {
            objectName: "setup-workspace-notice"
            Layout.fillWidth: true
            environment: root.environment
            text: root.assistant.refusalNotice
            icon: "warning-triangle"
            tone: "warning"
        }
        PLOVENButton {
            objectName: "setup-workspace-notice-raise-budget"
            visible: root.assistant.offersBudgetRaise
            environment: root.environment
            text: qsTr("Raise Local Memory Budget")
            onClicked: root.assistant.raiseBudgetForRefusedStarter()
        }
        PLOVENButton {
            objectName: "setup-workspace-notice-dismiss"
            environment: root.environment
            text: qsTr("OK")
            onClicked: root.assistant.dismissRefusalNotice()
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: root.environment.theme.border
    }
}
