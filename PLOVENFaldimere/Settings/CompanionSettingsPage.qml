// The Companion page: PLOVEN's preview, outfit and visibility, its model, its direct shortcut, its voice
// and voice input, the sidebar companion and its size and animation on the desktop, each stored as it is
// chosen.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings
import PLOVEN.Faldimere.CompanionControls
import PLOVEN.Faldimere.Speech
import PLOVEN.Faldimere.CompanionSprites

SettingsPage {
    id: root

    required property SettingsViewModel settings
    readonly property CompanionSettingsModel companion: root.settings.companion

    objectName: "companion-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    SettingsSectionCard {
        objectName: "companion-character-card"
        environment: root.environment
        title: qsTr("PLOVEN")
        GridLayout {
            Layout.fillWidth: true
            // The preview beside its controls; above them where the column is too narrow for both.
            columns: root.availableWidth - 72 - 2 * root.theme.panelPadding >= 130 + 20 + 300 * root.environment.typography.scale ? 2 : 1
            columnSpacing: 20
            rowSpacing: 12
            Item {
                Layout.preferredWidth: 130
                Layout.preferredHeight: 138
                Layout.alignment: Qt.AlignVCenter
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("PLOVEN appearance preview")
                VeskSpriteView {
                    objectName: "companion-preview-ploven"
                    anchors.centerIn: parent
                    width: 88
                    height: 88 * 208 / 192
                    animation: "idle"
                    outfit: root.companion.outfit
                    isAnimating: root.companion.animationsEnabled
                    lookSectorCount: 16
                    eventID: root.companion.greetingID
                    eventAnimation: "waving"
                    eventDefersUntilVisible: false
                    environment: root.environment
                    Accessible.ignored: true
                    Component.onDestruction: if (root.companion) root.companion.previewHidden()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 10
                Label {
                    Layout.fillWidth: true
                    text: qsTr("A curious, capable companion with a touch of technical wit.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.environment.typography.font("body")
                    color: root.theme.secondaryText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: root.theme.contentSpacing
                    Label {
                        text: qsTr("Outfit")
                        textFormat: Text.PlainText
                        font: root.environment.typography.font("body")
                        color: root.theme.primaryText
                    }
                    PLOVENComboBox {
                        id: outfits
                        objectName: "companion-outfit-ploven"
                        environment: root.environment
                        Layout.preferredWidth: 200 * root.environment.typography.scale
                        model: root.companion.outfitOptions
                        textRole: "title"
                        font: root.environment.typography.font("body")
                        currentIndex: root.companion.outfitOptions.findIndex(option => option.value === root.companion.outfit) // qmllint disable type
                        onActivated: index => root.companion.outfit = root.companion.outfitOptions[index].value
                    }
                    Item { Layout.fillWidth: true }
                }
                PLOVENButton {
                    objectName: "companion-show-ploven"
                    environment: root.environment
                    text: root.companion.showButtonTitle
                    enabled: root.companion.showButtonEnabled
                    onClicked: root.companion.toggleShown()
                }
                SettingsNote {
                    environment: root.environment
                    text: qsTr("Ctrl+Alt+C shows or hides PLOVEN. Ctrl+Alt+S opens the Session window.")
                }
            }
        }
        SettingsNote {
            objectName: "companion-history-loading"
            visible: root.companion.isSessionHistoryLoading
            environment: root.environment
            text: qsTr("Wait for Session history to finish loading before opening PLOVEN.")
        }
    }

    SettingsSectionCard {
        environment: root.environment
        title: qsTr("Model")
        CompanionModelPicker {
            environment: root.environment
            picker: root.companion.modelPicker
            title: qsTr("Companion model")
            accessibilityID: "companion-model-picker-ploven"
        }
        SettingsNote {
            environment: root.environment
            text: qsTr("Choose an installed, enabled Local model for PLOVEN. This is independent of your Default and Fallback choices. If this exact model is unavailable, choose another here; PLOVEN does not silently substitute a different model.")
        }
    }

    SettingsSectionCard {
        environment: root.environment
        title: qsTr("Direct shortcut")
        CompanionShortcutSettings {
            Layout.fillWidth: true
            environment: root.environment
            manager: root.settings.shortcutManager
            target: "ploven"
        }
    }

    CompanionVoiceSettings {
        environment: root.environment
        voice: root.companion.voice
    }

    SettingsSectionCard {
        objectName: "companion-voice-input-card"
        environment: root.environment
        title: qsTr("Voice input")
        CompanionVoiceInputSettings {
            Layout.fillWidth: true
            environment: root.environment
            settings: root.companion.voiceInput
        }
    }

    SettingsSectionCard {
        environment: root.environment
        title: qsTr("Session sidebar")
        PLOVENCheckBox {
            objectName: "companion-sidebar-ploven"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Show animated PLOVEN in Session sidebar")
            font: root.environment.typography.font("body")
            checked: root.companion.showsSidebarCompanion
            onToggled: {
                root.companion.showsSidebarCompanion = checked
                checked = Qt.binding(() => root.companion.showsSidebarCompanion)
            }
        }
        SettingsNote {
            environment: root.environment
            text: qsTr("Replaces the app icon above Sessions with PLOVEN. Sidebar motion follows the selected Session\u2019s request activity and is independent of desktop animation.")
        }
        SettingsNote {
            objectName: "companion-sidebar-reduce-motion"
            visible: root.companion.reduceMotion
            environment: root.environment
            text: qsTr("Reduce Motion is enabled in your desktop settings. PLOVEN uses a still pose.")
        }
    }

    SettingsSectionCard {
        environment: root.environment
        title: qsTr("Desktop appearance")
        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            Label {
                text: qsTr("Size")
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            PLOVENComboBox {
                objectName: "companion-size-ploven"
                environment: root.environment
                Layout.preferredWidth: 200 * root.environment.typography.scale
                model: root.companion.sizeOptions
                textRole: "title"
                font: root.environment.typography.font("body")
                currentIndex: root.companion.sizeOptions.findIndex(option => option.value === root.companion.size) // qmllint disable type
                onActivated: index => root.companion.size = root.companion.sizeOptions[index].value
            }
            Item { Layout.fillWidth: true }
        }
        PLOVENCheckBox {
            objectName: "companion-animations-ploven"
            Layout.fillWidth: true
            environment: root.environment
            text: qsTr("Animate PLOVEN")
            font: root.environment.typography.font("body")
            checked: root.companion.animationsEnabled
            onToggled: {
                root.companion.animationsEnabled = checked
                checked = Qt.binding(() => root.companion.animationsEnabled)
            }
        }
        SettingsNote {
            objectName: "companion-appearance-reduce-motion"
            visible: root.companion.reduceMotion
            environment: root.environment
            text: qsTr("Reduce Motion is enabled in your desktop settings. PLOVEN uses a still pose.")
        }
        SettingsNote {
            objectName: "companion-artwork-error"
            visible: root.companion.artworkError.length > 0
            environment: root.environment
            text: "\u26a0 " + root.companion.artworkError
        }
    }

    SettingsNote {
        environment: root.environment
        text: qsTr("PLOVEN\u2019s artwork runs locally. The microphone starts only when you choose Record or Use voice chat. Voice messages send reviewed text when you press Send; voice chat sends recognized turns automatically after a pause. Your selected local model generates the replies.")
    }
}
