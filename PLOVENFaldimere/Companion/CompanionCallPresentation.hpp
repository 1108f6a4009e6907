#pragma once

// What the voice-call surface shows, from the conversation's state: the transcript bubble's speaker and
// text for the current turn, and the status line under the character with its symbol and colour.

#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include <optional>
#include <string>

namespace ploven {

struct CompanionCallPresentation {
    using Phase = CompanionVoiceConversation::ConversationPhase;

    struct Status {
        std::string text;
        // "pause-fill", "mic" or "waveform", bundled icon names.
        std::string symbol;
        // Red while the microphone listens, else the primary colour.
        bool isRecording = false;
    };

    // The user's turn as heard so far while it is theirs; the reply's answer while it is the
    // companion's; nothing once the conversation has stopped.
    static std::string caption(Phase phase, const std::string& inputText, const std::optional<std::string>& replyAnswer);
    static std::string captionSpeaker(Phase phase, const std::string& characterName);
    static Status status(bool isPaused, CompanionVoiceInputState inputState, Phase phase);
    // The input's notice under the status, only while an unpaused input prepares.
    static std::optional<std::string> preparingNotice(bool isPaused, CompanionVoiceInputState inputState,
                                                      const std::optional<std::string>& notice);
    // The bubble shows when the transcript is on and there is a caption.
    static bool showsTranscript(bool showsVoiceChatTranscript, const std::string& caption) {
        return showsVoiceChatTranscript && !caption.empty();
    }
};

}  // namespace ploven
