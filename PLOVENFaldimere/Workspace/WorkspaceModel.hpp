#pragma once

// The application's central model: the sessions, notebooks and folders every window shows, the
// packaged build configuration, the runtime clients and the persistence of sessions. One instance,
// made at start-up, on the main thread. Every change of a session is saved through persist(), one
// save after another in request order.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/FeatureCatalogue.hpp"
#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Catalogue/FeatureResolver.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/SessionData/NotebookFolderRepository.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/ProjectRepository.hpp"
#include "PLOVENCore/SessionData/SessionRepository.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkers.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/ModelSelectionRestoration.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENSetupModelQuickTestPhase.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENSetupModelQuickTestResult.hpp"
#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"
#include "PLOVENFaldimere/Workspace/SidebarSession.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceFallback.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceMaintenance.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#include "PLOVENFaldimere/Workspace/WorkspacePersistenceChain.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceRuntimeRecovery.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ploven {

class UserDefaults;

class WorkspaceModel final : public QObject,
                             private WorkspaceRequestPipeline::Host,
                             private WorkspaceFallback::Host,
                             private WorkspaceResidency::Host,
                             private WorkspaceRuntimeRecovery::Host,
                             private WorkspaceMaintenance::Host {
    Q_OBJECT

public:
    using RuntimeStatus = WorkspaceRuntimeStatus;
    using SessionRequestPhase = WorkspaceSessionRequestPhase;
    using SessionRuntimeClientFactory = std::function<std::shared_ptr<RuntimeServing>(const UUID& sessionID)>;

    static constexpr std::uint64_t defaultSessionWorkerMaximumBytes = std::uint64_t{4} << 30;
    static constexpr std::string_view storeRestoreFailedMessage =
        "PLOVEN could not restore Sessions. PLOVEN did not create a replacement Session store.";
    static constexpr std::string_view sessionSaveFailedMessage = "PLOVEN could not save this Session.";
    static constexpr std::string_view notebookSaveFailedMessage = "PLOVEN could not save this notebook.";
    static constexpr std::string_view folderSaveFailedMessage = "PLOVEN could not save this folder.";
    static constexpr std::string_view sessionCreationUnavailableMessage =
        "Session creation is unavailable because the active build feature policy is invalid or disabled.";
    static constexpr std::string_view sessionDeleteFailedMessage =
        "PLOVEN could not delete this Session. No in-memory Session was removed.";
    static constexpr std::string_view deleteActiveSessionMessage = "Stop the active Local response before deleting this Session.";
    static constexpr std::string_view nemotronModelID = "CM-NEMOTRON35-30B-A3B-4B";

    // Every collaborator the model would otherwise make for itself.
    struct Dependencies {
        // None: a CoreDataSessionRepository at the default location.
        std::shared_ptr<SessionRepository> repository;
        // Takes every command of every session; no session workers then.
        std::shared_ptr<RuntimeServing> runtimeClient;
        // Replaces the shared inter-process client while session workers stay in use.
        std::shared_ptr<RuntimeServing> compatibilityRuntimeClientOverride;
        std::shared_ptr<LocalModelLibrary> localModels;
        std::optional<std::int64_t> localMemoryBudgetGiBOverride;
        std::shared_ptr<SessionWorkerMemorySupervisor> sessionWorkerMemorySupervisorOverride;
        // None: a SessionWorkerRuntimeClient of the installed service executable per session.
        std::optional<SessionRuntimeClientFactory> sessionRuntimeClientFactory;
        // The packaged build configuration; none: the folder beside the executable.
        std::optional<std::filesystem::path> configurationFolder;
        // How often the setup quick test asks about its queued request; none: every 250 ms.
        std::optional<std::chrono::milliseconds> setupQuickTestQueuePollInterval;
        // The time zone companion titles are written in; none: the system's current one.
        std::function<QTimeZone()> currentTimeZone;
        // ---- Stream batching (tests shorten both delays) ----
        // Streamed output reaches the reply this long after a batch's first chunk; none: 50 ms.
        std::optional<std::chrono::milliseconds> streamFlushDelay;
        // A streaming session is saved this long after such a write; none: 300 ms.
        std::optional<std::chrono::milliseconds> generationCheckpointDelay;
        // ---- Request preparation (tests shorten the waits) ----
        // The step and the number of steps of the wait for a session's model; none: 100 ms, 1800.
        std::optional<std::chrono::milliseconds> modelReadinessStep;
        std::optional<int> modelReadinessSteps;
        // How often a queued request is asked about, and for how long; none: 250 ms and 30 s.
        std::optional<std::chrono::milliseconds> requestQueuePollInterval;
        std::optional<std::chrono::milliseconds> requestQueueDeadline;
        // The user's friendly name; none: the shared preferences, first read at the first send.
        std::shared_ptr<PLOVENPersonalisationPreferences> personalisationPreferences;
        // The machine's physical memory in bytes, for the memory budget; none: the system's.
        std::optional<std::uint64_t> machineMemoryBytesOverride;
        // ---- Cancellation and recovery (tests shorten the delays) ----
        // How long a stopped generation may go on before its worker is killed; none: 2 s.
        std::optional<std::chrono::milliseconds> cancellationDeadline;
        // The same in a companion session, where it offers the hard stop instead; none: 3 s.
        std::optional<std::chrono::milliseconds> companionCancellationDeadline;
        // The pause between two attempts to restore an interrupted runtime; none: 150 ms.
        std::optional<std::chrono::milliseconds> runtimeRecoveryRetryDelay;
    };

    explicit WorkspaceModel(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~WorkspaceModel() override;

    // "PLOVEN/Database/PLOVEN.sqlite" under the data root; creates nothing.
    static std::filesystem::path defaultStoreURL();

    // ---- Shared state (read by the views) ----
    const std::vector<PLOVENSession>& sessions() const override { return sessions_; }
    // Rebuilds the sidebar rows on every write, equal or not.
    void setSessions(std::vector<PLOVENSession> sessions) override;
    const std::vector<SidebarSession>& sidebarSessions() const { return sidebarSessions_; }
    // Their titles case-folded, as the sidebar's search compares them, in the same order; made once per
    // change.
    const std::vector<QString>& sidebarSessionSearchTitles() const;
    const std::vector<PLOVENProject>& projects() const override { return projects_; }
    void setProjects(std::vector<PLOVENProject> projects) override;
    const std::vector<PLOVENNotebookFolder>& notebookFolders() const override { return notebookFolders_; }
    void setNotebookFolders(std::vector<PLOVENNotebookFolder> folders) override;
    const std::optional<UUID>& selectedSessionID() const override { return selectedSessionID_; }
    void setSelectedSessionID(std::optional<UUID> id);
    const std::string& sessionSearchText() const { return sessionSearchText_; }
    void setSessionSearchText(std::string text);
    PLOVENContextStrategy selectedContextStrategy() const { return selectedContextStrategy_; }
    void setSelectedContextStrategy(PLOVENContextStrategy strategy) override;
    std::int64_t maxOutputTokens() const { return maxOutputTokens_; }
    void setMaxOutputTokens(std::int64_t tokens) override;
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // What the error shown is; `failure` while none is shown.
    WorkspaceErrorKind errorKind() const { return errorKind_; }
    void setErrorMessage(std::optional<std::string> message,
                         WorkspaceErrorKind kind = WorkspaceErrorKind::failure) override;
    const std::optional<std::string>& fallbackNoticeMessage() const { return fallbackNoticeMessage_; }
    void setFallbackNoticeMessage(std::optional<std::string> message) override;
    const std::optional<std::string>& configurationError() const { return configurationError_; }
    void setConfigurationError(std::optional<std::string> message);
    // Present while the build configuration is refused: what is unavailable, why and what to run,
    // the one statement that every refusal for that reason gives.
    std::optional<std::string> buildUnavailableMessage() const;
    RuntimeStatus runtimeStatus() const override { return runtimeStatus_; }
    void setRuntimeStatus(RuntimeStatus status) override;
    bool isSessionStoreLoaded() const { return isSessionStoreLoaded_; }
    bool didLoadSessionStoreSuccessfully() const { return didLoadSessionStoreSuccessfully_; }
    const std::optional<FeatureCatalogue>& featureCatalogue() const { return featureCatalogue_; }
    const std::optional<PublicBuildProfile>& buildProfile() const { return buildProfile_; }
    const std::optional<FeatureResolver>& featureResolver() const { return featureResolver_; }
    // False while the packaged feature catalogue or build profile is not loaded.
    bool featureEnabled(const FeatureID& feature, const std::set<std::string>& capabilities) const override;
    const std::optional<std::string>& loadedModelID() const override { return loadedModelID_; }
    const std::set<std::string>& loadedModelIDs() const override { return loadedModelIDs_; }
    // Written by the residency and the protected fallback.
    void setLoadedModelID(std::optional<std::string> modelID) override;
    void setLoadedModelIDs(std::set<std::string> modelIDs) override;
    const ProtectedFallbackStatus& protectedFallbackStatus() const override { return fallback_->status(); }
    bool isUpdatingFallbackSelection() const override { return fallback_->isUpdatingSelection(); }
    const std::optional<std::string>& fallbackSelectionMessage() const { return fallback_->selectionMessage(); }
    const std::optional<PLOVENLocalMemoryStatusSnapshot>& localMemoryStatus() const { return localMemoryStatus_; }
    LocalModelLibrary& localModels() const override { return *localModels_; }
    // The physical memory the budget is measured against.
    std::uint64_t machineMemoryBytes() const { return machineMemoryBytes_; }
    // Called with the turn id as upper-case text, the final answer text and whether it still streams;
    // assistantTurnUpdated carries the same to any number of observers.
    std::function<void(const std::string&, const std::string&, bool)> assistantTurnUpdateHandler;
    // Counts every error written, an equal sentence again too, so that each one can be told apart.
    std::uint64_t errorSerial() const { return errorSerial_; }

    // ---- Collaborators, fixed at construction ----
    const std::shared_ptr<SessionRepository>& repository() const override { return repository_; }
    const std::shared_ptr<ProjectRepository>& projectRepository() const override { return projectRepository_; }
    const std::shared_ptr<NotebookFolderRepository>& notebookFolderRepository() const override {
        return notebookFolderRepository_;
    }
    const std::shared_ptr<RuntimeServing>& runtimeClient() const override { return runtimeClient_; }
    const std::optional<SessionRuntimeClientFactory>& sessionRuntimeClientFactory() const { return sessionRuntimeClientFactory_; }
    const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const override {
        return sessionWorkerMemorySupervisor_;
    }
    const std::optional<std::int64_t>& localMemoryBudgetGiBOverride() const { return localMemoryBudgetGiBOverride_; }

    // ---- Persistence chain ----
    // Every store call of the workspace, in request order.
    WorkspacePersistenceChain& persistence() override { return *persistence_; }
    const WorkspacePersistenceChain& persistence() const { return *persistence_; }

    // ---- Application lifecycle of the runtime ----
    static constexpr std::string_view terminationRefusedMessage =
        "Stop active work or wait for model operations to finish, then quit again.";
    static constexpr std::string_view maintenanceTerminationRefusedMessage =
        "PLOVEN cannot quit while maintenance is running. Wait for it to finish, then quit again.";
    // Work in progress that quitting, idle release, the setup quick test, sending and the model
    // operations wait for: a session's request, a running setup quick test, or a fallback selection
    // update that is not part of an automatic-caching change.
    bool hasActiveRequests() const override;
    // Requests the persistence shutdown (it stays requested until cancelPersistenceShutdown), then
    // answers whether the application may quit now: nothing was active, downloads are stopped, every
    // save requested before and while waiting has landed, and none failed.
    QCoro::Task<bool> prepareForOrderlyApplicationTermination();
    // After a quit that does not go ahead.
    void cancelPersistenceShutdown();
    // Kills every session worker, and the setup quick test's own worker, without waiting for them to
    // exit; the shared service is left alone.
    void terminateSessionWorkersForApplicationExit();
    static constexpr std::string_view fallbackWorkerExitUnconfirmedMessage =
        WorkspaceResidency::fallbackWorkerExitUnconfirmedMessage;
    static constexpr std::string_view fallbackRestorationFailedMessage =
        WorkspaceResidency::fallbackRestorationFailedMessage;
    // While nothing is on screen: releases every session worker without an active request; then,
    // when nothing at all is active, ends the shared service with the protected fallback and marks
    // the runtime for restoration. True when every release it attempted was confirmed.
    QCoro::Task<bool> releaseIdleSessionWorkers() override { return residency_->releaseIdleWorkers(); }
    // Configures the protected fallback again (session workers only, and nothing active).
    QCoro::Task<void> restoreRuntimeAfterWorkspaceReopen() { return residency_->restoreAfterWorkspaceReopen(); }
    // Set by an idle release that ended the shared service; cleared by a successful restoration.
    bool runtimeNeedsRestorationAfterIdleCleanup() const { return residency_->needsRestorationAfterIdleCleanup(); }

    // ---- Setup model quick test ----
    // Loads the installed model in a worker of its own, generates a few tokens of a fixed prompt and
    // ends the worker again, reporting each phase as it begins. Never throws: every failure, and a
    // cancellation of the calling task, is a result that did not pass.
    QCoro::Task<PLOVENSetupModelQuickTestResult> runSetupModelQuickTest(
        CuratedModel model, std::function<void(PLOVENSetupModelQuickTestPhase)> phaseChanged);

    // ---- Session operations ----
    std::optional<PLOVENSession> session(const std::optional<UUID>& id) const override;
    std::optional<UUID> createSession();
    void renameSession(const UUID& id, std::string_view title);
    void togglePin(const UUID& sessionID);
    void archive(const UUID& sessionID);
    void unarchive(const UUID& sessionID);
    // Deletes the store's copy after every save requested before it; the session leaves the lists
    // once the store has deleted it, and later saves of it are ignored.
    void deleteSession(const UUID& sessionID);
    bool isRequestActive(const UUID& sessionID) const override;
    // Whether backup, restore, clearing and reset may start now: no work is in progress.
    bool canPerformBackupMaintenance() const;
    static constexpr std::string_view qwen4ReasoningSaveFailedMessage = "PLOVEN could not save this Qwen4 reasoning setting.";
    // Stores the reasoning configuration of the pinned Qwen4 model in an idle, unarchived session that
    // uses it (its `updatedAt` stays); anything else changes nothing, silently.
    void setQwen4Reasoning(Qwen4ReasoningChoice choice, const UUID& sessionID);
    // The unarchived (or archived) sessions whose title contains the trimmed query, case-insensitive;
    // pinned first, then latest `updatedAt` first.
    std::vector<PLOVENSession> filteredSessions(bool archived, std::string_view query) const;

    // ---- Notebooks and folders (saves are reported as session saves are) ----
    void createProject(std::string_view name);
    void renameProject(const UUID& id, std::string_view name);
    // Removes the notebook with its folders; its sessions, and sessions filed in its folders, are
    // detached as the store detaches them.
    void deleteProject(const UUID& id);
    bool createNotebookFolder(const UUID& notebookID, const std::optional<UUID>& parentFolderID, std::string_view name);
    void renameNotebookFolder(const UUID& id, std::string_view name);
    bool moveNotebookFolder(const UUID& id, const UUID& toNotebook, const std::optional<UUID>& parentFolderID);
    bool assignSession(const UUID& sessionID, const std::optional<UUID>& toNotebook, const std::optional<UUID>& folderID);

    // ---- Model residency and selection ----
    // The session workers, the models they hold, and their releases and loads.
    WorkspaceResidency& residency() { return *residency_; }
    const WorkspaceResidency& residency() const { return *residency_; }
    // The residency's tables, one per worker state.
    WorkspaceWorkerTables& workers() override { return residency_->workers(); }
    const WorkspaceWorkerTables& workers() const { return residency_->workers(); }
    // As the residency's own: client, release, enforceExclusive, markLoaded, markUnloaded and isLoaded.
    std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) override {
        return residency_->client(sessionID);
    }
    const std::map<UUID, std::shared_ptr<RuntimeServing>>& sessionRuntimeClients() const { return workers().clients; }
    const std::map<UUID, std::set<std::string>>& loadedModelIDsBySession() const override {
        return workers().loadedModelIDs;
    }
    const std::map<UUID, RuntimeStatus>& runtimeStatusesBySession() const { return workers().statuses; }
    const std::set<UUID>& loadingSessionIDs() const override { return workers().loading; }
    const std::set<UUID>& resettingSessionWorkerIDs() const override { return workers().resetting; }
    const std::map<UUID, PendingModelLoadFailure>& modelLoadErrorsBySession() const { return modelLoadErrorsBySession_; }
    QCoro::Task<bool> releaseSessionWorker(UUID sessionID, bool forNemotronDeactivation) override {
        return residency_->release(sessionID, forNemotronDeactivation);
    }
    QCoro::Task<void> enforceExclusiveSessionWorker(UUID sessionID, std::string modelID) {
        return residency_->enforceExclusive(sessionID, std::move(modelID));
    }
    void markModelLoaded(const std::string& modelID, const UUID& sessionID) override {
        residency_->markLoaded(modelID, sessionID);
    }
    void markModelUnloaded(const std::string& modelID, const UUID& sessionID) override {
        residency_->markUnloaded(modelID, sessionID);
    }
    bool isModelLoaded(const std::string& modelID, const UUID& sessionID) const override {
        return residency_->isLoaded(modelID, sessionID);
    }
    // The shared status from the sessions' requests; `checking`, `loading` and `unavailable` are left alone.
    void refreshRequestRuntimeStatus() override;
    // The session's stored choice when that model is installed, enabled and pinned at that revision.
    std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const override;
    // The model the session is to use; an ordinary idle session without a whole choice gets the Default
    // (or loses a half one). A whole choice no installed model serves is kept.
    std::optional<CuratedModel> reconcileSelectedModel(const UUID& sessionID);
    // The user's choice; a changed model resets the session's worker. False, changing nothing, for a
    // model not installed or disabled and a session missing, archived, busy or being reset.
    bool selectLocalModel(const CuratedModel& model, const UUID& sessionID);
    static constexpr std::string_view localInferenceUnavailableMessage =
        "Local inference is unavailable because the active build feature policy is invalid or disabled.";
    static constexpr std::string_view modelLoadFailedMessagePrefix =
        WorkspaceRequestPipeline::modelLoadFailedMessagePrefix;
    // Starts loading the model in the session's runtime unless the session checks its runtime, is
    // loading or being released, already holds the model, another session has a request in flight,
    // or the model has no revision. The outcome is the session's status, its loaded model or its
    // recorded load failure (with `errorMessage`, unless a fallback can take a refused admission).
    void prepare(const CuratedModel& model, const UUID& sessionID) override;

    // ---- Request state ----
    // Sending, preparation, the generation stream and the stop of every session's request.
    WorkspaceRequestPipeline& requestPipeline() { return *requestPipeline_; }
    const WorkspaceRequestPipeline& requestPipeline() const { return *requestPipeline_; }
    // Every session's request, in the stage it has reached; the request pipeline writes them.
    const WorkspaceSessionRequests& requests() const { return requestPipeline_->requests(); }
    // The first stage that holds the session: a worker being reset, a generation, a queue record,
    // a preparation, a model wait; a pending submission alone leaves the session idle.
    SessionRequestPhase requestPhase(const UUID& sessionID) const;
    // The accepted prompt that has not become turns yet, or the failed one with its sentence.
    std::optional<PendingSessionSubmission> pendingSubmission(const UUID& sessionID) const;
    bool hasActiveRequest(const UUID& inAnotherSessionThan) const;
    // The request a companion conversation waits for while its request is active.
    std::optional<UUID> companionActiveRequestID(const UUID& sessionID) const;
    bool isStoppingRequest(const UUID& sessionID) const;
    bool canHardStopRequest(const UUID& sessionID) const;
    // The session's own worker status while session workers serve, else the shared status.
    RuntimeStatus sessionRuntimeStatus(const UUID& sessionID) const override { return runtimeStatus(sessionID); }
    // Called after every refresh of the request status; requestStateChanged is emitted then too, and
    // on every other change of a session's request, submission, stop or worker status.
    std::function<void()> requestStateDidChange;

    // ---- Cancellation, hard stop and recovery ----
    static constexpr std::string_view runtimeRecoveryFailedMessage =
        WorkspaceRuntimeRecovery::runtimeRecoveryFailedMessage;
    static constexpr std::chrono::milliseconds defaultRuntimeRecoveryRetryDelay{150};
    // Restores a session's runtime after an interruption.
    WorkspaceRuntimeRecovery& recovery() { return *recovery_; }
    const WorkspaceRuntimeRecovery& recovery() const { return *recovery_; }
    // The request pipeline's stop control and hard stop.
    void cancelGeneration(const std::optional<UUID>& sessionID) { requestPipeline_->cancelGeneration(sessionID); }
    void hardStopGeneration(const std::optional<UUID>& sessionID) { requestPipeline_->hardStopGeneration(sessionID); }

    // ---- Sending and request preparation ----
    // The request pipeline's entry of a prompt, its test and the retry of a reply.
    bool sendPrompt(std::string_view prompt, const UUID& sessionID, PLOVENContextStrategy contextStrategy,
                    std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments = {},
                    const std::unordered_set<UUID>& excludedAutomaticAttachmentIDs = {},
                    const std::optional<CompanionCharacter>& companionCharacter = std::nullopt) {
        return requestPipeline_->sendPrompt(prompt, sessionID, contextStrategy, maxOutputTokens, attachments,
                                            excludedAutomaticAttachmentIDs, companionCharacter);
    }
    bool canSend(const std::optional<UUID>& sessionID) const { return requestPipeline_->canSend(sessionID); }
    bool canRetry(const PLOVENTurn& turn, const PLOVENSession& session) const {
        return requestPipeline_->canRetry(turn, session);
    }
    bool canRetryAfterLoadingModel(const PLOVENTurn& turn, const PLOVENSession& session) const {
        return requestPipeline_->canRetryAfterLoadingModel(turn, session);
    }
    void retryGeneration(const UUID& requestID, const UUID& sessionID) {
        requestPipeline_->retryGeneration(requestID, sessionID);
    }

    // ---- Memory budget, worker memory and retention ----
    static constexpr std::string_view localMemoryControlsDisabledMessage =
        "Local memory controls are disabled by the active build feature policy.";
    static constexpr std::string_view memoryBudgetNotAppliedMessage = "PLOVEN could not apply the Local memory budget.";
    // The Local memory budget in GiB: the override when one was given, else the stored
    // "maxMemoryLocalGB" (4 when absent or not an integer), clamped to what this machine allows;
    // a stored value that differs from the result is replaced by it.
    std::int64_t persistedLocalMemoryBudgetGiB(UserDefaults& defaults) const;
    // The same budget without writing anything: what a view reads each time it draws.
    std::int64_t localMemoryBudgetGiB(const UserDefaults& defaults) const;
    // The same with the standard defaults store.
    std::int64_t persistedLocalMemoryBudgetGiB() const override;
    // The supervisor's maximum (at least 4 GiB), then the client's memory budget (`memoryConfigured`).
    QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes, std::shared_ptr<RuntimeServing> client) override;
    // Everywhere: the supervisor and every session worker in turn, or the shared runtime when there
    // are no session workers. The first failure is thrown.
    QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes) override;
    // A session worker's budget, then its external headroom (the protected fallback's reservation).
    QCoro::Task<void> applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                            std::shared_ptr<RuntimeServing> client) override;
    // Re-sends the external headroom to every session worker, one after another; stops at the first failure.
    QCoro::Task<void> synchronizeSessionWorkerExternalMemoryHeadroom() override;
    // The pinned hybrid model's external headroom for the session; nothing without a supervisor.
    QCoro::Task<void> configureQwen4ExternalHeadroom(UUID sessionID, std::shared_ptr<RuntimeServing> client) override;
    // Keeps the model resident when idle exactly when Automatic Model Caching is on.
    QCoro::Task<void> applyRetentionPreference(CuratedModel model, std::shared_ptr<RuntimeServing> client) override;
    // The settings window's new budget, clamped and applied in the background; not stored here.
    void configureMemoryBudget(std::int64_t gigabytes);
    // Samples every runtime process into `localMemoryStatus`, ordered by process id.
    QCoro::Task<void> refreshLocalMemoryStatus() override;
    // Stays at the largest value once the sum would overflow.
    static std::uint64_t saturatingSum(const std::vector<std::uint64_t>& values);

    // ---- Automatic model caching ----
    static constexpr std::string_view automaticModelCachingBusyMessage =
        "Wait for the current Local model operation before changing Automatic Model Caching.";
    static constexpr std::string_view automaticModelCachingIncompleteMessage =
        "Automatic Model Caching was saved and will apply completely after the Local runtime reconnects.";
    static constexpr std::string_view automaticModelCachingRestoreFailedMessage =
        "Automatic Model Caching was enabled, but PLOVEN could not restore the protected fallback.";
    static constexpr std::string_view automaticModelCachingReleaseFailedPrefix =
        "Automatic Model Caching was saved, but PLOVEN could not confirm release of the protected Fallback. Restart "
        "PLOVEN before sending another request. ";
    // Stores the switch at once, then updates every loaded model's retention and restores (on) or
    // releases (off, with the idle session workers) the protected fallback in the background.
    // Refused while a fallback or caching update runs.
    void setAutomaticModelCaching(bool enabled);
    bool isUpdatingAutomaticModelCaching() const { return fallback_->isUpdatingAutomaticModelCaching(); }

    // ---- Protected fallback and managed models ----
    // The protected fallback, the update of the user's choice and a failed request's fallback.
    WorkspaceFallback& fallback() { return *fallback_; }
    const WorkspaceFallback& fallback() const { return *fallback_; }
    // As the fallback part's own: restoreConfiguration, canChangeSelection, select, designate and
    // isRuntimeBlocked.
    QCoro::Task<void> restoreProtectedFallbackConfiguration() override { return fallback_->restoreConfiguration(); }
    bool canChangeFallbackSelection() const { return fallback_->canChangeSelection(); }
    bool selectFallbackModel(const std::optional<CuratedModel>& model) { return fallback_->select(model); }
    void designateProtectedFallback(const CuratedModel& model) { fallback_->designate(model); }
    bool fallbackSelectionRuntimeBlocked() const override { return fallback_->isRuntimeBlocked(); }
    // As the residency's own.
    std::vector<UUID> idleCachedSessionIDs(const UUID& excluding) const {
        return residency_->idleCachedSessionIDs(excluding);
    }
    // Enabling is immediate; disabling first lets every runtime that holds the model go.
    void setManagedLocalModelEnabled(bool enabled, const CuratedModel& model);
    // Lets every runtime that holds the model go, then removes its managed installation.
    void removeManagedLocalModel(const CuratedModel& model);
    // The saved default, fallback and disabled models; ends after the fallback update it started.
    // Throws PLOVENBackupError (invalidManifest) when a choice is refused.
    QCoro::Task<ModelSelectionRestoration> restoreModelSelections(std::optional<std::string> preferredModelID,
                                                                  std::optional<std::string> fallbackModelID,
                                                                  std::set<std::string> disabledModelIDs);

    // ---- Maintenance: backup, restore, clearing and reset ----
    WorkspaceMaintenance& maintenance() { return *maintenance_; }
    const WorkspaceMaintenance& maintenance() const { return *maintenance_; }
    // Selects the first unarchived session that the search lists (the first archived one when none
    // and `includeArchivedFallback`), or none.
    void selectFirstSession(bool includeArchivedFallback) override;

    // ---- Session maintenance, durable attachments and companion conversations ----
    static constexpr std::string_view attachmentSaveFailedMessage =
        "PLOVEN could not save imported attachment metadata. The managed copy was preserved for Session storage audit.";
    static constexpr std::string_view attachmentSessionGoneMessage =
        "The Session was deleted before its attachments could be recorded. Their managed copies were removed.";
    static constexpr std::string_view managedCopiesRemovalFailedPrefix =
        "The Session was deleted, but PLOVEN could not remove all of its managed attachment copies: ";
    static constexpr std::string_view companionVoiceChatTitlePrefix = "PLOVEN Voice Chat · ";
    // The refusal while the session's worker is still being released: "Wait for " and the display name
    // of the session's model ("the model" when the catalogue does not name it), "'s worker release
    // before ", `action` ("archiving", "deleting") and " this Session.".
    std::string workerReleaseRefusalMessage(const UUID& sessionID, std::string_view action) const;
    // The new rejections (by id) of a session, saved.
    void appendAttachmentRejections(const std::vector<PLOVENRejectedAttachment>& rejections, const UUID& sessionID);
    void dismissAttachmentRejection(const UUID& id, const UUID& sessionID);
    void clearAttachmentRejections(const UUID& sessionID);
    // Saves the session with the new attachments (by id) as a link of the persistence chain and shows
    // them only once the store has them; a failed save is reported and thrown, the session unchanged.
    // For a session that is gone (or goes while the save waits) the attachments' managed copies and
    // journal records are removed and attachmentSessionGoneMessage is thrown.
    QCoro::Task<void> appendAttachmentsDurably(std::vector<PLOVENAcceptedAttachment> attachments, UUID sessionID);
    // New companion sessions at the front of the list, saved and registered; none when refused.
    std::optional<UUID> createCompanionConversation(CompanionCharacter character);
    std::optional<UUID> createCompanionCall(CompanionCharacter character, const std::optional<CompanionModelChoice>& choice);
    // Keeps the companion sessions bound to their exact model: drops sessions that are gone and adds
    // this one when it is an unarchived companion session.
    void registerCompanionConversation(const UUID& sessionID);
    const std::set<UUID>& companionExactModelSessionIDs() const override { return companionExactModelSessionIDs_; }
    // Makes the session a companion session, saved at once, and registers it.
    void markCompanionSession(const UUID& sessionID) override;
    // Before a prompt accepted at `acceptedAt` is appended: moves an automatic companion title forward
    // to it, in the list only (the caller saves the session).
    void updateCompanionLastActiveTitleIfNeeded(std::size_t sessionIndex, const Date& acceptedAt) override;
    // Why the companion cannot use `choice`, or none.
    std::optional<std::string> companionModelIssue(const std::optional<CompanionModelChoice>& choice) const;
    // The installed, enabled, pinned models the companion can choose, in catalogue order.
    std::vector<CompanionModelOption> companionModelOptions() const;

signals:
    void sessionsChanged();
    void sidebarSessionsChanged();
    void projectsChanged();
    void notebookFoldersChanged();
    void selectedSessionIDChanged();
    void sessionSearchTextChanged();
    void selectedContextStrategyChanged();
    void maxOutputTokensChanged();
    void errorMessageChanged();
    void fallbackNoticeMessageChanged();
    void configurationErrorChanged();
    void runtimeStatusChanged();
    void isSessionStoreLoadedChanged();
    void didLoadSessionStoreSuccessfullyChanged();
    void featureCatalogueChanged();
    void buildProfileChanged();
    void featureResolverChanged();
    // Memory budget, worker memory and retention.
    void localMemoryStatusChanged();
    // Automatic model caching.
    void isUpdatingAutomaticModelCachingChanged();
    // ---- Model residency and selection ----
    void loadedModelIDChanged();
    void loadedModelIDsChanged();
    // ---- Protected fallback and managed models ----
    void protectedFallbackStatusChanged();
    void isUpdatingFallbackSelectionChanged();
    void fallbackSelectionMessageChanged();
    // ---- Finer notifications for the views ----
    // One session written in place (a streamed batch, a rename); sessionsChanged follows as for every write.
    void sessionChanged(const ploven::UUID& sessionID);
    // Something a session's request state is computed from changed: a request's stage, a pending
    // submission, a stop, a worker's status or reset. Says nothing of which.
    void requestStateChanged();
    // Each write of an assistant turn, as assistantTurnUpdateHandler hears it.
    void assistantTurnUpdated(const ploven::UUID& sessionID, const ploven::UUID& turnID, const std::string& finalAnswerText,
                              bool isStreaming);
    // Every error written, also one equal to the error shown; `serial` is errorSerial() after it.
    void errorRaised(std::uint64_t serial, const std::string& message);

private:
    struct StoreContents;

    void loadConfiguration(const std::filesystem::path& folder);
    // A feature the configuration does not enable: the build's one statement when the configuration
    // was refused, else `policyMessage`.
    std::string featureRefusal(std::string_view policyMessage) const;
    QCoro::Task<void> load();
    // Through the persistence chain; a failure is reported in `errorMessage`.
    void persist(const PLOVENSession& session) override;
    // Through the persistence chain; a failure is reported in `errorMessage`.
    void saveProject(const PLOVENProject& project);
    void saveFolder(const PLOVENNotebookFolder& folder);
    std::string uniqueTitle() const;
    PLOVENSession* findSession(const UUID& id);
    // A write of `sessions` for one session; the sidebar rows are rebuilt as for every write.
    void replaceSession(const PLOVENSession& session) override;
    void rebuildSidebarSessions();
    void removeDeletedSession(const UUID& sessionID);
    // Removes the attachments' staged copies and records, then throws attachmentSessionGoneMessage.
    [[noreturn]] void discardUnrecordedAttachments(const std::vector<PLOVENAcceptedAttachment>& attachments,
                                                   const UUID& sessionID);
    std::uint64_t errorSerial_ = 0;
    // Emits requestStateChanged, then calls requestStateDidChange.
    void announceRequestStateChange() override;
    // Calls assistantTurnUpdateHandler, then emits assistantTurnUpdated.
    void announceAssistantTurnUpdate(const UUID& sessionID, const PLOVENTurn& turn, bool isStreaming) override;

    // ---- Model residency and selection ----
    void markSessionModelReady(const std::string& modelID, const UUID& sessionID) override {
        residency_->markReady(modelID, sessionID);
    }
    // Writes the choice (a model with a revision only) with a new `updatedAt` and persists it.
    void assignSelectedModel(const CuratedModel& model, const UUID& sessionID);
    // The load that prepare() starts, its failure recorded for the session.
    QCoro::Task<void> loadSessionModel(CuratedModel model, UUID sessionID);

    // ---- Request state and the worker after a request ----
    // The session's own worker status while session workers serve, else the shared status.
    RuntimeStatus runtimeStatus(const std::optional<UUID>& sessionID) const;
    void settleWorkerAfterGeneration(const UUID& sessionID) override { residency_->settleAfterRequest(sessionID); }
    void markSessionWorkerResetting(const UUID& sessionID) override;
    void setSessionWorkerStatus(const UUID& sessionID, RuntimeStatus status) override;
    std::optional<PendingModelLoadFailure> takeModelLoadFailure(const UUID& sessionID) override;

    // ---- Fallback of a failed request ----
    // The fallback part's attempt.
    QCoro::Task<bool> attemptFallback(PLOVENRequestSnapshot from, UUID sessionID, RuntimeErrorCode reasonCode,
                                      std::string reason, bool replacingPersistedTurns,
                                      bool announcedMemoryFallback) override {
        return fallback_->attempt(std::move(from), sessionID, reasonCode, std::move(reason), replacingPersistedTurns,
                                  announcedMemoryFallback);
    }
    // The request pipeline's, for the request a fallback takes over.
    bool hasActiveSessionRequests() const override { return !requests().activeSessionIDs().empty(); }
    bool personaSnapshotIsValid(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID) const override {
        return requestPipeline_->personaSnapshotIsValid(snapshot, sessionID);
    }
    void moveSubmissionToFallback(const UUID& sessionID, const UUID& from, const UUID& to,
                                  const std::string& modelID) override {
        requestPipeline_->moveSubmissionToFallback(sessionID, from, to, modelID);
    }
    void prepareGeneration(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID) override {
        requestPipeline_->prepareGeneration(snapshot, sessionID);
    }

    // ---- Managed models ----
    QCoro::Task<void> releaseManagedModelForAvailabilityChange(CuratedModel model);
    // Disables or removes the model once every runtime that holds it let it go; refused while work
    // is active or for a protected model.
    void withdrawManagedModel(const CuratedModel& model, bool removing);
    // Ends the `loading` of a disable or removal, then recomputes the shared status.
    void settleRuntimeStatusAfterModelChange();

    // Shared, observed.
    std::vector<PLOVENSession> sessions_;
    std::vector<SidebarSession> sidebarSessions_;
    mutable std::optional<std::vector<QString>> sidebarSessionSearchTitles_;
    std::vector<PLOVENProject> projects_;
    std::vector<PLOVENNotebookFolder> notebookFolders_;
    std::optional<UUID> selectedSessionID_;
    std::string sessionSearchText_;
    PLOVENContextStrategy selectedContextStrategy_ = PLOVENContextStrategy::summaryPlusRecent;
    std::int64_t maxOutputTokens_ = 0;
    std::optional<std::string> errorMessage_;
    WorkspaceErrorKind errorKind_ = WorkspaceErrorKind::failure;
    std::optional<std::string> fallbackNoticeMessage_;
    std::optional<std::string> configurationError_;
    // The loader's sentence when the build configuration was refused.
    std::optional<std::string> configurationRefusal_;
    RuntimeStatus runtimeStatus_ = RuntimeStatus::checking;
    bool isSessionStoreLoaded_ = false;
    bool didLoadSessionStoreSuccessfully_ = false;
    std::optional<FeatureCatalogue> featureCatalogue_;
    std::optional<PublicBuildProfile> buildProfile_;
    std::optional<FeatureResolver> featureResolver_;
    std::optional<std::string> loadedModelID_;
    std::set<std::string> loadedModelIDs_;

    // Own, used by the runtime and request operations.
    std::optional<PLOVENLocalMemoryStatusSnapshot> localMemoryStatus_;
    std::map<UUID, PendingModelLoadFailure> modelLoadErrorsBySession_;

    // Constants of construction.
    std::shared_ptr<LocalModelLibrary> localModels_;
    std::shared_ptr<SessionRepository> repository_;
    std::shared_ptr<ProjectRepository> projectRepository_;
    std::shared_ptr<NotebookFolderRepository> notebookFolderRepository_;
    std::shared_ptr<RuntimeServing> runtimeClient_;
    std::optional<SessionRuntimeClientFactory> sessionRuntimeClientFactory_;
    std::shared_ptr<SessionWorkerMemorySupervisor> sessionWorkerMemorySupervisor_;
    std::optional<std::int64_t> localMemoryBudgetGiBOverride_;
    std::shared_ptr<spdlog::logger> logger_;

    std::unique_ptr<WorkspacePersistenceChain> persistence_;
    std::unique_ptr<WorkspaceRequestPipeline> requestPipeline_;
    std::set<UUID> companionExactModelSessionIDs_;
    std::set<UUID> nemotronSessionDeletionIDs_;

    std::unique_ptr<WorkspaceMaintenance> maintenance_;
    std::unique_ptr<WorkspaceFallback> fallback_;
    std::unique_ptr<WorkspaceResidency> residency_;
    std::unique_ptr<WorkspaceRuntimeRecovery> recovery_;

    // ---- Application lifecycle of the runtime ----
    // The setup quick test's client while the test runs: it counts as active work, and the exit
    // kills it when it is a worker of its own.
    std::shared_ptr<RuntimeServing> setupQuickTestRuntimeClient_;
    static constexpr std::chrono::milliseconds defaultSetupQuickTestQueuePollInterval{250};
    std::chrono::milliseconds setupQuickTestQueuePollInterval_;

    // ---- Session maintenance and companion conversations ----
    std::function<QTimeZone()> currentTimeZone_;
    // Inserts a new companion session at the front, saves and registers it.
    UUID insertCompanionSession(PLOVENSession session, CompanionCharacter character);
    // The runtime that maintains a session's model: its worker client, made when missing, except
    // that no worker is started for the Nemotron model (the shared runtime without session workers).
    std::shared_ptr<RuntimeServing> runtimeClientForModelMaintenance(const UUID& sessionID,
                                                                     const std::optional<std::string>& modelID);
    // After archiving: drops the session's queued requests and releases its worker.
    void releaseArchivedSessionRuntime(const UUID& sessionID, std::optional<std::string> modelID);
    // After a deletion: releases the session's worker, then the Nemotron deletion guard it holds.
    void releaseDeletedSessionWorker(const UUID& sessionID, bool holdsNemotronGuard);

    // ---- Memory budget, worker memory and retention ----
    std::uint64_t machineMemoryBytes_ = 0;
    // Maintenance files older than the model were left by an operation that never ended.
    std::filesystem::file_time_type startedAt_ = std::filesystem::file_time_type::clock::now();
    // The protected fallback's reservation in the supervisor; 0 without one.
    std::uint64_t sessionWorkerExternalHeadroomBytes() const;
    // Decides `runtimeStatus` at start; never throws.
    QCoro::Task<void> negotiateRuntimeContract();

    // ---- Automatic model caching ----
    QCoro::Task<void> updateAutomaticModelCaching(bool enabled);

    // ---- Worker restart and recovery ----
    // Kills the worker of a session marked as being reset, then restores its runtime once the exit is
    // confirmed, or leaves the session unavailable. Runs in a task of its own.
    void restartStoppedSessionWorker(const UUID& sessionID, bool afterCancellationDeadline) override;
    QCoro::Task<void> recoverRuntimeAfterInterruption(UUID sessionID) override { return recovery_->recover(sessionID); }
    QCoro::Task<void> admitSessionModelLoad(CuratedModel model, UUID sessionID) override {
        return residency_->admitLoad(std::move(model), sessionID);
    }
    QCoro::Task<void> loadAdmittedSessionModel(CuratedModel model, UUID sessionID,
                                               std::shared_ptr<RuntimeServing> client) override {
        return residency_->loadAdmitted(std::move(model), sessionID, std::move(client));
    }
    bool usesSessionWorkers() const override { return sessionRuntimeClientFactory_.has_value(); }
    bool isPersistenceShutdownRequested() const override { return persistence_->isShutdownRequested(); }
    std::shared_ptr<RuntimeServing> existingRuntimeClient(const UUID& sessionID) const override;
    IdleCachedWorkers& idleCachedWorkers() override { return residency_->idleCachedWorkers(); }
    void signalRequestStateChange() override { emit requestStateChanged(); }

    // ---- The rest of the residency's host: a new worker client, a recovery under way, the protected fallback ----
    std::shared_ptr<RuntimeServing> makeSessionRuntimeClient(const UUID& sessionID) override {
        return (*sessionRuntimeClientFactory_)(sessionID);
    }
    bool isRecoveringRuntime(const UUID& sessionID) const override { return recovery_->isRecovering(sessionID); }
    void setProtectedFallbackStatus(ProtectedFallbackStatus status) override {
        fallback_->setStatus(std::move(status));
    }
    std::optional<std::string> configuredFallbackModelID() const override { return fallback_->configuredModelID(); }
    void setFallbackSelectionRuntimeBlocked(bool blocked) override { fallback_->setRuntimeBlocked(blocked); }
    void setFallbackSelectionMessage(std::optional<std::string> message) override {
        fallback_->setSelectionMessage(std::move(message));
    }
    void setIsUpdatingFallbackSelection(bool updating) override { fallback_->setIsUpdatingSelection(updating); }
};

}  // namespace ploven
