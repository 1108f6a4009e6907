#pragma once

// The model installer: turns one curated model revision into a managed installation inside the
// library's models folder, one operation at a time. Its file-system steps run on a serial queue of its
// own, each file transfer (with all hashing of model files) on a thread of its own, so the main thread
// and the queue never wait for the network or a hash; the operations themselves are main-thread
// coroutines and the stage and progress callbacks are called on the main thread, in order.
//
// Cancelling the task that awaits `install` stops the running transfer promptly; what the
// cancellation means is the disposition set just before (pause, wait for the network, or discard).

#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelInstallError.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelTransferSession.hpp"

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/ModelAcknowledgementRecord.hpp"
#endif

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class BackgroundSerialQueue;
class SHA256;

class ManagedModelInstaller {
public:
    using InstallError = ManagedModelInstallError;

    // Everything `install` needs besides the model and the models folder.
    struct InstallRequest {
        std::string acknowledgementVersion;
        std::string applicationVersion;
        std::string applicationBuild;
        ModelAcknowledgementConsent consent;
        bool automaticResumeEnabled = true;
        // True: write a new acknowledgement record first; false: only check both consent flags.
        bool recordAcknowledgement = true;
        // Called on the main thread, in the order of the installer's reports.
        std::function<void(const LocalModelInstallStage&)> stage;
        std::function<void(double)> progress;
    };

    // `fixtureBaseURL`: files are fetched from base/<model id>/<path> instead of the hub's routes.
    // `availableCapacity`: the free-space source; the volume's own when absent.
    explicit ManagedModelInstaller(ManagedModelTransferSession session = ManagedModelTransferSession::shared(),
                                   std::optional<std::string> fixtureBaseURL = std::nullopt,
                                   AvailableCapacitySource availableCapacity = {});
    ~ManagedModelInstaller();
    ManagedModelInstaller(const ManagedModelInstaller&) = delete;
    ManagedModelInstaller& operator=(const ManagedModelInstaller&) = delete;

    // Installs the model's pinned revision into `root`/<model id>. Returns when the folder is in
    // place; throws InstallError, CuratedModelCatalogueError, ModelAcknowledgementError,
    // ManagedModelTransferError, std::system_error or TaskCancelled. Main thread; one at a time.
    QCoro::Task<void> install(CuratedModel model, std::filesystem::path root, InstallRequest request);

    // What the next cancellation of `install` means. Set one, then cancel the task. Main thread.
    void pauseActiveInstallation();
    void suspendForNetworkLoss();
    void cancelActiveInstallation();

    // Deletes the model's staging folder and then its journal. Throws CuratedModelCatalogueError
    // (no revision) or the deletion's std::system_error (the journal then stays).
    QCoro::Task<void> discardStaging(CuratedModel model, std::filesystem::path root);
    // ManagedModelLifecycle's removal on the installer's queue; answers the bytes the model declared.
    QCoro::Task<std::int64_t> removeManagedInstallation(CuratedModel model, std::filesystem::path root);

    // Staging folders, journals and removal leftovers in `root` that belong to a catalogue model but
    // to none of the revisions the catalogue pins now: what start-up clean-up deletes. Never throws.
    static std::vector<std::filesystem::path> obsoleteLeftovers(const std::vector<CuratedModel>& models,
                                                                const std::filesystem::path& root);
    // Deletes `obsoleteLeftovers` on the installer's queue; answers the paths that could not be deleted.
    QCoro::Task<std::vector<std::filesystem::path>> removeObsoleteLeftovers(std::vector<CuratedModel> models,
                                                                            std::filesystem::path root);

    // ---- Staging, from the disk alone; any thread, never throw ----
    // The staging folder holds only manifest files, none larger than approved, in manifest folders.
    static bool hasSafeStaging(const CuratedModel& model, const std::filesystem::path& root);
    // Bytes of partial or complete manifest files in staging that a resume can reuse.
    static std::int64_t resumableRetainedBytes(const CuratedModel& model, const std::filesystem::path& root);
    // Staged bytes as a fraction of the whole download, at most 0.999; none when nothing usable is staged.
    static std::optional<double> resumableProgress(const CuratedModel& model, const std::filesystem::path& root);

    // ".install-<id>-<revision>" in `root`; none without a revision.
    static std::optional<std::filesystem::path> stagingFolder(const CuratedModel& model,
                                                              const std::filesystem::path& root);
    // Where acknowledgement records live for this models folder.
    static std::filesystem::path complianceFolder(const std::filesystem::path& root);
    // Whether id, repository and revision have the strict forms that may become paths and URLs.
    static bool hasSafeIdentity(const CuratedModel& model);
    // Relative, "/" between names, no empty, "." or ".." name, no backslash or control character.
    static bool isSafeManifestPath(std::string_view path);

    // Feeds the file into `digest` in 1 MiB pieces; throws TaskCancelled between pieces once
    // `cancelled` is set, std::system_error when the file cannot be read.
    static void hashExistingFile(const std::filesystem::path& file, SHA256& digest,
                                 const std::atomic<bool>* cancelled = nullptr);

    // Why a download that lost the network waits, in the job and in the install state.
    static constexpr std::string_view networkUnavailableMessage = "The network connection is unavailable.";
    // A write that failed because the disk (or the user's quota on it) is full.
    static bool meansDiskFull(const std::exception_ptr& failure);

    // The file's URL: the hub's resolve route, or the fixture base. Throws InstallError::invalidResponse.
    std::string downloadURL(const CuratedModelFile& file, const CuratedModel& model, const std::string& revision) const;

private:
    enum class CancellationDisposition { discard, pauseByUser, waitForNetwork };
    struct InstallRun;

    QCoro::Task<void> runFiles(InstallRun& run);
    QCoro::Task<void> applyFailureRule(InstallRun& run, std::exception_ptr failure);
    QCoro::Task<std::int64_t> transfer(InstallRun& run, const CuratedModelFile& file, std::string url,
                                       std::int64_t completedBytes);

    ManagedModelTransferSession session_;
    std::optional<std::string> fixtureBaseURL_;
    AvailableCapacitySource availableCapacity_;
    std::atomic<CancellationDisposition> cancellationDisposition_{CancellationDisposition::discard};
    std::unique_ptr<BackgroundSerialQueue> queue_;
};

}  // namespace ploven
