// The General page: what PLOVEN opens at its next start, and the interface skin and font size, each
// stored by its owner as it is chosen.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsPage {
    id: root

    required property SettingsViewModel settings

    readonly property PLOVENAppearanceCoordinator appearance: root.settings.appearance
    readonly property var fontSizes: [
        { value: "small", title: qsTr("Small"), percent: "90%" },
        { value: "standard", title: qsTr("Standard"), percent: "100%" },
        { value: "large", title: qsTr("Large"), percent: "115%" },
        { value: "extra-large", title: qsTr("Extra Large"), percent: "130%" }
    ]
    readonly property var activeFontSize: root.fontSizes.find(size => size.value === root.appearance.fontSize) ?? root.fontSizes[1]

    objectName: "general-settings"
    title: root.settings.pageTitle
    subtitle: root.settings.pageSubtitle

    SettingsSectionCard {
        objectName: "startup-settings-section"
        environment: root.environment
        title: qsTr("Startup")
        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            Label {
                text: qsTr("Start app in")
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.theme.primaryText
            }
            PLOVENComboBox {
                id: destination
                objectName: "startup-destination-picker"
                environment: root.environment
                readonly property var destinations: [
                    { value: "companion", title: qsTr("Companion") },
                    { value: "sessionWindow", title: qsTr("Session Window") }
                ]
                Layout.preferredWidth: 220
                model: destination.destinations
                textRole: "title"
                font: root.environment.typography.font("body")
                currentIndex: destination.destinations.findIndex(item => item.value === root.settings.launchPreferences.destination)
                onActivated: index => root.settings.launchPreferences.destination = destination.destinations[index].value
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Choose the view PLOVEN opens next time it starts")
            }
            Item { Layout.fillWidth: true }
        }
        SettingsNote {
            environment: root.environment
            text: qsTr("Changes apply next time you open PLOVEN. Companion opens PLOVEN without starting the microphone or sending a request.")
        }
    }

    SettingsSectionCard {
        environment: root.environment
        title: qsTr("Appearance")
        Column {
            Layout.fillWidth: true
            spacing: 5
            Label {
                text: qsTr("Interface skin")
                textFormat: Text.PlainText
                font: root.environment.typography.font("subheadline", Font.Bold)
                color: root.theme.primaryText
            }
            SettingsNote {
                width: parent.width
                environment: root.environment
                text: qsTr("Choose PLOVEN's visual character. Standard and Tech-Light use Light; Tech-Dark uses Dark.")
            }
        }
        GridLayout {
            PLOVENLayoutChildGuard.enabled: true
            Layout.fillWidth: true
            // One row of three cards where each gets 280 points at the standard size; else one a row,
            // so that no title or description is cut.
            columns: root.availableWidth - 72 - 2 * root.theme.panelPadding >= 3 * 280 * root.environment.typography.scale + 24 ? 3 : 1
            columnSpacing: 12
            rowSpacing: 12
            Repeater {
                model: root.environment.skinRawValues()
                delegate: PLOVENSkinOptionCard {
                    required property string modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    environment: root.environment
                    skin: modelData
                    isSelected: root.appearance.interfaceSkin === modelData
                    onSelect: root.appearance.interfaceSkin = modelData
                }
            }
        }
        SettingsNote {
            objectName: "active-interface-skin"
            environment: root.environment
            text: qsTr("Active skin: ") + root.environment.skinOption(root.appearance.interfaceSkin).displayName
            Accessible.name: qsTr("Active interface skin")
            Accessible.description: root.environment.skinOption(root.appearance.interfaceSkin).displayName
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.theme.border }
        Column {
            Layout.fillWidth: true
            spacing: 5
            Label {
                text: qsTr("Font size")
                textFormat: Text.PlainText
                font: root.environment.typography.font("subheadline", Font.Bold)
                color: root.theme.primaryText
            }
            SettingsNote {
                objectName: "font-size-note"
                width: parent.width
                environment: root.environment
                text: qsTr("Scale PLOVEN content text while preserving your desktop's window titles, menus, and system alerts.")
            }
        }
        SettingsTabPicker {
            objectName: "appearance-font-size"
            environment: root.environment
            tabs: root.fontSizes.map(size => ({ value: size.value, title: size.title + " \u00b7 " + size.percent }))
            selection: root.appearance.fontSize
            onSelected: value => root.appearance.fontSize = value
        }
        Rectangle {
            objectName: "appearance-font-size-preview"
            Layout.fillWidth: true
            implicitHeight: preview.implicitHeight + 24
            radius: root.theme.cornerRadius / 2
            color: root.theme.raisedSurface
            border.color: root.theme.border
            Accessible.role: Accessible.StaticText
            ColumnLayout {
                id: preview
                anchors.fill: parent
                anchors.margins: 12
                spacing: 3
                Label {
                    Layout.fillWidth: true
                    text: qsTr("PLOVEN font-size preview")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.environment.typography.font("headline")
                    color: root.theme.primaryText
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Readable local intelligence, sized for your workspace.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.environment.typography.font("body")
                    color: root.theme.primaryText
                }
                SettingsNote {
                    objectName: "appearance-active-size"
                    environment: root.environment
                    text: qsTr("Active size: ") + root.activeFontSize.title + " \u00b7 " + root.activeFontSize.percent
                }
            }
        }
    }
}
