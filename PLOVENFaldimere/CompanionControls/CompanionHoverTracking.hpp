#pragma once

// When the caption that names a companion control may show: once the pointer has rested on the control
// for `hoverDelay`, while its window is visible and the caption has a text; hidden again as soon as the
// pointer leaves, the text changes or the window stops being visible. Each hover carries a fresh token
// (`epoch`): a delay that ends after its hover was cancelled or replaced finds another token, or none,
// and shows nothing, however late it arrives.

#include "PLOVENCore/Foundation/UUID.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace ploven {

// The edge of the control the caption lines up with; the caption grows away from it.
enum class CompanionHoverLabelEdge { leading, trailing };

class CompanionHoverTracking {
public:
    static constexpr std::chrono::milliseconds hoverDelay{350};

    const std::string& text() const { return text_; }
    const std::optional<UUID>& epoch() const { return epoch_; }
    bool isLabelVisible() const { return isLabelVisible_; }

    // A different text first cancels the hover. Returns true when that hid a visible caption.
    bool setText(std::string text);
    // Cancels any hover, then starts a new one: the token the delay must carry, or nothing when the
    // window may not show a caption or there is no text (nothing then waits).
    std::optional<UUID> pointerEntered(bool windowMayShowLabel);
    // The delay of the hover `token` has passed. Returns true when the caption shows now.
    bool delayElapsed(const UUID& token, bool windowMayShowLabel);
    // The pointer left, or the window closed or was minimised. Returns true when a visible caption hid.
    bool cancelHover();
    // The window's visibility changed; a window that may still show a caption keeps it.
    bool windowVisibilityChanged(bool windowMayShowLabel);

private:
    std::string text_;
    std::optional<UUID> epoch_;
    bool isLabelVisible_ = false;
};

}  // namespace ploven
