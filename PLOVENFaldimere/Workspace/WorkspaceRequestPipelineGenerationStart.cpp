// The start of an admitted request's generation, with the user turn and the streaming reply written
// together, and the retry of a cancelled or failed request on the same model revision.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENFaldimere/Workspace/RequestFailureMessages.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

// Writes a user turn and an empty reply into a copy of the session, puts the copy in the host's
// place, saves it, registers the request as generating and starts the stream last. The order
// matters because apply ignores events whose request is not registered or whose reply is missing.
// A retry takes the snapshot stored in the old reply and goes back through preparation, at once
// when the model is loaded or after loading it, instead of entering beginGeneration directly.
constexpr std::string_view retryUnavailable =
    "PLOVEN could not retry this request. Select and prepare the same Local model revision, then try again.";

}  // namespace

PLOVENTurn WorkspaceRequestPipeline::requestUserTurn(const PLOVENRequestSnapshot& snapshot) {
    PLOVENTurn user;
    user.id = UUID::random();
    user.requestID = snapshot.requestID;
    user.role = PLOVENTurnRole::user;
    user.text = snapshot.directPrompt;
    user.state = PLOVENTurnState::completed;
    user.modelID = snapshot.modelID;
    user.modelRevision = snapshot.modelRevision;
    // Both times are those of the capture, so waiting in the queue or for memory does not shift
    // the user turn.
    user.createdAt = snapshot.capturedAt;
    user.completedAt = snapshot.capturedAt;
    user.requestSnapshot = snapshot;
    return user;
}

void WorkspaceRequestPipeline::beginGeneration(
    const PLOVENRequestSnapshot& snapshot, const UUID& sessionID, std::size_t sessionIndex,
    const std::optional<PLOVENReasoningPresentationSnapshot>& reasoningPresentation) {
    const UUID requestID = snapshot.requestID;
    // The range test must precede the indexing: with three sessions, index 3 stops there. The id
    // test catches a position that belongs to another session.
    if (!personaSnapshotIsValid(snapshot, sessionID) || sessionIndex >= host_.sessions().size() ||
        host_.sessions()[sessionIndex].id != sessionID) {
        // The admitted request gives back its memory and its place in the runtime, and its
        // submission fails instead of keeping every session from sending.
        reportRequestFailure(sessionID, requestID, std::string(requestFailureMessages::personaMismatch),
                             std::string(requestFailureMessages::personaMismatch));
        releaseRequestMemory(requestID, sessionID);
        QPointer<WorkspaceRequestPipeline> pipeline(this);
        // This method is no coroutine and cannot await the runtime's answer, so the cancellation
        // runs in a task of its own.
        AsyncTask::start([pipeline, sessionID, requestID]() -> QCoro::Task<void> {
            if (!pipeline) co_return;
            QCoro::Task<std::optional<std::string>> cancelling = pipeline->cancelInRuntime(sessionID, requestID);
            co_await cancelling;
        });
        return;
    }
    // Only this request's own submission is erased; one pending under another id stays.
    if (const auto pending = requests_.pendingSubmission(sessionID); pending && pending->requestID == requestID) {
        requests_.eraseSubmission(sessionID);
    }
    PLOVENTurn user = requestUserTurn(snapshot);
    const PLOVENReasoningPresentationSnapshot presentation =
        reasoningPresentation
            ? *reasoningPresentation
            : reasoningPresentationSnapshot(snapshot.modelID, snapshot.modelRevision, snapshot.qwen4Configuration);
    // Copying keeps the request id, model, creation time and snapshot, which replyTurn and a later
    // retry rely on; the fields that differ for an unfinished reply are reset below.
    PLOVENTurn reply = user;
    reply.id = UUID::random();
    reply.role = PLOVENTurnRole::assistant;
    reply.text.clear();
    reply.state = PLOVENTurnState::streaming;
    reply.completedAt.reset();
    reply.reasoningPresentation = presentation;

    // Must run before the session is copied, or replaceSession would overwrite what it changed.
    host_.updateCompanionLastActiveTitleIfNeeded(sessionIndex, user.createdAt);
    PLOVENSession session = host_.sessions()[sessionIndex];
    session.turns.push_back(std::move(user));
    session.turns.push_back(std::move(reply));
    session.updatedAt = Date::now();
    host_.replaceSession(session);
    host_.persist(session);
    // Has to precede the stream, whose task can apply buffered events before its start returns.
    requests_.enter(sessionID, WorkspaceSessionRequest::Generating{requestID});
    host_.refreshRequestRuntimeStatus();
    startGenerationStream(snapshot, sessionID, presentation.runtimeRequest());
}

// The result points into the given turn and is valid only as long as that turn's snapshot.
const PLOVENRequestSnapshot* WorkspaceRequestPipeline::retryableSnapshot(const PLOVENTurn& turn,
                                                                         const PLOVENSession& session) const {
    if (turn.role != PLOVENTurnRole::assistant ||
        (turn.state != PLOVENTurnState::cancelled && turn.state != PLOVENTurnState::failed)) {
        return nullptr;
    }
    if (!turn.requestSnapshot || session.isArchived || requests_.isActive(session.id)) return nullptr;
    const PLOVENRequestSnapshot& snapshot = *turn.requestSnapshot;
    const auto selected = host_.selectedInstalledModel(session.id);
    // A selected model without a revision does not match, since an empty optional differs from one
    // holding a string.
    if (!selected || selected->id != snapshot.modelID ||
        selected->revision != std::optional<std::string>(snapshot.modelRevision)) {
        return nullptr;
    }
    return personaSnapshotIsValid(snapshot, session.id) ? &snapshot : nullptr;
}

bool WorkspaceRequestPipeline::canRetry(const PLOVENTurn& turn, const PLOVENSession& session) const {
    const PLOVENRequestSnapshot* snapshot = retryableSnapshot(turn, session);
    if (!snapshot || !host_.isModelLoaded(snapshot->modelID, session.id)) return false;
    const RuntimeStatus status = runtimeStatus(session.id);
    // Busy states are accepted as well, because retryableSnapshot has already refused a session
    // with an active request.
    return status == RuntimeStatus::ready || status == RuntimeStatus::preflighting ||
           status == RuntimeStatus::waiting || status == RuntimeStatus::generating;
}

// Requires the model not to be loaded, where canRetry requires the opposite, so the two do not
// both accept a turn in the same state.
bool WorkspaceRequestPipeline::canRetryAfterLoadingModel(const PLOVENTurn& turn, const PLOVENSession& session) const {
    const PLOVENRequestSnapshot* snapshot = retryableSnapshot(turn, session);
    if (!snapshot || host_.isModelLoaded(snapshot->modelID, session.id)) return false;
    // Still negotiating, loading, or unable to load at all: nothing a retry could start now.
    const RuntimeStatus status = runtimeStatus(session.id);
    return status != RuntimeStatus::checking && status != RuntimeStatus::loading &&
           status != RuntimeStatus::unavailable;
}

void WorkspaceRequestPipeline::retryGeneration(const UUID& requestID, const UUID& sessionID) {
    const PLOVENSession* session = findSession(sessionID);
    if (session) {
        // Searches from the end, so the newest reply of the request is taken.
        const auto turn =
            std::find_if(session->turns.rbegin(), session->turns.rend(), [&](const PLOVENTurn& candidate) {
                return candidate.requestID == requestID && candidate.role == PLOVENTurnRole::assistant;
            });
        if (turn != session->turns.rend() && turn->requestSnapshot) {
            // The fresh id keeps the new turns apart from the old reply, which replyTurn would
            // otherwise match by the same id.
            const PLOVENRequestSnapshot retried =
                turn->requestSnapshot->retried(UUID::random(), Date::now(), requestID);
            if (canRetry(*turn, *session)) {
                prepareGeneration(retried, sessionID);
                return;
            }
            if (canRetryAfterLoadingModel(*turn, *session)) {
                // The dereference relies on the check above, which succeeds only with a selected
                // model.
                prepareGenerationWhenModelIsReady(retried, sessionID, *host_.selectedInstalledModel(sessionID));
                return;
            }
        }
    }
    // Reached when the session, the reply or its snapshot is missing, and when neither check
    // accepts the retry.
    showError(std::string(retryUnavailable));
}

}  // namespace ploven
