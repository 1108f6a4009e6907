// "More message actions": the items the view model lists for one turn, built when the menu opens so
// that their enabled states are current. Also the card's context menu.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Menu {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionWorkspaceViewModel viewModel
    required property string turnID

    property var items: []

    objectName: "message-actions-menu-" + root.turnID
    font: root.environment.typography.font("callout")
    onAboutToShow: root.items = root.viewModel.messageActions(root.turnID)

    Repeater {
        model: root.items
        delegate: MenuItem {
            required property var modelData
            objectName: "message-action-" + modelData.action
            text: modelData.title
            enabled: modelData.enabled
            font: root.font
            onTriggered: root.viewModel.triggerMessageAction(root.turnID, modelData.action)
        }
    }
}
