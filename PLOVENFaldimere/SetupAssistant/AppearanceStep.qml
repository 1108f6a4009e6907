// The appearance page: the skin and the font size, both applied and stored as they are chosen.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SetupAssistant

SetupPage {
    id: root

    required property PLOVENAppearanceCoordinator coordinator
    required property PLOVENSetupAssistantViewModel assistant

    title: qsTr("Choose Appearance")
    subtitle: qsTr("Both options affect presentation only and can be changed later.")

    SetupCard {
        objectName: "setup-appearance-card"
        environment: root.environment
        GridLayout {
            PLOVENLayoutChildGuard.enabled: true
            objectName: "setup-skin-cards"
            Layout.fillWidth: true
            // One row of three cards where each gets 215 points at the standard size; else one a row, so
            // that no name or description is cut. The page's width less the card's margins.
            columns: root.width - 40 >= 3 * 215 * root.environment.typography.scale + 24 ? 3 : 1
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
                    isSelected: root.coordinator.interfaceSkin === modelData
                    onSelect: root.coordinator.interfaceSkin = modelData
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: root.environment.theme.border }
        // The sizes share the card's width, each title wrapping where it must: at their own widths they
        // ran past the card in a small window and widened the skin cards with them.
        RowLayout {
            Layout.fillWidth: true
            spacing: root.environment.theme.contentSpacing
            Label {
                text: qsTr("Font size")
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.environment.theme.primaryText
            }
            TabBar {
                id: sizes
                Layout.fillWidth: true
                background: null
                objectName: "setup-font-size"
                readonly property var options: root.assistant.fontSizeOptions
                currentIndex: sizes.options.findIndex(option => option.size === root.coordinator.fontSize)
                Repeater {
                    model: sizes.options
                    delegate: PLOVENSegmentButton {
                        required property var modelData
                        objectName: "setup-font-size-" + modelData.size
                        environment: root.environment
                        text: modelData.text
                        onClicked: root.coordinator.fontSize = modelData.size
                    }
                }
            }
        }
    }
}
