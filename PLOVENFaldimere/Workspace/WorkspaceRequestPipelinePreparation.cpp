// The request pipeline's preparation of a session's request between its acceptance and its
// generation: the wait for the session's model, the preflight, the questions about a queued request
// until its deadline, and the failures of each step, every one offered to a fallback model first.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/OutputFormats/PLOVENReasoningPreferenceKeys.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/RequestFailureMessages.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

namespace messages = requestFailureMessages;

constexpr std::string_view modelNotPrepared = "PLOVEN could not prepare this Session's selected Local model.";
constexpr std::string_view modelPreparationTimedOut =
    "PLOVEN timed out while preparing this Session's selected Local model.";
// Begins with a space because it is appended straight after the recorded reason: a reason of "Out
// of memory." ends as "Out of memory. No distinct compatible fallback was available."
constexpr std::string_view noDistinctFallback = " No distinct compatible fallback was available.";
constexpr std::string_view modelNotLoadedSubmission = "The selected model could not be loaded.";
// Ends in a colon and a space because failRequestPreparation appends the error's text, and the
// joined sentence serves as fallback reason, shown error and submission message alike.
constexpr std::string_view outputBudgetFailedPrefix = "PLOVEN could not calculate the Local output budget: ";

}  // namespace

// Fixes how reasoning is presented for one request. prepareGeneration calls it before the task
// starts and the result travels by value through the preflight and the admission, so a preference
// changed while the request is queued does not alter that request.
PLOVENReasoningPresentationSnapshot WorkspaceRequestPipeline::reasoningPresentationSnapshot(
    const std::string& modelID, const std::string& revision,
    const std::optional<RuntimeZuvozEvorRequest>& qwen4Configuration) const {
    std::optional<PLOVENReasoningOutputContract> contract;
    if (const auto& catalogue = host_.localModels().catalogue()) {
        const auto model = std::ranges::find_if(catalogue->models, [&](const CuratedModel& candidate) {
            // Both id and revision have to match. The candidate's revision is optional, so an
            // entry without one never matches, and the contract then stays empty, as it does
            // without a catalogue.
            return candidate.id == modelID && candidate.revision == std::optional<std::string>(revision);
        });
        if (model != catalogue->models.end()) contract = model->reasoningOutputContract;
    }
    const UserDefaults defaults = UserDefaults::standard();
    // A preference that was never stored counts as false.
    const auto setting = [&](std::string_view key) { return defaults.boolean(key).value_or(false); };
    // The values are passed by position and share one type, so two swapped lines would still
    // compile while exchanging the meaning of two settings.
    const PLOVENReasoningPreferences preferences{
        setting(PLOVENReasoningPreferenceKeys::nemotronThinkingEnabled),
        setting(PLOVENReasoningPreferenceKeys::separatesReasoning),
        setting(PLOVENReasoningPreferenceKeys::reasoningPanelExpanded),
        setting(PLOVENReasoningPreferenceKeys::includeReasoningInExports),
        setting(PLOVENReasoningPreferenceKeys::retainRawModelStreamForDiagnostics)};
    return PLOVENReasoningPresentationSnapshot::forRequest(
        contract, preferences, host_.featureEnabled(FeatureID::sessionReasoningOutput, {"mlx"}),
        qwen4Configuration && qwen4Configuration->thinkingEnabled());
}

// Ends a request that no fallback took over: `message` is the error shown, `submissionMessage` the
// text its pending submission fails with. The two may differ, as for a failed model load, where
// only the first carries the recorded reason.
void WorkspaceRequestPipeline::reportRequestFailure(const UUID& sessionID, const UUID& requestID,
                                                    const std::string& message, const std::string& submissionMessage) {
    showError(message);
    failPendingSubmission(sessionID, requestID, submissionMessage);
}

// Returns nothing when the runtime accepted the call or there was no worker to ask, and the
// error's text when the call threw. The callers here discard that text, so a failed cancellation
// does not keep them from ending the request. The ids are taken by value because the coroutine can
// outlive its caller's arguments.
QCoro::Task<std::optional<std::string>> WorkspaceRequestPipeline::cancelInRuntime(UUID sessionID, UUID requestID) {
    // A session whose worker was released has nothing to cancel: asking would start a new worker.
    // The client is held here, since a release meanwhile drops the table's copy.
    const std::shared_ptr<RuntimeServing> client = host_.existingRuntimeClient(sessionID);
    if (!client) co_return std::nullopt;
    try {
        QCoro::Task<bool> cancelling = client->cancel(requestID);
        co_await cancelling;
    } catch (const std::exception& error) {
        co_return std::string(error.what());
    }
    co_return std::nullopt;
}

// ---- Waiting for the session's model ------------------------------------------------------------

void WorkspaceRequestPipeline::prepareGenerationWhenModelIsReady(const PLOVENRequestSnapshot& draftSnapshot,
                                                                 const UUID& sessionID, const CuratedModel& model) {
    // One wait per session: a second call while the session is already waiting neither prepares
    // the model again nor starts another task.
    if (requests_.stage<WorkspaceSessionRequest::WaitingForModel>(sessionID)) return;
    host_.prepare(model, sessionID);
    // Entered before the wait starts: its first steps may already move the request on.
    requests_.enter(sessionID, WorkspaceSessionRequest::WaitingForModel{});
    // The task may outlive the pipeline. The guarded pointer turns null when the pipeline is
    // destroyed, and the snapshot and id are captured as copies because the caller's references
    // end with the call.
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const AsyncTask task = AsyncTask::start([pipeline, draftSnapshot, sessionID]() -> QCoro::Task<void> {
        if (!pipeline) co_return;
        QCoro::Task<void> waiting = pipeline->waitForSessionModel(draftSnapshot, sessionID);
        co_await waiting;
    });
    // Looked up again rather than kept from the entry above, since the request may already have
    // left this stage inside start. The stored task is what a hard stop cancels.
    if (auto* waiting = requests_.stage<WorkspaceSessionRequest::WaitingForModel>(sessionID)) waiting->task = task;
    host_.signalRequestStateChange();
}

// Polls until the model is loaded or the wait has to end. Each round tests the session and its
// selection first, then the loaded model, then a recorded load failure, then an unavailable
// runtime, and only then sleeps. The selection comes first so that a model the user has since
// moved away from is not used even if it is loaded by now.
QCoro::Task<void> WorkspaceRequestPipeline::waitForSessionModel(PLOVENRequestSnapshot draftSnapshot, UUID sessionID) {
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const UUID requestID = draftSnapshot.requestID;
    // Offers the request to a fallback model and reports `message` when none takes it.
    const auto fallBackOrReport = [&](RuntimeErrorCode code, std::string reason, bool announced, std::string message,
                                      std::string submissionMessage) -> QCoro::Task<void> {
        QCoro::Task<bool> offering =
            host_.attemptFallback(draftSnapshot, sessionID, code, std::move(reason), false, announced);
        const bool handedOver = co_await offering;
        // A request handed over belongs to the fallback from here on; reporting it as well would
        // fail a submission that is still being served.
        if (pipeline && !handedOver) reportRequestFailure(sessionID, requestID, message, submissionMessage);
    };
    try {
        for (int sleeps = 0; !isCurrentTaskCancelled();) {
            // Found anew in each round, because the workspace's sessions can change during the
            // sleep and a pointer from the previous round could dangle.
            const PLOVENSession* session = findSession(sessionID);
            if (!session || session->isArchived || !sessionSelectionMatches(*session, draftSnapshot)) {
                // Left pending, the submission would keep every session from sending.
                failPendingSubmission(sessionID, requestID, std::string(messages::selectionChangedSubmission));
                break;
            }
            if (host_.isModelLoaded(draftSnapshot.modelID, sessionID)) {
                // Moves the session on to the preparing stage, so the clean-up at the end finds no
                // waiting stage and leaves the new one alone. If the persona check refuses the
                // request instead, the waiting stage is still there and is left below.
                prepareGeneration(draftSnapshot, sessionID);
                break;
            }
            // Tested before the runtime's status so that a recorded failure, with its own code and
            // reason, wins over the general message for an unavailable runtime.
            if (const auto recorded = host_.takeModelLoadFailure(sessionID)) {
                QCoro::Task<void> handing = fallBackOrReport(
                    recorded->reasonCode, recorded->reason, recorded->isModelEnvelopeAdmissionFailure,
                    std::string(modelLoadFailedMessagePrefix) + recorded->reason + std::string(noDistinctFallback),
                    std::string(modelNotLoadedSubmission));
                co_await handing;
                break;
            }
            if (runtimeStatus(sessionID) == RuntimeStatus::unavailable) {
                QCoro::Task<void> handing =
                    fallBackOrReport(RuntimeErrorCode::serviceUnavailable, std::string(modelNotPrepared), false,
                                     std::string(modelNotPrepared), std::string(modelNotPrepared));
                co_await handing;
                break;
            }
            try {
                co_await sleepFor(timing_.modelReadinessStep);
            } catch (const TaskCancelled&) {
                // The loop's own test ends the wait.
            }
            // Has to come before any member is read, timing_ included: the pipeline may have been
            // destroyed during the sleep.
            if (!pipeline) co_return;
            // Counts completed sleeps. With modelReadinessSteps at 3, the tests above run three
            // times, each followed by a sleep, and the third sleep leads straight to the timeout.
            if (++sleeps == timing_.modelReadinessSteps) {
                QCoro::Task<void> handing =
                    fallBackOrReport(RuntimeErrorCode::modelLoadFailed, std::string(modelPreparationTimedOut), false,
                                     std::string(modelPreparationTimedOut), std::string(modelPreparationTimedOut));
                co_await handing;
                break;
            }
        }
    } catch (const TaskCancelled&) {
        // Whoever cancelled the wait reports the request's end.
    }
    if (!pipeline) co_return;
    // A cancelled wait may already have been replaced by the next request's.
    const auto* waiting = requests_.stage<WorkspaceSessionRequest::WaitingForModel>(sessionID);
    // A wait that was not cancelled owns the stage and leaves it. A cancelled one leaves it only
    // if the task stored there is cancelled too; a stored task that is not cancelled belongs to a
    // newer wait, whose stage has to stay.
    if (waiting && (!isCurrentTaskCancelled() || waiting->task.isCancelled())) requests_.leaveStage(sessionID);
    host_.refreshRequestRuntimeStatus();
}

// ---- Preflight and queue ------------------------------------------------------------------------

void WorkspaceRequestPipeline::prepareGeneration(const PLOVENRequestSnapshot& draftSnapshot, const UUID& sessionID) {
    // Checked here although sendPrompt built the persona itself, because the session or the
    // catalogue may have changed during the wait for the model.
    if (!personaSnapshotIsValid(draftSnapshot, sessionID)) {
        // Failed, not left pending: a pending submission would keep every session from sending.
        reportRequestFailure(sessionID, draftSnapshot.requestID, std::string(messages::personaMismatch),
                             std::string(messages::personaMismatch));
        return;
    }
    const PLOVENReasoningPresentationSnapshot presentation = reasoningPresentationSnapshot(
        draftSnapshot.modelID, draftSnapshot.modelRevision, draftSnapshot.qwen4Configuration);
    // Entered with an empty task before the real one starts, since the preparation tests its
    // ownership against this stage and may run its first steps inside start.
    requests_.enter(sessionID, WorkspaceSessionRequest::Preparing{draftSnapshot.requestID, {}});
    host_.refreshRequestRuntimeStatus();
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const AsyncTask task = AsyncTask::start([pipeline, draftSnapshot, sessionID, presentation]() -> QCoro::Task<void> {
        if (!pipeline) co_return;
        QCoro::Task<void> preparing = pipeline->runRequestPreparation(draftSnapshot, sessionID, presentation);
        co_await preparing;
    });
    // A preparation that ended before start returned keeps no task.
    if (AsyncTask* preparation = requests_.preparationTask(sessionID, draftSnapshot.requestID);
        preparation && !task.isFinished()) {
        *preparation = task;
    }
}

// Asks the runtime whether the request fits and, while it is queued, keeps asking. It ends in one
// of four ways, tested in this order: an error, a lost session, an admitted budget, or a queue
// place still held at the deadline. Every await is followed by a test of the guarded pointer
// before members are used again.
QCoro::Task<void> WorkspaceRequestPipeline::runRequestPreparation(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                                  PLOVENReasoningPresentationSnapshot presentation) {
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const UUID requestID = snapshot.requestID;
    // Reads a member through `this`, so it may be called only after the guarded pointer has been
    // tested.
    const auto owns = [this, sessionID, requestID] { return requests_.preparingRequestID(sessionID) == requestID; };
    std::optional<PLOVENOutputBudgetResolution> admitted;
    std::optional<std::string> failure;
    bool lostOwnership = false;
    try {
        const std::shared_ptr<RuntimeServing> client = host_.runtimeClient(sessionID);
        if (snapshot.qwen4Configuration) {
            QCoro::Task<void> headroom = host_.configureQwen4ExternalHeadroom(sessionID, client);
            co_await headroom;
            if (!pipeline) co_return;
            throwIfCancelled();
        }
        QCoro::Task<RuntimePreflightOutcome> preflighting = client->preflight(RuntimeGenerationArguments::forRequest(
            snapshot, sessionID, snapshot.parameters.requestedMaxOutputTokens, presentation.runtimeRequest()));
        RuntimePreflightOutcome outcome = co_await preflighting;
        if (!pipeline) co_return;
        // From the first answer, never moved.
        const auto deadline = std::chrono::steady_clock::now() + timing_.requestQueueDeadline;
        // `record` points into `outcome`, so it is used before the next answer replaces it. An
        // admission or any other answer without a queue record ends the loop.
        while (const LocalRequestQueueRecord* record = outcome.queueRecord()) {
            // The deadline is tested only between questions. With a deadline of 10 s, an interval
            // of 3 s and instant answers, the runtime is asked at 3, 6, 9 and 12 s; an admission
            // at 12 s is still taken, while another queue record ends the loop.
            if (std::chrono::steady_clock::now() >= deadline) break;
            // Only while this preparation still holds the session: a stopped one shows no place in the queue.
            if (requests_.queue(sessionID, requestID, *record)) host_.refreshRequestRuntimeStatus();
            co_await sleepFor(timing_.requestQueuePollInterval);
            if (!pipeline) co_return;
            const PLOVENSession* session = findSession(sessionID);
            // The session may have been stopped, taken over, archived or deleted during the sleep,
            // so this is settled before the runtime is asked again.
            if (isCurrentTaskCancelled() || !owns() || !session || session->isArchived) {
                lostOwnership = true;
                break;
            }
            QCoro::Task<RuntimePreflightOutcome> asking = host_.runtimeClient(sessionID)->queueStatus(requestID);
            outcome = co_await asking;
            if (!pipeline) co_return;
        }
        if (const auto* budget = outcome.admittedBudget()) admitted = *budget;
    } catch (const std::exception& error) {
        // Only noted here and handled after the block, because C++ does not allow co_await inside
        // a catch handler.
        failure = error.what();
    }
    if (!pipeline) co_return;
    if (failure) {
        QCoro::Task<void> failing = failRequestPreparation(snapshot, sessionID, *failure);
        co_await failing;
        co_return;
    }
    // Ownership is tested once more even when a budget was admitted, since the session may have
    // changed hands during the last question. The runtime is then told to drop the request.
    if (lostOwnership || !owns()) {
        QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
        co_await cancelling;
        // A session archived or deleted while queued: nobody else ends this request.
        if (pipeline && !isCurrentTaskCancelled() && owns()) {
            clearRequestPreparation(sessionID, requestID);
            failPendingSubmission(sessionID, requestID, std::string(messages::selectionChangedSubmission));
        }
        co_return;
    }
    if (admitted) {
        QCoro::Task<void> admitting = admitPreparedRequest(snapshot, sessionID, presentation, *admitted);
        co_await admitting;
        co_return;
    }
    // Still queued at the deadline.
    QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
    co_await cancelling;
    if (!pipeline) co_return;
    // The stage is cleared before the fallback is offered, so that the offer does not meet a
    // session still marked as preparing this request.
    clearRequestPreparation(sessionID, requestID);
    QCoro::Task<bool> offering = host_.attemptFallback(snapshot, sessionID, RuntimeErrorCode::insufficientMemory,
                                                       std::string(messages::memoryBudgetReason), false, false);
    const bool handedOver = co_await offering;
    if (pipeline && !handedOver) {
        reportRequestFailure(sessionID, requestID, std::string(messages::memoryBudgetExceeded),
                             std::string(messages::memoryBudgetSubmission));
    }
}

// Ends a preparation whose runtime calls threw. The memory is released before the ownership test,
// so that it happens even when another operation now holds the session; everything after that test
// is for the owner alone.
QCoro::Task<void> WorkspaceRequestPipeline::failRequestPreparation(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                                   std::string description) {
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const UUID requestID = snapshot.requestID;
    releaseRequestMemory(requestID, sessionID);
    // Another operation took the session over and reports the outcome itself.
    if (requests_.preparingRequestID(sessionID) != requestID) co_return;
    QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
    co_await cancelling;
    if (!pipeline) co_return;
    clearRequestPreparation(sessionID, requestID);
    // Settled before the offer, once the runtime has been asked to cancel and the stage is
    // cleared.
    host_.settleWorkerAfterGeneration(sessionID);
    const std::string reason = std::string(outputBudgetFailedPrefix) + description;
    QCoro::Task<bool> offering =
        host_.attemptFallback(snapshot, sessionID, RuntimeErrorCode::outputBudgetFailed, reason, false, false);
    const bool handedOver = co_await offering;
    if (pipeline && !handedOver) reportRequestFailure(sessionID, requestID, reason, reason);
}

}  // namespace ploven
