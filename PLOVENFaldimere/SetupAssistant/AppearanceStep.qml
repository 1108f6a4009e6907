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
        RowLayout {
            spacing: root.environment.theme.contentSpacing
            Label {
                text: qsTr("Font size")
                textFormat: Text.PlainText
                font: root.environment.typography.font("body")
                color: root.environment.theme.primaryText
            }
            TabBar {
                id: sizes
                background: null
                objectName: "setup-font-size"
                readonly property var options: root.assistant.fontSizeOptions
                currentIndex: sizes.options.findIndex(option => option.size === root.coordinator.fontSize)
                Repeater {
                    model: sizes.options
                    // A segment in the theme's colours: the chosen one filled with the selection colour.
                    delegate: TabButton {
                        id: segment
                        required property var modelData
                        objectName: "setup-font-size-" + modelData.size
                        text: modelData.text
                        width: implicitWidth
                        font: root.environment.typography.font("callout")
                        onClicked: root.coordinator.fontSize = modelData.size
                        background: Rectangle {
                            color: segment.checked ? root.environment.theme.selection : root.environment.theme.surface
                            border.color: root.environment.theme.border
                            border.width: 1
                        }
                        contentItem: Text {
                            text: segment.text
                            textFormat: Text.PlainText
                            font: segment.font
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: segment.checked ? root.environment.theme.raisedSurface : root.environment.theme.primaryText
                        }
                    }
                }
            }
        }
    }
}
