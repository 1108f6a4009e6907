/*
 * Lets a test build a LocalModelLibrary over real files and steer its installs by hand.
 * LibraryFixture owns the folders and the catalogue, and its make method connects a library to an
 * installer, by default a ScriptedInstaller. An install there writes staging and a journal entry,
 * then suspends on a one-shot reply until the test resolves it or the task is cancelled. The free
 * functions write the same kinds of files directly, to set up a state before a library starts.
 * Everything shared lies on disk, so a second library from the same fixture sees what the first
 * one left.
 */
#pragma once

// A local model library over a temporary models folder, a packaged catalogue of the test's own
// models and a real defaults file, with a scripted installer whose installations the test finishes,
// fails or lets be cancelled, leaving on disk what the real installer leaves.

#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/ManagedModelLifecycle.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementStore.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/AttachmentFileTestSupport.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJournal.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace ploven::libraryTesting {

namespace fs = std::filesystem;

// A model whose files hold `contents`, with their true sizes and digests.
inline CuratedModel modelWithFiles(const std::string& id, const std::map<std::string, std::string>& contents) {
    CuratedModel model = catalogueTest::installableModel(id);
    // Drops the files that came with the base model, so that only those in `contents` are
    // declared.
    model.files.clear();
    // The map iterates in path order, which fixes the order of the files: with "config.json" and
    // "model.safetensors", the latter is files.back(), the one writeStaging fills.
    for (const auto& [path, bytes] : contents) model.files.push_back({path, static_cast<std::int64_t>(bytes.size()), SHA256::hex(bytes)});
    return model;
}

// The bytes a test model's file holds: as many as its declared size.
inline std::string fileContents(const CuratedModelFile& file) { return std::string(static_cast<std::size_t>(file.sizeBytes), 'w'); }

// Creates missing parent folders and replaces an existing file, so callers need not prepare the
// folder.
inline void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The model must have a revision, since it is dereferenced here. The fixed time makes two records
// of the same model equal.
inline ManagedModelInstallationRecord recordOf(const CuratedModel& model) {
    return {1, model.id, model.repository, *model.revision, "2026-03-01T09:30:05Z"};
}

// A complete managed installation of the model in `folder`.
inline void writeInstallation(const CuratedModel& model, const fs::path& folder) {
    // The filler has the declared size, but it matches the declared digest only if the model was
    // itself built from that many 'w' bytes.
    for (const CuratedModelFile& file : model.files) writeFile(folder / file.path, fileContents(file));
    recordOf(model).write(folder);
}

// Only builds the job. The caller has to pass it to ManagedModelDownloadJournal::save before a
// library can find it.
inline ManagedModelDownloadJob jobOf(const CuratedModel& model, ManagedModelDownloadJobState state, bool automaticResume = true,
                                     std::int64_t retryCount = 0) {
    ManagedModelDownloadJob job;
    job.jobID = UUID::random();
    job.modelID = model.id;
    job.repository = model.repository;
    job.revision = *model.revision;
    // Computed from the model as passed; changing the model's files afterwards leaves the job with
    // the digest of the old list.
    job.manifestSHA256 = ManagedModelDownloadJournal::manifestSHA256(model);
    // The same version that acceptTerms records, so a job and an acceptance made here agree.
    job.acknowledgementVersion = "ack-1";
    job.totalBytes = LocalModelLibrary::declaredInstalledBytes(model);
    job.state = state;
    job.automaticResumeEnabled = automaticResume;
    job.retryCount = retryCount;
    job.createdAt = Date::now();
    // Copied rather than read from the clock again, so both times of a new job are identical.
    job.updatedAt = job.createdAt;
    return job;
}

// Model "m" at revision "abc" gives ".install-m-abc" under the root. The name must stay the one
// the real installer uses: the end-to-end tests check that this folder is gone, and with another
// name that check would pass without proving anything.
inline fs::path stagingOf(const CuratedModel& model, const fs::path& root) {
    return root / (".install-" + model.id + "-" + *model.revision);
}

// The first `bytes` bytes of the model's last file in staging.
inline void writeStaging(const CuratedModel& model, const fs::path& root, std::size_t bytes) {
    // The model needs at least one file, as back() on an empty list is undefined.
    const CuratedModelFile& file = model.files.back();
    // The same filler as fileContents, so a partial file is a true prefix of the complete one as
    // long as `bytes` does not exceed the declared size.
    writeFile(stagingOf(model, root) / file.path, std::string(bytes, 'w'));
}

// An installer that leaves each installation to the test: `finish` completes it as the real one does
// (folder in place, staging and journal gone), `fail` ends it with an error; a cancellation meets the
// disposition set before it, as in the real installer.
// Cannot delete an entry named "stuck": the deletion fails after the folder has moved aside.
class StuckEntryDeletion : public ManagedModelFileManager {
public:
    void removeItem(const fs::path& path) override {
        // Compares the last path component only, so an entry with this name fails at any depth
        // when it is passed here; other paths are deleted as usual.
        if (path.filename() == "stuck") throw std::system_error(std::make_error_code(std::errc::permission_denied));
        ManagedModelFileManager::removeItem(path);
    }
};

// Handles one installation at a time: there is a single pending reply and a single disposition,
// and a second install started meanwhile would overwrite both.
class ScriptedInstaller final : public ModelInstallation {
public:
    // What a cancellation leaves behind. Discard deletes staging and journal and ends as
    // TaskCancelled; the other two keep both and end as an InstallError.
    enum class Disposition { discard, pauseByUser, waitForNetwork };

    // The arguments are taken by value because the coroutine still uses them after it has
    // suspended, when the caller's objects may be gone.
    QCoro::Task<void> install(CuratedModel model, fs::path root, ManagedModelInstaller::InstallRequest request) override {
        installs.push_back(model.id);
        automaticResumeFlags.push_back(request.automaticResumeEnabled);
        // Clears a choice left from an earlier call, so a cancellation without a new pause or
        // suspension discards.
        disposition_ = Disposition::discard;
        if (request.recordAcknowledgement) {
            ModelAcknowledgementStore(ManagedModelInstaller::complianceFolder(root))
                .record(model, request.acknowledgementVersion, request.applicationVersion, request.applicationBuild,
                        request.consent, Date::now(), UUID::random());
        }
        fs::create_directories(stagingOf(model, root));
        // A job already in the journal is continued and keeps its ID, retry count and creation
        // time; a new one is made only when none loads.
        auto job = ManagedModelDownloadJournal::load(model, root);
        if (!job) job = jobOf(model, ManagedModelDownloadJobState::downloading, request.automaticResumeEnabled);
        job->state = ManagedModelDownloadJobState::downloading;
        job->automaticResumeEnabled = request.automaticResumeEnabled;
        // Saved before the first report and before suspending, so the journal says downloading for
        // as long as the test holds the installation.
        ManagedModelDownloadJournal::save(*job, root);
        request.stage(LocalModelInstallStage::downloading(model.files.front().path));
        if (progressAtStart) request.progress(*progressAtStart);
        std::exception_ptr failure;
        bool cancelled = false;
        try {
            // Suspends here with the reply kept in pending_. A null exception from finish means
            // success, one from fail is thrown further down, and a cancellation arrives as
            // TaskCancelled.
            failure = co_await OneShotReply<std::exception_ptr>::await(
                [this](OneShotReply<std::exception_ptr> reply) { pending_ = std::move(reply); });
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
        // Cleared on every outcome and before anything is thrown, so isInstalling is false once
        // the installation has ended.
        pending_.reset();
        // Does not return, so a cancelled installation never reaches the code that writes the
        // finished folder.
        if (cancelled) applyDisposition(model, root);
        // Leaves staging and journal in place, so a failed download can still be resumed.
        if (failure) std::rethrow_exception(failure);
        writeInstallation(model, root / model.id);
        fs::remove_all(stagingOf(model, root));
        ManagedModelDownloadJournal::remove(model, root);
    }

    // These three only note the choice; the cancellation itself comes from whoever cancels the
    // task, and the choice has to be made before that.
    void pauseActiveInstallation() override { disposition_ = Disposition::pauseByUser; }
    void suspendForNetworkLoss() override { disposition_ = Disposition::waitForNetwork; }
    void cancelActiveInstallation() override { disposition_ = Disposition::discard; }

    QCoro::Task<void> discardStaging(CuratedModel model, fs::path root) override {
        // Thrown before anything is touched, so staging and journal are still there after a failed
        // discard.
        if (discardFailure) throw std::runtime_error(*discardFailure);
        fs::remove_all(stagingOf(model, root));
        ManagedModelDownloadJournal::remove(model, root);
        co_return;
    }
    QCoro::Task<std::int64_t> removeManagedInstallation(CuratedModel model, fs::path root) override {
        co_return removalFileManager ? ManagedModelLifecycle::removeManagedInstallation(model, root, *removalFileManager)
                                     : ManagedModelLifecycle::removeManagedInstallation(model, root);
    }
    QCoro::Task<std::vector<fs::path>> removeObsoleteLeftovers(std::vector<CuratedModel> models, fs::path root) override {
        // A deletion that fails throws. The returned list is empty even when leftovers were
        // removed.
        for (const fs::path& leftover : ManagedModelInstaller::obsoleteLeftovers(models, root)) fs::remove_all(leftover);
        co_return std::vector<fs::path>{};
    }

    // True from the moment install suspends until it resumes. Call finish and fail only while this
    // holds, because both dereference pending_.
    bool isInstalling() const { return pending_.has_value(); }
    // Completes the running installation as the real installer does.
    void finish() { pending_->resolve(nullptr); }
    // Ends the running installation with `error`; a recoverable network error counts one retry.
    template <typename Error>
    void fail(const fs::path& root, const CuratedModel& model, Error error) {
        // Decided at compile time, since other error types need not have a code().
        if constexpr (std::is_same_v<Error, ManagedModelInstaller::InstallError>) {
            auto job = ManagedModelDownloadJournal::load(model, root);
            if (job && error.code() == ManagedModelInstaller::InstallError::Code::recoverableNetwork) {
                job->state = ManagedModelDownloadJobState::waitingForNetwork;
                // The count is raised on disk before the error is delivered, so a job with 0
                // retries already reads 1 when the library handles the failure.
                job->retryCount += 1;
                ManagedModelDownloadJournal::save(*job, root);
            }
        }
        // Keeps the concrete error type, so the library can catch it as it would one thrown by the
        // real installer.
        pending_->resolve(std::make_exception_ptr(std::move(error)));
    }

    // One entry per call of install, repeats included; automaticResumeFlags has its entry at the
    // same index.
    std::vector<std::string> installs;
    std::vector<bool> automaticResumeFlags;
    // Stays in force for later discards until the test resets it.
    std::optional<std::string> discardFailure;
    std::optional<double> progressAtStart;
    // Not owned: the test must keep it alive through the removal. Null selects the default file
    // handling.
    ManagedModelFileManager* removalFileManager = nullptr;

private:
    [[noreturn]] void applyDisposition(const CuratedModel& model, const fs::path& root) {
        // Takes the choice and resets it in one step, so it applies to a single cancellation.
        const Disposition disposition = std::exchange(disposition_, Disposition::discard);
        auto job = ManagedModelDownloadJournal::load(model, root);
        switch (disposition) {
            case Disposition::discard:
                fs::remove_all(stagingOf(model, root));
                ManagedModelDownloadJournal::remove(model, root);
                throw TaskCancelled();
            case Disposition::pauseByUser:
                if (job) {
                    job->state = ManagedModelDownloadJobState::pausedByUser;
                    // A pause by the user also turns automatic resumption off, whereas waiting for
                    // the network leaves the flag as it was.
                    job->automaticResumeEnabled = false;
                    ManagedModelDownloadJournal::save(*job, root);
                }
                throw ManagedModelInstaller::InstallError(ManagedModelInstaller::InstallError::Code::paused);
            case Disposition::waitForNetwork:
                if (job) {
                    job->state = ManagedModelDownloadJobState::waitingForNetwork;
                    job->lastError = "The network connection is unavailable.";
                    ManagedModelDownloadJournal::save(*job, root);
                }
                throw ManagedModelInstaller::InstallError::recoverableNetwork("The network connection is unavailable.");
        }
        // Not reached for the three values above, but a function marked noreturn must not run off
        // its end.
        throw TaskCancelled();
    }

    Disposition disposition_ = Disposition::discard;
    std::optional<OneShotReply<std::exception_ptr>> pending_;
};

// A temporary models folder with its Compliance folder beside it, the packaged catalogue and a
// defaults file; `make` builds a library over them as the application would, without the network.
class LibraryFixture {
public:
    // The catalogue is written here so that it exists before make hands its folder to a library.
    // The models folder is not created yet.
    explicit LibraryFixture(std::vector<CuratedModel> models) : models_(std::move(models)) {
        fs::create_directories(configuration());
        writeCatalogue(models_);
    }

    fs::path root() const { return folder_.path() / "PLOVEN" / "Models"; }
    fs::path configuration() const { return folder_.path() / "BuildConfiguration"; }
    fs::path defaultsFile() const { return folder_.path() / "defaults.conf"; }
    // An index past the end throws std::out_of_range.
    const CuratedModel& model(std::size_t index) const { return models_.at(index); }

    // Replaces the catalogue on disk only; model() goes on returning the models given to the
    // constructor.
    void writeCatalogue(const std::vector<CuratedModel>& models) const {
        writeFileAtomically(configuration() / PublicBuildConfigurationLoader::modelCatalogueFileName,
                            documentText(catalogueTest::catalogueOf(models).toJSON()));
    }
    // A new object over the same file on each call, so libraries share settings through the file
    // and not through memory.
    std::shared_ptr<UserDefaults> defaults() const { return std::make_shared<UserDefaults>(defaultsFile()); }

    // To steer installs, pass a ScriptedInstaller and keep a pointer to it; the one made by
    // default cannot be reached from the test.
    std::unique_ptr<LocalModelLibrary> make(std::shared_ptr<ModelInstallation> installer = nullptr,
                                            bool withDefaults = true) const {
        return std::make_unique<LocalModelLibrary>(
            configuration(), LocalModelLibrary::Options{root(), withDefaults ? defaults() : nullptr,
                                                        installer ? std::move(installer) : std::make_shared<ScriptedInstaller>(),
                                                        false});
    }

    // Writes to the Compliance folder beside Models, so a library from this fixture can find the
    // terms accepted without an install having recorded them.
    void acceptTerms(const CuratedModel& model) const {
        ModelAcknowledgementStore(folder_.path() / "PLOVEN" / "Compliance")
            .record(model, "ack-1", "0.1.0", "1", ModelAcknowledgementConsent{true, true}, Date::now(), UUID::random());
    }
    void install(const CuratedModel& model) const { writeInstallation(model, root() / model.id); }

private:
    testing::TemporaryFolder folder_{"PLOVENLibrary"};
    std::vector<CuratedModel> models_;
};

}  // namespace ploven::libraryTesting
