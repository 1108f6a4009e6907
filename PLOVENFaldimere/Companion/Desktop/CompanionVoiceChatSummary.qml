// Under the welcome panel: the application's notice, why the last voice call ended and, after a
// call, whether its transcript was saved, with the way to its session.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.CompanionDesktop

ColumnLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property CompanionDesktopViewModel viewModel

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    spacing: 6

    Text {
        objectName: "companion-application-notice"
        visible: text.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        text: root.viewModel.applicationNotice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.warningText
    }
    Text {
        objectName: "companion-voice-chat-end-reason"
        visible: text.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        text: root.viewModel.callEndReason
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: root.typography.font("caption")
        color: root.theme.warningText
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
            implicitWidth: 16
            implicitHeight: 16
        }
        Text {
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
