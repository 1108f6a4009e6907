#pragma once

// The companion's input bar: what the editor, the options and microphone buttons, the send or stop
// control and the status row show for the session's request, its draft and the companion's voice,
// and what a press on the microphone does. Plain values; the input bar view model binds them.

#include "PLOVENFaldimere/Companion/CompanionVoiceInputState.hpp"

#include <optional>
#include <string>

namespace ploven {

// The companion's voice as the bar sees it; without a companion state the voice is never busy and
// there are no dictation controls.
struct CompanionVoiceFacts {
    bool hasCompanionState = false;
    CompanionVoiceInputState inputState = CompanionVoiceInputState::idle;
    bool hasCapture = false;
    bool isConversationActive = false;
    std::optional<std::string> dictationError;

    bool isBusy() const { return hasCompanionState && (hasCapture || isConversationActive); }
};

// The session and its request as the bar sees them.
struct CompanionRequestFacts {
    bool isArchived = false;
    bool isRequestActive = false;
    bool isStopping = false;
    bool canHardStop = false;
    bool canSubmit = false;
    bool isPreparingAttachmentsForSend = false;
    bool companionIsPreparingAttachments = false;
    bool isCompanionFeatureEnabled = false;
    bool isVoiceInputFeatureEnabled = false;
};

struct CompanionMicrophone {
    std::string icon;
    std::string accessibilityLabel;
    bool isEnabled = false;
    // Red while a capture exists.
    bool isRecording = false;

    friend bool operator==(const CompanionMicrophone&, const CompanionMicrophone&) = default;
};

struct CompanionSendControl {
    enum class Form { hidden, send, stop, stopping, hardStop };
    Form form = Form::hidden;
    std::string title;
    std::string icon;
    std::string help;
    std::string accessibilityID;
    bool isEnabled = false;

    friend bool operator==(const CompanionSendControl&, const CompanionSendControl&) = default;
};

// What a press on the microphone does.
enum class CompanionDictationAction { ignore, start, finishAndCommit, cancel };

struct CompanionInputBarPresentation {
    static constexpr std::string_view placeholder = "Message PLOVEN\u2026";
    static constexpr std::string_view editorAccessibilityLabel = "Message PLOVEN";
    static constexpr std::string_view editorAccessibilityHint =
        "Enter the next request or drop supported files to attach them to the selected Session";
    static constexpr std::string_view dropWithoutFileURLNotice =
        "PLOVEN can attach files dropped from the file manager. This drop did not contain a readable file URL.";

    static CompanionMicrophone microphone(const CompanionVoiceFacts& voice, const CompanionRequestFacts& request);
    // The editor takes typing unless the session is archived or, with a companion state, the voice is busy.
    static bool isEditorEditable(const CompanionVoiceFacts& voice, bool isArchived);
    // Hidden unless a request runs or the window draft (not the displayed one) has text.
    static CompanionSendControl sendControl(const CompanionRequestFacts& request, const std::string& windowDraft,
                                            const std::optional<std::string>& companionModelIssue,
                                            const std::optional<std::string>& pendingAttachmentModelIssue);
    // "<error> Click to dismiss." and "Dictation error: <error>. Dismiss."
    static std::string dictationErrorHelp(const std::string& error);
    static std::string dictationErrorAccessibilityLabel(const std::string& error);

    // The microphone press, decided on what holds at that moment. `voiceContextSessionID` is the
    // session of the companion's voice context, absent when it has none.
    static CompanionDictationAction dictationAction(const CompanionVoiceFacts& voice, const CompanionRequestFacts& request,
                                                    bool isCompanionEnabled,
                                                    const std::optional<std::string>& voiceContextSessionID,
                                                    const std::string& sessionID);

    CompanionInputBarPresentation() = delete;
};

}  // namespace ploven
