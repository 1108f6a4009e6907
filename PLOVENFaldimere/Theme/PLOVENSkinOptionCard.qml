// One card of the skin picker, drawn in the colours of the skin it offers whatever the window's skin.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

AbstractButton {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string skin
    required property bool isSelected

    signal select()

    readonly property plovenTheme preview: root.environment.previewTheme(root.skin)
    readonly property plovenSkinOption option: root.environment.skinOption(root.skin)
    readonly property plovenTypography typography: root.environment.typography

    objectName: "skin-option-" + root.skin
    padding: 12
    implicitWidth: 220
    implicitHeight: Math.max(168, implicitContentHeight + topPadding + bottomPadding)
    hoverEnabled: true
    onClicked: root.select()

    Accessible.role: Accessible.RadioButton
    Accessible.name: root.option.accessibilityLabel
    Accessible.description: root.isSelected ? qsTr("Selected") : qsTr("Not selected")
    Accessible.checked: root.isSelected

    background: Rectangle {
        radius: root.preview.cornerRadius
        color: root.preview.surface
        border.color: root.isSelected ? root.preview.selection : root.preview.border
        border.width: root.isSelected ? 2 : 1
    }

    contentItem: ColumnLayout {
        spacing: 9

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            PLOVENIcon {
                name: root.option.iconName
                color: root.preview.accent
                side: root.typography.pointSize("headline") * 1.2
            }
            Text {
                text: root.option.displayName
                textFormat: Text.PlainText
                font: root.typography.font("headline")
                color: root.preview.primaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            PLOVENIcon {
                objectName: "skin-option-selected-mark"
                visible: root.isSelected
                name: "checkmark-circle"
                color: root.preview.accent
                side: root.typography.pointSize("headline") * 1.2
            }
        }

        Text {
            text: root.option.schemeWord
            textFormat: Text.PlainText
            font: root.typography.font("caption2", Font.Bold)
            color: root.preview.accent
        }

        // A miniature window in the skin: sidebar, title bar, a user and an assistant message.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 66
            radius: root.preview.cornerRadius / 2
            color: root.preview.canvas
            border.color: root.preview.border
            border.width: 1
            clip: true

            Rectangle {
                x: 1
                y: 1
                width: 34
                height: parent.height - 2
                color: root.preview.sidebar
            }
            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 34 + 9
                anchors.margins: 9
                spacing: 6
                Rectangle {
                    Layout.preferredWidth: 42
                    Layout.preferredHeight: 4
                    radius: 2
                    color: Qt.rgba(root.preview.accent.r, root.preview.accent.g, root.preview.accent.b, 0.72)
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 17
                    radius: 3
                    color: root.preview.userMessageSurface
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 22
                    radius: 3
                    color: root.preview.assistantMessageSurface
                    border.color: root.preview.border
                    border.width: 1
                }
            }
        }

        Text {
            text: root.option.summary
            textFormat: Text.PlainText
            font: root.typography.font("caption")
            color: root.preview.secondaryText
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Item { Layout.fillHeight: true }
    }
}
