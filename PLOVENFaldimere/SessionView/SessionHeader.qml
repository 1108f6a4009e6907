// The first row of a session's column: the title with its inline rename, the notebook badge, pin or
// restore, and the export, whose options panel it opens.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

RowLayout {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionHeaderViewModel header
    required property SessionExportViewModel exporter

    readonly property plovenTheme theme: root.environment.theme
    readonly property plovenTypography typography: root.environment.typography

    // The Export button's action, also for the main menu's "Export Session…" of this window: asks
    // for the formats and the folder, unless an export of this view is running.
    function beginExport() {
        if (!root.exporter.isExporting) optionsPanel.open()
    }

    objectName: "session-header"
    spacing: root.theme.contentSpacing * 0.6

    Label {
        objectName: "session-title"
        visible: !root.header.isRenaming
        Layout.fillWidth: true
        // Whole pixels: the layout rounds a fractional width down, which would elide the text.
        Layout.maximumWidth: Math.ceil(implicitWidth)
        text: root.header.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: root.typography.font("title2", Font.Bold)
        color: root.theme.primaryText
        Accessible.name: root.header.title
        Accessible.description: root.header.title
    }
    SessionToolButton {
        objectName: "rename-session"
        visible: !root.header.isRenaming
        environment: root.environment
        iconName: "pencil"
        text: qsTr("Rename")
        help: qsTr("Rename Session")
        enabled: root.header.canRename
        onClicked: {
            root.header.beginRename()
            titleField.forceActiveFocus()
            titleField.selectAll()
        }
    }

    TextField {
        id: titleField
        objectName: "session-title-field"
        visible: root.header.isRenaming
        Layout.fillWidth: true
        Layout.maximumWidth: 420
        placeholderText: qsTr("Session title")
        text: root.header.titleDraft
        font: root.typography.font("body")
        color: root.theme.primaryText
        placeholderTextColor: root.theme.secondaryText
        background: Rectangle {
            radius: root.theme.cornerRadius / 2.5
            color: root.theme.raisedSurface
            border.color: titleField.activeFocus ? root.theme.accent : root.theme.border
            border.width: titleField.activeFocus ? 2 : 1
        }
        onTextEdited: root.header.titleDraft = text
        onAccepted: root.header.commitRename()
    }
    SessionToolButton {
        objectName: "save-session-rename"
        visible: root.header.isRenaming
        environment: root.environment
        iconName: "checkmark"
        text: qsTr("Save Rename")
        help: qsTr("Save Session Name")
        onClicked: root.header.commitRename()
    }

    Rectangle {
        objectName: "session-project"
        visible: root.header.hasProject
        implicitWidth: projectRow.implicitWidth + 14
        implicitHeight: projectRow.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(root.theme.primaryText.r, root.theme.primaryText.g, root.theme.primaryText.b, 0.08)
        Accessible.role: Accessible.StaticText
        Accessible.name: root.header.projectAccessibilityLabel
        RowLayout {
            id: projectRow
            anchors.centerIn: parent
            spacing: 4
            PLOVENIcon {
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                name: "folder"
                color: root.theme.secondaryText
                side: root.typography.pointSize("caption") * 1.2
            }
            Text {
                text: root.header.projectName
                textFormat: Text.PlainText
                font: root.typography.font("caption")
                color: root.theme.secondaryText
            }
        }
    }

    Item { Layout.fillWidth: true }

    SessionToolButton {
        objectName: "restore-session"
        visible: root.header.showsRestore
        environment: root.environment
        iconName: "arrow-uturn-backward"
        text: qsTr("Restore")
        showsTitle: true
        help: qsTr("Restore Session")
        onClicked: root.header.restore()
    }
    SessionToolButton {
        objectName: "pin-session"
        visible: !root.header.showsRestore
        environment: root.environment
        iconName: root.header.pinIcon
        text: root.header.pinTitle
        help: root.header.pinHelp
        onClicked: root.header.togglePin()
    }
    SessionToolButton {
        objectName: "export-session"
        environment: root.environment
        iconName: "square-and-arrow-up"
        text: qsTr("Export")
        showsTitle: true
        help: qsTr("Export this Session as Markdown, HTML, or PDF")
        enabled: !root.exporter.isExporting
        onClicked: root.beginExport()
    }

    SessionExportOptionsPanel {
        id: optionsPanel
        environment: root.environment
        exporter: root.exporter
        onChosen: (folder, formats) => root.exporter.exportSession(folder, formats)
    }
}
