#pragma once

// What a press, a drag and a release on the companion character mean, and where it looks: the logic
// of the transparent handle laid over the sprite, apart from the window system that delivers the
// pointer events. A press and release without moving 3 points is a click, reported one double-click
// interval later unless a second press comes; a second release is a double click; moving 3 points or
// more drags the window 1:1 with the pointer and reports the horizontal distance at the end. Points
// are in Qt's coordinates (y growing downward); timestamps in seconds. Main thread.

#include "PLOVENFaldimere/Companion/CompanionLookDirection.hpp"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>

namespace ploven {

class CompanionPetDragView {
public:
    // Runs `action` after `seconds` on the main thread.
    using Scheduler = std::function<void(double seconds, std::function<void()> action)>;

    static constexpr double dragThreshold = 3;
    // With 16 sectors, moves closer together than this report no new direction.
    static constexpr double lookThrottleSeconds = 0.075;

    explicit CompanionPetDragView(Scheduler scheduler) : scheduler_(std::move(scheduler)) {}

    std::function<void()> onClick;
    std::function<void()> onDoubleClick;
    std::function<void(double)> onDragCompleted;
    std::function<void(std::optional<int>)> onLookDirectionChanged;
    // The handle's window: its top-left corner, none without a window; and moving that corner.
    std::function<std::optional<QPointF>()> windowOrigin;
    std::function<void(QPointF)> moveWindow;

    // A change of either forgets the last direction without reporting it.
    void setLookSectorCount(int count);
    void setOutfit(CompanionPlovenOutfit outfit);
    void setDoubleClickInterval(double seconds) { doubleClickInterval_ = seconds; }

    // `pointer` in screen coordinates.
    void press(QPointF pointer, std::int64_t windowNumber, int clickCount);
    void drag(QPointF pointer, std::int64_t windowNumber);
    // `insideHandle`: the release point lies in the handle's bounds and the handle is shown.
    void release(QPointF pointer, std::int64_t windowNumber, bool insideHandle, double timestamp);
    // Drops the gesture and a pending click; the look direction stays.
    void cancel();
    // An assistive press: a click at once.
    bool accessibilityPress();

    // The pointer over the handle: `point` in the handle's coordinates, `bounds` its rectangle.
    void pointerMoved(QPointF point, const QRectF& bounds, double timestamp, bool entered);
    void pointerExited(double timestamp);

    bool hasGesture() const { return gesture_.has_value(); }
    bool hasPendingClick() const { return pendingClick_ != 0; }
    const std::optional<int>& lastLookDirection() const { return lastLookDirection_; }

private:
    struct Gesture {
        QPointF initialPointer;
        std::optional<QPointF> initialOrigin;
        std::int64_t windowNumber = 0;
        int clickCount = 0;
        bool didDrag = false;
    };

    void follow(QPointF pointer, std::int64_t windowNumber);
    void setLookDirection(std::optional<int> direction, double timestamp, bool force);
    void scheduleSingleClick();
    std::optional<QPointF> currentWindowOrigin() const { return windowOrigin ? windowOrigin() : std::nullopt; }

    Scheduler scheduler_;
    double doubleClickInterval_ = 0.4;
    int lookSectorCount_ = 16;
    CompanionPlovenOutfit outfit_ = CompanionPlovenOutfit::original;
    std::optional<Gesture> gesture_;
    // The pending click's number; 0 when none. A cancelled click's timer finds another number.
    std::uint64_t pendingClick_ = 0;
    std::uint64_t clickCounter_ = 0;
    std::optional<int> lastLookDirection_;
    double lastDirectionChangeTime_ = 0;
};

}  // namespace ploven
