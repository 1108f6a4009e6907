// The request settings above the editor: the session's model with its capacity information, the
// context strategy and, for the pinned Qwen4 model, the reasoning effort.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Composer

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    readonly property plovenTheme theme: root.environment.theme

    implicitHeight: bar.implicitHeight + 12
    radius: 8
    color: Qt.alpha(root.theme.primaryText, 0.06)

    component Caption: Text {
        font: root.environment.typography.font("caption")
        color: root.theme.secondaryText
        textFormat: Text.PlainText
    }

    // In a narrow session column the context settings take a second row.
    GridLayout {
        id: bar
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        columns: root.width < 720 ? 3 : 7
        columnSpacing: 12
        rowSpacing: 6

        Caption { text: "Model" }
        ComposerPopUpButton {
            id: modelPicker
            objectName: "composer-model-picker"
            environment: root.environment
            options: root.viewModel.modelOptions
            selectedID: root.viewModel.selectedModelID
            placeholder: root.viewModel.modelPlaceholder
            isEnabledByCaller: !root.viewModel.isArchived
            accept: function (id) { return root.viewModel.selectModel(id) }
            Accessible.name: "Model"
            ToolTip.text: "Choose the installed Local model for this Session"
            ToolTip.visible: hovered
            Layout.minimumWidth: 260
            Layout.maximumWidth: 380
            Layout.preferredWidth: 300
        }
        ToolButton {
            id: capacityButton
            objectName: "model-capacity-info"
            text: "ⓘ"
            font: root.environment.typography.font("title3")
            enabled: root.viewModel.hasSelectedModel
            Accessible.name: "Model capacity information"
            ToolTip.text: "Show selected model capacity information"
            ToolTip.visible: hovered
            onClicked: capacityPopup.opened ? capacityPopup.close() : capacityPopup.open()

            Popup {
                id: capacityPopup
                objectName: "model-capacity-info-popover"
                y: capacityButton.height
                width: 440
                padding: 16
                background: Rectangle {
                    color: root.theme.raisedSurface
                    border.color: root.theme.border
                    radius: root.theme.cornerRadius / 2
                }
                contentItem: ColumnLayout {
                    PLOVENLayoutChildGuard.enabled: true
                    spacing: 12
                    Text {
                        text: root.viewModel.capacityModelName.length > 0 ? root.viewModel.capacityModelName
                                                                           : "Select an installed model to view its capacity."
                        font: root.environment.typography.font("headline", Font.DemiBold)
                        color: root.theme.primaryText
                        textFormat: Text.PlainText
                    }
                    Repeater {
                        model: root.viewModel.capacityRows
                        delegate: RowLayout {
                            id: capacityRow
                            required property var modelData
                            Layout.fillWidth: true
                            Caption { text: capacityRow.modelData.title; Layout.fillWidth: true }
                            Text {
                                text: capacityRow.modelData.value
                                font: root.environment.typography.font("callout", -1, "monospacedDigits")
                                color: root.theme.primaryText
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    Caption {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Input and output share the context window. When no independent maximum output is declared, PLOVEN estimates it from the model context window. Exact tokenizer, remaining-context, runtime, and memory preflight occurs on Send."
                    }
                }
            }
        }

        Caption { text: "Context" }
        ComposerPopUpButton {
            objectName: "context-strategy"
            environment: root.environment
            options: root.viewModel.contextOptions
            selectedID: root.viewModel.contextStrategyID
            placeholder: "No context strategy"
            isEnabledByCaller: !root.viewModel.isArchived
            accept: function (id) { return root.viewModel.selectContextStrategy(id) }
            Accessible.name: "Context strategy"
            ToolTip.text: "Choose how prior Session content is included"
            ToolTip.visible: hovered
            Layout.minimumWidth: 175
        }

        ComposerPopUpButton {
            objectName: "qwen4-options"
            visible: root.viewModel.showsReasoningMenu
            environment: root.environment
            options: root.viewModel.reasoningOptions
            selectedID: root.viewModel.reasoningChoiceID
            isEnabledByCaller: root.viewModel.isReasoningMenuEnabled
            accept: function (id) { root.viewModel.selectReasoning(id); return true }
            Accessible.name: "Qwen4 options"
            ToolTip.text: "Qwen4 reasoning effort for new requests in this conversation"
            ToolTip.visible: hovered
            Layout.minimumWidth: 140
        }
        Item { Layout.fillWidth: true; visible: bar.columns > 3 }
    }
}
