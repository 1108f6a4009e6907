/*
 * Turns clicks on the maintenance page into coordinator operations and turns coordinator state
 * back into the strings and flags the page binds to. Each action gathers its inputs up front, then
 * hands a driver coroutine to run, which reports progress, a notice, a place to reveal and the
 * finish to the coordinator. Destructive work takes two calls: a prepare call stores the backup
 * place and raises a confirmation, and the matching execute call reads that place and starts. The
 * drivers capture copies and guarded pointers instead of the model, so a running operation does
 * not depend on the page staying open.
 */
#include "PLOVENFaldimere/Settings/MaintenancePageModel.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/DesktopSession/FileManagerReveal.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/DialogFolder.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

namespace {

// QString::fromStdString reads UTF-8, so non-ASCII characters in the presentation texts come
// through intact.
QString qt(const std::string& text) { return QString::fromStdString(text); }

std::filesystem::path localPath(const QUrl& url) { return std::filesystem::path(url.toLocalFile().toStdString()); }

}  // namespace

// The workspace may be null: the page then stays disabled and the actions return before they start
// anything.
MaintenancePageModel::MaintenancePageModel(PLOVENMaintenanceCoordinator& coordinator, WorkspaceModel* workspace, QObject* parent)
    : QObject(parent), coordinator_(coordinator), workspace_(workspace) {
    // The loop over member pointers works because these signals share one signature; a signal with
    // other parameters needs its own connect.
    for (const auto signal : {&PLOVENMaintenanceCoordinator::isRunningChanged, &PLOVENMaintenanceCoordinator::noticeChanged,
                              &PLOVENMaintenanceCoordinator::progressChanged}) {
        connect(&coordinator_, signal, this, &MaintenancePageModel::pageChanged);
    }
    // A wider set than the one for the page: times, the reveal URL and the estimate feed the panel
    // alone. Both panel signals are emitted for each of them, because elapsedText and
    // remainingText notify through clockChanged and the other panel properties through
    // progressChanged.
    for (const auto signal : {&PLOVENMaintenanceCoordinator::isRunningChanged, &PLOVENMaintenanceCoordinator::noticeChanged,
                              &PLOVENMaintenanceCoordinator::progressChanged, &PLOVENMaintenanceCoordinator::timesChanged,
                              &PLOVENMaintenanceCoordinator::revealURLChanged, &PLOVENMaintenanceCoordinator::estimateChanged}) {
        connect(&coordinator_, signal, this, &MaintenancePageModel::progressChanged);
        connect(&coordinator_, signal, this, &MaintenancePageModel::clockChanged);
    }
    // These workspace changes can alter the scope counts and whether maintenance is allowed at the
    // moment, both of which the page reads afresh on pageChanged.
    if (workspace_) {
        for (const auto signal : {&WorkspaceModel::requestStateChanged, &WorkspaceModel::sessionsChanged,
                                  &WorkspaceModel::projectsChanged, &WorkspaceModel::isUpdatingFallbackSelectionChanged}) {
            connect(workspace_, signal, this, &MaintenancePageModel::pageChanged);
        }
    }
    // The elapsed and remaining times move while an operation runs.
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &MaintenancePageModel::clockChanged);
    // Connected after the forwarding loops, and Qt calls slots in connection order, so the page
    // has already been told of the change when this runs.
    connect(&coordinator_, &PLOVENMaintenanceCoordinator::isRunningChanged, this, [this] {
        if (coordinator_.isRunning()) {
            clock_.start();
            // A new operation shows its panel again.
            if (progressDismissed_) {
                progressDismissed_ = false;
                // The forwarded progressChanged went out while the flag was still true, so
                // bindings read a hidden panel; this second emit makes them read it again.
                emit progressChanged();
            }
        } else {
            clock_.stop();
        }
    });
    // A page opened in the middle of an operation has missed the start signal, so the ticking has
    // to begin here.
    if (coordinator_.isRunning()) clock_.start();
}

// Unknown tab names and the tab already shown are ignored without a signal, so a binding that
// writes back the same value causes no loop.
void MaintenancePageModel::setSelectedTab(const QString& tab) {
    const auto parsed = maintenanceTab(tab.toStdString());
    if (!parsed || *parsed == selectedTab_) return;
    selectedTab_ = *parsed;
    emit pageChanged();
}

// The keys are the same words that setScope accepts as its scope.
QVariantMap MaintenancePageModel::selectionMap(const PLOVENBackupSelection& selection) {
    return {{"notebooks", selection.notebooks}, {"history", selection.history}, {"archive", selection.archive}};
}

// Any value of which other than "clear" edits the backup selection. For example, "clear" with
// "history" points flag at clearDataSelection_.history, while an unknown scope leaves it null and
// nothing changes.
void MaintenancePageModel::setScope(const QString& which, const QString& scope, bool on) {
    PLOVENBackupSelection& selection = which == QLatin1String("clear") ? clearDataSelection_ : dataBackupSelection_;
    bool* flag = scope == QLatin1String("notebooks") ? &selection.notebooks
                 : scope == QLatin1String("history") ? &selection.history
                 : scope == QLatin1String("archive") ? &selection.archive
                                                     : nullptr;
    if (!flag || *flag == on) return;
    *flag = on;
    emit pageChanged();
}

void MaintenancePageModel::setExportBeforeClear(bool on) {
    // std::exchange stores the new value and returns the old one, so the signal goes out only on a
    // real change: false to true emits, true to true does not.
    if (std::exchange(exportBeforeClear_, on) != on) emit pageChanged();
}

// Together with the models switch this decides resetNeedsFolder, so the emit also refreshes
// whether the page asks for a folder.
void MaintenancePageModel::setBackUpSystemSettingsBeforeReset(bool on) {
    if (std::exchange(backUpSystemSettingsBeforeReset_, on) != on) emit pageChanged();
}

void MaintenancePageModel::setBackUpModelsBeforeReset(bool on) {
    if (std::exchange(backUpModelsBeforeReset_, on) != on) emit pageChanged();
}

// Without a workspace the counts are default-constructed, so the summary and the confirmation
// message can still be built.
MaintenancePagePresentation::ScopeCounts MaintenancePageModel::scopeCounts() const {
    return workspace_ ? workspace_->maintenance().backupScopeCounts() : MaintenancePagePresentation::ScopeCounts{};
}

QString MaintenancePageModel::clearDataScopeSummary() const {
    return qt(MaintenancePagePresentation::clearDataScopeSummary(clearDataSelection_, scopeCounts()));
}

// Without a workspace there is no warning, although isPageEnabled is false then too; a disabled
// page does not imply that the warning shows.
bool MaintenancePageModel::showsActiveRequestWarning() const { return workspace_ && !workspace_->canPerformBackupMaintenance(); }

bool MaintenancePageModel::isPageEnabled() const { return workspace_ && !coordinator_.isRunning() && !showsActiveRequestWarning(); }

// Tests the progress record and not whether the panel was dismissed, so putting the panel away
// does not move its notice onto the page.
bool MaintenancePageModel::showsPageNotice() const { return !coordinator_.progress() && coordinator_.notice(); }

QString MaintenancePageModel::notice() const { return qt(coordinator_.notice().value_or("")); }

// The notice text alone decides. The wording that failureNotice produces in run therefore has to
// stay recognisable to isFailureNotice, or a failed operation would be shown as a success and
// offer its reveal button.
bool MaintenancePageModel::noticeIsFailure() const {
    return coordinator_.notice() && MaintenancePagePresentation::isFailureNotice(*coordinator_.notice());
}

// The page compares against these exact strings, and an empty one means that nothing is being
// asked.
QString MaintenancePageModel::confirmationKind() const {
    if (!confirmationKind_) return {};
    return *confirmationKind_ == MaintenanceConfirmationKind::clearData ? QStringLiteral("clearData") : QStringLiteral("factoryReset");
}

QString MaintenancePageModel::confirmationTitle() const {
    return confirmationKind_ ? qt(MaintenancePagePresentation::confirmationTitle(*confirmationKind_)) : QString();
}

QString MaintenancePageModel::confirmationButton() const {
    return confirmationKind_ ? qt(MaintenancePagePresentation::confirmationButton(*confirmationKind_)) : QString();
}

// Built from the switches and counts as they are at the time of reading, so it follows changes
// made while the confirmation is open. The kind is passed on as an optional, so the
// no-confirmation case is left to the presentation.
QString MaintenancePageModel::confirmationMessage() const {
    return qt(MaintenancePagePresentation::confirmationMessage(
        confirmationKind_, {clearDataSelection_, exportBeforeClear_, backUpSystemSettingsBeforeReset_, backUpModelsBeforeReset_},
        scopeCounts()));
}

// ---- The progress panel ----

bool MaintenancePageModel::showsProgressPanel() const {
    return coordinator_.progress() && coordinator_.startedAt() && !progressDismissed_;
}

// Uses the same purpose key under which the actions below remember their folders, so all dialogs
// of this page share one starting place.
QUrl MaintenancePageModel::dialogFolder() const { return dialogStartFolder(DialogPurpose::backups); }

// Only hides the panel: the coordinator keeps its record, and the flag is cleared when the next
// operation starts. While one is running the call does nothing.
void MaintenancePageModel::dismissProgress() {
    if (!canDismissProgress()) return;
    progressDismissed_ = true;
    emit progressChanged();
}

QString MaintenancePageModel::operationTitle() const {
    return coordinator_.progress() ? qt(std::string(rawValue(coordinator_.progress()->operation))) : QString();
}

QString MaintenancePageModel::phase() const { return coordinator_.progress() ? qt(coordinator_.progress()->phase) : QString(); }

QString MaintenancePageModel::detail() const {
    return coordinator_.progress() ? qt(coordinator_.progress()->detail.value_or("")) : QString();
}

// -1 stands both for no record and for a record without a known fraction. The callers test for
// below zero, so a real fraction of 0 still counts as determinate.
double MaintenancePageModel::progressFraction() const {
    if (!coordinator_.progress()) return -1;
    return MaintenancePagePresentation::progressFraction(*coordinator_.progress()).value_or(-1);
}

// The running check keeps a finished operation that never had a fraction from showing a busy bar
// for good.
bool MaintenancePageModel::showsIndeterminateProgress() const { return progressFraction() < 0 && coordinator_.isRunning(); }

// Empty whenever the bar is not determinate, so a count never stands beside a busy bar.
QString MaintenancePageModel::countText() const {
    if (!coordinator_.progress() || progressFraction() < 0) return {};
    return qt(MaintenancePagePresentation::progressCountText(*coordinator_.progress()));
}

// The finish time is passed along with the current time because the panel outlives the operation
// and is still read after the end.
QString MaintenancePageModel::elapsedText() const {
    if (!coordinator_.startedAt()) return {};
    return qt(MaintenancePagePresentation::elapsedText(*coordinator_.startedAt(), coordinator_.finishedAt(), now()));
}

// Passes on whether the notice is a failure, so the text can differ between a failed and a
// completed operation.
QString MaintenancePageModel::remainingText() const {
    return qt(MaintenancePagePresentation::estimatedRemainingText(coordinator_.isRunning(), noticeIsFailure(),
                                                                  coordinator_.estimatedCompletionAt(), now()));
}

bool MaintenancePageModel::showsReveal() const { return coordinator_.revealURL() && !noticeIsFailure(); }

void MaintenancePageModel::revealResult() const {
    // showsReveal has checked that the URL is present, which makes the dereference valid.
    if (showsReveal()) revealInFileManager(*coordinator_.revealURL());
}

// ---- Actions ----

bool MaintenancePageModel::run(PLOVENMaintenanceOperation operation, std::string phase, Driver driver) {
    // The gate for every action: if the coordinator refuses, the driver is dropped unrun and false
    // is returned, so callers can keep their pending places.
    if (!coordinator_.begin(operation, std::move(phase), now())) return false;
    // The task can outlast the page, so it holds a guarded pointer and its own copy of the clock
    // and must not capture this.
    QPointer<PLOVENMaintenanceCoordinator> coordinator(&coordinator_);
    auto clock = now;
    AsyncTask::start([coordinator, clock, driver = std::move(driver)]() -> QCoro::Task<void> {
        // Handed down into the workspace's work; progress that arrives after the coordinator is
        // gone is dropped.
        const MaintenanceProgressHandler progress = [coordinator, clock](const PLOVENMaintenanceProgress& value) {
            if (coordinator) coordinator->update(value, clock());
        };
        // Stays empty unless the driver returns normally, and that is what separates success from
        // failure below.
        std::optional<Outcome> outcome;
        std::string failure;
        try {
            // Called within the try block, so that an exception from the driver ends as a failure
            // notice and the operation still gets finished.
            QCoro::Task<Outcome> running = driver(progress);
            outcome = co_await running;
        } catch (const TaskCancelled&) {
            failure = "The operation was cancelled.";
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Nobody is left to tell, and touching the coordinator would be a use after destruction.
        if (!coordinator) co_return;
        if (outcome) {
            // The notice and the reveal URL go in before finish, so whoever reacts to the end of
            // the operation already reads its result.
            coordinator->setNotice(outcome->notice);
            coordinator->setRevealURL(outcome->reveal);
            coordinator->finish(false);
        } else {
            // No reveal URL is set on this path, and showsReveal is false for a failure notice in
            // any case.
            coordinator->setNotice(MaintenancePagePresentation::failureNotice(failure));
            coordinator->finish(true);
        }
    });
    // True means started, not succeeded; the outcome arrives later through the coordinator.
    return true;
}

void MaintenancePageModel::createDataBackup(const QUrl& folder) {
    // Remembered before the checks, so the choice is kept even if the operation cannot start.
    rememberDialogFolder(DialogPurpose::backups, folder);
    if (!workspace_ || folder.isEmpty()) return;
    // The name is fixed now, from the time of the click, so the archive written, the one verified
    // and the one revealed are the same path.
    const auto destination =
        MaintenancePagePresentation::dataBackupDestination(localPath(folder), MaintenancePagePresentation::dataBackupPrefix, now());
    // The result is ignored because a refused start leaves nothing to undo here. The selection is
    // copied, so later clicks on the scopes do not affect the running backup.
    run(PLOVENMaintenanceOperation::dataBackup, "Preparing backup",
        [workspace = workspace_, destination, selection = dataBackupSelection_](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            // The captured QPointer turns null if the workspace model is destroyed first; throwing
            // makes run report that as a failure.
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<void> backingUp = workspace->maintenance().createDataBackup(destination, selection, std::move(progress));
            co_await backingUp;
            // Comes before the notice that says "verified": if this throws, the user gets a
            // failure notice instead.
            PLOVENBackupDestinationPolicy::verifyProducedArchive(destination);
            co_return Outcome{"Backup created and verified: " + destination.string(), destination};
        });
}

void MaintenancePageModel::restoreDataBackup(const QUrl& archive) {
    rememberDialogFileFolder(DialogPurpose::backups, archive);
    if (!workspace_ || archive.isEmpty()) return;
    run(PLOVENMaintenanceOperation::dataRestore, "Preparing restore",
        [workspace = workspace_, archive = localPath(archive)](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<void> restoring = workspace->maintenance().restoreDataBackup(archive, std::move(progress));
            co_await restoring;
            // A restore leaves no new file, so there is no place to reveal.
            co_return Outcome{"Data backup validated and restored.", std::nullopt};
        });
}

// Only stores the place and raises the confirmation; no data is touched until
// executeClearLocalData.
void MaintenancePageModel::prepareClearLocalData(const QUrl& folder) {
    rememberDialogFolder(DialogPurpose::backups, folder);
    if (exportBeforeClear_) {
        // With the backup switched on and no folder given, no confirmation is raised and an
        // earlier pending place stays as it was.
        if (folder.isEmpty()) return;
        pendingClearBackupURL_ =
            MaintenancePagePresentation::dataBackupDestination(localPath(folder), MaintenancePagePresentation::preClearBackupPrefix, now());
    } else {
        // Drops a place left by an earlier prepare; otherwise executeClearLocalData would still
        // make a backup after the switch was turned off.
        pendingClearBackupURL_.reset();
    }
    confirmationKind_ = MaintenanceConfirmationKind::clearData;
    emit pageChanged();
}

void MaintenancePageModel::executeClearLocalData() {
    // The question closes first, whether or not the operation can start.
    confirmationKind_.reset();
    emit pageChanged();
    if (!workspace_) return;
    // Copied for the driver, since the member is cleared as soon as the start succeeds.
    const auto backup = pendingClearBackupURL_;
    const bool began = run(PLOVENMaintenanceOperation::clearData, "Preparing clear operation",
        [workspace = workspace_, backup, selection = clearDataSelection_](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<void> clearing = workspace->maintenance().clearLocalData(selection, backup, std::move(progress));
            co_await clearing;
            // Without a backup there is nothing to verify or reveal, and the notice must not
            // mention one.
            if (!backup) co_return Outcome{"Selected local data was cleared.", std::nullopt};
            PLOVENBackupDestinationPolicy::verifyProducedArchive(*backup);
            co_return Outcome{"Backup was verified and selected local data was cleared.", backup};
        });
    // A refused start keeps the place for the next attempt.
    if (began) pendingClearBackupURL_.reset();
}

void MaintenancePageModel::backUpInstalledModels(const QUrl& folderURL) {
    rememberDialogFolder(DialogPurpose::backups, folderURL);
    if (!workspace_ || folderURL.isEmpty()) return;
    run(PLOVENMaintenanceOperation::modelBackup, "Preparing model backups",
        [workspace = workspace_, folder = localPath(folderURL)](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<std::vector<std::filesystem::path>> backingUp = workspace->maintenance().backUpInstalledModels(folder, std::move(progress));
            const auto archives = co_await backingUp;
            // A single archive that fails with an exception turns the whole operation into a
            // failure, even if the others were written.
            for (const auto& archive : archives) PLOVENBackupDestinationPolicy::verifyProducedArchive(archive);
            // There can be several archives, so the folder is revealed rather than one file.
            co_return Outcome{MaintenancePagePresentation::modelBackupsNotice(archives.size(), folder), folder};
        });
}

void MaintenancePageModel::restoreModelBackup(const QUrl& archive) {
    rememberDialogFileFolder(DialogPurpose::backups, archive);
    if (!workspace_ || archive.isEmpty()) return;
    // Unlike the backup, this takes one archive per call.
    run(PLOVENMaintenanceOperation::modelRestore, "Preparing model restore",
        [workspace = workspace_, archive = localPath(archive)](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<void> restoring = workspace->maintenance().restoreModelBackup(archive, std::move(progress));
            co_await restoring;
            co_return Outcome{"Model backup validated and restored.", std::nullopt};
        });
}

void MaintenancePageModel::backUpSystemSettings(const QUrl& folder) {
    rememberDialogFolder(DialogPurpose::backups, folder);
    if (!workspace_ || folder.isEmpty()) return;
    const auto destination = MaintenancePagePresentation::dataBackupDestination(
        localPath(folder), MaintenancePagePresentation::systemSettingsBackupPrefix, now());
    // Taken now: later changes on the page do not reach the running backup.
    std::optional<PLOVENSystemSettingsSnapshot> snapshot;
    // Without a transfer the snapshot stays empty, and the driver turns that into a visible
    // failure instead of the click doing nothing.
    if (systemSettings) snapshot = systemSettings->systemSettingsSnapshot();
    run(PLOVENMaintenanceOperation::settingsBackup, "Preparing System Settings backup",
        [workspace = workspace_, destination, snapshot](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            if (!snapshot) throw PLOVENBackupError::invalidManifest("The System Settings snapshot is unavailable.");
            QCoro::Task<void> backingUp = workspace->maintenance().createSystemSettingsBackup(*snapshot, destination, std::move(progress));
            co_await backingUp;
            PLOVENBackupDestinationPolicy::verifyProducedArchive(destination);
            co_return Outcome{"System Settings backup created and verified: " + destination.string(), destination};
        });
}

void MaintenancePageModel::restoreSystemSettings(const QUrl& archive) {
    rememberDialogFileFolder(DialogPurpose::backups, archive);
    if (!workspace_ || archive.isEmpty()) return;
    // The transfer is copied into the driver, so applying the settings does not reach back into
    // the page.
    run(PLOVENMaintenanceOperation::settingsRestore, "Preparing System Settings restore",
        [workspace = workspace_, archive = localPath(archive), transfer = systemSettings](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            if (!transfer) throw PLOVENBackupError::invalidManifest("The System Settings cannot be applied here.");
            QCoro::Task<PLOVENSystemSettingsSnapshot> loading = workspace->maintenance().loadSystemSettingsBackup(archive, std::move(progress));
            // Loading has to complete before anything is applied: an archive that cannot be loaded
            // throws here and leaves the current settings untouched.
            const PLOVENSystemSettingsSnapshot snapshot = co_await loading;
            QCoro::Task<PLOVENSystemSettingsRestoration> applying = transfer->applySystemSettingsSnapshot(snapshot);
            const PLOVENSystemSettingsRestoration restoration = co_await applying;
            // The notice also depends on whether the reader voice named in the snapshot is
            // unavailable on this system.
            co_return Outcome{MaintenancePagePresentation::systemSettingsRestoreNotice(
                                  restoration, transfer->isReaderVoiceUnavailable(snapshot.readerVoiceIdentifier)),
                              std::nullopt};
        });
}

void MaintenancePageModel::prepareFactoryReset(const QUrl& folder) {
    rememberDialogFolder(DialogPurpose::backups, folder);
    // Either backup switch makes a folder necessary. The folder itself is stored, not a file name,
    // because the settings archive and the model archives both go into it.
    if (resetNeedsFolder()) {
        if (folder.isEmpty()) return;
        pendingResetBackupDirectory_ = localPath(folder);
    } else {
        // Clears a folder from an earlier prepare, so executeFactoryReset cannot use it once both
        // switches are off.
        pendingResetBackupDirectory_.reset();
    }
    confirmationKind_ = MaintenanceConfirmationKind::factoryReset;
    emit pageChanged();
}

void MaintenancePageModel::executeFactoryReset() {
    confirmationKind_.reset();
    emit pageChanged();
    // The driver dereferences defaults, so a reset without a store must not start.
    if (!workspace_ || !defaults) return;
    const auto folder = pendingResetBackupDirectory_;
    WorkspaceMaintenance::FactoryResetBackups backups;
    // The switch and the folder are both needed; if either is missing, no settings backup is
    // requested.
    if (backUpSystemSettingsBeforeReset_ && folder) {
        backups.systemSettingsBackupURL = MaintenancePagePresentation::dataBackupDestination(
            *folder, MaintenancePagePresentation::systemSettingsBackupPrefix, now());
        // Taken before anything is reset.
        if (systemSettings) backups.systemSettingsSnapshot = systemSettings->systemSettingsSnapshot();
    }
    if (backUpModelsBeforeReset_) backups.modelBackupDirectory = folder;
    // The captured shared pointer keeps the defaults store alive until the reset ends, and the
    // companion is held through a QPointer because it may be destroyed meanwhile.
    const bool began = run(
        PLOVENMaintenanceOperation::factoryReset, "Preparing factory reset",
        [workspace = workspace_, folder, backups, defaults = defaults, companion = QPointer<CompanionDesktopState>(companionDesktop),
         resetOthers = resetPreferencesAfterFactoryReset](MaintenanceProgressHandler progress) -> QCoro::Task<Outcome> {
            // Only once the reset has begun: a refused start leaves the companion where it was.
            if (companion) companion->hide();
            if (!workspace) throw std::runtime_error("The workspace is gone.");
            QCoro::Task<void> resetting = workspace->maintenance().resetToFactorySettings(backups, *defaults, true, std::move(progress));
            co_await resetting;
            // Runs only after the workspace part has succeeded, since an exception from it skips
            // this line. Without a callback the list is empty and counts as no failures.
            const std::vector<std::string> failed = resetOthers ? resetOthers() : std::vector<std::string>{};
            // Even one leftover makes the whole reset count as failed, although the workspace part
            // is already done; the message is built from the names in the list.
            if (!failed.empty()) throw std::runtime_error(MaintenancePagePresentation::factoryResetIncompleteMessage(failed));
            // Offers the backup folder for reveal, or nothing when no folder was needed.
            co_return Outcome{"Factory settings restored. Session data was preserved.", folder};
        });
    // A refused start keeps the folder for the next attempt.
    if (began) pendingResetBackupDirectory_.reset();
}

// Leaves the pending places alone; the next prepare call that raises a confirmation replaces or
// clears its own.
void MaintenancePageModel::dismissConfirmation() {
    if (!confirmationKind_) return;
    confirmationKind_.reset();
    emit pageChanged();
}

}  // namespace ploven
