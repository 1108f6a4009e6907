// The one-line notice of a session view's export: running, done with the folder it wrote, or
// failed. The host shows it (with a divider under it) only while `exporter.hasNotice`.
import QtQuick
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionExportViewModel exporter

    readonly property plovenTheme theme: root.environment.theme

    objectName: "session-export-notice"
    spacing: root.theme.contentSpacing * 0.6

    PLOVENIcon {
        Layout.preferredWidth: side
        Layout.preferredHeight: side
        objectName: "session-export-notice-icon"
        Layout.alignment: Qt.AlignVCenter
        name: root.exporter.noticeIcon
        color: root.theme.secondaryText
        side: root.environment.typography.pointSize("callout") * 1.2
    }
    TextEdit {
        objectName: "session-export-notice-text"
        Layout.fillWidth: true
        text: root.exporter.notice
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: root.environment.typography.font("callout")
        color: root.theme.secondaryText
        selectionColor: root.theme.selection
    }
    SessionToolButton {
        objectName: "reveal-session-export"
        visible: !root.exporter.isExporting && root.exporter.exportedDirectory.length > 0
        environment: root.environment
        iconName: "folder"
        text: qsTr("Reveal in File Manager")
        showsTitle: true
        help: qsTr("Show the exported Session folder in the file manager")
        onClicked: root.exporter.revealExportedDirectory()
    }
    SessionToolButton {
        objectName: "dismiss-export-notice"
        visible: !root.exporter.isExporting
        environment: root.environment
        iconName: "xmark"
        text: qsTr("Dismiss")
        showsTitle: true
        help: qsTr("Dismiss the Session export notice")
        onClicked: root.exporter.dismiss()
    }
}
