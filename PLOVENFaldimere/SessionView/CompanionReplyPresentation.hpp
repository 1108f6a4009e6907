#pragma once

// Which reply the companion presentation shows, whether the user has spoken since the companion
// appeared and whether a pending submission is shown: the companion records the turn and submission
// ids that existed when it was presented, so an old reply is never shown as if it were new.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <optional>

namespace ploven::CompanionReplyPresentation {

// The last assistant turn, unless it is the hidden one (earlier replies are then not considered).
std::optional<PLOVENTurn> visibleAssistant(const PLOVENSession& session, const std::optional<UUID>& hiding);
// The last user turn exists and differs from `since` (any last user turn when `since` is absent).
bool hasNewUserTurn(const PLOVENSession& session, const std::optional<UUID>& since);
bool showsPendingSubmission(const std::optional<UUID>& pendingRequestID, const std::optional<UUID>& hiding);

}  // namespace ploven::CompanionReplyPresentation
