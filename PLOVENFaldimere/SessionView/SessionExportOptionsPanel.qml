// Asks for the export's document formats, then for the folder the export folder is made in. Cancel
// at either step, no format, or no folder: nothing is asked of the exporter.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.SessionView

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SessionExportViewModel exporter
    // Called with the chosen folder (a file URL) and the formats ("markdown", "html", "pdf").
    signal chosen(url folder, var formats)

    readonly property plovenTheme theme: root.environment.theme
    readonly property var selectedFormats: {
        const formats = []
        if (markdownBox.checked) formats.push("markdown")
        if (htmlBox.checked) formats.push("html")
        if (pdfBox.checked) formats.push("pdf")
        return formats
    }

    // Every time with all three formats on.
    function open() {
        markdownBox.checked = true
        htmlBox.checked = true
        pdfBox.checked = true
        formatDialog.open()
    }

    Dialog {
        id: formatDialog
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Export Session")
        padding: root.theme.panelPadding

        background: Rectangle {
            color: root.theme.raisedSurface
            border.color: root.theme.border
            radius: root.theme.cornerRadius
        }
        header: Label {
            text: formatDialog.title
            textFormat: Text.PlainText
            font: root.environment.typography.font("headline", Font.Bold)
            color: root.theme.primaryText
            padding: root.theme.panelPadding
            bottomPadding: 0
        }

        contentItem: ColumnLayout {
            objectName: "session-export-options"
            spacing: 8
            Label {
                Layout.preferredWidth: 360
                wrapMode: Text.Wrap
                text: qsTr("Choose one or more document formats. The portable export will also include its verified manifest, schema, and available attachments.")
                textFormat: Text.PlainText
                font: root.environment.typography.font("callout")
                color: root.theme.secondaryText
            }
            PLOVENCheckBox {
                id: markdownBox
                objectName: "export-format-markdown"
                environment: root.environment
                text: qsTr("Markdown (.md)")
                Accessible.name: qsTr("Export as Markdown")
            }
            PLOVENCheckBox {
                id: htmlBox
                objectName: "export-format-html"
                environment: root.environment
                text: qsTr("HTML (.html)")
                Accessible.name: qsTr("Export as HTML")
            }
            PLOVENCheckBox {
                id: pdfBox
                objectName: "export-format-pdf"
                environment: root.environment
                text: qsTr("PDF (.pdf)")
                Accessible.name: qsTr("Export as PDF")
            }
            // The folder chooser of this desktop shows no message: what it will write is said here.
            Label {
                objectName: "export-folder-message"
                Layout.preferredWidth: 360
                visible: text.length > 0
                wrapMode: Text.Wrap
                text: root.exporter.folderChooserMessage(root.selectedFormats)
                textFormat: Text.PlainText
                font: root.environment.typography.font("callout")
                color: root.theme.secondaryText
            }
        }

        footer: RowLayout {
            spacing: root.theme.contentSpacing
            Item { Layout.fillWidth: true }
            PLOVENButton {
                objectName: "export-options-cancel"
                environment: root.environment
                text: qsTr("Cancel")
                onClicked: formatDialog.reject()
            }
            PLOVENButton {
                objectName: "export-options-continue"
                environment: root.environment
                text: qsTr("Continue")
                highlighted: true
                enabled: root.selectedFormats.length > 0
                Layout.rightMargin: root.theme.panelPadding
                Layout.bottomMargin: root.theme.panelPadding
                onClicked: formatDialog.accept()
            }
        }

        onAccepted: {
            if (root.selectedFormats.length === 0) return
            folderDialog.formats = root.selectedFormats
            folderDialog.currentFolder = root.exporter.dialogFolder()
            folderDialog.choose()
        }
    }

    PLOVENFileChooser {
        id: folderDialog
        environment: root.environment
        choosesFolders: true
        property var formats: []
        title: qsTr("Choose PLOVEN Export Folder")
        acceptLabel: qsTr("Export")
        onAccepted: {
            if (folderDialog.selectedFolder.toString().length > 0) root.chosen(folderDialog.selectedFolder, folderDialog.formats) // qmllint disable type
        }
    }
}
