#pragma once

// The application's one model of the curated models that can run here: each model's install state
// from the disk, the user's choices (selection, Default, Fallback, disabled models, caching,
// automatic resume) in the defaults store, the persistent download queue with its one running
// installation, pausing, automatic resume and network availability, and the restore and removal of
// managed model folders. Main thread; every change of what it holds is announced by `changed`.
// The operations are implemented by topic in the LocalModelLibrary*.cpp files beside this one.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelInstallStage.hpp"
#include "PLOVENFaldimere/ModelInstallation/LocalModelTransferEstimator.hpp"
#include "PLOVENFaldimere/ModelInstallation/ManagedModelDownloadJob.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelState.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class UserDefaults;
class ModelInstallation;
class NetworkPathMonitor;

class LocalModelLibrary final : public QObject {
    Q_OBJECT

public:
    enum class ModelManagementProtection { sessionDefault, fallback };

    // The failures of the library's operations; `what()` is the sentence the user sees.
    class LibraryError : public std::runtime_error {
    public:
        enum class Code {
            installationValidationFailed,
            protectedModel,
            operationInProgress,
            modelNotInstalled,
            modelAlreadyInstalled,
            destinationAlreadyExists,
            invalidFallbackCandidate,
            acknowledgementMissing
        };
        static LibraryError protectedModel(ModelManagementProtection protection);
        static LibraryError installationValidationFailed(const std::string& message);
        // Every case but the two above, which carry a payload.
        explicit LibraryError(Code code);
        Code code() const { return code_; }

    private:
        LibraryError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
        Code code_;
    };

    static constexpr std::string_view selectedModelIDKey = "PLOVENSelectedModelID";
    static constexpr std::string_view preferredSessionModelIDKey = "PLOVENPreferredSessionModelID";
    static constexpr std::string_view preferredSessionModelMigrationKey = "PLOVENPreferredSessionModelMigrationCompleted";
    static constexpr std::string_view protectedFallbackModelIDKey = "PLOVENProtectedFallbackModelID";
    static constexpr std::string_view disabledModelIDsKey = "PLOVENDisabledModelIDs";
    static constexpr std::string_view automaticModelCachingKey = "PLOVENAutomaticModelCaching";
    static constexpr std::string_view automaticallyResumeInterruptedDownloadsKey =
        "PLOVENAutomaticallyResumeInterruptedDownloads";
    static constexpr std::string_view keepInMemoryKeyPrefix = "PLOVENKeepInMemory.";

    static constexpr std::string_view catalogueUnavailableMessage =
        "The curated model catalogue is missing or invalid. Installation is disabled.";
    static constexpr std::string_view catalogueUnpinnedMessage =
        "No model can be installed because this build's model catalogue pins no model revision (it is curated only "
        "where Hugging Face is reachable): run scripts/run again where it is, or scripts/run --local-hub to try "
        "PLOVEN offline with random-weight models.";

    struct Options {
        // The models folder; without it "<data root>/PLOVEN/Models" and the standard defaults store.
        std::optional<std::filesystem::path> rootOverride;
        // Where the choices are kept; with a root override and no store nothing is kept.
        std::shared_ptr<UserDefaults> selectionDefaults;
        // None: the installer over the model hub.
        std::shared_ptr<ModelInstallation> installer;
        // None: watch the network exactly when no root override is given.
        std::optional<bool> monitorConnectivity;
    };

    // The packaged curated catalogue ("PublicCuratedModels.json" of the build configuration folder),
    // none when it is missing or does not validate.
    static std::optional<CuratedModelCatalogue> loadPackagedCatalogue(const std::filesystem::path& folder);

    // The library of the application: the catalogue of `configurationFolder`, the choices of the
    // defaults store, the states and the queue of the models folder.
    LocalModelLibrary(const std::filesystem::path& configurationFolder, Options options);
    // A library over a given catalogue that reads and writes no file and no defaults store; its
    // states are what the caller sets. For the workspace's own tests.
    explicit LocalModelLibrary(std::optional<CuratedModelCatalogue> catalogue = std::nullopt);
    ~LocalModelLibrary() override;

    const std::optional<CuratedModelCatalogue>& catalogue() const { return catalogue_; }
    // Why no model at all can be installed with this build's catalogue (it is missing, or it pins no model
    // revision); none when some model can be.
    std::optional<std::string_view> installationUnavailableReason() const;
    const std::filesystem::path& root() const { return root_; }
    const std::string& applicationVersion() const { return applicationVersion_; }
    const std::string& applicationBuild() const { return applicationBuild_; }

    // Curated model id to its state; a model without an entry is not installed.
    const std::map<std::string, LocalModelState>& states() const { return states_; }
    LocalModelState state(const std::string& modelID) const;
    void setState(const std::string& modelID, LocalModelState state);

    // Set by the workspace model: the local memory budget in GiB, and the largest this machine allows
    // (without it, no larger one than the budget).
    std::function<std::int64_t()> localMemoryBudgetGiBProvider;
    std::function<std::int64_t()> maximumLocalMemoryBudgetGiBProvider;
    // The refusal of a model the budget does not admit; `way` says where the budget is raised.
    static constexpr std::string_view settingsMemoryWay = "in Settings \u2192 Models \u2192 Memory";
    std::string memoryBudgetRefusal(const CuratedModel& model, std::string_view way = settingsMemoryWay) const;

    // Where the choices are stored; without one they hold for the run only.
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
    bool usesPersistentSelection() const { return usesPersistentSelection_; }

    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<std::string> message);

    // ---- Installed models and managed folders ----
    std::vector<CuratedModel> installedModels() const;
    // The model's folder when its state is `installed`.
    std::optional<std::filesystem::path> managedInstallationDirectory(const CuratedModel& model) const;
    // The sum of the model's declared file sizes; a sum past the signed 64-bit range stays at its
    // largest value.
    static std::int64_t declaredInstalledBytes(const CuratedModel& model);
    std::optional<ModelManagementProtection> managementProtection(const CuratedModel& model) const;
    // Puts a backed-up model folder in place after checking every file against the catalogue.
    // Throws LibraryError or the file system's error.
    QCoro::Task<void> restoreManagedModel(CuratedModel model, std::filesystem::path source);
    // Throws LibraryError or the removal's error; answers the bytes the installation declared.
    QCoro::Task<std::int64_t> removeManaged(CuratedModel model, bool protectsSelectedRoles);
    // Present while a restore or removal runs.
    const std::optional<std::string>& operationModelID() const { return operationModelID_; }
    void setOperationModelID(std::optional<std::string> id);

    // ---- Selection, enablement and fallback resolution ----
    const std::optional<std::string>& selectedModelID() const { return selectedModelID_; }
    std::optional<CuratedModel> selectedModel() const;
    std::optional<CuratedModel> selectedInstalledModel() const;
    void select(const CuratedModel& model);
    void clearSelection();

    const std::optional<std::string>& preferredSessionModelID() const { return preferredSessionModelID_; }
    void setPreferredSessionModelID(std::optional<std::string> id);
    bool selectPreferredSessionModel(const CuratedModel& model);
    // No Session Default: the choice and its stored key go, the migration counts as done.
    void clearPreferredSessionModel();
    bool isPreferredSessionModelMigrationCompleted() const { return hasMigratedPreferredSessionModel_; }
    void completePreferredSessionModelMigration();

    const std::optional<std::string>& protectedFallbackModelID() const { return protectedFallbackModelID_; }
    void setProtectedFallbackModelID(std::optional<std::string> id);
    bool selectFallbackModel(const CuratedModel& model);

    const std::set<std::string>& disabledModelIDs() const { return disabledModelIDs_; }
    void setDisabledModelIDs(std::set<std::string> ids);
    // Throws LibraryError (modelNotInstalled; protectedModel when disabling a protected model).
    void setModelEnabled(bool enabled, const CuratedModel& model);
    void clearDisabledModelIDs();
    // The saved disabled set less protected and unknown models; answers the saved ids that name no
    // installed model, sorted.
    std::vector<std::string> restoreDisabledModelIDs(const std::set<std::string>& ids);

    bool automaticModelCaching() const { return automaticModelCaching_; }
    void setAutomaticModelCaching(bool enabled);

    std::vector<CuratedModel> enabledInstalledModels() const;
    std::optional<CuratedModel> preferredInstalledSessionModel() const;
    std::optional<CuratedModel> explicitFallbackInstalledModel() const;
    std::optional<CuratedModel> automaticFallbackInstalledModel() const;
    std::optional<CuratedModel> smallestEnabledInstalledModel() const;
    std::optional<CuratedModel> protectedFallbackInstalledModel() const;
    std::optional<CuratedModel> resolvedFallbackInstalledModel(
        const std::string& excluding, const std::set<PLOVENModelInputModality>& requiredModalities) const;

    // ---- Terms acknowledgements ----
    // Whether a stored acknowledgement of exactly this revision's terms, under the catalogue's
    // acknowledgement version, has both consents. Answers are kept until the library writes an
    // acknowledgement or `refreshAcknowledgements` is called, so views never read the disk.
    bool hasAcceptedAcknowledgement(const CuratedModel& model) const;
    void refreshAcknowledgements();
    // A library without a models folder keeps acceptances in memory: for the workspace's own tests.
    void recordAcceptedAcknowledgement(const CuratedModel& model);

    // ---- Download queue and installation ----
    // The user's request: starts at once when nothing else runs or waits, else queues. A download
    // that only waits for its automatic resume (the hub or the network away) does not hold a request
    // for another model back: that one starts, and the waiting one resumes after it.
    void install(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload);
    const std::vector<ManagedModelDownloadQueueItem>& downloadQueue() const { return downloadQueue_; }
    std::optional<int> queuePosition(const CuratedModel& model) const;
    void removeFromDownloadQueue(const CuratedModel& model);
    const std::optional<std::string>& downloadQueueNotice() const { return downloadQueueNotice_; }
    void clearDownloadQueueNotice();
    const std::map<std::string, LocalModelTransferProgress>& transferProgressByModelID() const {
        return transferProgressByModelID_;
    }
    const std::map<std::string, LocalModelInstallStage>& installStageByModelID() const { return installStageByModelID_; }
    std::optional<CuratedModel> activeDownloadModel() const;
    // The active download, else the first interrupted model with a download job: the queue waits
    // for it. The job files are read once per change of the library, not per call.
    std::optional<CuratedModel> blockingDownloadModel() const;
    void startNextQueuedDownloadIfPossible();

    // ---- Pausing, cancelling, automatic resume and the network ----
    void cancelInstallation();
    void pauseInstallation();
    void discardPausedInstallation(const CuratedModel& model);
    void pauseAutomaticResume(const CuratedModel& model);
    bool automaticallyResumesInterruptedDownloads() const { return automaticallyResumesInterruptedDownloads_; }
    void setAutomaticallyResumesInterruptedDownloads(bool enabled);
    bool networkAvailable() const { return networkAvailable_; }
    // What the network monitor reports; ignored while the application quits.
    void networkPathDidChange(bool available);

    // ---- Application termination ----
    // True from a quit's preparation until the quit is withdrawn.
    bool isPreparingForApplicationTermination() const { return isPreparingForApplicationTermination_; }
    void setPreparingForApplicationTermination(bool preparing);
    // The orderly quit: pauses the running download as the user's pause does and waits for it.
    QCoro::Task<void> stopDownloadsForApplicationTermination();
    // The application's last step: records a download still running as closed, to resume at the
    // next start. Does not wait.
    void prepareForApplicationTermination();

signals:
    void changed();

private:
    void restoreAtStartup();
    LocalModelState initialState(const CuratedModel& model) const;
    std::vector<ManagedModelDownloadQueueItem> restoredDownloadQueue(const std::vector<ManagedModelDownloadQueueItem>& items) const;
    void reconcilePersistedModelSelections();
    void reconcilePersistedDisabledModels();
    void startNetworkMonitor();
    void removeLeftoversOfOtherRevisions();

    bool isInstalled(const CuratedModel& model) const;
    bool hasInstalledState(const std::string& modelID) const;
    void markRemoved(const CuratedModel& model);
    bool validateModelSelection(const CuratedModel& model, bool requiresRuntimeProfile);
    void persistDisabledModelIDs();
    void storeChoice(std::string_view key, const std::optional<std::string>& id);
    std::optional<CuratedModel> catalogueModel(const std::string& id) const;

    void enqueueInstallation(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload);
    void startInstallation(const CuratedModel& model, bool acceptedTerms, bool authorizedNetworkDownload,
                           bool recordAcknowledgement);
    QCoro::Task<void> runInstallation(CuratedModel model, std::string acknowledgementVersion, bool acceptedTerms,
                                      bool authorizedNetworkDownload, bool recordAcknowledgement,
                                      std::shared_ptr<LocalModelTransferEstimator> estimator, std::int64_t totalBytes);
    QCoro::Task<void> recordQueuedAcknowledgement(CuratedModel model);
    void persistDownloadQueue();
    void setDownloadQueueNotice(std::optional<std::string> notice);
    double retainedFraction(const CuratedModel& model) const;
    // Jobs were written or removed: the next blocking-download question reads them again.
    void forgetDownloadJobs();

    void scheduleAutomaticResume(const CuratedModel& model, std::optional<double> serverRetryAfter);
    void resumeFirstEligibleDownload();
    // Loads the model's job, applies `change`, counts its retained bytes and saves it; nothing
    // without a job, and a failed save is ignored.
    void rewriteJob(const CuratedModel& model, const std::function<void(ManagedModelDownloadJob&)>& change);
    void cancelRetryTask();

    std::optional<CuratedModelCatalogue> catalogue_;
    std::map<std::string, LocalModelState> states_;
    std::optional<std::string> selectedModelID_;
    std::optional<std::string> preferredSessionModelID_;
    std::optional<std::string> protectedFallbackModelID_;
    std::set<std::string> disabledModelIDs_;
    bool automaticModelCaching_ = true;
    std::optional<std::string> operationModelID_;
    std::map<std::string, LocalModelTransferProgress> transferProgressByModelID_;
    std::map<std::string, LocalModelInstallStage> installStageByModelID_;
    std::vector<ManagedModelDownloadQueueItem> downloadQueue_;
    std::optional<std::string> downloadQueueNotice_;
    std::set<std::string> pendingQueueAcknowledgementModelIDs_;
    bool automaticallyResumesInterruptedDownloads_ = true;
    std::optional<std::string> errorMessage_;
    std::optional<AsyncTask> installTask_;
    bool isPreparingForApplicationTermination_ = false;
    std::optional<AsyncTask> retryTask_;
    std::optional<std::string> activeInstallationModelID_;
    // A waiting download whose pending retry gave way to the running installation: resumed after it.
    std::optional<std::string> displacedWaitingModelID_;
    std::shared_ptr<ModelInstallation> installer_;
    std::filesystem::path root_;  // empty for a library that keeps nothing on disk
    bool usesPersistentSelection_ = false;
    std::shared_ptr<UserDefaults> defaults_;
    bool hasMigratedPreferredSessionModel_ = false;
    std::string applicationVersion_ = "0.1.0";
    std::string applicationBuild_ = "1";
    std::unique_ptr<NetworkPathMonitor> networkPathMonitor_;
    bool networkAvailable_ = true;

    // Answers read from the disk, kept until the library changes what they depend on.
    mutable std::map<std::string, bool> acknowledgementAnswers_;
    std::set<std::string> inMemoryAcknowledgements_;
    mutable std::optional<std::set<std::string>> modelIDsWithJobs_;
};

}  // namespace ploven
