#pragma once

// What each of the companion's round buttons shows and says: the 44-point circle's fill, its symbol,
// its border, its hover caption and its accessibility label, value, hint and identifier. The panel and
// the voice-chat bar place the buttons; what a click does and whether a button is enabled is theirs.

#include "PLOVENFaldimere/CompanionControls/CompanionHoverTracking.hpp"

#include <optional>
#include <string>

namespace ploven {

struct CompanionPanelButtonPresentation {
    static constexpr double diameter = 44;
    static constexpr double disabledOpacity = 0.4;
    static constexpr double standardTopClearance = 8;
    static constexpr double borderOpacity = 0.12;

    // The circle's fill; the symbol is drawn in the other colour.
    enum class Fill { black, white };

    Fill fill = Fill::white;
    // A bundled icon; empty where the voice-chat waveform is drawn instead.
    std::string iconName;
    // The symbol's side in points.
    double iconSize = 0;
    // A 1-point border in the primary colour at 12 %; none on the idle voice-chat button.
    bool hasBorder = true;
    // Only the voice-chat, send and pause buttons look dimmed while disabled.
    bool dimsWhileDisabled = false;
    // The session-window button's badge while something needs the user's attention.
    bool showsAttentionBadge = false;
    std::string caption;
    CompanionHoverLabelEdge captionEdge = CompanionHoverLabelEdge::trailing;
    double captionTopClearance = standardTopClearance;
    std::string accessibilityLabel;
    std::optional<std::string> accessibilityValue;
    std::optional<std::string> accessibilityHint;
    std::string identifier;

    friend bool operator==(const CompanionPanelButtonPresentation&, const CompanionPanelButtonPresentation&) = default;

    // Starts a voice chat, or ends the one running (`isActive`).
    static CompanionPanelButtonPresentation voiceChat(bool isActive);
    static CompanionPanelButtonPresentation voiceChatSend();
    static CompanionPanelButtonPresentation voiceChatPause(bool isPaused);
    // `attention`: a status of the sessions that needs the user, absent when there is none.
    static CompanionPanelButtonPresentation sessionWindow(const std::optional<std::string>& attention,
                                                          CompanionHoverLabelEdge hoverEdge, double hoverTopClearance);
    static CompanionPanelButtonPresentation settingsWindow(double hoverTopClearance);
    static CompanionPanelButtonPresentation exitApplication();
};

}  // namespace ploven
