/*
 * Turns pointer events on the handle into clicks, window moves and look directions. A press opens
 * a gesture that later events follow while their window number matches, and the release closes it
 * as a drag, a click or a double click. A single click waits in the scheduler under its own
 * number. Look directions take a separate path, which drops repeats and, with 16 sectors, changes
 * that come too quickly.
 */
#include "PLOVENFaldimere/Companion/CompanionPetDragView.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

void CompanionPetDragView::setLookSectorCount(int count) {
    // The same number means another direction under another count: sector 4 is straight right with
    // 16 sectors but not with 64. Forgetting it lets the next direction be reported.
    if (count != lookSectorCount_) lastLookDirection_.reset();
    lookSectorCount_ = count;
}

void CompanionPetDragView::setOutfit(CompanionPlovenOutfit outfit) {
    if (outfit != outfit_) lastLookDirection_.reset();
    outfit_ = outfit;
}

void CompanionPetDragView::cancel() {
    gesture_.reset();
    pendingClick_ = 0;
}

void CompanionPetDragView::press(QPointF pointer, std::int64_t windowNumber, int clickCount) {
    // A second press also drops the first press's click, which is how a double click suppresses it.
    cancel();
    gesture_ = Gesture{pointer, currentWindowOrigin(), windowNumber, clickCount, false};
}

void CompanionPetDragView::drag(QPointF pointer, std::int64_t windowNumber) { follow(pointer, windowNumber); }

void CompanionPetDragView::follow(QPointF pointer, std::int64_t windowNumber) {
    if (!gesture_ || gesture_->windowNumber != windowNumber) return;
    const QPointF offset = pointer - gesture_->initialPointer;
    // Once set, the flag stays, so returning to the start does not turn a drag back into a click.
    // An offset of (2, 2) is about 2.83 points and not yet a drag.
    gesture_->didDrag = gesture_->didDrag || std::hypot(offset.x(), offset.y()) >= dragThreshold;
    // From the moment it leaves the 3-point circle the window follows 1:1, the distance covered included.
    if (gesture_->didDrag && gesture_->initialOrigin && moveWindow) moveWindow(*gesture_->initialOrigin + offset);
}

void CompanionPetDragView::release(QPointF pointer, std::int64_t windowNumber, bool insideHandle, double timestamp) {
    // The release point counts as a last move, so a jump of 3 points or more without a drag event
    // before it is still a drag.
    follow(pointer, windowNumber);
    // A release in another window than the press is ignored; the gesture waits for the next press.
    if (!gesture_ || gesture_->windowNumber != windowNumber) return;
    const Gesture gesture = *gesture_;
    // Closed before the callbacks run, so they find no gesture under way.
    gesture_.reset();
    if (gesture.didDrag) {
        setLookDirection(std::nullopt, timestamp, true);
        const auto origin = currentWindowOrigin();
        if (gesture.initialOrigin && origin) {
            // Measured from where the window really ended up, not from the pointer. A purely
            // vertical drag reports nothing.
            const double dx = origin->x() - gesture.initialOrigin->x();
            if (std::abs(dx) >= dragThreshold && onDragCompleted) onDragCompleted(dx);
        }
        return;
    }
    if (!insideHandle) return;
    if (gesture.clickCount < 2) {
        scheduleSingleClick();
    } else if (onDoubleClick) {
        onDoubleClick();
    }
}

void CompanionPetDragView::scheduleSingleClick() {
    const std::uint64_t click = ++clickCounter_;
    pendingClick_ = click;
    scheduler_(std::max(doubleClickInterval_, 0.0), [this, click] {
        // The scheduled action is not withdrawn; after a cancel or a newer click the numbers
        // differ and it does nothing.
        if (pendingClick_ != click) return;
        pendingClick_ = 0;
        if (onClick) onClick();
    });
}

bool CompanionPetDragView::accessibilityPress() {
    if (!onClick) return false;
    onClick();
    return true;
}

void CompanionPetDragView::pointerMoved(QPointF point, const QRectF& bounds, double timestamp, bool entered) {
    std::optional<int> direction;
    const bool countable = lookSectorCount_ == 16 || lookSectorCount_ == 64;
    if (countable && bounds.width() > 0 && bounds.height() > 0 && bounds.contains(point)) {
        const QPointF focus = CompanionLookDirection::focus(bounds, outfit_);
        const double dx = point.x() - focus.x();
        // The bearing counts upward as positive.
        const double dy = focus.y() - point.y();
        const double side = std::min(bounds.width(), bounds.height());
        // Close to the focus point no direction is given. In a 200 by 100 rectangle this radius is
        // 18 points, or 3.5 for the tree.
        const double radius = (outfit_ == CompanionPlovenOutfit::tannenbaum ? 0.035 : 0.18) * side;
        if (std::hypot(dx, dy) >= radius) direction = CompanionLookDirection::bearing(dx, dy, lookSectorCount_);
    }
    setLookDirection(direction, timestamp, entered);
}

void CompanionPetDragView::pointerExited(double timestamp) {
    if (!lastLookDirection_) return;
    lastLookDirection_.reset();
    lastDirectionChangeTime_ = timestamp;
    if (onLookDirectionChanged) onLookDirectionChanged(std::nullopt);
}

void CompanionPetDragView::setLookDirection(std::optional<int> direction, double timestamp, bool force) {
    if (direction == lastLookDirection_) return;
    // A throttled direction is not remembered, so a later move in the same direction can still
    // report it.
    if (lookSectorCount_ == 16 && !force && timestamp - lastDirectionChangeTime_ < lookThrottleSeconds) {
        return;
    }
    lastLookDirection_ = direction;
    lastDirectionChangeTime_ = timestamp;
    if (onLookDirectionChanged) onLookDirectionChanged(direction);
}

}  // namespace ploven
