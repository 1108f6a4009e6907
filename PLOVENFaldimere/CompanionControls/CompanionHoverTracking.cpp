/*
 * Holds one hover as a token and a visible flag; cancelHover clears both, and the other methods
 * call it wherever a hover must end.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionHoverTracking.hpp"

#include <utility>

namespace ploven {

bool CompanionHoverTracking::setText(std::string text) {
    // The comparison comes before the move below; setting the same text again leaves a hover
    // running.
    const bool hid = text != text_ && cancelHover();
    text_ = std::move(text);
    return hid;
}

std::optional<UUID> CompanionHoverTracking::pointerEntered(bool windowMayShowLabel) {
    cancelHover();
    if (!windowMayShowLabel || text_.empty()) return std::nullopt;
    epoch_ = UUID::random();
    return epoch_;
}

bool CompanionHoverTracking::delayElapsed(const UUID& token, bool windowMayShowLabel) {
    // A second call with the same token returns false, because the caption already shows.
    if (epoch_ != token || !windowMayShowLabel || isLabelVisible_) return false;
    isLabelVisible_ = true;
    return true;
}

bool CompanionHoverTracking::cancelHover() {
    epoch_.reset();
    if (!isLabelVisible_) return false;
    isLabelVisible_ = false;
    return true;
}

bool CompanionHoverTracking::windowVisibilityChanged(bool windowMayShowLabel) {
    return !windowMayShowLabel && cancelHover();
}

}  // namespace ploven
