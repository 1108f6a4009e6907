/*
 * Downloads a model's files into a staging folder and renames that folder into its final place in
 * one step. install checks the record, the disk and the consent, prepares staging and a journal
 * job, and lets runFiles fetch the files one after another; an exception from there goes to
 * applyFailureRule, which decides what stays on disk for a resume. Disk steps run on queue_, while
 * transfers run as blocking work that posts its reports to the main thread. The pause, suspend and
 * cancel methods stop nothing themselves: they store a disposition that is read once the task is
 * cancelled.
 */
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstaller.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/ExceptionText.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelFileTransfer.hpp"

#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/ManagedModelLifecycle.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/BackgroundSerialQueue.hpp"
#include "PLOVENFaldimere/Foundation/MainThread.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using InstallCode = ManagedModelInstallError::Code;
using JobState = ManagedModelDownloadJobState;

// 1 GiB, demanded on top of the missing bytes.
constexpr std::int64_t headroomBytes = std::int64_t{1} << 30;
constexpr std::string_view networkUnavailable = ManagedModelInstaller::networkUnavailableMessage;

// The free space a download needs for its missing bytes: those and the headroom, saturating.
std::int64_t neededDiskBytes(std::int64_t missingBytes) {
    const std::int64_t missing = std::max<std::int64_t>(missingBytes, 0);
    // Compared by subtraction, because the addition itself could overflow. With 3 GiB missing the
    // answer is 4 GiB.
    return missing > std::numeric_limits<std::int64_t>::max() - headroomBytes ? std::numeric_limits<std::int64_t>::max()
                                                                              : missing + headroomBytes;
}

// One match is enough: a record with only the pinned id or only the pinned repository must still
// pass the full policy in install.
bool isPinnedModel(const CuratedModel& model) {
    return model.id == PLOVENQwen4Policy::modelID || model.repository == PLOVENQwen4Policy::repository;
}

// An exception_ptr reveals its type only by being rethrown, so the pointer must not be null.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Moves `source` to `destination` in one step, failing when anything (an empty folder included)
// is already at the destination.
void moveWithoutReplacing(const fs::path& source, const fs::path& destination) {
    // A plain rename would replace an empty folder. With RENAME_NOREPLACE the kernel tests and
    // moves as one operation, so a destination created after install's own check makes this fail
    // instead of being overwritten. Both paths must lie on the same file system.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        throw std::system_error(errno, std::generic_category(), "Could not move the model into place");
    }
}

// Used while a failure is being handled, so that a journal that cannot be written does not take
// the place of the error being reported.
void saveIgnoringFailure(const ManagedModelDownloadJob& job, const fs::path& root) {
    try {
        ManagedModelDownloadJournal::save(job, root);
    } catch (const std::exception&) {
        // The download goes on; the journal is written again at its next step.
        logIgnoredFailure(*applicationLogger(modelLibraryLogCategory), "Saving a download journal", spdlog::level::warn);
    }
}

}  // namespace

// What one call of `install` carries between its steps.
struct ManagedModelInstaller::InstallRun {
    CuratedModel model;
    fs::path root;
    InstallRequest request;
    std::string revision;
    bool pinned = false;
    fs::path staging;
    fs::path destination;
    std::int64_t totalBytes = 0;
    ManagedModelDownloadJob job;
    // Shared with the cancel callback and the transfer's work, which hold their own pointers to it
    // and do not depend on this struct's lifetime.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    // Shared for the same reason: a report posted to the main thread keeps its callback alive by
    // itself.
    std::shared_ptr<std::function<void(const LocalModelInstallStage&)>> stage;
    std::shared_ptr<std::function<void(double)>> progress;
    TaskContext::Registration cancellation;

    // The flag is set by the cancel callback; the current task is asked as well. The acquire load
    // pairs with the callback's release store.
    bool isCancelled() const { return cancelled->load(std::memory_order_acquire) || isCurrentTaskCancelled(); }
    void reportStage(const LocalModelInstallStage& value) const {
        // The pointer is set at the start of install, but the function inside may be empty when
        // the caller wants no reports.
        if (*stage) (*stage)(value);
    }
    void reportProgress(double fraction) const {
        if (*progress) (*progress)(fraction);
    }
};

// An empty capacity source is replaced by volumeAvailableCapacity, so availableCapacity_ can be
// called without a test.
ManagedModelInstaller::ManagedModelInstaller(ManagedModelTransferSession session,
                                             std::optional<std::string> fixtureBaseURL,
                                             AvailableCapacitySource availableCapacity)
    : session_(std::move(session)),
      fixtureBaseURL_(std::move(fixtureBaseURL)),
      availableCapacity_(availableCapacity ? std::move(availableCapacity) : AvailableCapacitySource(volumeAvailableCapacity)),
      queue_(std::make_unique<BackgroundSerialQueue>()) {}

ManagedModelInstaller::~ManagedModelInstaller() = default;

// Has an effect only together with a cancellation of the task, and must be stored before
// applyFailureRule reads the disposition.
void ManagedModelInstaller::pauseActiveInstallation() { cancellationDisposition_ = CancellationDisposition::pauseByUser; }

void ManagedModelInstaller::suspendForNetworkLoss() { cancellationDisposition_ = CancellationDisposition::waitForNetwork; }

void ManagedModelInstaller::cancelActiveInstallation() { cancellationDisposition_ = CancellationDisposition::discard; }

std::string ManagedModelInstaller::downloadURL(const CuratedModelFile& file, const CuratedModel& model,
                                               const std::string& revision) const {
    return ManagedModelFileTransfer::downloadURL(session_, fixtureBaseURL_, file, model, revision);
}

// The arguments are taken by value because the coroutine outlives the call expression. Failures up
// to step 14 leave directly, without applyFailureRule; only those from runFiles update the journal
// or delete staging by its rules.
QCoro::Task<void> ManagedModelInstaller::install(CuratedModel model, fs::path root, InstallRequest request) {
    InstallRun run;
    // Both callbacks are moved out before the request that holds them is moved as a whole.
    run.stage = std::make_shared<std::function<void(const LocalModelInstallStage&)>>(std::move(request.stage));
    run.progress = std::make_shared<std::function<void(double)>>(std::move(request.progress));
    run.request = std::move(request);
    run.model = std::move(model);
    run.root = std::move(root);
    // A cancelled task stops the running transfer or hash at its next piece, not at the file's end.
    if (const auto context = TaskContext::current()) {
        // The callback captures the flag and not the run, so it touches nothing but the atomic.
        run.cancellation = context->onCancel([flag = run.cancelled] { flag->store(true, std::memory_order_release); });
    }
    const CuratedModel& subject = run.model;

    // 1. Nothing becomes a path or a URL before the identity and every manifest path are strict.
    bool safe = subject.revision && hasSafeIdentity(subject);
    // One bad path makes the result false for good, and the whole record is refused, not just that
    // file.
    for (const auto& file : subject.files) safe = safe && isSafeManifestPath(file.path);
    if (!safe) throw CuratedModelCatalogueError(CuratedModelCatalogueError::Code::invalidInstallableRecord, subject.id);
    // The optional holds a value here, since the check above includes it.
    run.revision = *subject.revision;
    // 2.
    run.pinned = isPinnedModel(subject);
    // A pinned model needs more than well-formed fields: its record must satisfy the policy before
    // any folder is made.
    if (run.pinned && !PLOVENQwen4Policy::validates(subject)) {
        throw CuratedModelCatalogueError(CuratedModelCatalogueError::Code::invalidInstallableRecord, subject.id);
    }
    run.staging = *stagingFolder(subject, run.root);
    run.destination = run.root / subject.id;
    run.totalBytes = ManagedModelDownloadJournal::expectedTotalBytes(subject);

    // 3-8: the disk and the consent.
    co_await queue_->run([this, &run] {
        // Bytes that can be resumed are already on the disk and are not demanded again: of 10 GiB
        // with 4 GiB retained, 6 GiB are missing and 7 GiB must be free.
        const std::int64_t retained = resumableRetainedBytes(run.model, run.root);
        // The parent is measured because the root may not exist yet; it is created only after this
        // check.
        const auto capacity = availableCapacity_(run.root.parent_path());
        // Unknown capacity does not block the download; a disk that fills up later is handled in
        // applyFailureRule.
        if (capacity) {
            const std::int64_t missing = std::max<std::int64_t>(run.totalBytes - retained, 0);
            if (missing > std::numeric_limits<std::int64_t>::max() - headroomBytes ||
                *capacity < missing + headroomBytes) {
                throw ManagedModelInstallError::insufficientDisk(neededDiskBytes(missing), *capacity, run.root);
            }
        }
        createDirectories(run.root);
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link counts as an existing
        // destination. A status that cannot be read is not not_found either and stops the
        // installation too.
        if (fs::symlink_status(run.destination, error).type() != fs::file_type::not_found) {
            throw ManagedModelInstallError(InstallCode::destinationExists);
        }
        const InstallRequest& request = run.request;
        // Consent is either handed to the store for recording or, when no record is wanted, tested
        // here; both flags are then required.
        if (request.recordAcknowledgement) {
            ModelAcknowledgementStore store(complianceFolder(run.root));
            store.record(run.model, request.acknowledgementVersion, request.applicationVersion,
                         request.applicationBuild, request.consent, Date::now(), UUID::random());
        } else if (!request.consent.acceptedTerms || !request.consent.authorizedNetworkDownload) {
            throw ModelAcknowledgementError(ModelAcknowledgementError::Code::consentRequired);
        }
    });
    // 9.
    cancellationDisposition_ = CancellationDisposition::discard;
    // 10-13: the staging folder and the job.
    co_await queue_->run([&run] {
        createDirectories(run.staging);
        struct stat status {};
        // lstat looks at the entry itself: a link that leads to a folder is refused, so the
        // download cannot be written somewhere else.
        if (::lstat(run.staging.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                    "The staging folder is not a real folder: " + run.staging.string());
        }
        // For a pinned model an unexpected layout ends the installation and leaves the folder as
        // it is; for other models the folder is emptied and the download begins again.
        if (run.pinned) {
            if (!PLOVENQwen4Policy::hasSafeDownloadLayout(run.staging)) {
                throw ManagedModelInstallError(InstallCode::invalidModelLayout);
            }
        } else if (!hasSafeStaging(run.model, run.root)) {
            // Whatever is there besides approved partial files was not written by this installer;
            // it must never reach the installed folder, so the download starts afresh.
            fs::remove_all(run.staging);
            // Removed with the folder, so that no job goes on describing bytes that are gone.
            ManagedModelDownloadJournal::remove(run.model, run.root);
            createDirectories(run.staging);
        }
        const std::string digest = ManagedModelDownloadJournal::manifestSHA256(run.model);
        const Date now = Date::now();
        auto job = ManagedModelDownloadJournal::load(run.model, run.root);
        // A job found in the journal keeps its id, creation time and retry count; only the fields
        // set below are renewed.
        if (!job) {
            job = ManagedModelDownloadJob{.schemaVersion = 1,
                                          .jobID = UUID::random(),
                                          .modelID = run.model.id,
                                          .repository = run.model.repository,
                                          .revision = run.revision,
                                          .manifestSHA256 = digest,
                                          .acknowledgementVersion = run.request.acknowledgementVersion,
                                          .totalBytes = run.totalBytes,
                                          .retryCount = 0,
                                          .createdAt = now};
        }
        job->state = JobState::downloading;
        job->automaticResumeEnabled = run.request.automaticResumeEnabled;
        // Measured from the staging folder, not taken from the journal, which may be older than
        // the files.
        job->retainedBytes = resumableRetainedBytes(run.model, run.root);
        job->lastError.reset();
        job->nextRetryAt.reset();
        job->updatedAt = now;
        // Not saved through saveIgnoringFailure: an exception here ends the installation before
        // the first transfer.
        ManagedModelDownloadJournal::save(*job, run.root);
        run.job = *job;
    });
    // 14.
    run.reportStage(LocalModelInstallStage::preparing());

    // co_await is not allowed inside a catch handler, so the exception is kept and handled after
    // it.
    std::exception_ptr failure;
    try {
        co_await runFiles(run);
    } catch (...) {
        failure = std::current_exception();
    }
    // applyFailureRule ends by throwing on every path, so the final 1.0 is reported only after
    // success.
    if (failure) co_await applyFailureRule(run, failure);
    // 21.
    run.reportProgress(1.0);
}

QCoro::Task<void> ManagedModelInstaller::runFiles(InstallRun& run) {
    // Sum of the sizes that finished transfers returned; it also tells the next transfer where its
    // share of the progress starts.
    std::int64_t completed = 0;
    for (const auto& file : run.model.files) {
        // 15.1-15.3
        if (run.isCancelled()) throw TaskCancelled();
        run.reportStage(LocalModelInstallStage::downloading(file.path));
        std::string url = downloadURL(file, run.model, run.revision);
        // 15.4
        completed += co_await transfer(run, file, std::move(url), completed);
        // 15.5-15.6
        co_await queue_->run([&run, completed] {
            run.job.retainedBytes = completed;
            // A finished file clears the count, so retryCount tells the interruptions since the
            // last completed file.
            run.job.retryCount = 0;
            run.job.updatedAt = Date::now();
            ManagedModelDownloadJournal::save(run.job, run.root);
        });
        // With files of 300 and 700 bytes, the first one brings the progress to 0.3.
        run.reportProgress(static_cast<double>(completed) / static_cast<double>(run.totalBytes));
    }
    // 16-20
    run.reportStage(LocalModelInstallStage::registering());
    co_await queue_->run([&run] {
        ManagedModelInstallationRecord record{.schemaVersion = 1,
                                              .modelID = run.model.id,
                                              .repository = run.model.repository,
                                              .revision = run.revision,
                                              .installedAtUTC = Date::now().iso8601()};
        // The record goes into staging before the move, so files and record appear at the
        // destination together. The pinned layout is checked after it, as the last step before the
        // rename, and the journal goes only once the model is in place.
        record.write(run.staging);
        if (run.pinned && !PLOVENQwen4Policy::hasExactInstallationLayout(run.staging)) {
            throw ManagedModelInstallError(InstallCode::invalidModelLayout);
        }
        moveWithoutReplacing(run.staging, run.destination);
        ManagedModelDownloadJournal::remove(run.model, run.root);
    });
    // A pause that arrives after the move has nothing left to stop and is forgotten.
    cancellationDisposition_ = CancellationDisposition::discard;
}

QCoro::Task<std::int64_t> ManagedModelInstaller::transfer(InstallRun& run, const CuratedModelFile& file,
                                                         std::string url, std::int64_t completedBytes) {
    // The transfer's reports reach the main thread in order and before its own end does.
    auto stage = [report = run.stage](const LocalModelInstallStage& value) {
        postToMainThread([report, value] {
            if (*report) (*report)(value);
        });
    };
    auto progress = [report = run.progress](double fraction) {
        postToMainThread([report, fraction] {
            if (*report) (*report)(fraction);
        });
    };
    // The work runs on another thread and therefore owns copies of what it needs. Its captured
    // shared pointer keeps the flag alive behind the raw pointer passed to the transfer.
    auto work = [session = session_, file, url = std::move(url), staging = run.staging, completedBytes,
                 total = static_cast<double>(run.totalBytes), cancelled = run.cancelled, stage, progress] {
        return ManagedModelFileTransfer::run(session, file, url, staging, completedBytes, total, stage, progress,
                                             cancelled.get());
    };
    co_return co_await runBlockingWork(std::move(work));
}

// Settles staging and journal for a failure, then throws. A discarding cancellation and a mismatch
// delete both; a pause, a network loss and other errors keep the partial files and record a state
// in the job.
QCoro::Task<void> ManagedModelInstaller::applyFailureRule(InstallRun& run, std::exception_ptr failure) {
    const Date now = Date::now();
    // The flag counts as well as the exception type, since a transfer broken off by a cancellation
    // may surface as a different error.
    if (isCancellation(failure) || run.isCancelled()) {
        // Read and reset in one step, so a disposition serves one cancellation only.
        const CancellationDisposition disposition = cancellationDisposition_.exchange(CancellationDisposition::discard);
        if (disposition == CancellationDisposition::discard) {
            co_await queue_->run([&run] {
                std::error_code ignored;
                // The error code overload keeps a failed deletion from replacing TaskCancelled.
                fs::remove_all(run.staging, ignored);
                ManagedModelDownloadJournal::remove(run.model, run.root);
            });
            throw TaskCancelled();
        }
        const bool paused = disposition == CancellationDisposition::pauseByUser;
        co_await queue_->run([&run, paused, now] {
            auto job = ManagedModelDownloadJournal::load(run.model, run.root);
            // Without a journal there is no job to update, and none is created.
            if (!job) return;
            job->state = paused ? JobState::pausedByUser : JobState::waitingForNetwork;
            job->retainedBytes = resumableRetainedBytes(run.model, run.root);
            // A user's pause also turns off automatic resume; a network loss leaves the setting as
            // it was.
            if (paused) job->automaticResumeEnabled = false;
            job->lastError = paused ? std::nullopt : std::optional<std::string>(networkUnavailable);
            job->nextRetryAt.reset();
            job->updatedAt = now;
            saveIgnoringFailure(*job, run.root);
        });
        if (paused) throw ManagedModelInstallError(InstallCode::paused);
        throw ManagedModelInstallError::recoverableNetwork(std::string(networkUnavailable));
    }

    cancellationDisposition_ = CancellationDisposition::discard;
    if (meansDiskFull(failure)) {
        // A full disk met while writing reads like the check before the download: what is missing, where.
        std::int64_t retained = 0;
        std::optional<std::int64_t> capacity;
        auto measure = [this, &run, &retained, &capacity] {
            retained = resumableRetainedBytes(run.model, run.root);
            capacity = availableCapacity_(run.root.parent_path());
        };
        co_await queue_->run(std::move(measure));
        // The new error replaces the system error in the rules below and in the final rethrow. It
        // falls into the last branch, so the partial files stay for a retry.
        failure = std::make_exception_ptr(
            ManagedModelInstallError::insufficientDisk(neededDiskBytes(run.totalBytes - retained), capacity, run.root));
    }
    std::optional<ManagedModelInstallError> installError;
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedModelInstallError& error) {
        installError = error;
    } catch (...) {
        // Any other failure has no installation code: the rules below take it as such.
    }
    const auto code = installError ? std::optional(installError->code()) : std::nullopt;
    // Bytes that contradict the manifest are no base for a resume, so the whole staging folder
    // goes, including files that had already been verified.
    if (code == InstallCode::sizeMismatch || code == InstallCode::hashMismatch) {
        co_await queue_->run([&run] {
            std::error_code ignored;
            fs::remove_all(run.staging, ignored);
            ManagedModelDownloadJournal::remove(run.model, run.root);
        });
    } else if (code == InstallCode::recoverableNetwork) {
        const std::string message = installError->payload();
        const auto delay = installError->retryAfterSeconds();
        // Named before the await: g++ 12 destroys twice the captures of a lambda made inside one.
        auto record = [&run, message, delay, now] {
            auto job = ManagedModelDownloadJournal::load(run.model, run.root);
            if (!job) return;
            job->state = JobState::waitingForNetwork;
            job->retainedBytes = resumableRetainedBytes(run.model, run.root);
            job->retryCount += 1;
            job->lastError = message;
            // A server delay of 120 seconds gives a time two minutes after now; without one the
            // field stays empty.
            job->nextRetryAt = delay ? std::optional(now.addingSeconds(*delay)) : std::nullopt;
            job->updatedAt = now;
            saveIgnoringFailure(*job, run.root);
        };
        co_await queue_->run(std::move(record));
    } else {
        const std::string sentence = exceptionText(failure, "The model installation failed.");
        auto record = [&run, sentence, now] {
            auto job = ManagedModelDownloadJournal::load(run.model, run.root);
            if (!job) return;
            // Covers what is neither a cancellation, a mismatch nor an interruption, such as
            // invalidResponse or a failed move; the retry count is left alone.
            job->state = JobState::needsAttention;
            job->retainedBytes = resumableRetainedBytes(run.model, run.root);
            job->lastError = sentence;
            job->nextRetryAt.reset();
            job->updatedAt = now;
            saveIgnoringFailure(*job, run.root);
        };
        co_await queue_->run(std::move(record));
    }
    std::rethrow_exception(failure);
}

bool ManagedModelInstaller::meansDiskFull(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        // no_space_on_device is a portable condition, but std::errc has no name for an exceeded
        // quota, so EDQUOT is compared as a code of the generic category. An insufficientDisk
        // error is not a system_error and is therefore not converted a second time.
        return error.code() == std::errc::no_space_on_device ||
               error.code() == std::error_code(EDQUOT, std::generic_category());
    } catch (...) {
        return false;
    }
}

// model and root live in the coroutine frame, which keeps the references in the lambda valid until
// the queue is done.
QCoro::Task<void> ManagedModelInstaller::discardStaging(CuratedModel model, fs::path root) {
    co_await queue_->run([&model, &root] {
        const auto staging = stagingFolder(model, root);
        if (!staging) throw CuratedModelCatalogueError(CuratedModelCatalogueError::Code::invalidInstallableRecord, model.id);
        std::error_code error;
        // A deletion that fails throws here, before the journal is removed, so the job is not lost
        // while its files remain.
        if (fs::symlink_status(*staging, error).type() != fs::file_type::not_found) fs::remove_all(*staging);
        ManagedModelDownloadJournal::remove(model, root);
    });
}

QCoro::Task<std::int64_t> ManagedModelInstaller::removeManagedInstallation(CuratedModel model, fs::path root) {
    co_return co_await queue_->run(
        [&model, &root] { return ManagedModelLifecycle::removeManagedInstallation(model, root); });
}

QCoro::Task<std::vector<fs::path>> ManagedModelInstaller::removeObsoleteLeftovers(std::vector<CuratedModel> models,
                                                                                 fs::path root) {
    co_return co_await queue_->run([&models, &root] {
        std::vector<fs::path> remaining;
        // One folder that cannot be deleted does not stop the others; the answer lists those that
        // failed, and an empty list means none did.
        for (const auto& leftover : obsoleteLeftovers(models, root)) {
            std::error_code error;
            fs::remove_all(leftover, error);
            if (error) remaining.push_back(leftover);
        }
        return remaining;
    });
}

}  // namespace ploven
