// The appearance page: the skin and the font size, both applied and stored as they are chosen.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell

SetupPage {
    id: root

    required property PLOVENAppearanceCoordinator coordinator

    title: qsTr("Choose Appearance")
    subtitle: qsTr("Both options affect presentation only and can be changed later.")

    SetupCard {
        environment: root.environment
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Repeater {
                model: ["standard", "techDark", "techLight"]
                delegate: PLOVENSkinOptionCard {
                    required property string modelData
                    Layout.fillWidth: true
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
                objectName: "setup-font-size"
                readonly property var options: [
                    { size: "small", text: qsTr("Small \u00b7 90%") },
                    { size: "standard", text: qsTr("Standard \u00b7 100%") },
                    { size: "large", text: qsTr("Large \u00b7 115%") },
                    { size: "extraLarge", text: qsTr("Extra Large \u00b7 130%") }
                ]
                currentIndex: sizes.options.findIndex(option => option.size === root.coordinator.fontSize)
                Repeater {
                    model: sizes.options
                    delegate: TabButton {
                        required property var modelData
                        objectName: "setup-font-size-" + modelData.size
                        text: modelData.text
                        width: implicitWidth
                        font: root.environment.typography.font("callout")
                        onClicked: root.coordinator.fontSize = modelData.size
                    }
                }
            }
        }
    }
}
