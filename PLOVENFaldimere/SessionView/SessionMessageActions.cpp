/*
 * Derives the menu, the copied texts and the button wording of a message card from a turn and its
 * session. The functions keep no state: what they need beyond the turn, such as whether it is
 * being read or can be retried, comes in as arguments. menuItems decides which actions appear and
 * which are enabled, and copyText produces the text for a chosen copy action.
 */
#include "PLOVENFaldimere/SessionView/SessionMessageActions.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

#include <algorithm>

namespace ploven::SessionMessageActions {

namespace {

std::string speakerName(const PLOVENTurn& turn) { return turn.role == PLOVENTurnRole::user ? "your" : "PLOVEN"; }

}  // namespace

// Asks for an answer that is not blank, while the plain copy items only ask for one that is not
// empty.
bool hasReadableText(const PLOVENTurn& turn) { return !ploven::isBlank(turn.finalAnswerText()); }

bool showsRetry(const PLOVENTurn& turn) {
    return turn.role == PLOVENTurnRole::assistant &&
           (turn.state == PLOVENTurnState::cancelled || turn.state == PLOVENTurnState::failed);
}

std::vector<MenuItem> menuItems(const PLOVENTurn& turn, const PLOVENSession& session, const Context& context) {
    const bool hasAnswer = !turn.finalAnswerText().empty();
    std::vector<MenuItem> items{
        {Action::copyMessage, "Copy Message", "doc.on.doc", hasAnswer, false},
        {Action::copyWithMetadata, "Copy with Metadata", "doc.text", hasAnswer, false},
    };
    // Without enabled reasoning this item is left out altogether; with it, an empty output only
    // disables the item.
    if (turn.reasoningPresentation && turn.reasoningPresentation->enabled) {
        items.push_back({Action::copyCompleteModelOutput, "Copy Complete Model Output", "doc.on.doc.fill",
                         !turn.completeModelOutput().empty(), false});
    }
    // Turns of one exchange share a request id. A prompt still without a reply counts 1 and leaves
    // the item disabled; with the reply it counts 2 and the item is enabled.
    const auto requestTurns = std::ranges::count(session.turns, turn.requestID, &PLOVENTurn::requestID);
    items.push_back({Action::copyRequestAndResponse, "Copy Request and Response", "text.bubble", requestTurns >= 2, false});
    items.push_back({Action::readAloud, context.isBeingRead ? "Stop Reading" : "Read Aloud",
                     context.isBeingRead ? "stop.fill" : "speaker.wave.2", context.readerEnabled && hasReadableText(turn), true});
    items.push_back({Action::inspect, "Inspect Details", "sidebar.right", true, false});
    if (showsRetry(turn)) items.push_back({Action::retry, "Retry Response", "arrow.clockwise", context.canRetry, true});
    return items;
}

std::string requestAndResponseText(const PLOVENSession& session, const UUID& requestID) {
    std::string text;
    for (const PLOVENTurn& turn : session.turns) {
        if (turn.requestID != requestID) continue;
        // Each block starts with a speaker name, so the text is empty only before the first match.
        // A prompt Hi answered by Hello gives You, line feed, Hi, an empty line, PLOVEN, line
        // feed, Hello.
        if (!text.empty()) text += "\n\n";
        text += (turn.role == PLOVENTurnRole::user ? "You" : "PLOVEN") + std::string("\n") + turn.finalAnswerText();
    }
    return text;
}

std::string copyText(Action action, const PLOVENTurn& turn, const PLOVENSession& session,
                     const SessionMessagePresentation& presentation, const std::string& localizedTimestamp,
                     const std::optional<std::string>& localizedDuration) {
    switch (action) {
    case Action::copyMessage:
        return turn.finalAnswerText();
    case Action::copyWithMetadata:
        return presentation.copyWithMetadata(turn.finalAnswerText(), localizedTimestamp, localizedDuration);
    case Action::copyCompleteModelOutput:
        return turn.completeModelOutput();
    case Action::copyRequestAndResponse:
        return requestAndResponseText(session, turn.requestID);
    // These actions copy nothing and yield an empty text. Naming them instead of using a default
    // lets a compiler warn when an action is added later.
    case Action::readAloud:
    case Action::inspect:
    case Action::retry:
        return {};
    }
    return {};
}

std::string copyButtonHelp(const PLOVENTurn& turn, bool isCopied) {
    if (isCopied) return "Copied";
    return turn.role == PLOVENTurnRole::user ? "Copy message" : "Copy response";
}

std::string readButtonHelp(bool isBeingRead) { return isBeingRead ? "Stop reading this message" : "Read this message aloud"; }

std::string readButtonAccessibilityLabel(const PLOVENTurn& turn, bool isBeingRead) {
    return isBeingRead ? "Stop reading " + speakerName(turn) + " message" : "Read " + speakerName(turn) + " message aloud";
}

std::string retryHelp(Retry retry, const std::optional<RetryModel>& needed) {
    // The needed model counts only while retry is unavailable. For a model named A that answered
    // as fallback and can be chosen, the text reads: This reply came from A, the Fallback model.
    // To retry it, use A in this Session.
    if (retry == Retry::unavailable && needed) {
        const std::string source =
            "This reply came from " + needed->name + (needed->answeredAsFallback ? ", the Fallback model" : "");
        if (needed->isChoosable) return source + ". To retry it, use " + needed->name + " in this Session.";
        return source +
               ", which is not installed in the same version. Send your message again to answer it with this "
               "Session\u2019s model.";
    }
    switch (retry) {
    case Retry::now: return "Retry with the same prompt, model revision, and output cap";
    case Retry::afterLoadingModel:
        return "Load this Session\u2019s model, then retry with the same prompt, model revision, and output cap";
    // Gets here only without a needed model, and the general advice after the switch applies.
    case Retry::unavailable: break;
    }
    return "Prepare the same Local model revision before retrying";
}

std::string useRetryModelTitle(const RetryModel& needed) { return "Use " + needed.name; }

}  // namespace ploven::SessionMessageActions
