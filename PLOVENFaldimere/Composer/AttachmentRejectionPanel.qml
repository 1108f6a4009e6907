// The session's refused files, each with why, and buttons that dismiss one or all.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Composer

Rectangle {
    id: root

    required property PLOVENThemeEnvironment environment
    required property ComposerViewModel viewModel
    readonly property plovenTheme theme: root.environment.theme

    // The panel's height down to the end of its first refusal: a host that scrolls the panel shows at
    // least this much, so that one refusal and what to do about it are read whole.
    readonly property real firstRefusalHeight: rows.count > 0 && rows.itemAt(0)
        ? rows.itemAt(0).y + rows.itemAt(0).height + 16 : root.implicitHeight

    objectName: "attachment-rejections-" + root.viewModel.sessionID
    implicitHeight: column.implicitHeight + 16
    radius: 8
    color: Qt.alpha(root.theme.warningText, 0.08)

    ColumnLayout {
        id: column
        PLOVENLayoutChildGuard.enabled: true
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "⚠ Attachments not added"
                font: root.environment.typography.font("callout", Font.Bold)
                color: root.theme.warningText
                Layout.fillWidth: true
            }
            PLOVENButton {
                environment: root.environment
                objectName: "dismiss-all-attachment-rejections"
                text: "Dismiss All"
                ToolTip.text: "Dismiss all attachment rejection messages for this Session"
                ToolTip.visible: hovered
                onClicked: root.viewModel.dismissAllRejections()
            }
        }
        Repeater {
            id: rows
            model: root.viewModel.rejections
            delegate: RowLayout {
                id: rejection
                required property string rejectionID
                required property string displayName
                required property string message
                required property string advice
                required property string reasonText
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    objectName: "attachment-rejection-text-" + rejection.rejectionID
                    PLOVENLayoutChildGuard.enabled: true
                    Layout.fillWidth: true
                    spacing: 2
                    Repeater {
                        model: [
                            { text: rejection.displayName, bold: true, secondary: false },
                            { text: rejection.message, bold: false, secondary: false },
                            { text: rejection.advice, bold: false, secondary: false },
                            { text: rejection.reasonText, bold: false, secondary: true }
                        ]
                        delegate: TextEdit {
                            required property var modelData
                            Layout.fillWidth: true
                            text: modelData.text
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: root.environment.typography.font("caption", modelData.bold ? Font.Bold : -1)
                            color: modelData.secondary ? root.theme.secondaryText : root.theme.primaryText
                        }
                    }
                }
                ToolButton {
                    objectName: "dismiss-attachment-rejection-" + rejection.rejectionID
                    text: "✕"
                    Layout.alignment: Qt.AlignTop
                    Accessible.name: "Dismiss attachment rejection for " + rejection.displayName
                    ToolTip.text: "Dismiss rejection for " + rejection.displayName
                    ToolTip.visible: hovered
                    onClicked: root.viewModel.dismissRejection(rejection.rejectionID)
                }
            }
        }
    }
}
