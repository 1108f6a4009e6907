// The workspace's model and System Settings backups with their restores, and its factory reset.
// The archive work runs through the maintenance runner; the model library's own calls are awaited on
// the main thread. Applying a restored settings snapshot is the settings window's.

#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENMaintenanceError.hpp"

#include <QString>

#include <optional>
#include <stdexcept>
#include <system_error>

namespace ploven {

namespace fs = std::filesystem;

// Works on whole code points rather than UTF-16 units, so a character outside the basic plane
// becomes one "_" and not two: "org/model 1" gives "org_model_1". Letters and digits of every
// script stay, so the result is not limited to ASCII. Different texts can meet in one form ("a/b"
// and "a_b" both give "a_b"), so the result is no key; empty text stays empty.
std::string WorkspaceMaintenance::backupFilenameComponent(std::string_view text) {
    const QString source = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString result;
    for (const char32_t scalar : source.toUcs4()) {
        if (QChar::isLetterOrNumber(scalar) || scalar == U'-' || scalar == U'.' || scalar == U'_') {
            result.append(QString::fromUcs4(&scalar, 1));
        } else {
            result.append(QLatin1Char('_'));
        }
    }
    return result.toStdString();
}

QCoro::Task<std::vector<fs::path>> WorkspaceMaintenance::backUpInstalledModels(fs::path folder, MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    // Taken once begin() has returned, since begin() itself throws when the workspace has gone.
    // From here on it must be asked before host_ is touched after an await or a progress call.
    const std::weak_ptr<const bool> alive = alive_;
    // A copy kept in the coroutine frame, so the loop's order and total hold still while the
    // archives are written.
    const std::vector<CuratedModel> installed = host_.localModels().installedModels();
    const std::uint64_t total = installed.size();
    std::vector<fs::path> archives;
    for (std::size_t index = 0; index < installed.size(); ++index) {
        const CuratedModel& curated = installed[index];
        // Counts the models finished before this one: with three installed the reports read 0, 1
        // and 2 of 3, and the closing report below reads 3 of 3.
        progress({.operation = PLOVENMaintenanceOperation::modelBackup,
                  .phase = "Backing up models",
                  .detail = curated.displayName,
                  .completed = index,
                  .total = total,
                  .unit = PLOVENMaintenanceProgressUnit::models});
        // Covers both the handler just called and the await of the previous round; the next line
        // goes through host_ again.
        if (alive.expired()) co_return archives;
        const auto installation = host_.localModels().managedInstallationDirectory(curated);
        if (!installation) throw PLOVENMaintenanceError::modelInstallationUnavailable(curated.id);
        // A folder may hold this model's backups already: this one goes beside them.
        const fs::path archive = PLOVENBackupService::unusedArchivePath(
            folder, "PLOVEN-Model-" + backupFilenameComponent(curated.id) + "-" +
                        backupFilenameComponent(curated.revision.value_or("unknown")));
        // The work captures copies of the model, its folder and the archive path, so it does not
        // depend on this round's variables. Exceptions from it come out at the co_await.
        QCoro::Task<void> writing = runMaintenanceTask<void>(
            progress, [curated, installation = *installation, archive](const PLOVENMaintenanceProgressSink& sink) {
                PLOVENBackupService{}.createModelBackup(curated, installation, archive, sink);
            });
        co_await writing;
        // Reached only when the archive was written without an exception, so the answer never
        // lists a failed one.
        archives.push_back(archive);
    }
    progress({.operation = PLOVENMaintenanceOperation::modelBackup,
              .phase = "Model backups verified",
              .completed = total,
              .total = total,
              .unit = PLOVENMaintenanceProgressUnit::models});
    co_return archives;
}

QCoro::Task<void> WorkspaceMaintenance::restoreModelBackup(fs::path archive, MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    QCoro::Task<PLOVENValidatedModelBackup> validating = runMaintenanceTask<PLOVENValidatedModelBackup>(
        progress, [archive](const PLOVENMaintenanceProgressSink& sink) {
            return PLOVENBackupService{}.validateModelBackup(archive, PLOVENMaintenanceOperation::modelRestore, sink);
        });
    const PLOVENValidatedModelBackup validated = co_await validating;
    // Lives until the coroutine ends, which is after the install below has finished with
    // validated.modelDirectory. Leaving early, as when no catalogue entry matches, ends it too.
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    std::optional<CuratedModel> match;
    // Without a catalogue there is nothing to match, and the restore is refused as unsupported.
    if (const auto& catalogue = host_.localModels().catalogue()) {
        for (const auto& curated : catalogue->models) {
            // All three fields must agree, so the same model at another revision is refused. A
            // catalogue entry without a revision never matches, because an empty optional differs
            // from one that holds a value.
            if (curated.id == validated.manifest.modelID && curated.repository == validated.manifest.repository &&
                curated.revision == std::optional<std::string>(validated.manifest.revision)) {
                // Copied, so the install does not rely on the catalogue staying unchanged while it
                // is awaited.
                match = curated;
                break;
            }
        }
    }
    if (!match) throw PLOVENMaintenanceError::unsupportedModelBackup();
    progress({.operation = PLOVENMaintenanceOperation::modelRestore, .phase = "Installing and revalidating model",
              .detail = match->displayName});
    QCoro::Task<void> restoring = host_.localModels().restoreManagedModel(*match, validated.modelDirectory);
    co_await restoring;
}

QCoro::Task<void> WorkspaceMaintenance::createSystemSettingsBackup(PLOVENSystemSettingsSnapshot snapshot, fs::path destination,
                                                             MaintenanceProgressHandler progress) {
    // The factory reset calls this method too, so the gate runs a second time there and also waits
    // for saves requested since the first.
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    QCoro::Task<void> writing = runMaintenanceTask<void>(
        std::move(progress), [snapshot = std::move(snapshot), destination](const PLOVENMaintenanceProgressSink& sink) {
            PLOVENBackupService{}.createSystemSettingsBackup(snapshot, destination, PLOVENMaintenanceOperation::settingsBackup, sink);
        });
    co_await writing;
}

QCoro::Task<PLOVENSystemSettingsSnapshot> WorkspaceMaintenance::loadSystemSettingsBackup(fs::path archive, MaintenanceProgressHandler progress) {
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    QCoro::Task<PLOVENValidatedSystemSettingsBackup> validating = runMaintenanceTask<PLOVENValidatedSystemSettingsBackup>(
        std::move(progress), [archive](const PLOVENMaintenanceProgressSink& sink) {
            return PLOVENBackupService{}.validateSystemSettingsBackup(archive, PLOVENMaintenanceOperation::settingsRestore, sink);
        });
    const PLOVENValidatedSystemSettingsBackup validated = co_await validating;
    const TemporaryFolderRemoval removal(validated.temporaryDirectory);
    // The result is copied out of `validated` before `removal` goes out of scope.
    co_return validated.snapshot;
}

QCoro::Task<void> WorkspaceMaintenance::resetToFactorySettings(FactoryResetBackups backups, UserDefaults& defaults,
                                                         bool removesStoredPreferences, MaintenanceProgressHandler progress) {
    // The order carries the guarantees: backups first, then the release of the workers, then the
    // removals, and the preferences last. Until the first removal a failure leaves installations
    // and preferences as they were. `defaults` is a reference used after several awaits, so the
    // caller keeps it alive until the task ends.
    QCoro::Task<void> beginning = begin();
    co_await beginning;
    const std::weak_ptr<const bool> alive = alive_;
    if (backups.systemSettingsBackupURL) {
        // A destination without a snapshot stops the reset before anything is written; a snapshot
        // without a destination is ignored.
        if (!backups.systemSettingsSnapshot) {
            throw PLOVENBackupError::invalidManifest("The requested pre-reset System Settings snapshot is unavailable.");
        }
        QCoro::Task<void> writing = createSystemSettingsBackup(
            *backups.systemSettingsSnapshot, *backups.systemSettingsBackupURL,
            relabelledProgress(progress, PLOVENMaintenanceOperation::factoryReset, "Pre-reset System Settings backup"));
        co_await writing;
        if (alive.expired()) co_return;
        PLOVENBackupDestinationPolicy::verifyProducedArchive(*backups.systemSettingsBackupURL);
    }
    if (const auto& modelBackupDirectory = backups.modelBackupDirectory) {
        std::optional<std::string> failure;
        try {
            QCoro::Task<std::vector<fs::path>> backingUp = backUpInstalledModels(
                *modelBackupDirectory,
                relabelledProgress(progress, PLOVENMaintenanceOperation::factoryReset, "Pre-reset backup"));
            // The returned paths are not needed: either every installed model has its archive now
            // or an exception came.
            co_await backingUp;
        } catch (const TaskCancelled&) {
            // Kept apart from the handler below, so a cancellation keeps its type and is not
            // reworded as a failed backup.
            throw;
        } catch (const std::exception& error) {
            // The text is copied because the exception ends with this handler, while the cleanup
            // and the new error come after it.
            failure = error.what();
        }
        if (alive.expired()) co_return;
        if (failure) {
            // The settings archive was made for this reset, which does not happen; another try writes its own.
            std::error_code ignored;
            // The error_code form does not throw, so a file that cannot be removed does not hide
            // the backup failure.
            if (backups.systemSettingsBackupURL) fs::remove(*backups.systemSettingsBackupURL, ignored);
            throw std::runtime_error(
                *failure +
                " Nothing was reset. Choose another folder for the backups, or turn them off, and reset again.");
        }
    }
    progress({.operation = PLOVENMaintenanceOperation::factoryReset, .phase = "Releasing loaded models",
              .detail = "Waiting for every Local model worker to exit"});
    QCoro::Task<bool> releasing = host_.releaseIdleSessionWorkers();
    const bool released = co_await releasing;
    if (alive.expired()) co_return;
    // Both must hold: each release confirmed, and no model still listed as loaded. Otherwise files
    // could be removed under a running worker.
    if (!released || !host_.loadedModelIDs().empty()) throw PLOVENMaintenanceError::couldNotReleaseModels();
    const std::vector<CuratedModel> installed = host_.localModels().installedModels();
    for (std::size_t index = 0; index < installed.size(); ++index) {
        progress({.operation = PLOVENMaintenanceOperation::factoryReset,
                  .phase = "Removing managed models",
                  .detail = installed[index].displayName,
                  .completed = index,
                  .total = installed.size(),
                  .unit = PLOVENMaintenanceProgressUnit::models});
        try {
            QCoro::Task<std::int64_t> removing = host_.localModels().removeManaged(installed[index], false);
            co_await removing;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            // The index doubles as the number already removed: when the third of five fails, index
            // is 2 and the error reports 2.
            throw PLOVENMaintenanceError::partialFactoryReset(static_cast<std::int64_t>(index), error.what());
        }
        if (alive.expired()) co_return;
    }
    if (removesStoredPreferences) defaults.removeAll();
    // Must follow removeAll(), which would drop the value again. It is written even when the
    // preferences are kept, so the budget is reset either way.
    defaults.setInteger(LocalMemoryBudget::defaultsKey, 4);
    QCoro::Task<void> applying = host_.applyRuntimeMemoryBudget(4);
    co_await applying;
    if (alive.expired()) co_return;
    QCoro::Task<void> refreshing = host_.refreshLocalMemoryStatus();
    co_await refreshing;
    if (alive.expired()) co_return;
    host_.setSelectedContextStrategy(PLOVENContextStrategy::summaryPlusRecent);
    host_.setMaxOutputTokens(0);
    progress({.operation = PLOVENMaintenanceOperation::factoryReset,
              .phase = "Factory settings restored",
              .completed = 1,
              .total = 1,
              .unit = PLOVENMaintenanceProgressUnit::items});
}

}  // namespace ploven
