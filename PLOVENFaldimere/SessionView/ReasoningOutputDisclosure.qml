// The reasoning of a reply apart from its answer, in a group that folds. The creator passes only the
// first expansion; afterwards the user's choice belongs to the disclosure.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property string text
    property bool isExpanded: false
    // Told each time the user expands or collapses, so the owner can keep the choice.
    signal expansionToggled(bool expanded)

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    objectName: "model-reasoning-output"
    implicitHeight: column.implicitHeight + 2 * 9
    radius: 9
    color: Qt.rgba(root.theme.secondaryText.r, root.theme.secondaryText.g, root.theme.secondaryText.b, 0.07)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 9
        spacing: 0

        AbstractButton {
            id: title
            objectName: "model-reasoning-output-toggle"
            Layout.fillWidth: true
            Accessible.name: qsTr("Model reasoning output")
            contentItem: RowLayout {
                spacing: 4
                PLOVENIcon {
                    name: "chevron-right"
                    color: root.theme.secondaryText
                    side: root.typography.pointSize("caption")
                    rotation: root.isExpanded ? 90 : 0
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Model reasoning output")
                    textFormat: Text.PlainText
                    font: root.typography.font("caption", Font.Bold)
                    color: root.theme.primaryText
                }
            }
            onClicked: {
                root.isExpanded = !root.isExpanded
                root.expansionToggled(root.isExpanded)
            }
        }

        TextEdit {
            objectName: "model-reasoning-output-text"
            visible: root.isExpanded
            Layout.fillWidth: true
            Layout.topMargin: 5
            text: root.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.typography.font("callout")
            color: root.theme.secondaryText
            selectionColor: root.theme.selection
        }
    }
}
