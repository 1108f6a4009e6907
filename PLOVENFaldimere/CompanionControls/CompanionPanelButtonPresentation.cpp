/*
 * Describes each round button as a plain value, built by one factory per button. Each factory
 * starts from companionRoundButton, which sets the common parts, and then overrides only what
 * differs for its button or state. The factories keep no state, so equal arguments give equal
 * values, which can be compared with operator==.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionPanelButtonPresentation.hpp"

namespace ploven {

namespace {

using Presentation = CompanionPanelButtonPresentation;

// The parts every button fills in; the rest keeps its defaults (white circle, border, trailing caption
// 8 points up, no value or hint, never dimmed).
Presentation companionRoundButton(Presentation::Fill fill, std::string iconName, double iconSize, std::string caption,
                                  std::string identifier) {
    Presentation button;
    button.fill = fill;
    button.iconName = std::move(iconName);
    button.iconSize = iconSize;
    // Copied before the next line moves the caption away. The caption thus doubles as the
    // accessibility label unless a factory replaces it.
    button.accessibilityLabel = caption;
    button.caption = std::move(caption);
    button.identifier = std::move(identifier);
    return button;
}

}  // namespace

// Fill, symbol, caption and identifier all change with the state, so code that looks the button up
// by identifier must know whether a chat is active.
Presentation Presentation::voiceChat(bool isActive) {
    if (isActive) {
        Presentation button = companionRoundButton(Fill::white, "xmark", 17, "End voice chat", "companion-end-voice-chat");
        button.dimsWhileDisabled = true;
        return button;
    }
    // The waveform glyph in its 25 × 24 frame takes the icon's place.
    Presentation button = companionRoundButton(Fill::black, "", 24, "Voice Chat", "companion-start-voice-chat");
    // Here the spoken label differs from the hover caption, which stays "Voice Chat".
    button.accessibilityLabel = "Use voice chat";
    button.hasBorder = false;
    button.dimsWhileDisabled = true;
    return button;
}

Presentation Presentation::voiceChatSend() {
    Presentation button = companionRoundButton(Fill::black, "arrow-up", 20, "Send spoken turn", "companion-send-spoken-turn");
    button.accessibilityHint = "Finish recognition and send the current spoken turn without waiting for silence";
    button.dimsWhileDisabled = true;
    return button;
}

// The button names the action a click offers, while the accessibility value names the present
// state: when paused it reads "Resume voice chat" with the value "Paused".
Presentation Presentation::voiceChatPause(bool isPaused) {
    Presentation button =
        isPaused ? companionRoundButton(Fill::black, "play-fill", 17, "Resume voice chat", "companion-resume-voice-chat")
                 : companionRoundButton(Fill::white, "pause-fill", 17, "Pause voice chat", "companion-pause-voice-chat");
    button.accessibilityValue = isPaused ? "Paused" : "Running";
    button.accessibilityHint = isPaused ? "Continue this voice chat from its paused turn"
                                        : "Pause listening and spoken replies without ending this voice chat";
    button.dimsWhileDisabled = true;
    return button;
}

Presentation Presentation::sessionWindow(const std::optional<std::string>& attention, CompanionHoverLabelEdge hoverEdge,
                                         double hoverTopClearance) {
    Presentation button = companionRoundButton(Fill::white, "window", 21, "Sessions", "companion-show-session-window");
    button.captionEdge = hoverEdge;
    button.captionTopClearance = hoverTopClearance;
    button.showsAttentionBadge = attention.has_value();
    // Without attention the value is an empty string, not an absent one. The two differ under
    // operator==, though the presenter's getter turns both into an empty text.
    button.accessibilityValue = attention.value_or("");
    // Attention picks the badge and the hint by its presence alone; its wording reaches the user
    // through the value above.
    button.accessibilityHint = attention ? "Show or hide Sessions to review the status" : "Show or hide PLOVEN’s Session window";
    return button;
}

Presentation Presentation::settingsWindow(double hoverTopClearance) {
    Presentation button = companionRoundButton(Fill::white, "gearshape", 22, "Settings", "companion-toggle-settings-window");
    // The edge is fixed here, and only the clearance comes from the caller.
    button.captionEdge = CompanionHoverLabelEdge::leading;
    button.captionTopClearance = hoverTopClearance;
    button.accessibilityHint = "Show or hide PLOVEN’s Settings window";
    return button;
}

// Takes no clearance, so the caption keeps the standard 8 points.
Presentation Presentation::exitApplication() {
    Presentation button = companionRoundButton(Fill::white, "power", 22, "Exit PLOVEN", "companion-exit-ploven");
    button.captionEdge = CompanionHoverLabelEdge::leading;
    button.accessibilityHint = "Quit PLOVEN";
    return button;
}

}  // namespace ploven
