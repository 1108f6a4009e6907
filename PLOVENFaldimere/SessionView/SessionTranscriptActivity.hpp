#pragma once

// The pending submission's status line and the transcript's activity revision: the transcript
// follows its end again whenever the revision changes, so a pending prompt, its status and every
// streamed batch keep the latest output in view.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <optional>
#include <string>

namespace ploven::SessionTranscriptActivity {

// Empty without a submission; its failure when it failed; otherwise what the request phase is doing.
std::string pendingStatusText(const std::optional<PendingSessionSubmission>& pending, const WorkspaceSessionRequestPhase& phase,
                              const std::optional<CuratedModelCatalogue>& catalogue);

// The follow revision's text, the pending request id (or "none") and the status line, joined by "-".
std::string transcriptActivityRevision(const PLOVENSession& session, const std::optional<PendingSessionSubmission>& pending,
                                       const std::string& pendingStatusText);

}  // namespace ploven::SessionTranscriptActivity
