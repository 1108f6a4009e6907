/*
 * Keeps a snapshot of one session's request state, computed from the workspace model. A workspace
 * notification or a change of session leads to refresh, which computes a complete new State, swaps
 * it in and then emits signals for the properties that differ. The getters read that snapshot and
 * do not ask the workspace again, so it is only as fresh as the last refresh. The stop and retry
 * controls go straight to the workspace, and their effects return through its notifications.
 */
#include "PLOVENFaldimere/Requests/SessionRequestViewModel.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>
#include <variant>

namespace ploven {

namespace {

SessionRequestViewModel::QueueReason queueReasonOf(LocalRequestQueueReason reason) {
    switch (reason) {
    case LocalRequestQueueReason::waitingForEarlierRequest:
        return SessionRequestViewModel::QueueReason::WaitingForEarlierRequest;
    case LocalRequestQueueReason::waitingForMemory:
        return SessionRequestViewModel::QueueReason::WaitingForMemory;
    case LocalRequestQueueReason::waitingForPressureRecovery:
        return SessionRequestViewModel::QueueReason::WaitingForPressureRecovery;
    }
    // Reached only by a value outside the enumeration; the result equals the default in State.
    return SessionRequestViewModel::QueueReason::WaitingForEarlierRequest;
}

}  // namespace

SessionRequestViewModel::SessionRequestViewModel(WorkspaceModel& workspace, QObject* parent)
    : QObject(parent), workspace_(workspace) {
    // Everything the state is computed from: the request tables, the sessions (archiving, the
    // latest reply), the shared status and what gates sending.
    for (const auto signal : {&WorkspaceModel::requestStateChanged, &WorkspaceModel::sessionsChanged,
                              &WorkspaceModel::runtimeStatusChanged, &WorkspaceModel::isUpdatingFallbackSelectionChanged,
                              &WorkspaceModel::loadedModelIDsChanged, &WorkspaceModel::featureResolverChanged}) {
        // The loop needs all the listed signals to have the same member pointer type; one with
        // other parameters needs a connect of its own.
        connect(&workspace_, signal, this, &SessionRequestViewModel::refresh);
    }
    // Assigned directly instead of through refresh, so construction emits no change signals.
    state_ = computeState();
}

QString SessionRequestViewModel::sessionID() const { return toQString(sessionID_); }

void SessionRequestViewModel::setSessionID(const QString& sessionID) {
    std::optional<UUID> id = uuidFromQString(sessionID);
    if (id == sessionID_) return;
    sessionID_ = id;
    // Emitted before refresh, so a handler of this signal that reads phase or canSend still gets
    // the values computed for the previous session.
    emit sessionIDChanged();
    refresh();
}

QString SessionRequestViewModel::pendingPrompt() const {
    return state_.pending ? toQString(state_.pending->prompt) : QString();
}

QDateTime SessionRequestViewModel::pendingCapturedAt() const {
    return state_.pending ? toQDateTime(state_.pending->capturedAt) : QDateTime();
}

QString SessionRequestViewModel::pendingModelID() const {
    return state_.pending ? toQString(state_.pending->modelID) : QString();
}

QString SessionRequestViewModel::pendingFailureMessage() const {
    return state_.pending ? toQString(state_.pending->failureMessage) : QString();
}

SessionRequestViewModel::Phase SessionRequestViewModel::phaseOf(const WorkspaceSessionRequestPhase& phase) {
    using P = WorkspaceSessionRequestPhase;
    // The type of the held alternative picks the result at compile time. An alternative not listed
    // here becomes Idle, so a new phase must be added by hand or it shows as no request.
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, P::ReleasingModel>) return Phase::ReleasingModel;
            if constexpr (std::is_same_v<T, P::PreparingModel>) return Phase::PreparingModel;
            if constexpr (std::is_same_v<T, P::Preflighting>) return Phase::Preflighting;
            if constexpr (std::is_same_v<T, P::Waiting>) return Phase::Waiting;
            if constexpr (std::is_same_v<T, P::Generating>) return Phase::Generating;
            return Phase::Idle;
        },
        phase.value);
}

SessionRequestViewModel::WorkerStatus SessionRequestViewModel::workerStatusOf(WorkspaceRuntimeStatus status) {
    switch (status) {
    case WorkspaceRuntimeStatus::checking:
        return WorkerStatus::Checking;
    case WorkspaceRuntimeStatus::available:
        return WorkerStatus::Available;
    case WorkspaceRuntimeStatus::loading:
        return WorkerStatus::Loading;
    case WorkspaceRuntimeStatus::ready:
        return WorkerStatus::Ready;
    case WorkspaceRuntimeStatus::preflighting:
        return WorkerStatus::Preflighting;
    case WorkspaceRuntimeStatus::waiting:
        return WorkerStatus::Waiting;
    case WorkspaceRuntimeStatus::generating:
        return WorkerStatus::Generating;
    case WorkspaceRuntimeStatus::unavailable:
        return WorkerStatus::Unavailable;
    }
    return WorkerStatus::Unavailable;
}

SessionRequestViewModel::State SessionRequestViewModel::computeState() const {
    State state;
    // The shared runtime status stands in when no session is selected; with one selected, the
    // session's own status replaces it further down.
    state.workerStatus = workerStatusOf(workspace_.runtimeStatus());
    // Without a session the remaining fields keep their defaults: Idle, position 0, nothing
    // pending and no control enabled.
    if (!sessionID_) return state;
    const UUID& id = *sessionID_;
    const WorkspaceSessionRequestPhase phase = workspace_.requestPhase(id);
    state.phase = phaseOf(phase);
    // Position and reason exist only in the Waiting alternative; in other phases the position
    // stays 0.
    if (const auto* waiting = std::get_if<WorkspaceSessionRequestPhase::Waiting>(&phase.value)) {
        state.queuePosition = static_cast<int>(waiting->record.position);
        state.queueReason = queueReasonOf(waiting->record.reason);
    }
    state.isRequestActive = workspace_.isRequestActive(id);
    state.pending = workspace_.pendingSubmission(id);
    state.canSend = workspace_.canSend(id);
    state.isStopping = workspace_.isStoppingRequest(id);
    state.canHardStop = workspace_.canHardStopRequest(id);
    state.workerStatus = workerStatusOf(workspace_.sessionRuntimeStatus(id));
    const auto& sessions = workspace_.sessions();
    const auto session = std::ranges::find(sessions, id, &PLOVENSession::id);
    if (session != sessions.end()) {
        // Searches from the newest turn back and considers only the first assistant turn found.
        // With turns user, reply A, user, reply B, user it picks B; if B cannot be retried, A is
        // not tried.
        const auto reply = std::find_if(session->turns.rbegin(), session->turns.rend(),
                                        [](const PLOVENTurn& turn) { return turn.role == PLOVENTurnRole::assistant; });
        if (reply != session->turns.rend() && workspace_.canRetry(*reply, *session)) {
            state.canRetry = true;
            // Stored together with canRetry so that retry acts on the same reply the flag
            // describes.
            state.retryRequestID = reply->requestID;
        }
    }
    return state;
}

void SessionRequestViewModel::refresh() {
    State next = computeState();
    // After the swap, state_ holds the new values and next the old ones. This must come before the
    // signals, because handlers run during emit and read the getters.
    std::swap(state_, next);
    const State& previous = next;
    // Each property once its value differs, after the whole state is in place.
    if (previous.phase != state_.phase || previous.queuePosition != state_.queuePosition ||
        previous.queueReason != state_.queueReason) {
        // Phase, position and reason share one signal: moving from place 3 to 2 while still
        // Waiting emits it once, though the phase itself is the same.
        emit phaseChanged();
    }
    if (previous.isRequestActive != state_.isRequestActive) emit isRequestActiveChanged();
    // Compares the whole submission, so a failure message added to the same prompt is announced
    // too.
    if (previous.pending != state_.pending) emit pendingSubmissionChanged();
    if (previous.canSend != state_.canSend) emit canSendChanged();
    if (previous.isStopping != state_.isStopping) emit isStoppingChanged();
    if (previous.canHardStop != state_.canHardStop) emit canHardStopChanged();
    if (previous.workerStatus != state_.workerStatus) emit workerStatusChanged();
    // A change of retryRequestID alone emits nothing, since it is not a property. If canRetry
    // stays true while the latest reply changes, the view hears nothing, yet retry uses the new
    // identifier.
    if (previous.canRetry != state_.canRetry) emit canRetryChanged();
}

// The optional is handed over as it is, so with no session selected the workspace receives an
// empty one.
void SessionRequestViewModel::stop() { workspace_.cancelGeneration(sessionID_); }

void SessionRequestViewModel::hardStop() { workspace_.hardStopGeneration(sessionID_); }

void SessionRequestViewModel::retry() {
    // Rechecks the snapshot, since QML can call this whatever canRetry says; without a session or
    // a retryable reply it does nothing.
    if (sessionID_ && state_.canRetry && state_.retryRequestID) workspace_.retryGeneration(*state_.retryRequestID, *sessionID_);
}

}  // namespace ploven
