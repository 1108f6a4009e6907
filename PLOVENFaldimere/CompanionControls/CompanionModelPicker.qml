// A companion character's model picker: its installed, enabled Local models, the chosen model's issue
// and, while the choice may not change, why.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionControls

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionModelPickerModel picker
    required property string title
    // The picker's identifier; its issue and busy notes add "-issue" and "-busy".
    required property string accessibilityID

    readonly property plovenTheme theme: root.environment.theme

    Layout.fillWidth: true
    spacing: 6

    // The conversation follows a model that became usable while the picker was away.
    Component.onCompleted: root.picker.shown()

    RowLayout {
        Layout.fillWidth: true
        spacing: root.theme.contentSpacing
        Label {
            text: root.title
            textFormat: Text.PlainText
            font: root.environment.typography.font("body")
            color: root.theme.primaryText
        }
        ComboBox {
            id: models
            objectName: root.accessibilityID
            Layout.fillWidth: true
            Layout.maximumWidth: 420 * root.environment.typography.scale
            // A long model name is elided rather than widening its card.
            Layout.preferredWidth: 420 * root.environment.typography.scale
            enabled: root.picker.busyReason.length === 0
            hoverEnabled: true
            ToolTip.visible: models.hovered
            ToolTip.text: root.picker.help
            model: root.picker.items
            textRole: "title"
            font: root.environment.typography.font("body")
            currentIndex: root.picker.selectedIndex
            onActivated: index => {
                root.picker.choose(index)
                models.currentIndex = Qt.binding(() => root.picker.selectedIndex)
            }
            contentItem: Label {
                leftPadding: 8
                rightPadding: 4
                text: models.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                font: models.font
                color: root.theme.primaryText
            }
            delegate: ItemDelegate {
                id: modelRow
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : implicitWidth
                enabled: modelRow.modelData.selectable
                highlighted: models.highlightedIndex === modelRow.index
                contentItem: Label {
                    text: modelRow.modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: root.environment.typography.font("body")
                    color: modelRow.modelData.selectable ? root.theme.primaryText : root.theme.secondaryText
                }
            }
        }
    }
    Label {
        objectName: root.accessibilityID + "-issue"
        Layout.fillWidth: true
        visible: root.picker.issue.length > 0
        text: "\u26a0 " + root.picker.issue
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("caption")
        color: root.theme.warningText
    }
    Label {
        objectName: root.accessibilityID + "-busy"
        Layout.fillWidth: true
        visible: root.picker.busyReason.length > 0
        text: root.picker.busyReason
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.environment.typography.font("caption")
        color: root.theme.secondaryText
    }
}
