// The settings window's content: the category list beside the selected category's page, its heading and
// its sections. Pages that other parts of the application fill show what they will hold.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Settings
import PLOVEN.Faldimere.ModelCatalogue

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SettingsViewModel settings

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "settings-view"
    implicitWidth: 980
    implicitHeight: 700

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: root.theme.sidebarMaximumWidth + 2 * root.theme.panelPadding
            color: root.theme.sidebar

            ListView {
                id: categories
                objectName: "settings-categories"
                anchors.fill: parent
                anchors.margins: root.theme.contentSpacing
                spacing: 2
                model: root.settings.categories
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    readonly property bool selected: row.modelData.rawValue === root.settings.selectedCategory
                    objectName: "settings-category-" + row.modelData.rawValue
                    width: ListView.view.width
                    highlighted: row.selected
                    onClicked: root.settings.selectedCategory = row.modelData.rawValue
                    background: Rectangle {
                        radius: root.theme.cornerRadius / 2
                        color: row.selected ? root.theme.selection : "transparent"
                    }
                    contentItem: RowLayout {
                        spacing: root.theme.contentSpacing
                        PLOVENIcon {
                            id: icon
                            name: row.modelData.icon
                            color: row.selected ? root.theme.raisedSurface : root.theme.accent
                            side: root.typography.pointSize("body") * 1.3
                            Layout.preferredWidth: icon.side
                            Layout.preferredHeight: icon.side
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: root.typography.font("body")
                            color: row.selected ? root.theme.raisedSurface : root.theme.primaryText
                        }
                    }
                }
            }
        }

        ScrollView {
            id: page
            objectName: "settings-page-" + root.settings.selectedCategory
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth

            ColumnLayout {
                width: page.availableWidth
                spacing: root.theme.contentSpacing

                Label {
                    objectName: "settings-page-title"
                    Layout.fillWidth: true
                    Layout.topMargin: root.theme.panelPadding
                    Layout.leftMargin: root.theme.panelPadding
                    Layout.rightMargin: root.theme.panelPadding
                    text: root.settings.pageTitle
                    textFormat: Text.PlainText
                    font: root.typography.font("largeTitle", Font.Bold)
                    color: root.theme.primaryText
                }
                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: root.theme.panelPadding
                    Layout.rightMargin: root.theme.panelPadding
                    visible: root.settings.pageSubtitle.length > 0
                    text: root.settings.pageSubtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("callout")
                    color: root.theme.secondaryText
                }
                Loader {
                    Layout.fillWidth: true
                    Layout.margins: root.theme.panelPadding
                    sourceComponent: root.settings.selectedCategory === "companion" ? companionPage
                                   : root.settings.selectedCategory === "models" ? modelsPage
                                   : root.settings.selectedCategory === "info" ? infoPage
                                   : emptyPage
                }
            }
        }
    }

    Component {
        id: emptyPage
        SettingsSectionCard {
            environment: root.environment
            Label {
                Layout.fillWidth: true
                text: qsTr("These settings are not available in this version of PLOVEN yet.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("body")
                color: root.theme.secondaryText
            }
        }
    }

    Component {
        id: companionPage
        ColumnLayout {
            spacing: root.theme.contentSpacing
            SettingsSectionCard {
                Layout.fillWidth: true
                environment: root.environment
                title: qsTr("Direct shortcut")
                CompanionShortcutSettings {
                    Layout.fillWidth: true
                    environment: root.environment
                    manager: root.settings.shortcutManager
                    target: "ploven"
                }
            }
            SettingsSectionCard {
                Layout.fillWidth: true
                environment: root.environment
                CompanionShortcutSettings {
                    Layout.fillWidth: true
                    environment: root.environment
                    manager: root.settings.shortcutManager
                    target: "general"
                }
            }
        }
    }

    Component {
        id: modelsPage
        ColumnLayout {
            spacing: root.theme.contentSpacing
            TabBar {
                id: modelTabs
                objectName: "models-settings-tabs"
                Layout.fillWidth: true
                // The segments in the theme: the chosen tab raised, the others on the surface.
                palette.window: root.theme.raisedSurface
                palette.dark: root.theme.canvas
                palette.mid: root.theme.border
                palette.buttonText: root.theme.primaryText
                palette.brightText: root.theme.primaryText
                TabButton { text: qsTr("Memory") }
                TabButton { text: qsTr("Installed Models") }
                TabButton { objectName: "model-catalogue-tab"; text: qsTr("Model Catalogue") }
            }
            SettingsSectionCard {
                objectName: "model-catalogue-card"
                visible: modelTabs.currentIndex === 2 && root.settings.localModels !== null
                Layout.fillWidth: true
                environment: root.environment
                title: qsTr("Model catalogue")
                Loader {
                    Layout.fillWidth: true
                    active: parent.visible
                    sourceComponent: LocalModelsView {
                        environment: root.environment
                        viewModel: root.settings.localModels
                    }
                }
            }
            SettingsSectionCard {
                visible: modelTabs.currentIndex !== 2 || root.settings.localModels === null
                Layout.fillWidth: true
                environment: root.environment
                Label {
                    Layout.fillWidth: true
                    text: qsTr("These settings are not available in this version of PLOVEN yet.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font("body")
                    color: root.theme.secondaryText
                }
            }
        }
    }

    Component {
        id: infoPage
        SettingsSectionCard {
            environment: root.environment
            PLOVENApplicationBrandMark {
                environment: root.environment
                iconSize: 64
                textStyle: "title2"
                showsCodename: true
            }
            Label {
                objectName: "settings-version"
                text: root.settings.versionText
                textFormat: Text.PlainText
                font: root.typography.font("body")
                color: root.theme.secondaryText
            }
        }
    }
}
