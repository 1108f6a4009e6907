// The end of the library's construction: install states from the disk, the restored download
// queue, the reconciliation of the persisted choices, the network monitor, and the start-up
// clean-up of what other revisions left.

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/Workspace/NetworkPathMonitor.hpp"

#include <QPointer>

namespace ploven {

namespace {

constexpr std::string_view interruptedNeedsAttentionMessage = "The interrupted download needs attention.";

}  // namespace

// The order matters: the queue filter and both reconciliations ask hasInstalledState, so states_
// has to be filled first.
void LocalModelLibrary::restoreAtStartup() {
    // Without a catalogue no model could be recognised as installed, so the stored choices and the
    // queue are left as they are.
    if (!catalogue_) return;
    for (const CuratedModel& model : catalogue_->models) states_[model.id] = initialState(model);

    const auto stored = ManagedModelDownloadQueueStore::read(root_);
    downloadQueue_ = restoredDownloadQueue(stored.value_or(std::vector<ManagedModelDownloadQueueItem>{}));
    try {
        ManagedModelDownloadQueueStore::save(downloadQueue_, root_);
    } catch (const std::exception&) {
        // The queue in memory holds; the next change writes it again.
        logIgnoredFailure(*applicationLogger(modelLibraryLogCategory), "Saving the restored download queue", spdlog::level::warn);
    }

    // Selections come before the disabled models, because this step can set or clear the Default
    // that the next one takes out of the disabled set.
    reconcilePersistedModelSelections();
    reconcilePersistedDisabledModels();
    // An explicit Fallback has to be enabled to be found. The step above has just re-enabled it,
    // so an installed Fallback that was stored as disabled is kept, and one that is no longer
    // installed is dropped.
    if (protectedFallbackModelID_ && !explicitFallbackInstalledModel()) {
        protectedFallbackModelID_.reset();
        storeChoice(protectedFallbackModelIDKey, std::nullopt);
    }
}

// A complete installation outranks any journal left beside it. Nothing is resumed here; the method
// only translates what the disk holds into a state.
LocalModelState LocalModelLibrary::initialState(const CuratedModel& model) const {
    if (isInstalled(model)) return LocalModelState::installed;
    const auto job = ManagedModelDownloadJournal::load(model, root_);
    const auto fraction = ManagedModelInstaller::resumableProgress(model, root_);
    // Partial data without a journal becomes a paused download, for example paused(0.4) for a
    // fraction of 0.4. With a journal but no partial data, the progress below starts at 0.
    if (!job) return fraction ? LocalModelState::paused(*fraction) : LocalModelState::notInstalled;
    const double retained = fraction.value_or(0);
    switch (job->state) {
        // A job saved in the middle of a download is reported like one waiting for the network,
        // since the saved state comes from an earlier run.
        case ManagedModelDownloadJobState::downloading:
        case ManagedModelDownloadJobState::waitingForNetwork:
            return LocalModelState::waitingForNetwork(retained, job->lastError.value_or(""));
        case ManagedModelDownloadJobState::retryScheduled:
            // A job without a stored retry time is due at once.
            return LocalModelState::retryScheduled(retained, job->nextRetryAt.value_or(Date::now()));
        case ManagedModelDownloadJobState::pausedByUser:
            return LocalModelState::paused(retained);
        case ManagedModelDownloadJobState::needsAttention:
            return LocalModelState::failed(job->lastError.value_or(std::string(interruptedNeedsAttentionMessage)));
    }
    // The cases above all return; this answers for a state value outside them.
    return LocalModelState::notInstalled;
}

// Keeps the stored order and drops items that no longer match the catalogue, are already installed
// or lack an accepted acknowledgement. It changes no member; restoreAtStartup assigns the result
// and saves it.
std::vector<ManagedModelDownloadQueueItem> LocalModelLibrary::restoredDownloadQueue(
    const std::vector<ManagedModelDownloadQueueItem>& items) const {
    std::vector<ManagedModelDownloadQueueItem> kept;
    std::set<std::string> seen;
    for (const ManagedModelDownloadQueueItem& item : items) {
        // Tested before the duplicate check, so an item of another schema does not use up its
        // model: schema 2 followed by schema 1 for the same model leaves the second one in play.
        if (item.schemaVersion != 1) continue;
        // The first occurrence of a model decides, even when it is dropped below.
        if (!seen.insert(item.modelID).second) continue;
        if (!catalogue_ || item.acknowledgementVersion != catalogue_->acknowledgementVersion) continue;
        // Eligibility, repository and revision are taken from the current catalogue entry, not
        // from the item, which may have been queued against an older catalogue.
        const auto model = catalogueModel(item.modelID);
        if (!model || model->eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence) continue;
        if (hasInstalledState(model->id) || item.repository != model->repository) continue;
        if (!model->revision || *model->revision != item.revision) continue;
        try {
            // A manifest that differs from the one queued drops the item. A digest that cannot be
            // computed costs only this item, not the whole queue.
            if (ManagedModelDownloadJournal::manifestSHA256(*model) != item.manifestSHA256) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (!hasAcceptedAcknowledgement(*model)) continue;
        kept.push_back(item);
    }
    return kept;
}

// A selection that is no longer installed is cleared first, so it cannot be adopted as the Default
// below.
void LocalModelLibrary::reconcilePersistedModelSelections() {
    if (selectedModelID_ && !hasInstalledState(*selectedModelID_)) {
        selectedModelID_.reset();
        storeChoice(selectedModelIDKey, std::nullopt);
    }
    // The selected model of earlier versions becomes the Default once.
    if (!hasMigratedPreferredSessionModel_ && !preferredSessionModelID_ && selectedModelID_ &&
        hasInstalledState(*selectedModelID_)) {
        preferredSessionModelID_ = selectedModelID_;
        storeChoice(preferredSessionModelIDKey, preferredSessionModelID_);
    }
    // Called whether or not a Default was adopted above.
    completePreferredSessionModelMigration();
    // Catches a Default that came from storage; one adopted above is installed and passes.
    if (preferredSessionModelID_ && !hasInstalledState(*preferredSessionModelID_)) {
        preferredSessionModelID_.reset();
        storeChoice(preferredSessionModelIDKey, std::nullopt);
    }
}

// With A, B and C stored as disabled, only A and B installed and B the Default, the set ends as A
// alone.
void LocalModelLibrary::reconcilePersistedDisabledModels() {
    std::set<std::string> installed;
    for (const CuratedModel& model : installedModels()) installed.insert(model.id);
    std::erase_if(disabledModelIDs_, [&](const std::string& id) { return !installed.contains(id); });
    // The Default and the Fallback must not be disabled, the same rule setModelEnabled enforces
    // through managementProtection.
    if (preferredSessionModelID_) disabledModelIDs_.erase(*preferredSessionModelID_);
    if (protectedFallbackModelID_) disabledModelIDs_.erase(*protectedFallbackModelID_);
    persistDisabledModelIDs();
}

// The callback holds a QPointer, so a network change reported after the library is destroyed does
// nothing.
void LocalModelLibrary::startNetworkMonitor() {
    networkPathMonitor_ = NetworkPathMonitor::start([library = QPointer<LocalModelLibrary>(this)](bool available) {
        if (library) library->networkPathDidChange(available);
    });
}

// The task captures the installer pointer and copies of the models and the root, but not the
// library, so it does not depend on the library's members while it runs.
void LocalModelLibrary::removeLeftoversOfOtherRevisions() {
    if (!catalogue_ || !installer_ || root_.empty()) return;
    // Staging, journals and removal remains of revisions no longer pinned: deleted on the
    // installer's queue, so no current download is touched and the main thread never waits.
    AsyncTask::start([installer = installer_, models = catalogue_->models, root = root_]() -> QCoro::Task<void> {
        auto removing = installer->removeObsoleteLeftovers(models, root);
        co_await removing;
    });
}

}  // namespace ploven
