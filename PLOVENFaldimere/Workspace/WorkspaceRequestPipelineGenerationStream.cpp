// The request pipeline's generation stream: the task that consumes the runtime's events of an
// admitted request, the one place those events change the session, and the batching that writes
// streamed output into the reply at most once per flush delay and saves it at most once per
// checkpoint delay.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

constexpr std::string_view failedBeforeOutputReason = "The selected model failed before producing output.";

// The newest reply of the request (`Session` is PLOVENSession, const or not).
template <typename Session>
auto* replyTurn(Session& session, const UUID& requestID) {
    const auto found = std::find_if(session.turns.rbegin(), session.turns.rend(), [&](const PLOVENTurn& turn) {
        return turn.role == PLOVENTurnRole::assistant && turn.requestID == requestID;
    });
    return found == session.turns.rend() ? nullptr : &*found;
}

// The reason a request that failed before any output is offered to another model with; none
// for a failure that another model would meet as well.
std::optional<RuntimeErrorCode> fallbackReasonCode(const std::optional<RuntimeErrorCode>& errorCode) {
    if (!errorCode) return RuntimeErrorCode::generationFailed;
    switch (*errorCode) {
        case RuntimeErrorCode::insufficientMemory:
        case RuntimeErrorCode::modelLoadFailed:
        case RuntimeErrorCode::generationFailed:
        case RuntimeErrorCode::outputBudgetFailed:
        case RuntimeErrorCode::serviceUnavailable: return *errorCode;
        default: return std::nullopt;
    }
}

// Unlike the contract's run of events, `unloaded` ends no generation.
bool endsGeneration(RuntimeEventKind kind) {
    return kind == RuntimeEventKind::completed || kind == RuntimeEventKind::cancelled ||
           kind == RuntimeEventKind::failed;
}

PLOVENTurnState terminalState(RuntimeEventKind kind) {
    switch (kind) {
        case RuntimeEventKind::completed: return PLOVENTurnState::completed;
        case RuntimeEventKind::cancelled: return PLOVENTurnState::cancelled;
        default: return PLOVENTurnState::failed;
    }
}

}  // namespace

bool WorkspaceRequestPipeline::assistantProducedNoOutput(const UUID& requestID, const UUID& sessionID) const {
    const PLOVENSession* session = findSession(sessionID);
    if (!session) return false;
    const PLOVENTurn* turn = replyTurn(*session, requestID);
    if (!turn) return false;
    return turn->text.empty() && (!turn->rawModelOutput || turn->rawModelOutput->empty()) &&
           (!turn->generationMetrics || turn->generationMetrics->streamedChunkCount == 0);
}

// ---- The stream task --------------------------------------------------------------------------

void WorkspaceRequestPipeline::startGenerationStream(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID,
                                                     const std::optional<RuntimeReasoningRequest>& reasoning) {
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const AsyncTask task = AsyncTask::start([pipeline, snapshot, sessionID, reasoning]() -> QCoro::Task<void> {
        if (!pipeline) co_return;
        QCoro::Task<void> consuming = pipeline->consumeGenerationStream(snapshot, sessionID, reasoning);
        co_await consuming;
    });
    // The task runs up to its first wait before start returns: events already buffered may have
    // ended the request, and a finished request keeps no task.
    if (auto* generating = requests_.generation(sessionID, snapshot.requestID); generating && !task.isFinished()) {
        generating->stream = task;
    }
}

QCoro::Task<void> WorkspaceRequestPipeline::consumeGenerationStream(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                                    std::optional<RuntimeReasoningRequest> reasoning) {
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const UUID requestID = snapshot.requestID;
    // Once the request has ended (its terminal event, a stop), what the stream does next is no
    // failure of it: no fallback may replace its saved turns, and no recovery restarts its worker.
    const auto stillRegistered = [&] { return requests_.generatingRequestID(sessionID) == requestID; };
    // The description of what broke the stream, when something did.
    std::optional<std::string> interruption;
    try {
        EventStream<RuntimeEvent> stream =
            host_.runtimeClient(sessionID)->streamGeneration(RuntimeGenerationArguments::forRequest(
                snapshot, sessionID, snapshot.parameters.effectiveMaxOutputTokens, reasoning));
        for (;;) {
            auto next = stream.next();
            std::optional<RuntimeEvent> event = co_await next;
            if (!pipeline) co_return;
            if (!event) break;
            const bool applies = stillRegistered();
            apply(*event, sessionID);
            // The stream is consumed to its end, also after the terminal event.
            if (!applies || event->kind != RuntimeEventKind::failed ||
                !assistantProducedNoOutput(requestID, sessionID)) {
                continue;
            }
            const auto reasonCode = fallbackReasonCode(event->errorCode);
            if (!reasonCode) co_return;
            QCoro::Task<bool> offering = offerFailedRequestToFallback(
                snapshot, sessionID, *reasonCode, event->message.value_or(std::string(failedBeforeOutputReason)));
            const bool handedOver = co_await offering;
            if (!pipeline || handedOver) co_return;
        }
        // A stream that ends while its request is still registered never said how the request
        // ended: left alone, the reply would stream forever and no session could send again.
        if (!stillRegistered()) co_return;
        interruption = RuntimeContractError(RuntimeContractError::Code::missingTerminalState).what();
    } catch (const TaskCancelled&) {
        co_return;
    } catch (const std::exception& error) {
        interruption = error.what();
    }
    if (!pipeline || isCurrentTaskCancelled() || !stillRegistered()) co_return;

    // Whatever streamed before the break stays in the reply.
    flushPendingStreamBatch(sessionID, requestID);
    const bool producedNoOutput = assistantProducedNoOutput(requestID, sessionID);
    apply(localFailureEvent(requestID, RuntimeErrorCode::serviceUnavailable, *interruption), sessionID);
    if (producedNoOutput) {
        QCoro::Task<bool> offering =
            offerFailedRequestToFallback(snapshot, sessionID, RuntimeErrorCode::serviceUnavailable, *interruption);
        const bool handedOver = co_await offering;
        if (!pipeline || handedOver) co_return;
    }
    QCoro::Task<void> restoring = restoreRuntimeAfterStreamFailure(sessionID);
    co_await restoring;
}

QCoro::Task<bool> WorkspaceRequestPipeline::offerFailedRequestToFallback(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                                         RuntimeErrorCode reasonCode,
                                                                         std::string reason) {
    // Its turns are saved already: the fallback replaces them once its model is ready.
    QCoro::Task<bool> attempting =
        host_.attemptFallback(std::move(snapshot), sessionID, reasonCode, std::move(reason), true, false);
    co_return co_await attempting;
}

QCoro::Task<void> WorkspaceRequestPipeline::restoreRuntimeAfterStreamFailure(UUID sessionID) {
    logger_->warn("The generation stream of session {} broke off", sessionID.uuidString());
    auto recovering = host_.recoverRuntimeAfterInterruption(sessionID);
    co_await recovering;
}

// ---- Event application ------------------------------------------------------------------------

void WorkspaceRequestPipeline::apply(const RuntimeEvent& event, const UUID& sessionID) {
    if (requests_.generatingRequestID(sessionID) != event.requestID) return;
    const PLOVENSession* found = findSession(sessionID);
    if (!found || !replyTurn(*found, event.requestID)) return;
    const Date now = Date::now();

    if (event.kind == RuntimeEventKind::token) {
        bufferStreamedChunk(event.text.value_or(std::string()), event.reasoningUpdate, now, event.requestID, sessionID);
        return;
    }
    flushPendingStreamBatch(sessionID, event.requestID);
    if (event.kind != RuntimeEventKind::generationStarted && !endsGeneration(event.kind)) return;

    PLOVENSession session = *findSession(sessionID);
    PLOVENTurn& turn = *replyTurn(session, event.requestID);
    if (event.kind == RuntimeEventKind::generationStarted) {
        turn.recordGenerationStarted(now);
        host_.replaceSession(session);
    } else {
        if (auto* generating = requests_.generation(sessionID, event.requestID))
            cancelAndReset(generating->cancellationDeadline);
        turn.state = terminalState(event.kind);
        turn.completedAt = now;
        if (event.kind != RuntimeEventKind::failed && event.generationMetrics) {
            turn.recordRuntimeCompletion(*event.generationMetrics);
        }
        turn.recordTerminal(now);
        if (event.kind == RuntimeEventKind::failed) {
            turn.errorCode = event.errorCode;
            turn.errorMessage = event.message;
        }
        turn.finalizeReasoningOutputRetention();
        host_.replaceSession(session);
        clearGeneration(sessionID, event.requestID);
    }

    // This save carries everything the pending checkpoint would have saved (an ended generation's
    // went with it).
    if (auto* generating = requests_.generation(sessionID, event.requestID)) cancelAndReset(generating->checkpoint);
    const PLOVENSession* current = findSession(sessionID);
    if (!current) return;
    PLOVENSession closing = *current;
    closing.updatedAt = now;
    host_.replaceSession(closing);
    host_.announceAssistantTurnUpdate(sessionID, *replyTurn(closing, event.requestID), false);
    host_.persist(closing);
}

// ---- Stream batching and checkpoints ----------------------------------------------------------

void WorkspaceRequestPipeline::bufferStreamedChunk(std::string_view chunk,
                                                   const std::optional<RuntimeReasoningOutputUpdate>& reasoningUpdate,
                                                   const Date& at, const UUID& requestID, const UUID& sessionID) {
    auto* generating = requests_.generation(sessionID, requestID);
    if (!generating) return;
    if (!generating->batch) generating->batch.emplace();
    generating->batch->append(chunk, reasoningUpdate, at);
    if (generating->flush) return;
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    generating->flush =
        AsyncTask::start([pipeline, sessionID, requestID, delay = timing_.streamFlushDelay]() -> QCoro::Task<void> {
            co_await sleepFor(delay);
            if (!pipeline) co_return;
            if (auto* flushing = pipeline->requests_.generation(sessionID, requestID)) flushing->flush.reset();
            pipeline->flushPendingStreamBatch(sessionID, requestID);
        });
}

void WorkspaceRequestPipeline::flushPendingStreamBatch(const UUID& sessionID, const UUID& requestID) {
    auto* generating = requests_.generation(sessionID, requestID);
    if (!generating || !generating->batch) return;
    const PendingStreamBatch batch = std::move(*generating->batch);
    generating->batch.reset();
    if (!batch.firstChunkAt || !batch.lastChunkAt) return;
    const PLOVENSession* found = findSession(sessionID);
    if (!found || !replyTurn(*found, requestID)) return;

    PLOVENSession session = *found;
    PLOVENTurn& turn = *replyTurn(session, requestID);
    const auto& presentation = turn.reasoningPresentation;
    if (presentation && presentation->enabled && presentation->contract && presentation->contract->validate() &&
        presentation->contract->format != PLOVENReasoningOutputFormat::unstructured) {
        turn.applyRuntimeReasoningOutput(batch.text, batch.reasoningUpdates);
    } else if (presentation && presentation->enabled) {
        turn.projectReasoningOutput(turn.rawModelOutput.value_or(turn.text) + batch.text);
    } else {
        turn.text += batch.text;
    }
    turn.recordStreamedBatch(batch.text, batch.chunkCount, *batch.firstChunkAt, *batch.lastChunkAt);
    session.updatedAt = *batch.lastChunkAt;
    host_.replaceSession(session);
    host_.announceAssistantTurnUpdate(sessionID, turn, true);
    scheduleGenerationCheckpoint(sessionID, requestID);
}

void WorkspaceRequestPipeline::scheduleGenerationCheckpoint(const UUID& sessionID, const UUID& requestID) {
    auto* generating = requests_.generation(sessionID, requestID);
    if (!generating || generating->checkpoint) return;
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    generating->checkpoint = AsyncTask::start(
        [pipeline, sessionID, requestID, delay = timing_.generationCheckpointDelay]() -> QCoro::Task<void> {
            co_await sleepFor(delay);
            if (!pipeline) co_return;
            if (auto* saving = pipeline->requests_.generation(sessionID, requestID)) saving->checkpoint.reset();
            if (const PLOVENSession* session = pipeline->findSession(sessionID)) pipeline->host_.persist(*session);
        });
}

void WorkspaceRequestPipeline::clearGeneration(const UUID& sessionID, const UUID& requestID) {
    auto* generating = requests_.generation(sessionID, requestID);
    if (!generating) return;
    // The stream task is not cancelled: the caller may be that very task.
    WorkspaceSessionRequest::Generating ended = std::move(*generating);
    requests_.leaveStage(sessionID);
    cancelAndReset(ended.flush);
    cancelAndReset(ended.checkpoint);
    cancelAndReset(ended.cancellationDeadline);
    releaseRequestMemory(requestID, sessionID);
    host_.settleWorkerAfterGeneration(sessionID);
    host_.refreshRequestRuntimeStatus();
}

}  // namespace ploven
