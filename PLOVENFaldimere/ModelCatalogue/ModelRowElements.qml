// A column of the catalogue's action elements (labels, progress bars, failures, an activity line and
// buttons), each on its own line, or with the buttons side by side under the rest; a button press is
// handed to `activated` with its action.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.ModelCatalogue

ColumnLayout {
    id: root
    PLOVENLayoutChildGuard.enabled: true

    required property PLOVENThemeEnvironment environment
    required property var elements
    property bool buttonsInRow: false
    signal activated(string action)

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: 10

    ModelCataloguePalette { id: colours; environment: root.environment }

    // The repeaters count the elements and their delegates read them by index, so that an update that keeps
    // the count (a download's progress, many times a second) keeps the delegates too: made anew, they would
    // stay unplaced until the next frame, and a click in between would land on the last one made.
    readonly property var lines: root.elements.filter(element => !root.buttonsInRow || element.kind !== "button")
    readonly property var rowButtons: root.buttonsInRow ? root.elements.filter(element => element.kind === "button") : []
    // What a delegate about to go reads.
    readonly property var blank: ({kind: "", text: "", detail: "", icon: "", colour: "", isCaption: false,
                                   isEnabled: false, isDestructive: false, help: "", accessibilityLabel: "",
                                   accessibilityValue: "", identifier: "", action: "", progress: 0})

    Repeater {
        model: root.lines.length
        delegate: ColumnLayout {
            id: line
            required property int index
            readonly property var modelData: line.index < root.lines.length ? root.lines[line.index] : root.blank
            readonly property string kind: line.modelData.kind
            readonly property color tint: colours.colour(line.modelData.colour)
            Layout.fillWidth: true
            spacing: 4

            // A label, or the first line of a failure.
            RowLayout {
                objectName: line.kind === "label" || line.kind === "failure" ? line.modelData.identifier : ""
                visible: line.kind === "label" || line.kind === "failure"
                Layout.fillWidth: true
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: line.modelData.accessibilityLabel.length > 0 ? line.modelData.accessibilityLabel
                                                                                : line.modelData.text
                PLOVENIcon {
                    visible: line.modelData.icon.length > 0
                    name: line.modelData.icon.length > 0 ? line.modelData.icon : "info-circle"
                    color: line.tint
                    side: root.typography.pointSize(line.modelData.isCaption ? "caption" : "callout") * 1.2
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    Layout.fillWidth: true
                    text: line.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.typography.font(line.modelData.isCaption ? "caption" : "callout",
                                               line.kind === "failure" ? Font.DemiBold : -1)
                    color: line.tint
                }
            }
            Label {
                objectName: line.kind === "failure" ? line.modelData.identifier + "-advice" : ""
                visible: line.kind === "failure"
                Layout.fillWidth: true
                text: line.modelData.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }

            // A running download.
            RowLayout {
                visible: line.kind === "progress"
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: line.modelData.text
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: root.typography.font("callout", Font.Medium)
                    color: root.theme.primaryText
                }
                Label {
                    objectName: line.kind === "progress" ? line.modelData.identifier + "-value" : ""
                    text: line.modelData.detail
                    textFormat: Text.PlainText
                    font: root.typography.font("caption")
                    color: root.theme.secondaryText
                }
            }
            ProgressBar {
                objectName: line.kind === "progress" ? line.modelData.identifier : ""
                visible: line.kind === "progress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: line.modelData.progress
                Accessible.name: line.modelData.accessibilityLabel
                Accessible.description: line.modelData.accessibilityValue
            }

            RowLayout {
                visible: line.kind === "activity"
                spacing: root.theme.contentSpacing
                BusyIndicator {
                    running: line.kind === "activity"
                    implicitWidth: root.typography.pointSize("body") * 2
                    implicitHeight: implicitWidth
                }
                Label {
                    text: line.modelData.text
                    textFormat: Text.PlainText
                    font: root.typography.font("callout")
                    color: root.theme.secondaryText
                }
            }

            ModelRowButton {
                objectName: line.kind === "button" ? line.modelData.identifier : ""
                visible: line.kind === "button"
                helpBeside: true
                environment: root.environment
                element: line.modelData
                onClicked: root.activated(line.modelData.action)
            }
        }
    }

    RowLayout {
        PLOVENLayoutChildGuard.enabled: true
        visible: root.buttonsInRow
        spacing: root.theme.contentSpacing
        Repeater {
            model: root.rowButtons.length
            delegate: ModelRowButton {
                id: button
                required property int index
                readonly property var modelData: button.index < root.rowButtons.length ? root.rowButtons[button.index]
                                                                                       : root.blank
                environment: root.environment
                element: button.modelData
                onClicked: root.activated(button.modelData.action)
            }
        }
    }
}
