#pragma once

// The workspace's maintenance: data, model and System Settings backups with their restores, clearing
// local data and the factory reset. It works on the workspace through Host and lives no longer than
// its host. Each operation refuses while work is in progress
// (PLOVENMaintenanceError::activeRequest) and waits for the saves requested before it; progress
// reaches the handler on the main thread. Main thread only.

#include "PLOVENCore/SessionData/NotebookFolderRepository.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/ProjectRepository.hpp"
#include "PLOVENCore/SessionData/SessionRepository.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENDataBackupManifest.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/MaintenanceTaskRunner.hpp"
#include "PLOVENFaldimere/Workspace/WorkspacePersistenceChain.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class UserDefaults;

class WorkspaceMaintenance {
public:
    // What maintenance uses of the workspace: the lists and their stores with the persistence chain,
    // the model library, the runtimes it releases and reconfigures, and the settings a reset restores.
    class Host {
    public:
        virtual ~Host() = default;
        // Work in progress anywhere: a request, the setup quick test, a fallback selection update.
        virtual bool hasActiveRequests() const = 0;
        virtual WorkspacePersistenceChain& persistence() = 0;
        virtual const std::shared_ptr<SessionRepository>& repository() const = 0;
        virtual const std::shared_ptr<ProjectRepository>& projectRepository() const = 0;
        virtual const std::shared_ptr<NotebookFolderRepository>& notebookFolderRepository() const = 0;
        virtual const std::vector<PLOVENSession>& sessions() const = 0;
        virtual void setSessions(std::vector<PLOVENSession> sessions) = 0;
        virtual const std::vector<PLOVENProject>& projects() const = 0;
        virtual void setProjects(std::vector<PLOVENProject> projects) = 0;
        virtual const std::vector<PLOVENNotebookFolder>& notebookFolders() const = 0;
        virtual void setNotebookFolders(std::vector<PLOVENNotebookFolder> folders) = 0;
        // The first unarchived session the search lists (the first archived one when none and
        // `includeArchivedFallback`), or none.
        virtual void selectFirstSession(bool includeArchivedFallback) = 0;
        virtual LocalModelLibrary& localModels() const = 0;
        // Ends the session's worker; false when its exit is not confirmed.
        virtual QCoro::Task<bool> releaseSessionWorker(UUID sessionID, bool forNemotronDeactivation) = 0;
        // Every session worker without an active request, then the shared service when nothing is
        // active; true when every release was confirmed.
        virtual QCoro::Task<bool> releaseIdleSessionWorkers() = 0;
        virtual const std::set<std::string>& loadedModelIDs() const = 0;
        // The budget everywhere; the first failure is thrown.
        virtual QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes) = 0;
        virtual QCoro::Task<void> refreshLocalMemoryStatus() = 0;
        virtual void setSelectedContextStrategy(PLOVENContextStrategy strategy) = 0;
        virtual void setMaxOutputTokens(std::int64_t tokens) = 0;
    };

    explicit WorkspaceMaintenance(Host& host) : host_(host) {}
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
    Host& host_;
    // Its operations go no further once it has gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace ploven
