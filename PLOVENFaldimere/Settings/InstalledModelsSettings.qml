// The Models tab: the Session Default and Fallback pickers, the selection message, one card per
// installed model, and the removal confirmation; with no installed model, the way to the catalogue.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property InstalledModelsSettingsModel models
    signal openCatalogue()

    readonly property plovenTheme theme: root.environment.theme

    spacing: root.theme.contentSpacing

    SettingsSectionCard {
        objectName: "installed-models-empty"
        visible: root.models.count === 0
        environment: root.environment
        title: qsTr("Installed models")
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            PLOVENIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "shipping-box"
                color: root.theme.secondaryText
                side: root.environment.typography.pointSize("largeTitle") * 1.4
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No Installed Models")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("title3", Font.DemiBold)
                color: root.theme.primaryText
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Install a validated model from Model Catalogue before choosing a Session Default.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
            PLOVENButton {
                objectName: "open-model-catalogue-from-models"
                Layout.alignment: Qt.AlignHCenter
                environment: root.environment
                text: qsTr("Open Model Catalogue")
                onClicked: root.openCatalogue()
            }
        }
    }

    SettingsSectionCard {
        visible: root.models.count > 0
        environment: root.environment
        title: qsTr("Session Default")
        PLOVENComboBox {
            id: defaultPicker
            objectName: "default-model-picker"
            environment: root.environment
            Layout.fillWidth: true
            Layout.maximumWidth: 520
            Accessible.name: qsTr("Default model")
            model: root.models.defaultOptions
            textRole: "title"
            font: root.environment.typography.font("body")
            currentIndex: root.models.defaultIndex
            displayText: currentIndex < 0 ? qsTr("No default") : currentText
            onActivated: index => {
                root.models.chooseDefault(root.models.defaultOptions[index].id)
                defaultPicker.currentIndex = Qt.binding(() => root.models.defaultIndex)
            }
        }
        SettingsNote {
            environment: root.environment
            text: qsTr("Saved automatically. New Sessions use this exact installed model revision. Existing Session choices remain unchanged, and model weights still load only when a request is sent.")
        }
    }

    SettingsSectionCard {
        visible: root.models.count > 0
        environment: root.environment
        title: qsTr("Fallback Model")
        PLOVENComboBox {
            id: fallbackPicker
            objectName: "fallback-model-picker"
            environment: root.environment
            Layout.fillWidth: true
            Layout.maximumWidth: 520
            Accessible.name: qsTr("Fallback model")
            enabled: root.models.fallbackPickerEnabled
            model: root.models.fallbackOptions
            textRole: "title"
            font: root.environment.typography.font("body")
            currentIndex: root.models.fallbackIndex
            displayText: currentIndex < 0 ? qsTr("Automatic \u2014 unavailable") : currentText
            onActivated: index => {
                root.models.chooseFallback(root.models.fallbackOptions[index].id)
                fallbackPicker.currentIndex = Qt.binding(() => root.models.fallbackIndex)
            }
        }
        SettingsNote {
            environment: root.environment
            text: qsTr("Saved automatically. Automatic chooses an eligible installed model with the lowest required-memory profile. An explicit choice is used only for a different model and compatible input, within available memory. PLOVEN makes at most one fallback attempt before any output is produced and preserves the Session's selected model.")
        }
        RowLayout {
            Layout.fillWidth: true
            visible: root.models.fallbackStatus.length > 0
            spacing: 6
            BusyIndicator {
                visible: root.models.isApplyingFallback
                running: visible
                Layout.preferredWidth: root.environment.typography.pointSize("body") * 1.4
                Layout.preferredHeight: Layout.preferredWidth
            }
            SettingsNote {
                objectName: "fallback-model-status"
                environment: root.environment
                text: root.models.fallbackStatus
            }
        }
    }

    SettingsSectionCard {
        objectName: "model-selection-message"
        visible: root.models.count > 0 && root.models.selectionMessage.length > 0
        environment: root.environment
        title: qsTr("Model selection")
        Label {
            Layout.fillWidth: true
            text: root.models.selectionMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.warningText
        }
        PLOVENButton {
            objectName: "retry-fallback-model"
            visible: root.models.selectionAction === "retry"
            enabled: root.models.retryEnabled
            environment: root.environment
            text: qsTr("Retry applying Fallback")
            onClicked: root.models.retryFallback()
        }
        PLOVENButton {
            objectName: "dismiss-model-selection-message"
            visible: root.models.selectionAction === "dismiss"
            environment: root.environment
            text: qsTr("Dismiss")
            onClicked: root.models.dismissMessage()
        }
    }

    SettingsSectionCard {
        objectName: "installed-models-summary"
        visible: root.models.count > 0
        environment: root.environment
        title: qsTr("Installed models")
        Repeater {
            model: root.models
            delegate: ColumnLayout {
                id: entry
                required property string modelID
                required property var card
                required property int index
                Layout.fillWidth: true
                spacing: 12
                InstalledModelSummary {
                    environment: root.environment
                    models: root.models
                    modelID: entry.modelID
                    card: entry.card
                }
                Rectangle {
                    Layout.fillWidth: true
                    visible: entry.index < root.models.count - 1
                    implicitHeight: 1
                    color: root.theme.border
                }
            }
        }
    }

    Connections {
        target: root.models // qmllint disable type
        function onPendingRemovalChanged() {
            if (root.models.hasPendingRemoval) removal.open()
            else removal.close()
        }
    }
    Dialog {
        id: removal
        objectName: "remove-installed-model-confirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Remove this installed model?")
        width: Math.min(480, parent ? parent.width - 48 : 480)
        closePolicy: Popup.CloseOnEscape
        onClosed: root.models.cancelRemoval()
        contentItem: Label {
            text: root.models.pendingRemovalMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        footer: DialogButtonBox {
            PLOVENButton {
                objectName: "remove-installed-model-confirm"
                environment: root.environment
                text: root.models.pendingRemovalTitle
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole // qmllint disable type
                onClicked: root.models.confirmRemoval()
            }
            PLOVENButton {
                objectName: "remove-installed-model-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
            }
        }
    }
}
