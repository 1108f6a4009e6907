// One installed model's card: its name and badges, Set as Default, its facts, and the enable, disable
// and remove actions with the reason a protected model keeps them off.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

ColumnLayout {
    id: root
    PLOVENLayoutChildGuard.enabled: true

    required property PLOVENThemeEnvironment environment
    required property InstalledModelsSettingsModel models
    required property string modelID
    // The presentation's card (see InstalledModelsSettingsModel's CardRole).
    required property var card

    readonly property plovenTheme theme: root.environment.theme

    objectName: "installed-model-summary-" + root.modelID
    Layout.fillWidth: true
    Layout.topMargin: 4
    Layout.bottomMargin: 4
    spacing: 8

    component Badge: RowLayout {
        id: badge
        required property string icon
        required property string text
        required property color tint
        spacing: 4
        PLOVENIcon {
            name: badge.icon
            color: badge.tint
            side: root.environment.typography.pointSize("caption") * 1.2
        }
        Label {
            text: badge.text
            textFormat: Text.PlainText
            font: root.environment.typography.font("caption", Font.Bold)
            color: badge.tint
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: root.card.displayName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("headline")
            color: root.theme.primaryText
        }
        Badge {
            visible: root.card.isDisabled
            icon: "xmark-circle"
            text: qsTr("Disabled")
            tint: root.theme.secondaryText
        }
        Badge {
            objectName: "default-model-badge-" + root.modelID
            visible: root.card.isDefault
            icon: "checkmark-circle"
            text: qsTr("Default")
            tint: root.theme.positive
        }
        PLOVENButton {
            objectName: "set-default-model-" + root.modelID
            visible: !root.card.isDefault
            enabled: !root.card.isDisabled
            environment: root.environment
            text: qsTr("Set as Default")
            Layout.minimumWidth: implicitWidth
            ToolTip.visible: hovered
            ToolTip.text: root.card.setAsDefaultHelp
            onClicked: root.models.setAsDefault(root.modelID)
        }
        Badge {
            objectName: (root.card.fallbackBadge === "Fallback" ? "fallback-model-badge-" : "automatic-fallback-model-badge-") + root.modelID
            visible: root.card.fallbackBadge.length > 0
            icon: "lifepreserver"
            text: root.card.fallbackBadge
            tint: root.theme.accent
        }
    }

    Repeater {
        model: root.card.facts
        delegate: SettingsValueRow {
            required property var modelData
            environment: root.environment
            textStyle: "callout"
            title: modelData.title
            value: modelData.value
        }
    }
    SettingsNote {
        environment: root.environment
        text: qsTr("The baseline is derived from the admission envelope plus the resolved transient allowance. Exact request KV-cache and context reservations can require more capacity.")
    }
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        PLOVENButton {
            objectName: (root.card.enables ? "enable-installed-model-" : "disable-installed-model-") + root.modelID
            enabled: root.card.enableAllowed
            environment: root.environment
            text: root.card.enableTitle
            Layout.minimumWidth: implicitWidth
            ToolTip.visible: hovered
            ToolTip.text: root.card.enableHelp
            onClicked: root.models.toggleEnabled(root.modelID)
        }
        PLOVENButton {
            objectName: "remove-installed-model-" + root.modelID
            enabled: root.card.removeAllowed
            environment: root.environment
            text: qsTr("Remove\u2026")
            Layout.minimumWidth: implicitWidth
            ToolTip.visible: hovered
            ToolTip.text: root.card.removeHelp
            onClicked: root.models.requestRemoval(root.modelID)
        }
        SettingsNote {
            visible: root.card.protectionText.length > 0
            environment: root.environment
            horizontalAlignment: Text.AlignRight
            text: root.card.protectionText
        }
    }
}
