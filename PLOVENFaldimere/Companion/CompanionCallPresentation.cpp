/*
 * Maps the conversation phase, the input state and the pause flag to the texts and symbol of the
 * call surface. The functions keep no state, so the same arguments give the same result. Caption
 * and speaker share one test of whose turn it is, which keeps the bubble's name and text in step.
 */
#include "PLOVENFaldimere/Companion/CompanionCallPresentation.hpp"

namespace ploven {

namespace {

// `resuming` counts as the companion's turn, so the finished reply stays in the bubble while the
// status already reads "Preparing to listen…".
bool isUsersTurn(CompanionCallPresentation::Phase phase) {
    using Phase = CompanionCallPresentation::Phase;
    return phase == Phase::preparing || phase == Phase::listening || phase == Phase::finalizing || phase == Phase::sending;
}

}  // namespace

std::string CompanionCallPresentation::caption(Phase phase, const std::string& inputText,
                                               const std::optional<std::string>& replyAnswer) {
    if (phase == Phase::stopped) return {};
    if (isUsersTurn(phase)) return inputText;
    return replyAnswer.value_or("");
}

std::string CompanionCallPresentation::captionSpeaker(Phase phase, const std::string& characterName) {
    return isUsersTurn(phase) ? "You" : characterName;
}

// Pause outranks a listening input, and both outrank the phase. A paused call whose input still
// listens gives "Paused", "pause-fill" and no recording colour; phase `listening` with an input
// not yet listening gives "Preparing to listen…" and "waveform".
CompanionCallPresentation::Status CompanionCallPresentation::status(bool isPaused, CompanionVoiceInputState inputState, Phase phase) {
    const bool listening = inputState == CompanionVoiceInputState::listening;
    const std::string symbol = isPaused ? "pause-fill" : listening ? "mic" : "waveform";
    const bool recording = !isPaused && listening;
    const auto make = [&](std::string text) { return Status{std::move(text), symbol, recording}; };
    if (isPaused) return make("Paused");
    if (listening) return make("Listening");
    switch (phase) {
        case Phase::stopped: return make("Voice chat ended");
        case Phase::preparing:
        case Phase::listening:
        case Phase::resuming: return make("Preparing to listen…");
        case Phase::finalizing:
        case Phase::sending: return make("Processing your turn…");
        case Phase::waiting: return make("Waiting for reply · microphone off");
        case Phase::speaking: return make("Speaking · microphone off");
    }
    // Reached for a value outside the enumerators, which gets an empty text.
    return make({});
}

std::optional<std::string> CompanionCallPresentation::preparingNotice(bool isPaused, CompanionVoiceInputState inputState,
                                                                      const std::optional<std::string>& notice) {
    if (isPaused || inputState != CompanionVoiceInputState::preparing) return std::nullopt;
    return notice;
}

}  // namespace ploven
