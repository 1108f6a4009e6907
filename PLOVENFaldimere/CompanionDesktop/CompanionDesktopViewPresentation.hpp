#pragma once

// The rules of the desktop companion's panel content, apart from any window: which of the call
// screen, the conversation and the welcome panel it shows, how wide the character controls are,
// which notice the compact panel's session button calls attention to, and the texts of an ended
// call's save status.

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ploven {

struct CompanionDesktopViewPresentation {
    enum class Branch { call, conversation, welcome };
    static constexpr std::string_view rawValue(Branch branch) {
        switch (branch) {
            case Branch::call: return "call";
            case Branch::conversation: return "conversation";
            case Branch::welcome: return "welcome";
        }
        return "welcome";
    }

    static constexpr std::string_view savingText = "Saving voice chat…";
    static constexpr std::string_view savedText = "Voice chat saved";
    static constexpr std::string_view saveUnconfirmedText = "Voice chat saving could not be confirmed.";
    // The controls are wider than the sprite by the room of the buttons laid over it.
    static constexpr double characterControlsExtraWidth = 120;

    // The call screen in call mode, else the conversation when the selected session exists.
    static Branch branch(CompanionDesktopState::InteractionMode mode, bool selectedSessionExists);
    // The sprite's side s of the character's size; the controls are s + 120 wide.
    static double spriteSize(CompanionSize size);
    static double characterControlsWidth(CompanionSize size) { return spriteSize(size) + characterControlsExtraWidth; }
    // The workspace's error, else its configuration error, else its fallback notice.
    static std::optional<std::string> applicationNotice(const std::optional<std::string>& errorMessage,
                                                        const std::optional<std::string>& configurationError,
                                                        const std::optional<std::string>& fallbackNotice);

    struct AttentionSources {
        bool repliesOrComposerVisible = false;
        std::optional<std::string> dictationError;
        std::optional<std::string> callSaveError;
        std::optional<std::string> callEndReason;
        std::optional<std::string> errorMessage;
        std::optional<std::string> configurationError;
        std::optional<std::string> fallbackNotice;
    };
    // Absent while the replies or the composer show; else the first present, in that order.
    static std::optional<std::string> compactAttention(const AttentionSources& sources);

    // The save-status row's text; none while idle.
    static std::optional<std::string> saveStatusText(CompanionDesktopState::CallSaveState state,
                                                     const std::optional<std::string>& error);

    CompanionDesktopViewPresentation() = delete;
};

}  // namespace ploven
