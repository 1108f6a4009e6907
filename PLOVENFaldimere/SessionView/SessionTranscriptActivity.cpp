/*
 * Puts a pending submission's state into words and builds a string that changes with the
 * transcript's activity. The revision takes the status line as an argument rather than computing
 * it, so it is only as current as the text passed in.
 */
#include "PLOVENFaldimere/SessionView/SessionTranscriptActivity.hpp"

#include "PLOVENFaldimere/SessionView/SessionTranscriptFollowRevision.hpp"

#include <algorithm>
#include <type_traits>

namespace ploven::SessionTranscriptActivity {

std::string pendingStatusText(const std::optional<PendingSessionSubmission>& pending, const WorkspaceSessionRequestPhase& phase,
                              const std::optional<CuratedModelCatalogue>& catalogue) {
    if (!pending) return {};
    if (pending->failureMessage) return *pending->failureMessage;
    // The lambda is instantiated for each phase type, and if constexpr keeps value.record out of
    // those without such a member.
    return std::visit(
        [&](const auto& value) -> std::string {
            using Phase = std::decay_t<decltype(value)>;
            using Request = WorkspaceSessionRequestPhase;
            if constexpr (std::is_same_v<Phase, Request::Waiting>) {
                return "Waiting for Local memory \u00B7 position " + std::to_string(value.record.position);
            } else if constexpr (std::is_same_v<Phase, Request::Idle>) {
                return "Preparing the request\u2026";
            } else if constexpr (std::is_same_v<Phase, Request::ReleasingModel>) {
                return "Releasing the previous model\u2026";
            } else if constexpr (std::is_same_v<Phase, Request::PreparingModel>) {
                // This general name stays when the catalogue is absent or does not list the
                // pending model.
                std::string name = "Local model";
                if (catalogue) {
                    const auto found = std::ranges::find(catalogue->models, pending->modelID, &CuratedModel::id);
                    if (found != catalogue->models.end()) name = found->displayName;
                }
                return "Loading " + name + "\u2026";
            } else if constexpr (std::is_same_v<Phase, Request::Preflighting>) {
                return "Calculating the exact token and memory budget\u2026";
            } else {
                // Takes every phase type not named above, so one added later reads as starting
                // generation until it gets its own branch.
                return "Starting generation\u2026";
            }
        },
        phase.value);
}

std::string transcriptActivityRevision(const PLOVENSession& session, const std::optional<PendingSessionSubmission>& pending,
                                       const std::string& pendingStatusText) {
    // With nothing pending and an empty status the result ends in -none-. A new status line alone
    // is enough to alter the revision.
    return SessionTranscriptFollowRevision(session).text() + "-" +
           (pending ? pending->requestID.uuidString() : std::string("none")) + "-" + pendingStatusText;
}

}  // namespace ploven::SessionTranscriptActivity
