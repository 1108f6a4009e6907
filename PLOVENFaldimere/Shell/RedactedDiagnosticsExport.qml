// Help ▸ "Export Redacted Diagnostics…": the folder chooser, then the alert that says where the
// bundle is (or why it failed), with the bundle shown in the file manager on request.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Shell
import PLOVEN.Faldimere.Theme

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property RedactedDiagnosticsExportModel exporter

    readonly property plovenTheme theme: root.environment.theme

    function begin() {
        if (root.exporter.isExporting) return
        folderDialog.currentFolder = root.exporter.dialogFolder()
        folderDialog.choose()
    }

    PLOVENFileChooser {
        id: folderDialog
        environment: root.environment
        choosesFolders: true
        objectName: "diagnostics-folder-dialog"
        title: qsTr("Choose PLOVEN Diagnostic Folder")
        acceptLabel: qsTr("Export")
        onAccepted: {
            if (folderDialog.selectedFolder.toString().length > 0) root.exporter.exportTo(folderDialog.selectedFolder) // qmllint disable type
        }
    }

    Dialog {
        id: alert
        objectName: "diagnostics-export-alert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: root.exporter.isAlertPresented
        closePolicy: Popup.CloseOnEscape
        width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 480, 480)
        padding: root.theme.panelPadding
        onClosed: root.exporter.dismiss()

        background: Rectangle {
            color: root.theme.raisedSurface
            border.color: root.theme.border
            radius: root.theme.cornerRadius
        }
        header: Label {
            objectName: "diagnostics-export-alert-title"
            text: root.exporter.alertTitle
            textFormat: Text.PlainText
            font: root.environment.typography.font("headline", Font.Bold)
            color: root.theme.primaryText
            padding: root.theme.panelPadding
            bottomPadding: 0
        }
        contentItem: TextEdit {
            objectName: "diagnostics-export-alert-message"
            text: root.exporter.alertMessage
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.environment.typography.font("body")
            color: root.theme.secondaryText
            selectionColor: root.theme.selection
        }
        footer: RowLayout {
            spacing: root.theme.contentSpacing
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "diagnostics-export-reveal"
                visible: root.exporter.canReveal
                environment: root.environment
                text: qsTr("Reveal in File Manager")
                Layout.bottomMargin: root.theme.panelPadding
                onClicked: root.exporter.reveal()
            }
            PLOVENButton {
                objectName: "diagnostics-export-ok"
                environment: root.environment
                text: qsTr("OK")
                highlighted: true
                Layout.rightMargin: root.theme.panelPadding
                Layout.bottomMargin: root.theme.panelPadding
                onClicked: root.exporter.dismiss()
            }
        }
    }
}
