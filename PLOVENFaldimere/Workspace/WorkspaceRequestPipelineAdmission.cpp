// The admission step of a prepared request: the output budget the runtime resolved, the request's
// memory reservation in the worker supervisor (releasing idle cached workers of other sessions when
// that makes room), the checks that nothing changed meanwhile, and the start of its generation.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkerEviction.hpp"
#include "PLOVENFaldimere/Workspace/RequestFailureMessages.hpp"

#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace ploven {

namespace {

namespace messages = requestFailureMessages;

// Takes a prepared request out of the queue and passes it through the token budget, the memory
// reservation and a last comparison with the session before beginGeneration receives it. The
// request owns its session as long as requests_ names it as the one being prepared there.
// Reserving memory suspends the coroutine, so the loaded model, the session and the ownership are
// examined afterwards, and nothing suspends between a passed check and the start. The refusals
// written out here clear the preparation before they report the failure or offer the request to a
// fallback model.
constexpr std::string_view contextExhausted =
    "The selected model context is exhausted by this request. Reduce the transmitted context or choose a larger "
    "compatible context window.";
constexpr std::string_view contextExhaustedSubmission = "The request exceeds the selected model's available context.";
constexpr std::string_view reservationUnreadable =
    "PLOVEN could not read the authoritative request-memory reservation.";

// Divides by 2^30 and keeps two decimals: 1610612736 bytes give "1.50 GiB", while a few mebibytes
// show as "0.00 GiB".
std::string gibibytes(std::uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f GiB",
                  static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << 30));
    return text;
}

// Why the supervisor refused the request, with its figures before the request.
std::string refusedReservationMessage(const SessionWorkerRequestAdmission& answer) {
    return std::string(messages::memoryBudgetReason) + " Budget: " + gibibytes(answer.effectiveBudgetBytes) +
           "; loaded Session model envelopes: " + gibibytes(answer.committedBytes) +
           "; request reservation: " + gibibytes(answer.requiredBytes) +
           "; transient allowance: " + gibibytes(answer.transientAllowanceBytes) +
           "; available before request: " + gibibytes(answer.availableBytes) + ".";
}

}  // namespace

QCoro::Task<void> WorkspaceRequestPipeline::admitPreparedRequest(PLOVENRequestSnapshot snapshot, UUID sessionID,
                                                                 PLOVENReasoningPresentationSnapshot presentation,
                                                                 PLOVENOutputBudgetResolution budget) {
    // Becomes null when the pipeline is destroyed during a wait. Members may be touched after a
    // co_await only once this has been checked; the parameters are copies in the coroutine frame
    // and stay valid.
    QPointer<WorkspaceRequestPipeline> pipeline(this);
    const UUID requestID = snapshot.requestID;
    const auto owns = [this, sessionID, requestID] { return requests_.preparingRequestID(sessionID) == requestID; };
    // Offers the request to a fallback model and reports `message` when none takes it.
    const auto fallBackOrReport = [&](std::string reason, std::string message) -> QCoro::Task<void> {
        // The lambda captures by reference, which holds because its callers await it before they
        // return. The first false differs from offerFailedRequestToFallback, which passes true for
        // turns already saved; here beginGeneration has not written any yet.
        QCoro::Task<bool> offering = host_.attemptFallback(snapshot, sessionID, RuntimeErrorCode::insufficientMemory,
                                                           std::move(reason), false, false);
        const bool handedOver = co_await offering;
        if (pipeline && !handedOver) {
            reportRequestFailure(sessionID, requestID, message, std::string(messages::memoryBudgetSubmission));
        }
    };

    requests_.leaveQueue(sessionID, requestID);
    host_.refreshRequestRuntimeStatus();
    // Ends without a report and without releasing memory, since the reservation is made further
    // down.
    if (isCurrentTaskCancelled() || !owns()) {
        QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
        co_await cancelling;
        co_return;
    }
    // A budget of 1 token still goes on; 0 or less leaves no room for a reply.
    if (budget.effectiveOutputTokens < 1) {
        clearRequestPreparation(sessionID, requestID);
        // Memory exhaustion decides even when other reason codes accompany it, because a fallback
        // model is tried for it; otherwise the request is reported as exceeding the context.
        if (std::ranges::find(budget.reasonCodes, PLOVENOutputBudgetReasonCode::memoryExhausted) !=
            budget.reasonCodes.end()) {
            QCoro::Task<void> handing = fallBackOrReport(std::string(messages::memoryBudgetReason),
                                                         std::string(messages::memoryBudgetExceeded));
            co_await handing;
        } else {
            reportRequestFailure(sessionID, requestID, std::string(contextExhausted),
                                 std::string(contextExhaustedSubmission));
        }
        co_return;
    }

    // Without a supervisor the reservation is skipped and the request goes straight to the final
    // checks.
    if (const auto& supervisor = host_.sessionWorkerMemorySupervisor()) {
        // A calculation of zero bytes counts as a missing one, so a request is not admitted on an
        // empty reservation.
        if (!budget.memoryCalculation || budget.memoryCalculation->reservedBytes == 0) {
            QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
            co_await cancelling;
            if (!pipeline) co_return;
            clearRequestPreparation(sessionID, requestID);
            // Failed as well: a submission left pending would keep every session from sending.
            reportRequestFailure(sessionID, requestID, std::string(reservationUnreadable),
                                 std::string(reservationUnreadable));
            co_return;
        }
        std::optional<SessionWorkerRequestAdmission> answer;
        // Carries the error out of the handler, because C++ does not allow co_await inside a catch
        // block and failRequestPreparation has to be awaited.
        std::optional<std::string> failure;
        try {
            QCoro::Task<SessionWorkerRequestAdmission> reserving = IdleCachedWorkerEviction::reserveRequest(
                *supervisor, host_.idleCachedWorkers(), host_.localModels().automaticModelCaching(), requestID,
                sessionID, budget.memoryCalculation->reservedBytes);
            answer = co_await reserving;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!pipeline) co_return;
        if (failure) {
            QCoro::Task<void> failing = failRequestPreparation(snapshot, sessionID, *failure);
            co_await failing;
            co_return;
        }
        // The answer has a value here: an exception would have set the failure and returned above.
        if (!answer->admitted) {
            QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
            co_await cancelling;
            if (!pipeline) co_return;
            clearRequestPreparation(sessionID, requestID);
            const std::string message = refusedReservationMessage(*answer);
            QCoro::Task<void> handing = fallBackOrReport(message, message);
            co_await handing;
            co_return;
        }
    }

    // A cancellation need not surface as an exception from the reservation, so it is tested again
    // once memory has been granted.
    if (isCurrentTaskCancelled()) {
        QCoro::Task<void> failing = failRequestPreparation(snapshot, sessionID, TaskCancelled().what());
        co_await failing;
        co_return;
    }
    // Looked up after the last wait, as the sessions may have changed during it. The iterator is
    // used for the index below without another suspension in between.
    const auto& sessions = host_.sessions();
    const auto found = std::ranges::find(sessions, sessionID, &PLOVENSession::id);
    const bool unchanged = host_.isModelLoaded(snapshot.modelID, sessionID) && found != sessions.end() &&
                           !found->isArchived && sessionSelectionMatches(*found, snapshot);
    if (!unchanged || !owns()) {
        QCoro::Task<std::optional<std::string>> cancelling = cancelInRuntime(sessionID, requestID);
        co_await cancelling;
        if (!pipeline) co_return;
        // Comes before the ownership test so that a request which lost its session gives its
        // reservation back too.
        releaseRequestMemory(requestID, sessionID);
        // One that lost the session ends silently: the operation that took it over reports.
        if (!owns()) co_return;
        clearRequestPreparation(sessionID, requestID);
        reportRequestFailure(sessionID, requestID, std::string(messages::selectionChanged),
                             std::string(messages::selectionChangedSubmission));
        co_return;
    }
    // The position alone is not trusted later: beginGeneration compares the session at this index
    // with the id.
    const std::size_t sessionIndex = static_cast<std::size_t>(found - sessions.begin());
    // The stream reads its output limit from the snapshot's parameters, so the resolved budget has
    // to be applied before the start.
    const PLOVENRequestSnapshot admittedSnapshot = snapshot.applying(budget);
    clearRequestPreparation(sessionID, requestID);
    beginGeneration(admittedSnapshot, sessionID, sessionIndex, presentation);
}

}  // namespace ploven
