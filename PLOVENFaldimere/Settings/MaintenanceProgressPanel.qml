// "Operation status": the running or last maintenance operation, its elapsed time, phase and item,
// its progress (a bar with counts, or a moving bar where the phase has no trustworthy percentage),
// the time left, the result notice and the result to show in the file manager; a finished one can be
// dismissed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

SettingsSectionCard {
    id: root

    required property MaintenancePageModel page

    // The height the monitor keeps for the panel while it stands: room for the detail's two lines and,
    // while the operation runs, for its outcome and the button that shows the result, so that the
    // monitor neither grows over the page nor leaves the outcome below its view when the operation ends.
    readonly property real standingHeight: root.implicitHeight
        + (detail.visible ? Math.max(0, 2 * captionMetrics.height - detail.height) : 2 * captionMetrics.height + 8)
        + (root.page.canDismissProgress ? 0 : 2 * captionMetrics.height + 8 + reveal.implicitHeight + 8)

    objectName: "maintenance-operation-progress"
    title: qsTr("Operation status")

    FontMetrics {
        id: captionMetrics
        font: root.environment.typography.font("caption")
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            Label {
                objectName: "maintenance-progress-operation"
                Layout.fillWidth: true
                text: root.page.operationTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("headline")
                color: root.theme.primaryText
            }
            Label {
                text: qsTr("Elapsed")
                textFormat: Text.PlainText
                font: root.environment.typography.font("caption")
                color: root.theme.secondaryText
            }
            Label {
                objectName: "maintenance-progress-elapsed"
                text: root.page.elapsedText
                textFormat: Text.PlainText
                font: root.environment.typography.font("caption", -1, "monospacedDigits")
                color: root.theme.secondaryText
            }
            PLOVENButton {
                objectName: "dismiss-maintenance-progress"
                visible: root.page.canDismissProgress
                environment: root.environment
                text: qsTr("Dismiss")
                onClicked: root.page.dismissProgress()
            }
        }
        Label {
            objectName: "maintenance-progress-phase"
            Layout.fillWidth: true
            text: root.page.phase
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("subheadline", Font.Medium)
            color: root.theme.primaryText
        }
        TextEdit {
            id: detail
            objectName: "maintenance-progress-detail"
            Layout.fillWidth: true
            visible: root.page.detail.length > 0
            text: root.page.detail
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.environment.typography.font("caption")
            color: root.theme.secondaryText
            selectionColor: root.theme.selection
            // At most two lines.
            Layout.maximumHeight: root.environment.typography.pointSize("caption") * 3
            clip: true
        }
        ProgressBar {
            objectName: "maintenance-progress-bar"
            Layout.fillWidth: true
            visible: root.page.progressFraction >= 0 || root.page.showsIndeterminateProgress
            indeterminate: root.page.showsIndeterminateProgress
            from: 0
            to: 1
            value: Math.max(0, root.page.progressFraction)
            palette.highlight: root.theme.accent
            palette.base: root.theme.raisedSurface
        }
        Label {
            objectName: "maintenance-progress-count"
            Layout.fillWidth: true
            visible: root.page.progressFraction >= 0 || root.page.showsIndeterminateProgress
            text: root.page.showsIndeterminateProgress ? qsTr("Working — this phase does not expose a trustworthy percentage.")
                                                      : root.page.countText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("caption", -1, "monospacedDigits")
            color: root.theme.secondaryText
        }
        Label {
            objectName: "maintenance-progress-remaining"
            Layout.fillWidth: true
            // None once the operation failed or was cancelled.
            visible: text.length > 0
            text: root.page.remainingText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.environment.typography.font("caption", -1, "monospacedDigits")
            color: root.theme.secondaryText
        }
        TextEdit {
            objectName: "maintenance-progress-notice"
            Layout.fillWidth: true
            visible: root.page.notice.length > 0
            text: root.page.notice
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.environment.typography.font("caption")
            color: root.page.noticeIsFailure ? root.theme.warningText : root.theme.secondaryText
            selectionColor: root.theme.selection
        }
        MaintenanceSymbolButton {
            id: reveal
            objectName: "show-maintenance-result-in-finder"
            visible: root.page.showsReveal
            environment: root.environment
            iconName: "folder"
            text: qsTr("Show in Files")
            onClicked: root.page.revealResult()
        }
    }
}
