// Why the last voice call ended and, after a call, whether its transcript was saved, with the way to
// its session; only while the replies or the composer show.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.CompanionDesktop

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: 6

    RowLayout {
        objectName: "companion-voice-chat-end-reason"
        visible: root.viewModel.callEndReason.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        spacing: 4
        PLOVENIcon {
            Layout.alignment: Qt.AlignTop
            name: "warning-triangle"
            color: root.theme.warningText
            side: root.typography.pointSize("caption") * 1.3
            Layout.preferredWidth: side
            Layout.preferredHeight: side
        }
        Text {
            Layout.fillWidth: true
            text: root.viewModel.callEndReason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: root.typography.font("caption")
            color: root.theme.warningText
        }
    }
    RowLayout {
        objectName: "companion-voice-chat-save-status"
        visible: root.viewModel.showsSaveStatus
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        spacing: 8
        BusyIndicator {
            visible: root.viewModel.saveState === "saving"
            running: visible
            implicitWidth: 16
            implicitHeight: 16
        }
        PLOVENIcon {
            visible: root.viewModel.saveState === "saved" || root.viewModel.saveState === "failed"
            name: root.viewModel.saveState === "failed" ? "warning-triangle" : "checkmark-circle"
            color: saveText.color
            side: root.typography.pointSize("caption2") * 1.3
            Layout.preferredWidth: side
            Layout.preferredHeight: side
        }
        Text {
            id: saveText
            text: root.viewModel.saveStatusText
            textFormat: Text.PlainText
            font: root.typography.font("caption2")
            color: root.viewModel.saveState === "failed" ? root.theme.warningText : root.theme.secondaryText
        }
        Item { Layout.fillWidth: true }
        Button {
            visible: root.viewModel.showsOpenInSessions
            flat: true
            text: qsTr("Open in Sessions")
            font: root.typography.font("caption2")
            onClicked: root.viewModel.openCallSession()
        }
    }
}
