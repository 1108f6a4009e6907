/*
 * Maps plain facts about the session's request and the companion's voice to the look of the input
 * bar's controls and the effect of a microphone press, keeping nothing between calls. microphone
 * and dictationAction switch over the same input states, so a change to one needs the matching
 * change in the other, or the icon would promise something the press does not do. dictationAction
 * also tests the voice context and the companion's own switch, so a button shown as enabled can
 * still answer ignore.
 */
#include "PLOVENFaldimere/SessionView/CompanionInputBarPresentation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"

namespace ploven {

CompanionMicrophone CompanionInputBarPresentation::microphone(const CompanionVoiceFacts& voice,
                                                              const CompanionRequestFacts& request) {
    CompanionMicrophone microphone;
    switch (voice.inputState) {
    case CompanionVoiceInputState::listening:
        microphone.icon = "stop-circle-fill";
        microphone.accessibilityLabel = "Stop dictation";
        break;
    case CompanionVoiceInputState::preparing:
    case CompanionVoiceInputState::finalizing:
        microphone.icon = "xmark-circle";
        microphone.accessibilityLabel = "Cancel dictation";
        break;
    default:
        microphone.icon = "mic";
        microphone.accessibilityLabel = "Dictate a message";
    }
    // A capture in progress leaves the button enabled, so the dictation can be stopped or cancelled.
    microphone.isEnabled = request.isCompanionFeatureEnabled && request.isVoiceInputFeatureEnabled &&
                           !voice.isConversationActive && !request.isArchived && !request.isRequestActive &&
                           !request.isPreparingAttachmentsForSend && !request.companionIsPreparingAttachments;
    // Follows the capture and not the input state, so it can be set together with the cancel icon.
    microphone.isRecording = voice.hasCapture;
    return microphone;
}

bool CompanionInputBarPresentation::isEditorEditable(const CompanionVoiceFacts& voice, bool isArchived) {
    return !isArchived && !voice.isBusy();
}

CompanionSendControl CompanionInputBarPresentation::sendControl(
    const CompanionRequestFacts& request, const std::string& windowDraft,
    const std::optional<std::string>& companionModelIssue, const std::optional<std::string>& pendingAttachmentModelIssue) {
    CompanionSendControl control;
    // A running request is decided first, so the send control cannot appear while one is active,
    // whatever the draft holds.
    if (request.isRequestActive) {
        // Fixed when built, so a press does what the control shows.
        if (request.canHardStop) {
            control = {CompanionSendControl::Form::hardStop, "Hard Stop", "xmark-octagon-fill",
                       "Force-stop this Session\u2019s worker, preserving partial output", "hard-stop-generation", true};
        } else if (request.isStopping) {
            control = {CompanionSendControl::Form::stopping, "Stopping\u2026", "stop-circle-fill", "Stop this response",
                       "stop-generation", false};
        } else {
            control = {CompanionSendControl::Form::stop, "Stop", "stop-circle-fill", "Stop this response",
                       "stop-generation", true};
        }
        return control;
    }
    // A blank draft answers the default control, which is hidden and disabled.
    if (isBlank(windowDraft)) return control;
    control.form = CompanionSendControl::Form::send;
    control.title = "Send";
    control.icon = "arrow-up-circle-fill";
    // The companion's issue wins over the attachments' one, and the plain text is used when
    // neither exists. An issue changes only this help text; whether the button works depends on
    // canSubmit alone.
    control.help = companionModelIssue.value_or(pendingAttachmentModelIssue.value_or("Send message"));
    control.accessibilityID = "send-message";
    control.isEnabled = request.canSubmit;
    return control;
}

std::string CompanionInputBarPresentation::dictationErrorHelp(const std::string& error) {
    return error + " Click to dismiss.";
}

std::string CompanionInputBarPresentation::dictationErrorAccessibilityLabel(const std::string& error) {
    return "Dictation error: " + error + ". Dismiss.";
}

CompanionDictationAction CompanionInputBarPresentation::dictationAction(
    const CompanionVoiceFacts& voice, const CompanionRequestFacts& request, bool isCompanionEnabled,
    const std::optional<std::string>& voiceContextSessionID, const std::string& sessionID) {
    if (!request.isCompanionFeatureEnabled || !request.isVoiceInputFeatureEnabled) return CompanionDictationAction::ignore;
    if (!voice.hasCompanionState || !isCompanionEnabled || voice.isConversationActive) {
        return CompanionDictationAction::ignore;
    }
    // An absent context compares unequal to any session id, even an empty one, so the press is
    // ignored.
    if (voiceContextSessionID != sessionID) return CompanionDictationAction::ignore;
    switch (voice.inputState) {
    case CompanionVoiceInputState::listening: return CompanionDictationAction::finishAndCommit;
    case CompanionVoiceInputState::preparing:
    case CompanionVoiceInputState::finalizing: return CompanionDictationAction::cancel;
    default:
        // A running request blocks only a new dictation; one that is listening, preparing or
        // finalizing has already been answered above and can still be ended.
        if (request.isRequestActive || request.isPreparingAttachmentsForSend) return CompanionDictationAction::ignore;
        return CompanionDictationAction::start;
    }
}

}  // namespace ploven
