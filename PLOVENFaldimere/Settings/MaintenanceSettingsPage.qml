// The Maintenance page: the Backup, Restore and Reset tabs with one card per kind of data, the
// warning while a Local response runs, the last result when no progress record stands, and the
// confirmation of the two destructive actions. The folder and archive choices are the page's
// dialogs; cancelling one starts nothing. The whole page is disabled while an operation runs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import PLOVEN.Faldimere.Theme
import PLOVEN.Faldimere.Settings

Item {
    id: root

    required property PLOVENThemeEnvironment environment
    required property SettingsViewModel settings
    readonly property MaintenancePageModel page: root.settings.maintenancePage
    readonly property plovenTheme theme: root.environment.theme

    objectName: "maintenance-settings"

    // Asks for a folder, then calls `action` with it. Both dialogs open where the last choice was made.
    function chooseFolder(title, action) {
        folderDialog.title = title
        folderDialog.action = action
        folderDialog.currentFolder = root.page.dialogFolder()
        folderDialog.choose()
    }
    function chooseArchive(title, action) {
        archiveDialog.title = title
        archiveDialog.action = action
        archiveDialog.currentFolder = root.page.dialogFolder()
        archiveDialog.choose()
    }

    SettingsPage {
        objectName: "maintenance-settings-scroll"
        anchors.fill: parent
        enabled: root.page.isPageEnabled
        environment: root.environment
        title: root.settings.pageTitle
        subtitle: root.settings.pageSubtitle

        SettingsTabPicker {
            objectName: "maintenance-settings-tabs"
            environment: root.environment
            tabs: [
                { value: "backup", title: qsTr("Backup") },
                { value: "restore", title: qsTr("Restore") },
                { value: "reset", title: qsTr("Reset") }
            ]
            selection: root.page.selectedTab
            onSelected: value => root.page.selectedTab = value
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: root.page.selectedTab === "backup"
            spacing: root.theme.contentSpacing
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Local Data")
                lead: qsTr("Create a portable, verified archive of the selected local content.")
                buttonText: qsTr("Back Up Local Data…")
                buttonName: "back-up-local-data"
                buttonIcon: "archivebox"
                buttonEnabled: root.page.dataBackupSelection.notebooks || root.page.dataBackupSelection.history // qmllint disable type
                               || root.page.dataBackupSelection.archive
                onTriggered: root.chooseFolder(qsTr("Choose Folder for Data Backup"), folder => root.page.createDataBackup(folder))
                DataScopeControls {
                    environment: root.environment
                    page: root.page
                    which: "backup"
                    selection: root.page.dataBackupSelection
                }
            }
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("System Settings")
                lead: qsTr("Back up PLOVEN preferences such as appearance, memory and output policies, reasoning controls, Reader settings, and download-resume behavior.")
                note: qsTr("Sessions, attachments, model files, runtime state, window state, caches, and arbitrary system defaults are excluded.")
                buttonText: qsTr("Back Up System Settings…")
                buttonName: "back-up-system-settings"
                buttonIcon: "gearshape-arrow-triangle-2-circlepath"
                onTriggered: root.chooseFolder(qsTr("Choose Folder for System Settings Backup"), folder => root.page.backUpSystemSettings(folder))
            }
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Installed Models")
                lead: qsTr("Create one verified ZIP archive for each installed PLOVEN-managed model.")
                note: qsTr("Each archive records the exact model identity, repository, immutable revision, file sizes, and hashes required for restoration.")
                buttonText: qsTr("Back Up Installed Models…")
                buttonName: "back-up-installed-models"
                buttonIcon: "externaldrive-badge-plus"
                onTriggered: root.chooseFolder(qsTr("Choose Folder for Model Backups"), folder => root.page.backUpInstalledModels(folder))
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: root.page.selectedTab === "restore"
            spacing: root.theme.contentSpacing
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Local Data")
                lead: qsTr("Restore notebooks, Sessions, Archive content, and managed attachments from a PLOVEN data backup.")
                note: qsTr("PLOVEN validates the complete archive before importing any content.")
                buttonText: qsTr("Restore Local Data…")
                buttonName: "restore-local-data"
                buttonIcon: "archivebox"
                onTriggered: root.chooseArchive(qsTr("Choose PLOVEN Data Backup"), archive => root.page.restoreDataBackup(archive))
            }
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("System Settings")
                lead: qsTr("Restore controlled PLOVEN preferences from a System Settings backup.")
                note: qsTr("The archive schema, inventory, hashes, and every supported setting are validated before any setting is applied.")
                buttonText: qsTr("Restore System Settings…")
                buttonName: "restore-system-settings"
                buttonIcon: "gearshape-arrow-triangle-2-circlepath"
                onTriggered: root.chooseArchive(qsTr("Choose PLOVEN System Settings Backup"), archive => root.page.restoreSystemSettings(archive))
            }
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Installed Model")
                lead: qsTr("Restore one PLOVEN-managed model from a verified model backup.")
                note: qsTr("The backup must match the exact model ID, repository, and immutable revision in the controlled catalogue.")
                buttonText: qsTr("Restore Installed Model…")
                buttonName: "restore-installed-model"
                buttonIcon: "externaldrive-badge-checkmark"
                onTriggered: root.chooseArchive(qsTr("Choose PLOVEN Model Backup"), archive => root.page.restoreModelBackup(archive))
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: root.page.selectedTab === "reset"
            spacing: root.theme.contentSpacing
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Factory Reset")
                lead: qsTr("Restore PLOVEN preferences to their defaults and remove all PLOVEN-managed model installations.")
                note: qsTr("Notebooks, Sessions, History, Archive, and attachments remain unchanged.")
                buttonText: qsTr("Reset to Factory Settings…")
                buttonName: "reset-to-factory-settings"
                destructive: true
                onTriggered: {
                    if (root.page.resetNeedsFolder)
                        root.chooseFolder(qsTr("Choose Folder for Pre-Reset Backups"), folder => root.page.prepareFactoryReset(folder))
                    else
                        root.page.prepareFactoryReset()
                }
                PLOVENCheckBox {
                    objectName: "back-up-system-settings-before-reset"
                    Layout.fillWidth: true
                    environment: root.environment
                    text: qsTr("Back up System Settings before reset")
                    checked: root.page.backUpSystemSettingsBeforeReset
                    onToggled: {
                        root.page.backUpSystemSettingsBeforeReset = checked
                        checked = Qt.binding(() => root.page.backUpSystemSettingsBeforeReset)
                    }
                }
                PLOVENCheckBox {
                    objectName: "back-up-models-before-reset"
                    Layout.fillWidth: true
                    environment: root.environment
                    text: qsTr("Back up every installed model before reset")
                    checked: root.page.backUpModelsBeforeReset
                    onToggled: {
                        root.page.backUpModelsBeforeReset = checked
                        checked = Qt.binding(() => root.page.backUpModelsBeforeReset)
                    }
                }
            }
            MaintenanceActionCard {
                environment: root.environment
                title: qsTr("Clear Local Session Data")
                lead: qsTr("Permanently clear only the selected local content. Installed models and System Settings remain unchanged.")
                buttonText: qsTr("Clear Selected Local Data…")
                buttonName: "clear-selected-local-data"
                destructive: true
                buttonEnabled: root.page.clearDataSelection.notebooks || root.page.clearDataSelection.history // qmllint disable type
                               || root.page.clearDataSelection.archive
                onTriggered: {
                    if (root.page.exportBeforeClear)
                        root.chooseFolder(qsTr("Choose Folder for Pre-Clear Data Backup"), folder => root.page.prepareClearLocalData(folder))
                    else
                        root.page.prepareClearLocalData()
                }
                DataScopeControls {
                    environment: root.environment
                    page: root.page
                    which: "clear"
                    selection: root.page.clearDataSelection
                }
                PLOVENCheckBox {
                    objectName: "export-before-clear"
                    Layout.fillWidth: true
                    environment: root.environment
                    text: qsTr("Export selected data to a verified ZIP before clearing")
                    checked: root.page.exportBeforeClear
                    onToggled: {
                        root.page.exportBeforeClear = checked
                        checked = Qt.binding(() => root.page.exportBeforeClear)
                    }
                }
                Label {
                    objectName: "clear-data-scope-summary"
                    Layout.fillWidth: true
                    text: qsTr("Selected scope: ") + root.page.clearDataScopeSummary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: root.environment.typography.font("caption")
                    color: root.theme.secondaryText
                }
            }
        }

        RowLayout {
            objectName: "maintenance-active-request-warning"
            Layout.fillWidth: true
            visible: root.page.showsActiveRequestWarning
            spacing: root.theme.contentSpacing * 0.4
            PLOVENIcon {
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                Layout.alignment: Qt.AlignTop
                name: "warning-triangle"
                color: root.theme.warningText
                side: root.environment.typography.pointSize("caption") * 1.3
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Stop all active Local responses before starting a maintenance operation.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: root.environment.typography.font("caption")
                color: root.theme.warningText
            }
        }

        TextEdit {
            objectName: "maintenance-operation-notice"
            Layout.fillWidth: true
            visible: root.page.showsPageNotice
            text: root.page.notice
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: root.environment.typography.font("caption")
            color: root.page.noticeIsFailure ? root.theme.warningText : root.theme.secondaryText
            selectionColor: root.theme.selection
        }
    }

    PLOVENFileChooser {
        id: folderDialog
        property var action: null
        objectName: "maintenance-folder-dialog"
        environment: root.environment
        choosesFolders: true
        acceptLabel: qsTr("Choose")
        onAccepted: if (folderDialog.action && folderDialog.selectedFolder.toString().length > 0) folderDialog.action(folderDialog.selectedFolder) // qmllint disable type
    }

    PLOVENFileChooser {
        id: archiveDialog
        property var action: null
        objectName: "maintenance-archive-dialog"
        environment: root.environment
        nameFilters: [qsTr("ZIP archives (*.zip)")]
        onAccepted: if (archiveDialog.action && archiveDialog.selectedFile.toString().length > 0) archiveDialog.action(archiveDialog.selectedFile) // qmllint disable type
    }

    MaintenanceConfirmation {
        environment: root.environment
        page: root.page
    }
}
