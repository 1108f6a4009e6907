#pragma once

// The workspace's request pipeline: a prompt's entry, the wait for the session's model, the
// preparation of its request (preflight, queue, admission), its generation stream with the batching
// of streamed output, and the stop, the cancellation deadline and the hard stop. It owns the
// sessions' requests and every transition between their stages, and reaches the workspace only
// through Host; the workspace holds it and names it through requestPipeline(). Main thread only.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/OutputFormats/PLOVENReasoningPresentationSnapshot.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningRequest.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetResolution.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeEvent.hpp"
#include "PLOVENCore/SessionData/PLOVENContextStrategy.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkers.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENPersonalisationPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceSessionRequests.hpp"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ploven {

class WorkspaceRequestPipeline final : public QObject {
public:
    using RuntimeStatus = WorkspaceRuntimeStatus;

    // What the pipeline uses of the workspace: the sessions with their writes and saves, the models
    // and runtimes that serve them, the checks that gate sending, the notifications, and the steps of
    // model fallback, worker residency and runtime recovery that a request's end takes.
    class Host {
    public:
        virtual ~Host() = default;
        // ---- Sessions and the workspace's state ----
        virtual const std::vector<PLOVENSession>& sessions() const = 0;
        // False while the packaged feature catalogue or build profile is not loaded.
        virtual bool featureEnabled(const FeatureID& feature, const std::set<std::string>& capabilities) const = 0;
        // A quit that is being prepared refuses new work.
        virtual bool isPersistenceShutdownRequested() const = 0;
        // Work in progress anywhere: a request, the setup quick test, a fallback selection update.
        virtual bool hasActiveRequests() const = 0;
        virtual bool fallbackSelectionRuntimeBlocked() const = 0;
        virtual bool isUpdatingFallbackSelection() const = 0;
        virtual void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind kind) = 0;
        // Makes the session a companion session, saved at once.
        virtual void markCompanionSession(const UUID& sessionID) = 0;
        // Before a prompt accepted at `acceptedAt` is appended: an automatic companion title moves
        // forward to it, in the list only.
        virtual void updateCompanionLastActiveTitleIfNeeded(std::size_t sessionIndex, const Date& acceptedAt) = 0;
        // ---- Models and runtimes ----
        virtual LocalModelLibrary& localModels() const = 0;
        // The session's stored choice when that model is installed, enabled and pinned at that revision.
        virtual std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const = 0;
        virtual bool isModelLoaded(const std::string& modelID, const UUID& sessionID) const = 0;
        // Starts loading the model in the session's runtime unless something holds the session.
        virtual void prepare(const CuratedModel& model, const UUID& sessionID) = 0;
        // The application-wide status, and the session's own worker status while session workers serve.
        virtual RuntimeStatus runtimeStatus() const = 0;
        virtual RuntimeStatus sessionRuntimeStatus(const UUID& sessionID) const = 0;
        virtual const std::set<UUID>& resettingSessionWorkerIDs() const = 0;
        // The client that serves the session, made when missing.
        virtual std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) = 0;
        // The client that serves the session without starting one: the shared one without session
        // workers, else the session's worker client while it has one.
        virtual std::shared_ptr<RuntimeServing> existingRuntimeClient(const UUID& sessionID) const = 0;
        virtual const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const = 0;
        // The other sessions' idle workers, as a request's memory reservation may release them.
        virtual IdleCachedWorkers& idleCachedWorkers() = 0;
        // The pinned hybrid model's external headroom for the session; nothing without a supervisor.
        virtual QCoro::Task<void> configureQwen4ExternalHeadroom(UUID sessionID,
                                                                 std::shared_ptr<RuntimeServing> client) = 0;
        // The shared status from the requests; `checking`, `loading` and `unavailable` are left alone.
        virtual void refreshRequestRuntimeStatus() = 0;
        // ---- Writes, notifications and the steps a request's end takes ----
        // Emits requestStateChanged.
        virtual void signalRequestStateChange() = 0;
        // A write of the workspace's list for one session, in place.
        virtual void replaceSession(const PLOVENSession& session) = 0;
        // Through the persistence chain; a failure is reported in `errorMessage`.
        virtual void persist(const PLOVENSession& session) = 0;
        // Emits requestStateChanged, then calls requestStateDidChange.
        virtual void announceRequestStateChange() = 0;
        // Calls assistantTurnUpdateHandler, then emits assistantTurnUpdated.
        virtual void announceAssistantTurnUpdate(const UUID& sessionID, const PLOVENTurn& turn, bool isStreaming) = 0;
        // Moves one failed request to another installed model in the session's worker; true when its
        // preparation started there.
        virtual QCoro::Task<bool> attemptFallback(PLOVENRequestSnapshot from, UUID sessionID,
                                                  RuntimeErrorCode reasonCode, std::string reason,
                                                  bool replacingPersistedTurns, bool announcedMemoryFallback) = 0;
        // Restores the session's runtime in a fresh worker; never throws.
        virtual QCoro::Task<void> recoverRuntimeAfterInterruption(UUID sessionID) = 0;
        // What becomes of the session's worker once its request has ended.
        virtual void settleWorkerAfterGeneration(const UUID& sessionID) = 0;
        // Marks the session's worker as being reset, before the stopped request ends, so that the
        // settlement its end schedules leaves the worker to the restart.
        virtual void markSessionWorkerResetting(const UUID& sessionID) = 0;
        virtual void setSessionWorkerStatus(const UUID& sessionID, RuntimeStatus status) = 0;
        // Kills the worker of a session marked as being reset, then restores its runtime once the exit
        // is confirmed, or leaves the session unavailable. Runs in a task of its own.
        virtual void restartStoppedSessionWorker(const UUID& sessionID, bool afterCancellationDeadline) = 0;
        // The recorded failure of the session's model load, taken out of the record.
        virtual std::optional<PendingModelLoadFailure> takeModelLoadFailure(const UUID& sessionID) = 0;
    };

    // The pipeline's waits; tests shorten them.
    struct Timing {
        // Streamed output reaches the reply this long after a batch's first chunk, and a streaming
        // session is saved this long after such a write.
        std::chrono::milliseconds streamFlushDelay{50};
        std::chrono::milliseconds generationCheckpointDelay{300};
        // The step and the number of steps of the wait for a session's model.
        std::chrono::milliseconds modelReadinessStep{100};
        int modelReadinessSteps = 1800;
        // How often a queued request is asked about, and for how long.
        std::chrono::milliseconds requestQueuePollInterval{250};
        std::chrono::milliseconds requestQueueDeadline{30000};
        // How long a stopped generation may go on before its worker is killed; in a companion session,
        // before it offers the hard stop instead.
        std::chrono::milliseconds cancellationDeadline{2000};
        std::chrono::milliseconds companionCancellationDeadline{3000};
    };

    static constexpr std::string_view modelLoadFailedMessagePrefix = "PLOVEN could not load the selected Local model: ";
    static constexpr std::string_view modelPreparationStoppedMessage =
        "Local model preparation stopped before generation.";
    static constexpr std::string_view modelPreparationStoppedSubmissionMessage = "Model preparation was stopped.";
    static constexpr std::string_view requestPreparationStoppedMessage =
        "Request preparation stopped before generation.";
    static constexpr std::string_view requestPreparationStoppedSubmissionMessage = "Request preparation was stopped.";
    // The same wording whatever the deadline was.
    static constexpr std::string_view cancellationDeadlineExceededMessage =
        "The Local runtime did not stop within two seconds. PLOVEN terminated and restarted the model service.";
    static constexpr std::string_view hardStoppedGenerationMessage =
        "The Session worker was force-stopped. The partial response was preserved; other Sessions remain available.";
    static constexpr std::string_view hardStoppedPreparationMessage = "Request preparation was force-stopped.";
    static constexpr std::string_view hardStoppedModelPreparationMessage = "Model preparation was force-stopped.";

    // The user's friendly name comes from `personalisationPreferences`; none: the shared preferences,
    // first read at the first send. Failures are logged to `logger`.
    WorkspaceRequestPipeline(Host& host, Timing timing,
                             std::shared_ptr<PLOVENPersonalisationPreferences> personalisationPreferences,
                             std::shared_ptr<spdlog::logger> logger);
    WorkspaceRequestPipeline(const WorkspaceRequestPipeline&) = delete;
    WorkspaceRequestPipeline& operator=(const WorkspaceRequestPipeline&) = delete;

    // Every session's request, in the stage it has reached.
    const WorkspaceSessionRequests& requests() const { return requests_; }

    // ---- Sending ----
    // No session can send while any request is in flight anywhere in the workspace.
    bool canSend(const std::optional<UUID>& sessionID) const;
    // The one entry of a prompt: refused (false, silently or with `errorMessage`), answered locally
    // for a question about a name or the model, or recorded as the session's pending submission
    // whose request is then prepared (its turns are appended when its generation starts).
    bool sendPrompt(std::string_view prompt, const UUID& sessionID, PLOVENContextStrategy contextStrategy,
                    std::int64_t maxOutputTokens, const std::vector<PLOVENAcceptedAttachment>& attachments,
                    const std::unordered_set<UUID>& excludedAutomaticAttachmentIDs,
                    const std::optional<CompanionCharacter>& companionCharacter);
    // A cancelled or failed reply whose request can run again on the same loaded model revision.
    bool canRetry(const PLOVENTurn& turn, const PLOVENSession& session) const;
    // Such a reply whose only obstacle is that the session's model is not loaded (after a restart):
    // the same model and revision are still selected. Retrying then loads it first, as a send does.
    bool canRetryAfterLoadingModel(const PLOVENTurn& turn, const PLOVENSession& session) const;
    void retryGeneration(const UUID& requestID, const UUID& sessionID);
    // Whether the request still carries the persona the session would give it now.
    bool personaSnapshotIsValid(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID) const;
    // The session still selects the model the request was first made for.
    static bool sessionSelectionMatches(const PLOVENSession& session, const PLOVENRequestSnapshot& snapshot);

    // ---- Preparation ----
    // Preflights the request, asks again while it is queued, then admits it and starts its generation.
    void prepareGeneration(const PLOVENRequestSnapshot& draftSnapshot, const UUID& sessionID);
    // Gives the session's pending submission of `requestID` its failure sentence; another request's
    // submission is left alone.
    void failPendingSubmission(const UUID& sessionID, const UUID& requestID, const std::string& message);
    // Ends the session's preparation of `requestID` (without one, whatever it prepares).
    void clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID = std::nullopt);
    // The session's pending submission of `from` now waits for the fallback request `to` on `modelID`.
    void moveSubmissionToFallback(const UUID& sessionID, const UUID& from, const UUID& to, const std::string& modelID);

    // ---- Generation stream ----
    // Starts the task that applies the runtime's events of an admitted request whose turns are
    // appended and whose generation is registered; kept in its stage.
    void startGenerationStream(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID,
                               const std::optional<RuntimeReasoningRequest>& reasoning);
    // The one place a runtime event of the registered request changes the session.
    void apply(const RuntimeEvent& event, const UUID& sessionID);
    // The reply of the request has neither text, raw output nor a streamed chunk.
    bool assistantProducedNoOutput(const UUID& requestID, const UUID& sessionID) const;

    // ---- Stop ----
    // The stop control. A model wait or a preparation ends at once, its submission failed with a
    // sentence; a generation is asked to cancel and given a deadline, after which an ordinary
    // session's worker is killed and its runtime restored, and a companion session is offered the
    // hard stop. A second stop in a companion session changes nothing while its deadline stands.
    void cancelGeneration(const std::optional<UUID>& sessionID);
    // Ends the session's active request at once, whatever its stage, kills the session's worker and,
    // once its exit is confirmed, restores the session's runtime in a fresh one.
    void hardStopGeneration(const std::optional<UUID>& sessionID);
    // Ends the session's current generation of `requestID` with that failure; another request is left alone.
    void failGeneration(const UUID& requestID, const UUID& sessionID, RuntimeErrorCode errorCode,
                        const std::string& message);
    // Ends whatever request a deleted session still has, with its reservations and tasks.
    void endRequestOfDeletedSession(const UUID& sessionID);

private:
    const PLOVENSession* findSession(const UUID& sessionID) const;
    void showError(const std::string& message) { host_.setErrorMessage(message, WorkspaceErrorKind::failure); }
    // The session's own worker status while session workers serve, else the shared status.
    RuntimeStatus runtimeStatus(const std::optional<UUID>& sessionID) const;
    // The request's memory reservation goes back to the worker supervisor, when there is one.
    void releaseRequestMemory(const UUID& requestID, const UUID& sessionID) const;

    // ---- Sending and generation start ----
    // Appends the locally answered question and its answer as one completed turn pair, saved.
    void acceptAppModelDisclosure(const std::string& answer, const PLOVENRequestSnapshot& snapshot,
                                  std::size_t sessionIndex);
    // The snapshot of a cancelled or failed reply whose request could run again in the idle,
    // unarchived session on the model and persona it still selects, whatever the model's residency.
    const PLOVENRequestSnapshot* retryableSnapshot(const PLOVENTurn& turn, const PLOVENSession& session) const;
    // The completed user turn of a request, at its capture time.
    static PLOVENTurn requestUserTurn(const PLOVENRequestSnapshot& snapshot);
    // Appends the user turn and the streaming reply, saves them and starts the generation stream.
    void beginGeneration(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID, std::size_t sessionIndex,
                         const std::optional<PLOVENReasoningPresentationSnapshot>& reasoningPresentation);

    // ---- Preparation ----
    PLOVENReasoningPresentationSnapshot reasoningPresentationSnapshot(
        const std::string& modelID, const std::string& revision,
        const std::optional<RuntimeZuvozEvorRequest>& qwen4Configuration) const;
    // Loads the model, then waits for it in steps before preparing the request.
    void prepareGenerationWhenModelIsReady(const PLOVENRequestSnapshot& draftSnapshot, const UUID& sessionID,
                                           const CuratedModel& model);
    QCoro::Task<void> waitForSessionModel(PLOVENRequestSnapshot draftSnapshot, UUID sessionID);
    QCoro::Task<void> runRequestPreparation(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                            PLOVENReasoningPresentationSnapshot presentation);
    // The admitted request: its output budget and memory reservation, the last checks, the start.
    QCoro::Task<void> admitPreparedRequest(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                           PLOVENReasoningPresentationSnapshot presentation,
                                           PLOVENOutputBudgetResolution budget);
    // A preparation that broke off with an error (`description`) while it may still own the session.
    QCoro::Task<void> failRequestPreparation(PLOVENRequestSnapshot snapshot, UUID sessionID, std::string description);
    // Tells the session's runtime to drop the request; the reason when the command failed. Nothing
    // is sent to a session whose worker is gone.
    QCoro::Task<std::optional<std::string>> cancelInRuntime(UUID sessionID, UUID requestID);
    // The failure reported when no fallback took the request over: `errorMessage`, and the pending
    // submission failed so that sending is possible again.
    void reportRequestFailure(const UUID& sessionID, const UUID& requestID, const std::string& message,
                              const std::string& submissionMessage);

    // ---- Generation stream ----
    QCoro::Task<void> consumeGenerationStream(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                              std::optional<RuntimeReasoningRequest> reasoning);
    // True when another model took the failed request over.
    QCoro::Task<bool> offerFailedRequestToFallback(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                   RuntimeErrorCode reasonCode, std::string reason);
    QCoro::Task<void> restoreRuntimeAfterStreamFailure(UUID sessionID);
    void bufferStreamedChunk(std::string_view chunk, const std::optional<RuntimeReasoningOutputUpdate>& reasoningUpdate,
                             const Date& at, const UUID& requestID, const UUID& sessionID);
    void flushPendingStreamBatch(const UUID& sessionID, const UUID& requestID);
    void scheduleGenerationCheckpoint(const UUID& sessionID, const UUID& requestID);
    // Ends the request's generation with its flush, checkpoint and stop deadline (the caller flushed
    // first); the stream task stays running.
    void clearGeneration(const UUID& sessionID, const UUID& requestID);

    // ---- Stop ----
    // Takes the task out of its place, then cancels it.
    static void cancelAndReset(std::optional<AsyncTask>& task);
    // A `failed` event of the request made here, so that a stopped request ends as a failed one does.
    static RuntimeEvent localFailureEvent(const UUID& requestID, RuntimeErrorCode errorCode,
                                          const std::string& message);
    // The stream task of the session's generation when `requestID` is the one registered; none otherwise.
    AsyncTask registeredGenerationTask(const UUID& sessionID, const UUID& requestID) const;
    // Ends the registered generation of `requestID` without an event and cancels its stream task.
    void abandonGeneration(const UUID& sessionID, const UUID& requestID);
    // After the deadline of a stop of `requestID`, while that request still generates.
    void cancellationDeadlinePassed(const UUID& sessionID, const UUID& requestID);

    Host& host_;
    Timing timing_;
    std::shared_ptr<PLOVENPersonalisationPreferences> personalisationPreferences_;
    std::shared_ptr<spdlog::logger> logger_;
    WorkspaceSessionRequests requests_;
};

}  // namespace ploven
