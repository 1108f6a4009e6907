#pragma once

// The actions every message card offers on its turn: the four copy forms, read-aloud, inspection and,
// on a stopped or failed reply, retry; with the texts the copy actions produce and when each action
// is shown or enabled. Every action works on the turn's own answer, never on a placeholder.

#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessagePresentation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven::SessionMessageActions {

enum class Action { copyMessage, copyWithMetadata, copyCompleteModelOutput, copyRequestAndResponse, readAloud, inspect, retry };

struct MenuItem {
    Action action = Action::copyMessage;
    std::string title;
    std::string systemImage;
    bool enabled = true;
    // A divider comes before this item.
    bool dividerBefore = false;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// What the items depend on beyond the turn.
struct Context {
    bool readerEnabled = false;
    bool isBeingRead = false;
    bool canRetry = false;
};

// "More message actions", in menu order; also the card's context menu.
std::vector<MenuItem> menuItems(const PLOVENTurn& turn, const PLOVENSession& session, const Context& context);

// "You" or "PLOVEN", a line feed and the answer, per turn of the request; blocks apart by an empty line.
std::string requestAndResponseText(const PLOVENSession& session, const UUID& requestID);
// The text of a copy action on the turn, before the empty-text check.
std::string copyText(Action action, const PLOVENTurn& turn, const PLOVENSession& session,
                     const SessionMessagePresentation& presentation, const std::string& localizedTimestamp,
                     const std::optional<std::string>& localizedDuration);

// The header copy button's help and accessibility label.
std::string copyButtonHelp(const PLOVENTurn& turn, bool isCopied);
// The header read-aloud button's help and accessibility label.
std::string readButtonHelp(bool isBeingRead);
std::string readButtonAccessibilityLabel(const PLOVENTurn& turn, bool isBeingRead);
// Whether a cancelled or failed reply can run again, and whether its model is loaded first.
enum class Retry { unavailable, now, afterLoadingModel };
// The model a retry waits for: the one that wrote the reply, while the Session uses another.
struct RetryModel {
    std::string name;
    // The reply came from the Fallback, standing in for the model the Session uses.
    bool answeredAsFallback = false;
    // Installed and enabled in the reply's revision: choosing it is the one step that enables Retry.
    bool isChoosable = false;

    friend bool operator==(const RetryModel&, const RetryModel&) = default;
};
// The retry button's help; with a model to wait for, it names that model and says what to do.
std::string retryHelp(Retry retry, const std::optional<RetryModel>& needed = std::nullopt);
// The button that chooses the needed model for the Session.
std::string useRetryModelTitle(const RetryModel& needed);
// Cancelled and failed replies have the retry control.
bool showsRetry(const PLOVENTurn& turn);
// The read-aloud controls have something to read.
bool hasReadableText(const PLOVENTurn& turn);

}  // namespace ploven::SessionMessageActions
