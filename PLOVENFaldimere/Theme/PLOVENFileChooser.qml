// A file or folder dialog: the desktop's own where it shows one, else this application's, which selects
// several files with Ctrl+click and Shift+click where the caller asks for several and chooses the folder
// it shows when no folder in it is selected. Opened with `choose()`; `accepted` follows a choice.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs as Platform
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import PLOVEN.Faldimere.Theme

Dialog {
    id: root

    required property PLOVENThemeEnvironment environment
    // One file or several; folders when `choosesFolders`.
    enum FileMode { OpenFile, OpenFiles }
    property int fileMode: PLOVENFileChooser.OpenFile
    property bool choosesFolders: false
    property string acceptLabel: qsTr("Open")
    property url currentFolder
    property var nameFilters: []
    // What was chosen, once accepted.
    property list<url> selectedFiles
    readonly property url selectedFile: root.selectedFiles.length > 0 ? root.selectedFiles[0] : ""
    readonly property url selectedFolder: root.selectedFile

    readonly property plovenTheme theme: root.environment.theme
    // The folder listed; the listing's own `folder` tells of a change only once it has read the new one's
    // entries, and not at all when they are the same (two empty folders).
    property url shownFolder

    function choose() {
        root.selectedFiles = []
        if (rules.platformDialogs) {
            const dialog = root.choosesFolders ? platformFolderDialog : platformFileDialog
            dialog.currentFolder = root.currentFolder
            dialog.open()
            return
        }
        root.shownFolder = root.currentFolder
        rules.clear()
        root.open()
    }

    function selected(folders) {
        const urls = []
        for (const row of rules.selectedRows) {
            if (listing.isFolder(row) === folders)
                urls.push(listing.get(row, "fileUrl"))
        }
        return urls
    }

    function acceptChoice() {
        root.selectedFiles = rules.chosen(root.selected(false), root.selected(true), root.shownFolder)
        root.accept()
    }

    function show(folder) {
        root.shownFolder = folder
        rules.clear()
    }

    FileChooser {
        id: rules
        multiple: root.fileMode === PLOVENFileChooser.OpenFiles
        choosesFolders: root.choosesFolders
    }

    Platform.FileDialog {
        id: platformFileDialog
        title: root.title
        fileMode: root.fileMode === PLOVENFileChooser.OpenFiles ? Platform.FileDialog.OpenFiles : Platform.FileDialog.OpenFile
        nameFilters: root.nameFilters
        acceptLabel: root.acceptLabel
        onAccepted: {
            root.selectedFiles = platformFileDialog.selectedFiles
            root.accepted()
        }
        onRejected: root.rejected()
    }

    Platform.FolderDialog {
        id: platformFolderDialog
        title: root.title
        acceptLabel: root.acceptLabel
        onAccepted: {
            root.selectedFiles = [platformFolderDialog.selectedFolder]
            root.accepted()
        }
        onRejected: root.rejected()
    }

    FolderListModel {
        id: listing
        folder: root.shownFolder
        showDirsFirst: true
        showFiles: !root.choosesFolders
        showDotAndDotDot: false
        nameFilters: filterBox.currentIndex >= 0 && root.nameFilters.length > 0
                     ? rules.patterns(root.nameFilters[filterBox.currentIndex]) : ["*"]
        caseSensitive: false
        function isFolder(row) { return listing.get(row, "fileIsDir") }
    }

    // A listing read again (the folder changed on disk, another filter) moves its rows: nothing stays selected.
    Connections {
        target: listing
        function onModelReset() { rules.clear() }
        function onRowsInserted() { rules.clear() }
        function onRowsRemoved() { rules.clear() }
        function onLayoutChanged() { rules.clear() }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 4 * root.theme.panelPadding : 560, root.theme.sidebarMaximumWidth * 2)
    height: Math.min(parent ? parent.height - 4 * root.theme.panelPadding : 480,
                     root.environment.typography.pointSize("body") * 36)
    padding: root.theme.panelPadding

    background: Rectangle {
        color: root.theme.raisedSurface
        border.color: root.theme.border
        radius: root.theme.cornerRadius
    }

    header: Label {
        text: root.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: root.environment.typography.font("headline")
        color: root.theme.primaryText
        padding: root.theme.panelPadding
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: root.theme.contentSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: root.theme.contentSpacing
            PLOVENButton {
                objectName: "file-chooser-up"
                environment: root.environment
                text: qsTr("Up")
                enabled: rules.parentFolder(root.shownFolder) !== root.shownFolder
                onClicked: root.show(rules.parentFolder(root.shownFolder))
            }
            Label {
                objectName: "file-chooser-folder"
                Layout.fillWidth: true
                text: rules.shownPath(root.shownFolder)
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: root.theme.surface
            border.color: root.theme.border
            radius: root.theme.cornerRadius / 2.5
            clip: true

            ListView {
                id: rows
                objectName: "file-chooser-rows"
                anchors.fill: parent
                anchors.margins: 1
                model: listing
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: row
                    required property int index
                    required property string fileName
                    required property bool fileIsDir
                    readonly property bool selected: rules.selectedRows.indexOf(row.index) >= 0 // qmllint disable type
                    objectName: "file-chooser-row-" + row.fileName
                    width: ListView.view.width
                    implicitHeight: rowText.implicitHeight + root.theme.contentSpacing
                    color: row.selected ? root.theme.selection : "transparent"
                    Text {
                        id: rowText
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: root.theme.contentSpacing
                        text: row.fileIsDir ? row.fileName + "/" : row.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: root.environment.typography.font("body")
                        color: root.theme.primaryText
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: function (mouse) { rules.click(row.index, mouse.modifiers, row.fileIsDir) }
                        onDoubleClicked: {
                            if (row.fileIsDir)
                                root.show(listing.get(row.index, "fileUrl"))
                            else
                                root.acceptChoice()
                        }
                    }
                }
            }

            Label {
                objectName: "file-chooser-empty"
                anchors.fill: parent
                anchors.margins: root.theme.panelPadding
                visible: listing.status === FolderListModel.Ready && listing.count === 0
                text: rules.emptyFolderText(root.choosesFolders, root.acceptLabel)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font: root.environment.typography.font("body")
                color: root.theme.secondaryText
            }
        }

        PLOVENComboBox {
            id: filterBox
            objectName: "file-chooser-filter"
            environment: root.environment
            Layout.fillWidth: true
            visible: root.nameFilters.length > 1
            font: root.environment.typography.font("body")
            // The filters by their names: a list of patterns would be cut; the pointer shows it.
            model: root.nameFilters.map(filter => rules.filterTitle(filter))
            hoverEnabled: true
            ToolTip.text: filterBox.currentIndex >= 0 ? root.nameFilters[filterBox.currentIndex] : ""
            ToolTip.visible: filterBox.hovered && ToolTip.text.length > 0
        }
    }

    footer: RowLayout {
        spacing: root.theme.contentSpacing
        Item {
            Layout.fillWidth: true
        }
        PLOVENButton {
            objectName: "file-chooser-cancel"
            environment: root.environment
            Layout.bottomMargin: root.theme.panelPadding
            text: qsTr("Cancel")
            onClicked: root.reject()
        }
        PLOVENButton {
            objectName: "file-chooser-accept"
            environment: root.environment
            Layout.bottomMargin: root.theme.panelPadding
            Layout.rightMargin: root.theme.panelPadding
            text: root.acceptLabel
            highlighted: true
            enabled: listing.status === FolderListModel.Ready && rules.canAccept(root.selected(false).length)
            onClicked: root.acceptChoice()
        }
    }
}
