// The Advanced User Options page: automatic output budgeting or a manual maximum of output tokens.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings

    objectName: "advanced-user-options-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    SettingsSectionCard {
        objectName: "output-budgeting-card"
        environment: root.environment
        title: qsTr("Output budgeting")
        PLOVENCheckBox {
            objectName: "automatic-output-budgeting"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Automatic output budgeting")
            font: root.environment.typography.font("body")
            checked: root.settings.automaticOutputBudgeting
            onToggled: {
                root.settings.automaticOutputBudgeting = checked
                checked = Qt.binding(() => root.settings.automaticOutputBudgeting)
            }
        }
        RowLayout {
            objectName: "manual-maximum-output-row"
            Layout.fillWidth: true
            visible: !root.settings.automaticOutputBudgeting
            spacing: root.theme.contentSpacing
            Label {
                Layout.fillWidth: true
                text: qsTr("Manual maximum output")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            TextField {
                id: tokens
                objectName: "manual-maximum-output-tokens"
                Layout.preferredWidth: 110 * root.environment.typography.scale
                Accessible.name: qsTr("Manual maximum output tokens")
                placeholderText: qsTr("Tokens")
                horizontalAlignment: TextInput.AlignRight
                font: root.environment.typography.font("body")
                text: Number(root.settings.manualMaximumOutputTokens).toLocaleString(Qt.locale(), "f", 0) // qmllint disable type
                onEditingFinished: {
                    root.settings.setManualMaximumOutputTokensText(tokens.text)
                    tokens.text = Qt.binding(() => Number(root.settings.manualMaximumOutputTokens).toLocaleString(Qt.locale(), "f", 0))
                }
            }
        }
        SettingsNote {
            objectName: "output-budgeting-note"
            environment: root.environment
            text: qsTr("Automatic is the normal default. PLOVEN resolves a finite per-request output cap from the selected model's shared context window, exact prompt size, runtime limit, model envelope, protected fallback and aggregate available memory. A manual value limits future requests only.")
        }
    }
}
