/*
 * Chooses what the companion says in its surface and which controls go with it, from the session,
 * a pending submission and the ids recorded before the companion was presented. visibleGreeting
 * and feedback test the same things in the same order, first a pending submission, then a visible
 * reply, then a new user turn, and must stay in step. feedback and replyControls take the greeting
 * as an argument and do not derive it, so the caller has to pass them the same one for the text
 * and its buttons to agree.
 */
#include "PLOVENFaldimere/SessionView/CompanionSurfacePresentation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENCore/SessionData/PLOVENUserFriendlyName.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#include "PLOVENFaldimere/Presentation/SessionMessageText.hpp"
#include "PLOVENFaldimere/SessionView/CompanionReplyPresentation.hpp"

namespace ploven {

namespace {

// "PLOVEN’s reply", "PLOVEN’s greeting".
std::string possessive(std::string_view subject) {
    return std::string(displayName(CompanionCharacter::ploven)) + "\u2019s " + std::string(subject);
}

}  // namespace

// Shared by visibleGreeting and feedback, so a reply that silences the greeting is the one that
// feedback shows.
std::optional<PLOVENTurn> CompanionSurfacePresentation::visibleReply(const PLOVENSession& session,
                                                                     const CompanionPresentationRecord& record) {
    return CompanionReplyPresentation::visibleAssistant(session, record.assistantTurnIDBeforePresentation);
}

std::string CompanionSurfacePresentation::openingGreeting(const std::optional<std::string>& userFriendlyName) {
    const std::optional<std::string> name = PLOVENUserFriendlyName::normalized(userFriendlyName);
    return (name ? "Hello, " + *name + "." : std::string("Hello,")) +
           " I\u2019m PLOVEN, your personal AI Assistant. Systems ready. What can we explore?";
}

// The greeting stands only until something new happens: a submission, a reply or a user turn other
// than the recorded one each removes it.
std::optional<std::string> CompanionSurfacePresentation::visibleGreeting(
    const PLOVENSession& session, const std::optional<PendingSessionSubmission>& pending,
    const CompanionPresentationRecord& record, const std::optional<std::string>& userFriendlyName) {
    const std::optional<UUID> pendingID = pending ? std::optional<UUID>(pending->requestID) : std::nullopt;
    if (CompanionReplyPresentation::showsPendingSubmission(pendingID, record.pendingSubmissionIDBeforePresentation)) {
        return std::nullopt;
    }
    if (visibleReply(session, record)) return std::nullopt;
    if (CompanionReplyPresentation::hasNewUserTurn(session, record.userTurnIDBeforePresentation)) return std::nullopt;
    return openingGreeting(userFriendlyName);
}

std::optional<std::string> CompanionSurfacePresentation::modelIssue(bool isCompanionPresentation, bool hasCompanionState,
                                                                    const std::optional<std::string>& choiceIssue) {
    if (!isCompanionPresentation) return std::nullopt;
    // A missing companion state outranks the issue with the choice, and outside the companion
    // presentation neither is reported.
    if (!hasCompanionState) return std::string(noCompanionStateIssue);
    return choiceIssue;
}

CompanionFeedback CompanionSurfacePresentation::feedback(const PLOVENSession& session,
                                                         const std::optional<PendingSessionSubmission>& pending,
                                                         const std::string& pendingStatusText, bool isRequestActive,
                                                         const CompanionPresentationRecord& record,
                                                         const std::optional<std::string>& greeting,
                                                         const std::optional<std::string>& modelIssue,
                                                         const std::optional<CuratedModelCatalogue>& catalogue) {
    CompanionFeedback feedback;
    const std::optional<UUID> pendingID = pending ? std::optional<UUID>(pending->requestID) : std::nullopt;
    // A pending submission comes first, so its status covers a reply that is already visible.
    if (CompanionReplyPresentation::showsPendingSubmission(pendingID, record.pendingSubmissionIDBeforePresentation)) {
        feedback.kind = CompanionFeedback::Kind::pendingStatus;
        feedback.text = pendingStatusText;
        // The pending submission has a value here, because showsPendingSubmission answers true
        // only for an id that is present.
        feedback.icon = pending->failureMessage ? "warning-triangle" : "ellipsis-bubble";
        return feedback;
    }
    // Tested before the user's turns, so a visible reply stays up after the user writes again,
    // until a later assistant turn takes its place or a pending submission covers it.
    if (const std::optional<PLOVENTurn> reply = visibleReply(session, record)) {
        feedback.kind = CompanionFeedback::Kind::reply;
        feedback.fallbackLabel = SessionMessageText::fallbackNotice(*reply, catalogue);
        feedback.reasoningText = reply->reasoningText();
        feedback.reasoningStartsExpanded = reply->reasoningPresentation && reply->reasoningPresentation->reasoningPanelExpanded;
        feedback.reasoningSeparationNotice = reply->reasoningSeparationNotice();
        feedback.text = reply->finalAnswerText();
        if (feedback.text.empty() && reply->state == PLOVENTurnState::streaming) feedback.text = "Thinking\u2026";
        // The outcome is set beside the text and does not replace it, so a partial answer stays
        // readable above "Stopped" or the error. Only a failed turn is marked as a failure.
        if (reply->state == PLOVENTurnState::cancelled) {
            feedback.outcomeText = "Stopped";
        } else if (reply->state == PLOVENTurnState::failed) {
            feedback.outcomeText = reply->errorMessage.value_or("Generation failed.");
            feedback.outcomeIsFailure = true;
        }
        return feedback;
    }
    const bool userHasWritten = CompanionReplyPresentation::hasNewUserTurn(session, record.userTurnIDBeforePresentation);
    // Both conditions are needed: a request that runs without a new user turn falls through to the
    // greeting.
    if (isRequestActive && userHasWritten) {
        feedback.kind = CompanionFeedback::Kind::working;
        feedback.text = "Working on your request\u2026";
        feedback.icon = "ellipsis-bubble";
        return feedback;
    }
    if (!userHasWritten) {
        // Without a greeting the feedback goes back as it was constructed, with no field set.
        if (!greeting) return feedback;
        feedback.kind = CompanionFeedback::Kind::greeting;
        feedback.text = *greeting;
        feedback.modelIssue = modelIssue;
        return feedback;
    }
    // Reached when the user has written but nothing is pending, no reply is visible and no request
    // runs.
    feedback.kind = CompanionFeedback::Kind::noReply;
    feedback.text = "No new reply was produced. Please try again or open this Session for details.";
    feedback.icon = "exclamationmark-bubble";
    return feedback;
}

CompanionReplyControls CompanionSurfacePresentation::replyControls(
    const std::optional<PLOVENTurn>& visibleReply, const std::optional<std::string>& greeting, bool hasCompanionState,
    const std::optional<std::string>& greetingSourceID, const std::optional<std::string>& readerSourceID,
    bool isReaderEnabled, const std::optional<UUID>& copiedTurnID,
    const std::optional<std::string>& copiedGreetingSourceID) {
    CompanionReplyControls controls;
    controls.subject = visibleReply ? "reply" : "greeting";
    // A visible reply takes precedence, and a greeting passed along with it is ignored.
    if (visibleReply) {
        controls.text = visibleReply->finalAnswerText();
        controls.readingSourceID = visibleReply->id.uuidString();
        controls.isCopied = copiedTurnID == visibleReply->id;
    } else {
        controls.text = greeting.value_or("");
        // A greeting gets a source id only with a companion state. Without the id its text is
        // still set, but it can be neither spoken nor copied.
        if (hasCompanionState && greeting) controls.readingSourceID = greetingSourceID;
        // Two absent optionals compare equal, so without the first test a greeting that has no id
        // would show as copied when nothing was. The test for isReading below needs it for the
        // same reason.
        controls.isCopied = controls.readingSourceID && copiedGreetingSourceID == controls.readingSourceID;
    }
    controls.isReading = controls.readingSourceID && readerSourceID == controls.readingSourceID;
    const std::string subject = possessive(controls.subject);
    // Speaking needs text that is not blank, while copying further down only needs text that is
    // not empty.
    controls.canSpeak = isReaderEnabled && controls.readingSourceID && !isBlank(controls.text);
    controls.speakIcon = controls.isReading ? "stop-fill" : "speaker-wave";
    // For a reply being read this gives "Stop speaking PLOVEN’s reply", and otherwise "Speak
    // PLOVEN’s reply".
    controls.speakHelp = (controls.isReading ? "Stop speaking " : "Speak ") + subject;
    controls.pauseResumeSubject = subject;
    controls.canCopy = controls.readingSourceID && !controls.text.empty();
    controls.copyIcon = controls.isCopied ? "checkmark" : "doc-on-doc";
    controls.copyHelp = (controls.isCopied ? "Copied " : "Copy ") + subject;
    return controls;
}

}  // namespace ploven
