// The road from a user's install request to an installed model: the request's checks, the
// persistent download queue and the gate an interrupted download puts on it, and the one running
// installation with its stage, progress and outcome.

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/LocalMemoryBudget.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"

#include <QPointer>

#include <utility>

namespace ploven {

namespace {

// A request enters at install, which starts it, queues it or refuses it with a message.
// startInstallation claims the single installation slot, and runInstallation awaits the installer,
// turns its result into a state, frees the slot and hands on to a queued download, a retry or a
// download that had given way. blockingDownloadModel is the gate: queued items wait while a
// download is active or an interrupted one still has a journalled job. Consent given while
// queueing must be recorded before its item can leave the head of the queue.
constexpr std::string_view consentRequiredMessage =
    "Review the model terms and authorize its Hugging Face download before adding it to the queue.";
constexpr std::string_view consentRequiredToInstallMessage =
    "Review the model terms and authorize its Hugging Face download before installing it.";
constexpr std::string_view acknowledgementVersionUnavailableMessage =
    "The controlled acknowledgement version is unavailable. Installation is disabled.";
constexpr std::string_view queueSaveFailedPrefix = "PLOVEN could not save the model download queue: ";


// Nothing is thrown here: the error object is built only for its text.
std::string uninstallableRecordMessage(const CuratedModel& model) {
    return CuratedModelCatalogueError(CuratedModelCatalogueError::Code::invalidInstallableRecord, model.id).what();
}

}  // namespace

void LocalModelLibrary::install(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload) {
    // The memory rule holds for every request, started at once or queued.
    if (localMemoryBudgetGiBProvider && !model.fitsLocalMemoryBudget(localMemoryBudgetGiBProvider())) {
        setErrorMessage(memoryBudgetRefusal(model));
        return;
    }
    const auto blocking = blockingDownloadModel();
    const bool blockingOnlyWaits = blocking && state(blocking->id).waitsForAutomaticResume();
    // Suppose A waits for an automatic resume and the queue is empty: a request for B starts
    // directly and A gives way. If A was paused by the user, or something is already queued, B
    // joins the queue. A request for A itself goes directly in either case, which is how an
    // interrupted download is resumed. A repeated request for the running model also takes this
    // path, and startInstallation then ignores it.
    const bool startsDirectly = (!installTask_ && (!blocking || blockingOnlyWaits) && downloadQueue_.empty()) ||
                                activeInstallationModelID_ == model.id || (blocking && blocking->id == model.id);
    if (!startsDirectly) {
        enqueueInstallation(model, acceptedTerms, authorizedNetworkDownload);
        startNextQueuedDownloadIfPossible();
        return;
    }
    // Only the direct path reaches this check; enqueueInstallation tests the same condition for
    // itself, without a message.
    if (model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence) {
        setErrorMessage(uninstallableRecordMessage(model));
        return;
    }
    if (hasAcceptedAcknowledgement(model)) {
        // An acceptance already on record is not written again, hence the final false; fresh
        // consent in the branch below is passed on to be recorded.
        startInstallation(model, true, true, false);
    } else if (acceptedTerms && authorizedNetworkDownload) {
        startInstallation(model, acceptedTerms, authorizedNetworkDownload, true);
    } else {
        // Nothing starts or resumes without consent; a paused or interrupted download keeps what it retained.
        setErrorMessage(std::string(consentRequiredToInstallMessage));
    }
}

// The budget named is the smallest that admits the model, as everywhere else: a budget equal to the
// model's requirement is refused too, and "requires 4 GiB" beside a budget of 4 GiB would name one the
// user already has.
std::string LocalModelLibrary::memoryBudgetRefusal(const CuratedModel& model, std::string_view way) const {
    // Without providers the budget falls back to the minimum and the maximum to the budget itself,
    // so a refusal can be worded in either case.
    const std::int64_t budget = localMemoryBudgetGiBProvider ? localMemoryBudgetGiBProvider() : LocalMemoryBudget::minimumGiB;
    const std::int64_t maximum = maximumLocalMemoryBudgetGiBProvider ? maximumLocalMemoryBudgetGiBProvider() : budget;
    return LocalMemoryBudget::refusal(model.displayName, model.minimumLocalBudgetGiB().value_or(0), budget, maximum, way);
}

void LocalModelLibrary::enqueueInstallation(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload) {
    // Of these cases only a model already in the queue gets a notice; the others return silently.
    // The catalogue test also protects the read of its acknowledgement version below.
    if (model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence || hasInstalledState(model.id) ||
        activeInstallationModelID_ == model.id || queuePosition(model) || !catalogue_) {
        if (const auto position = queuePosition(model)) {
            setDownloadQueueNotice(model.displayName + " is already in download queue position " + std::to_string(*position) + ".");
        }
        return;
    }
    const bool accepted = hasAcceptedAcknowledgement(model);
    if (!accepted && !(acceptedTerms && authorizedNetworkDownload)) {
        setErrorMessage(std::string(consentRequiredMessage));
        return;
    }
    // hasAcceptedAcknowledgement is false for a model without a revision, so such a model gets
    // this far only with fresh consent. The dereference below depends on this check.
    if (!model.revision) {
        setErrorMessage(uninstallableRecordMessage(model));
        return;
    }
    std::string manifest;
    // The hash is computed before the queue is touched, so a failure leaves both the queue and its
    // saved copy unchanged.
    try {
        manifest = ManagedModelDownloadJournal::manifestSHA256(model);
    } catch (const std::exception& error) {
        setErrorMessage(std::string(error.what()));
        return;
    }
    downloadQueue_.push_back(ManagedModelDownloadQueueItem{1, UUID::random(), model.id, model.repository, *model.revision,
                                                           manifest, catalogue_->acknowledgementVersion, Date::now()});
    persistDownloadQueue();
    setDownloadQueueNotice(model.displayName + " was added to download queue position " +
                           std::to_string(downloadQueue_.size()) + ". It will start when the current download completes.");
    if (!accepted) {
        // install calls startNextQueuedDownloadIfPossible straight after queueing. Without this
        // mark the item could be taken from the queue and dropped for lacking a recorded
        // acceptance. It is set before the task starts, because the task is what removes it.
        pendingQueueAcknowledgementModelIDs_.insert(model.id);
        AsyncTask::start([this, model]() -> QCoro::Task<void> { return recordQueuedAcknowledgement(model); });
    }
    emit changed();
}

// The model is taken by value, so the coroutine owns its copy across the wait.
QCoro::Task<void> LocalModelLibrary::recordQueuedAcknowledgement(CuratedModel model) {
    QPointer<LocalModelLibrary> library(this);
    // Everything the blocking work needs is copied into locals first, so that work reads no member
    // of the library.
    const std::filesystem::path compliance = ManagedModelInstaller::complianceFolder(root_);
    const std::string version = catalogue_->acknowledgementVersion;
    const std::string applicationVersion = applicationVersion_;
    const std::string applicationBuild = applicationBuild_;
    std::optional<std::string> failure;
    try {
        auto recording = awaitBlockingWork([=] {
            ModelAcknowledgementStore store(compliance);
            store.record(model, version, applicationVersion, applicationBuild, ModelAcknowledgementConsent{true, true},
                         Date::now(), UUID::random());
            return true;
        });
        co_await recording;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!library) co_return;
    pendingQueueAcknowledgementModelIDs_.erase(model.id);
    // enqueueInstallation has just cached a negative answer for this model. It must be dropped
    // before the queue is tried, or the newly recorded acceptance would go unseen and the item
    // would be discarded.
    acknowledgementAnswers_.clear();
    if (!failure) {
        startNextQueuedDownloadIfPossible();
        emit changed();
        co_return;
    }
    // With no acceptance recorded the item could not be started, so it leaves the queue and the
    // failure is shown instead.
    std::erase_if(downloadQueue_, [&](const ManagedModelDownloadQueueItem& item) { return item.modelID == model.id; });
    persistDownloadQueue();
    setErrorMessage(std::move(failure));
}

void LocalModelLibrary::startNextQueuedDownloadIfPossible() {
    // Only the head of the queue is tested for a pending acknowledgement: later items wait behind
    // it and do not overtake.
    if (isPreparingForApplicationTermination_ || installTask_ || blockingDownloadModel() || downloadQueue_.empty() ||
        pendingQueueAcknowledgementModelIDs_.contains(downloadQueue_.front().modelID)) {
        return;
    }
    // Each item is removed and the queue saved before the item is judged, so one that cannot start
    // does not hold up the rest. With A already installed, B no longer accepted and C accepted, A
    // is dropped silently, B is dropped with a notice, and C starts and ends the loop.
    while (!downloadQueue_.empty()) {
        const ManagedModelDownloadQueueItem item = downloadQueue_.front();
        downloadQueue_.erase(downloadQueue_.begin());
        persistDownloadQueue();
        emit changed();
        const auto model = catalogueModel(item.modelID);
        if (!model || hasInstalledState(model->id)) continue;
        if (hasAcceptedAcknowledgement(*model)) {
            setDownloadQueueNotice("Starting queued download: " + model->displayName + ".");
            startInstallation(*model, true, true, false);
            return;
        }
        setDownloadQueueNotice(model->displayName +
                               " left the queue because its licence or usage terms changed. Review the current terms before "
                               "downloading.");
    }
}

void LocalModelLibrary::startInstallation(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload,
                                          bool recordAcknowledgement) {
    // Returns without a message, so callers that owe the user an explanation must give it
    // beforehand, as install does for a blocked record.
    if (isPreparingForApplicationTermination_ || installTask_ ||
        model.eligibility == CuratedModel::Eligibility::blockedPendingImmutableEvidence) {
        return;
    }
    if (!catalogue_) {
        setErrorMessage(std::string(acknowledgementVersionUnavailableMessage));
        return;
    }
    cancelRetryTask();
    // A model that starts itself no longer needs to be brought back after someone else's
    // installation.
    if (displacedWaitingModelID_ == model.id) displacedWaitingModelID_.reset();
    if (const auto waiting = blockingDownloadModel();
        waiting && waiting->id != model.id && state(waiting->id).waitsForAutomaticResume()) {
        // Its retry, if one was pending, is gone: it waits until this installation ends.
        const LocalModelState waitingState = state(waiting->id);
        states_[waiting->id] = LocalModelState::waitingForNetwork(waitingState.fraction, waitingState.message);
        // Remembered so that runInstallation can schedule this model again at its end. A download
        // paused by the user is not remembered, because it does not wait for an automatic resume.
        displacedWaitingModelID_ = waiting->id;
    }
    // Taken before the state is replaced below: the failure message and the retained fraction both
    // come from it.
    const LocalModelState current = state(model.id);
    // The banner of this model's failure goes with the retry that answers it.
    if (current.kind == LocalModelState::Kind::failed && errorMessage_ == current.message) errorMessage_.reset();
    const bool resumes = current.kind == LocalModelState::Kind::downloading ||
                         current.kind == LocalModelState::Kind::waitingForNetwork ||
                         current.kind == LocalModelState::Kind::retryScheduled ||
                         current.kind == LocalModelState::Kind::paused;
    // A download paused at 0.4 shows 0.4 again from the start, while one that had failed shows 0
    // until the installer reports progress.
    const double start = resumes ? current.fraction : 0;
    const std::int64_t total = declaredInstalledBytes(model);
    auto estimator = std::make_shared<LocalModelTransferEstimator>();
    transferProgressByModelID_[model.id] = estimator->update(start, total, Date::now());
    installStageByModelID_[model.id] = LocalModelInstallStage::preparing();
    states_[model.id] = LocalModelState::downloading(start);
    // The state, stage, progress and active model are all set before the task is created, because
    // the task may run to its end during creation. Set afterwards, they would overwrite the
    // outcome and leave the model looking active.
    activeInstallationModelID_ = model.id;
    forgetDownloadJobs();
    const std::string version = catalogue_->acknowledgementVersion;
    AsyncTask task = AsyncTask::start([this, model, version, acceptedTerms, authorizedNetworkDownload,
                                       recordAcknowledgement, estimator, total]() -> QCoro::Task<void> {
        return runInstallation(model, version, acceptedTerms, authorizedNetworkDownload, recordAcknowledgement,
                               estimator, total);
    });
    // An installation refused before its first wait has settled its outcome already (and may have
    // started the next one).
    if (!task.isFinished()) installTask_ = std::move(task);
    emit changed();
}

QCoro::Task<void> LocalModelLibrary::runInstallation(CuratedModel model, std::string acknowledgementVersion,
                                                     bool acceptedTerms, bool authorizedNetworkDownload,
                                                     bool recordAcknowledgement,
                                                     std::shared_ptr<LocalModelTransferEstimator> estimator,
                                                     std::int64_t totalBytes) {
    QPointer<LocalModelLibrary> library(this);
    ManagedModelInstaller::InstallRequest request;
    request.acknowledgementVersion = acknowledgementVersion;
    request.applicationVersion = applicationVersion_;
    request.applicationBuild = applicationBuild_;
    request.consent = ModelAcknowledgementConsent{acceptedTerms, authorizedNetworkDownload};
    // The setting is copied into the request as it stands when the installation starts.
    request.automaticResumeEnabled = automaticallyResumesInterruptedDownloads_;
    request.recordAcknowledgement = recordAcknowledgement;
    request.stage = [library, id = model.id](const LocalModelInstallStage& stage) {
        if (!library) return;
        library->installStageByModelID_[id] = stage;
        emit library->changed();
    };
    // The callbacks hold a guarded pointer, so a report that arrives after the library is gone is
    // ignored. The estimator is shared with startInstallation, which has already given it the
    // starting fraction.
    request.progress = [library, id = model.id, estimator, totalBytes](double fraction) {
        if (!library) return;
        library->states_[id] = LocalModelState::downloading(fraction);
        library->transferProgressByModelID_[id] = estimator->update(fraction, totalBytes, Date::now());
        emit library->changed();
    };

    enum class Outcome { installed, recoverableNetwork, paused, cancelled, failed };
    // Failure is the default, so an InstallError with a code other than the two tested below ends
    // as failed with its own text.
    Outcome outcome = Outcome::failed;
    std::optional<double> retryAfter;
    std::string failure;
    std::string waitReason;
    try {
        // The installer stays while it works, also when the library goes meanwhile.
        const std::shared_ptr<ModelInstallation> installer = installer_;
        auto installing = installer->install(model, root_, std::move(request));
        co_await installing;
        outcome = Outcome::installed;
    } catch (const ManagedModelInstaller::InstallError& error) {
        failure = error.what();
        if (error.code() == ManagedModelInstaller::InstallError::Code::recoverableNetwork) {
            outcome = Outcome::recoverableNetwork;
            retryAfter = error.retryAfterSeconds();
            waitReason = error.payload();
        } else if (error.code() == ManagedModelInstaller::InstallError::Code::paused) {
            outcome = Outcome::paused;
        }
    } catch (const TaskCancelled&) {
        outcome = Outcome::cancelled;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Nothing after the wait may touch a member before this check, as the library can have been
    // destroyed meanwhile.
    if (!library) co_return;

    switch (outcome) {
        case Outcome::installed:
            states_[model.id] = LocalModelState::installed;
            break;
        case Outcome::recoverableNetwork:
            states_[model.id] = LocalModelState::waitingForNetwork(retainedFraction(model), waitReason);
            break;
        case Outcome::paused:
            states_[model.id] = LocalModelState::paused(retainedFraction(model));
            break;
        case Outcome::cancelled:
            states_[model.id] = LocalModelState::notInstalled;
            break;
        case Outcome::failed:
            states_[model.id] = LocalModelState::failed(failure);
            // Only a failure raises the general error message; a pause, a cancellation or a
            // network wait shows in the model's state alone.
            errorMessage_ = failure;
            break;
    }
    transferProgressByModelID_.erase(model.id);
    installStageByModelID_.erase(model.id);
    // The slot and the active model are cleared before the follow-up below, since
    // startNextQueuedDownloadIfPossible and scheduleAutomaticResume both decline while they are
    // set.
    installTask_.reset();
    activeInstallationModelID_.reset();
    // The installer may have written an acknowledgement and has written or removed the job.
    acknowledgementAnswers_.clear();
    forgetDownloadJobs();
    emit changed();

    // After a pause, a network wait or a failure the queue is not advanced from here.
    if (outcome == Outcome::installed || outcome == Outcome::cancelled) startNextQueuedDownloadIfPossible();
    // A wait named by the server is passed on and acts as a lower bound: with a retryCount of 2, a
    // value of 60 replaces the backoff of 4 seconds.
    if (outcome == Outcome::recoverableNetwork && retryAfter) {
        scheduleAutomaticResume(model, retryAfter);
    } else if (state(model.id).kind == LocalModelState::Kind::waitingForNetwork) {
        scheduleAutomaticResume(model, std::nullopt);
    }
    // A download that gave way to this one resumes next, unless this one's own retry comes first.
    if (displacedWaitingModelID_ && !retryTask_ && !installTask_) {
        const auto waiting = catalogueModel(*std::exchange(displacedWaitingModelID_, std::nullopt));
        if (waiting && state(waiting->id).waitsForAutomaticResume()) scheduleAutomaticResume(*waiting, std::nullopt);
    }
}

// Positions count from 1, as the notices show them; removeFromDownloadQueue subtracts 1 again to
// reach the index.
std::optional<int> LocalModelLibrary::queuePosition(const CuratedModel& model) const {
    for (std::size_t index = 0; index < downloadQueue_.size(); ++index) {
        if (downloadQueue_[index].modelID == model.id) return static_cast<int>(index) + 1;
    }
    return std::nullopt;
}

void LocalModelLibrary::removeFromDownloadQueue(const CuratedModel& model) {
    const auto position = queuePosition(model);
    if (!position) return;
    downloadQueue_.erase(downloadQueue_.begin() + (*position - 1));
    persistDownloadQueue();
    setDownloadQueueNotice(model.displayName + " was removed from the download queue.");
}

void LocalModelLibrary::clearDownloadQueueNotice() { setDownloadQueueNotice(std::nullopt); }

void LocalModelLibrary::setDownloadQueueNotice(std::optional<std::string> notice) {
    // An unchanged notice emits nothing, so a caller that has changed something else must emit its
    // own signal.
    if (downloadQueueNotice_ == notice) return;
    downloadQueueNotice_ = std::move(notice);
    emit changed();
}

// A failed save is reported but not undone: the queue in memory stays in force and is written
// again at its next change.
void LocalModelLibrary::persistDownloadQueue() {
    if (root_.empty()) return;
    try {
        ManagedModelDownloadQueueStore::save(downloadQueue_, root_);
    } catch (const std::exception& error) {
        setErrorMessage(std::string(queueSaveFailedPrefix) + error.what());
    }
}

// Empty also when the active id has no entry in the catalogue, so callers needing to know whether
// an installation runs test installTask_ as well.
std::optional<CuratedModel> LocalModelLibrary::activeDownloadModel() const {
    return activeInstallationModelID_ ? catalogueModel(*activeInstallationModelID_) : std::nullopt;
}

std::optional<CuratedModel> LocalModelLibrary::blockingDownloadModel() const {
    if (auto active = activeDownloadModel()) return active;
    if (!catalogue_ || root_.empty()) return std::nullopt;
    // An unset cache means the journals have not been read; an empty set means they were read and
    // held no jobs. Code that writes or removes a job must call forgetDownloadJobs, or the gate
    // goes on answering from old records.
    if (!modelIDsWithJobs_) {
        modelIDsWithJobs_.emplace();
        for (const CuratedModel& model : catalogue_->models) {
            if (ManagedModelDownloadJournal::load(model, root_)) modelIDsWithJobs_->insert(model.id);
        }
    }
    for (const CuratedModel& model : catalogue_->models) {
        // Both are required: an interrupted state without a stored job does not block the queue,
        // nor does a stored job whose model is not interrupted. The first match in catalogue order
        // is returned.
        if (modelIDsWithJobs_->contains(model.id) && state(model.id).isInterrupted()) return model;
    }
    return std::nullopt;
}

void LocalModelLibrary::forgetDownloadJobs() { modelIDsWithJobs_.reset(); }

// Asks the installer for the resumable progress under the root and gives 0 when there is none, so
// an interrupted state has a fraction in every case.
double LocalModelLibrary::retainedFraction(const CuratedModel& model) const {
    return ManagedModelInstaller::resumableProgress(model, root_).value_or(0);
}

}  // namespace ploven
