#pragma once

// The workspace's maintenance: data, model and System Settings backups with their restores, clearing
// local data and the factory reset. It works on the workspace through the workspace's own interface
// and lives as long as the workspace that holds it. Each operation refuses while work is in progress
// (PLOVENMaintenanceError::activeRequest) and waits for the saves requested before it; progress
// reaches the handler on the main thread. Main thread only.

#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"
#include "PLOVENFaldimere/Workspace/MaintenanceTaskRunner.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class UserDefaults;
class WorkspaceModel;

class WorkspaceMaintenance {
public:
    explicit WorkspaceMaintenance(WorkspaceModel& workspace) : workspace_(workspace) {}
    WorkspaceMaintenance(const WorkspaceMaintenance&) = delete;
    WorkspaceMaintenance& operator=(const WorkspaceMaintenance&) = delete;

    // The gate of every operation: no work in progress, every requested save landed. Throws
    // TaskCancelled when the workspace went while it waited.
    QCoro::Task<void> begin();

    struct BackupScopeCounts {
        std::int64_t notebooks = 0;
        std::int64_t history = 0;
        std::int64_t archive = 0;
    };
    // The notebooks, the sessions that are not archived and the archived ones, whatever the search.
    BackupScopeCounts backupScopeCounts() const;
    // A verified data backup of the selection from the current lists; nothing here changes.
    QCoro::Task<void> createDataBackup(std::filesystem::path destination, PLOVENBackupSelection selection,
                                       MaintenanceProgressHandler progress);
    // Validates the archive, then writes its notebooks, folders and sessions to the store and installs
    // its attachments, merges them into the lists and selects a session. Throws partialRestore with
    // the counts written when it stops after the first record. While it writes, a journal lets the
    // next start say what a forced end left out (DataRestoreJournal).
    QCoro::Task<void> restoreDataBackup(std::filesystem::path archive, MaintenanceProgressHandler progress);
    // Deletes the selected sessions (archived ones under `archive`, the others under `history`) with
    // their managed attachments and workers, and with `notebooks` every folder and notebook, the
    // remaining sessions detached from them. With a destination a data backup of the same selection
    // is written first, and nothing is deleted when it fails. Throws partialClear with the counts
    // done when it stops part-way; nothing is rolled back.
    QCoro::Task<void> clearLocalData(PLOVENBackupSelection selection, std::optional<std::filesystem::path> backupDestination,
                                     MaintenanceProgressHandler progress);
    // The file-name form of a model archive's parts: letters, digits, "-", "." and "_" stay, every other
    // character becomes "_".
    static std::string backupFilenameComponent(std::string_view text);
    // One verified archive per installed model in the folder, "PLOVEN-Model-<id>-<revision>.zip"
    // ("-2", "-3" and so on before ".zip" when taken); answers them in the library's order. Archives
    // written before a failure stay.
    QCoro::Task<std::vector<std::filesystem::path>> backUpInstalledModels(std::filesystem::path folder,
                                                                         MaintenanceProgressHandler progress);
    // Validates the archive, matches it to the exact catalogue revision (unsupportedModelBackup
    // otherwise) and lets the model library install and revalidate it.
    QCoro::Task<void> restoreModelBackup(std::filesystem::path archive, MaintenanceProgressHandler progress);
    // A verified System Settings archive of the snapshot at the destination; nothing here changes.
    QCoro::Task<void> createSystemSettingsBackup(PLOVENSystemSettingsSnapshot snapshot, std::filesystem::path destination,
                                                 MaintenanceProgressHandler progress);
    // The snapshot of a validated System Settings archive, its extracted folder removed; applies nothing.
    QCoro::Task<PLOVENSystemSettingsSnapshot> loadSystemSettingsBackup(std::filesystem::path archive,
                                                                       MaintenanceProgressHandler progress);
    // What a factory reset writes first: a System Settings archive of the snapshot (both or neither)
    // and one archive per installed model in the folder.
    struct FactoryResetBackups {
        std::optional<std::filesystem::path> systemSettingsBackupURL;
        std::optional<PLOVENSystemSettingsSnapshot> systemSettingsSnapshot;
        std::optional<std::filesystem::path> modelBackupDirectory;
    };
    // Writes and verifies the asked backups (a failed model backup takes the settings archive of this
    // reset with it, and nothing is reset), releases the loaded models (couldNotReleaseModels),
    // removes every managed installation (partialFactoryReset with the count removed), drops every
    // stored preference when asked, stores and applies a 4 GiB budget and resets the context strategy
    // and output cap. Sessions, notebooks and attachments stay.
    QCoro::Task<void> resetToFactorySettings(FactoryResetBackups backups, UserDefaults& defaults, bool removesStoredPreferences,
                                             MaintenanceProgressHandler progress);

private:
    WorkspaceModel& workspace_;
};

}  // namespace ploven
