// Stopping downloads (cancel, pause, discard, holding an automatic resume), the automatic resume
// with its backoff and retry limit, the network's availability, and the two steps of a quit.

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/Workspace/NetworkPathMonitor.hpp"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ploven {

namespace {

// Interrupted downloads are stopped, held or brought back here by keeping three things in step:
// the state per model in states_, the journalled job on disk, and the tasks installTask_ and
// retryTask_. Cancel, pause and network loss signal the installer from a separate task, and the
// running installation then settles its own outcome. Retries go through scheduleAutomaticResume,
// which holds one pending retryTask_ at a time and declines while an installation runs. Once
// termination is being prepared, no new retry is scheduled.
constexpr std::string_view retryLimitMessage =
    "Automatic retry stopped after repeated failures. Select Resume to try again.";
constexpr std::string_view automaticResumeDisabledMessage = "Automatic resume is disabled in Settings.";
constexpr std::string_view closedDuringDownloadMessage = "PLOVEN closed before the download completed.";
// The comparison against this limit is strict: a job with a retryCount of 7 still gets a retry,
// one with 8 is stopped.
constexpr std::int64_t largestAutomaticRetryCount = 7;
constexpr auto installTaskPollInterval = std::chrono::milliseconds(10);

// The default also takes in models that are downloading, installed or not installed. For those
// without a journalled job the result goes nowhere, because rewriteJob returns before saving.
ManagedModelDownloadJobState jobStateFor(const LocalModelState& state) {
    switch (state.kind) {
        case LocalModelState::Kind::retryScheduled:
            return ManagedModelDownloadJobState::retryScheduled;
        case LocalModelState::Kind::paused:
            return ManagedModelDownloadJobState::pausedByUser;
        case LocalModelState::Kind::failed:
            return ManagedModelDownloadJobState::needsAttention;
        default:
            return ManagedModelDownloadJobState::waitingForNetwork;
    }
}

}  // namespace

void LocalModelLibrary::cancelRetryTask() {
    if (!retryTask_) return;
    retryTask_->cancel();
    retryTask_.reset();
}

// Loads the job, applies the change and saves it; without a root or a stored job nothing happens.
// The retained bytes and the update time are set after the callback, so a callback cannot override
// them.
void LocalModelLibrary::rewriteJob(const CuratedModel& model, const std::function<void(ManagedModelDownloadJob&)>& change) {
    if (root_.empty()) return;
    auto job = ManagedModelDownloadJournal::load(model, root_);
    if (!job) return;
    change(*job);
    job->retainedBytes = ManagedModelInstaller::resumableRetainedBytes(model, root_);
    job->updatedAt = Date::now();
    try {
        ManagedModelDownloadJournal::save(*job, root_);
    } catch (const std::exception&) {
        // The state in memory holds; the journal is rewritten at the next change.
        logIgnoredFailure(*applicationLogger(modelLibraryLogCategory), "Saving a download journal", spdlog::level::warn);
    }
    forgetDownloadJobs();
}

// Leaves states_ alone: runInstallation sees the cancellation and settles the model as not
// installed. The task and installer are copied, so the closure does not depend on the library
// staying alive.
void LocalModelLibrary::cancelInstallation() {
    const std::optional<AsyncTask> running = installTask_;
    const std::shared_ptr<ModelInstallation> installer = installer_;
    AsyncTask::start([installer, running]() -> QCoro::Task<void> {
        if (installer) installer->cancelActiveInstallation();
        if (running) running->cancel();
        co_return;
    });
}

void LocalModelLibrary::pauseInstallation() {
    cancelRetryTask();
    const std::optional<AsyncTask> running = installTask_;
    const std::shared_ptr<ModelInstallation> installer = installer_;
    AsyncTask::start([installer, running]() -> QCoro::Task<void> {
        if (!running) co_return;
        // The installer must hear of the pause before the task is cancelled. runInstallation
        // records a pause only for the installer's paused error and turns a plain TaskCancelled
        // into notInstalled.
        if (installer) installer->pauseActiveInstallation();
        running->cancel();
    });
}

void LocalModelLibrary::discardPausedInstallation(const CuratedModel& model) {
    if (!state(model.id).isInterrupted()) return;
    cancelRetryTask();
    QPointer<LocalModelLibrary> library(this);
    AsyncTask::start([library, installer = installer_, model, root = root_]() -> QCoro::Task<void> {
        std::optional<std::string> failure;
        try {
            if (installer) {
                auto discarding = installer->discardStaging(model, root);
                co_await discarding;
            }
        } catch (const TaskCancelled&) {
            // A cancelled discard leaves the model's state and the queue as they were instead of
            // being reported as a failure.
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The library may have been destroyed during the wait, so no member is touched before this
        // check.
        if (!library) co_return;
        library->forgetDownloadJobs();
        if (failure) {
            library->states_[model.id] = LocalModelState::failed(*failure);
            library->errorMessage_ = failure;
            emit library->changed();
            co_return;
        }
        // The interrupted state has to go before the queue is tried, or blockingDownloadModel
        // could still find this model and hold the queue back.
        library->states_[model.id] = LocalModelState::notInstalled;
        emit library->changed();
        library->startNextQueuedDownloadIfPossible();
    });
}

void LocalModelLibrary::pauseAutomaticResume(const CuratedModel& model) {
    const auto kind = state(model.id).kind;
    if (kind != LocalModelState::Kind::waitingForNetwork && kind != LocalModelState::Kind::retryScheduled) return;
    cancelRetryTask();
    states_[model.id] = LocalModelState::paused(retainedFraction(model));
    rewriteJob(model, [](ManagedModelDownloadJob& job) {
        job.state = ManagedModelDownloadJobState::pausedByUser;
        // Turning the setting on again sets this flag back to true in every stored job. The
        // pausedByUser state is then what keeps resumeFirstEligibleDownload from picking the model
        // up.
        job.automaticResumeEnabled = false;
        job.lastError.reset();
        job.nextRetryAt.reset();
    });
    emit changed();
}

void LocalModelLibrary::scheduleAutomaticResume(const CuratedModel& model, std::optional<double> serverRetryAfter) {
    if (isPreparingForApplicationTermination_ || !automaticallyResumesInterruptedDownloads_ || !networkAvailable_ ||
        installTask_ || retryTask_ || !hasAcceptedAcknowledgement(model) || root_.empty()) {
        return;
    }
    // The stored job decides, not the state in memory: without a job, or with its own resume flag
    // off, the model stays as it is.
    const auto job = ManagedModelDownloadJournal::load(model, root_);
    if (!job || !job->automaticResumeEnabled) return;

    if (job->retryCount > largestAutomaticRetryCount) {
        states_[model.id] = LocalModelState::failed(std::string(retryLimitMessage));
        rewriteJob(model, [](ManagedModelDownloadJob& stored) {
            stored.state = ManagedModelDownloadJobState::needsAttention;
            stored.lastError = std::string(retryLimitMessage);
            stored.nextRetryAt.reset();
        });
        emit changed();
        return;
    }

    // The wait doubles with each retry and levels off at 32 seconds: a retryCount of 0 gives 1, 3
    // gives 8, and 5 or more gives 32. A server's wait can only lengthen it: with a retryCount of
    // 3, a server value of 60 gives 60 and a value of 5 still gives 8.
    const double backoff = std::pow(2.0, static_cast<double>(std::min<std::int64_t>(job->retryCount, 5)));
    const double delay = std::max(backoff, serverRetryAfter.value_or(0));
    const Date retryAt = Date::now().addingSeconds(delay);
    // Read before the state is replaced, so that the reason for waiting carries over into the
    // scheduled retry.
    const LocalModelState current = state(model.id);
    states_[model.id] = LocalModelState::retryScheduled(
        retainedFraction(model), retryAt, current.waitsForAutomaticResume() ? current.message : std::string());
    rewriteJob(model, [retryAt](ManagedModelDownloadJob& stored) {
        stored.state = ManagedModelDownloadJobState::retryScheduled;
        stored.lastError.reset();
        stored.nextRetryAt = retryAt;
    });

    QPointer<LocalModelLibrary> library(this);
    const auto sleep = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(delay * 1000)));
    retryTask_ = AsyncTask::start([library, model, sleep]() -> QCoro::Task<void> {
        // Cancellation ends the sleep with TaskCancelled: a cancelled retry never starts anything.
        co_await sleepFor(sleep);
        if (!library) co_return;
        // Cleared before anything starts, because startInstallation calls cancelRetryTask, which
        // would otherwise cancel the very task running this code.
        library->retryTask_.reset();
        // Both conditions are checked again, since they can change during the sleep. Consent is
        // passed as given because the acceptance was checked when the retry was scheduled.
        if (library->networkAvailable_ && !library->installTask_) {
            library->startInstallation(model, true, true, false);
        } else {
            library->states_[model.id] =
                LocalModelState::waitingForNetwork(library->retainedFraction(model), library->state(model.id).message);
            emit library->changed();
        }
    });
    emit changed();
}

void LocalModelLibrary::resumeFirstEligibleDownload() {
    if (isPreparingForApplicationTermination_ || !automaticallyResumesInterruptedDownloads_ || !networkAvailable_ ||
        installTask_ || retryTask_ || !catalogue_ || root_.empty()) {
        return;
    }
    for (const CuratedModel& model : catalogue_->models) {
        if (!state(model.id).isInterrupted()) continue;
        const auto job = ManagedModelDownloadJournal::load(model, root_);
        // These two states wait for the user, even where the job's resume flag is on.
        if (!job || !job->automaticResumeEnabled || job->state == ManagedModelDownloadJobState::needsAttention ||
            job->state == ManagedModelDownloadJobState::pausedByUser) {
            continue;
        }
        scheduleAutomaticResume(model, std::nullopt);
        return;
    }
}

void LocalModelLibrary::setAutomaticallyResumesInterruptedDownloads(bool enabled) {
    const bool changes = automaticallyResumesInterruptedDownloads_ != enabled;
    automaticallyResumesInterruptedDownloads_ = enabled;
    if (defaults_) defaults_->setBoolean(automaticallyResumeInterruptedDownloadsKey, enabled);
    if (!enabled) cancelRetryTask();
    if (catalogue_) {
        for (const CuratedModel& model : catalogue_->models) {
            // The retry was cancelled above, so the state must stop announcing one. This comes
            // before jobStateFor, so the job is stored as waitingForNetwork too.
            if (!enabled && state(model.id).kind == LocalModelState::Kind::retryScheduled) {
                states_[model.id] =
                    LocalModelState::waitingForNetwork(retainedFraction(model), state(model.id).message);
            }
            const ManagedModelDownloadJobState jobState = jobStateFor(state(model.id));
            rewriteJob(model, [enabled, jobState](ManagedModelDownloadJob& job) {
                job.state = jobState;
                job.automaticResumeEnabled = enabled;
                job.lastError = enabled ? std::nullopt : std::optional<std::string>(automaticResumeDisabledMessage);
                job.nextRetryAt.reset();
            });
        }
    }
    if (changes) emit changed();
    // Comes after the jobs are rewritten, because the search skips jobs whose resume flag is still
    // off.
    if (enabled) resumeFirstEligibleDownload();
}

void LocalModelLibrary::networkPathDidChange(bool available) {
    if (isPreparingForApplicationTermination_) return;
    if (networkAvailable_ != available) {
        networkAvailable_ = available;
        emit changed();
    }
    // Runs on repeated reports of an available network too, while the signal above is emitted only
    // on a change.
    if (available) {
        resumeFirstEligibleDownload();
        return;
    }
    const auto running = activeDownloadModel();
    if (!installTask_ || !running) return;
    // Shows the wait at once; runInstallation writes the final state when the installer has ended.
    states_[running->id] = LocalModelState::waitingForNetwork(
        retainedFraction(*running), std::string(ManagedModelInstaller::networkUnavailableMessage));
    emit changed();
    const AsyncTask task = *installTask_;
    AsyncTask::start([installer = installer_, task]() -> QCoro::Task<void> {
        if (installer) installer->suspendForNetworkLoss();
        task.cancel();
        co_return;
    });
}

QCoro::Task<void> LocalModelLibrary::stopDownloadsForApplicationTermination() {
    // Set before the cancellation, so that runInstallation, as it settles, neither starts the next
    // queued download nor schedules a retry.
    setPreparingForApplicationTermination(true);
    cancelRetryTask();
    const std::optional<AsyncTask> running = installTask_;
    if (installer_) installer_->pauseActiveInstallation();
    if (!running) co_return;
    running->cancel();
    QPointer<LocalModelLibrary> library(this);
    // The installation task clears itself once the installer has recorded the pause.
    while (library && !running->isFinished()) co_await sleepFor(installTaskPollInterval);
}

void LocalModelLibrary::prepareForApplicationTermination() {
    networkPathMonitor_.reset();
    cancelRetryTask();
    // Finds nothing once the installation has settled, since runInstallation clears the active
    // model. Otherwise the job is stored as waitingForNetwork, which resumeFirstEligibleDownload
    // accepts, unlike pausedByUser.
    if (const auto running = activeDownloadModel()) {
        rewriteJob(*running, [](ManagedModelDownloadJob& job) {
            job.state = ManagedModelDownloadJobState::waitingForNetwork;
            job.lastError = std::string(closedDuringDownloadMessage);
            job.nextRetryAt.reset();
        });
    }
}

}  // namespace ploven
