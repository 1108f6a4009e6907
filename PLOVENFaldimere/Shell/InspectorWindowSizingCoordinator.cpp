/*
 * Keeps one state per window and turns inspector requests into delayed frame changes. A request
 * records the wanted visibility, raises the revision and starts a task; the task applies the
 * request only if its revision is still the current one. Applying decides whether the window may
 * be touched, picks a target content width and fits the result to the screen. A system layout
 * transition cancels pending work and blocks adjustments until its end is reported.
 */
#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Shell/LayoutWindow.hpp"
#include "PLOVENFaldimere/Shell/WindowLayouts.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

InspectorWindowSizingCoordinator::InspectorWindowSizingCoordinator(ScreenFrameProvider visibleScreenFrame)
    : visibleScreenFrame_(std::move(visibleScreenFrame)) {}

InspectorWindowSizingCoordinator::~InspectorWindowSizingCoordinator() {
    for (auto& [window, state] : windowStates_) state.pendingResize.cancel();
}

AsyncTask InspectorWindowSizingCoordinator::setInspectorVisible(bool visible, LayoutWindow& window) {
    auto found = windowStates_.find(&window);
    // A window that never showed its inspector needs no narrowing.
    if (found == windowStates_.end() && !visible) return {};
    WindowState state = found == windowStates_.end() ? WindowState{} : found->second;
    // Repeating the current request joins the task already scheduled instead of starting another.
    if (state.requestedVisibility == visible) return state.pendingResize;
    state.pendingResize.cancel();
    // Cancelling may come too late for a task that has already resumed; the raised revision makes
    // such a task do nothing.
    state.revision += 1;
    state.requestedVisibility = visible;
    const std::uint64_t revision = state.revision;
    std::weak_ptr<bool> alive = alive_;
    LayoutWindow* target = &window;
    state.pendingResize = AsyncTask::start([this, alive, target, revision]() -> QCoro::Task<void> {
        // Lets the view update that asked for the change lay out first.
        co_await sleepFor(std::chrono::milliseconds(0));
        // The order matters: `this` may be used only once `alive` shows that the coordinator still
        // exists, and `target` may be dereferenced only once its entry is found, since
        // removeWindow drops the entry of a closing window.
        if (alive.expired() || !windowStates_.contains(target)) co_return;
        applyRequestedVisibility(*target, revision);
    });
    AsyncTask task = state.pendingResize;
    windowStates_[&window] = std::move(state);
    return task;
}

// Counts the screen edges within 24 points of the frame's matching edge, the limit included. A
// frame 10 points from the left and 24 from the top counts as tiled; one that is near the top only
// does not.
bool InspectorWindowSizingCoordinator::isTiled(const LayoutWindow& window, const QRectF& screen) const {
    const QRectF frame = window.frame();
    const double distances[] = {std::abs(frame.left() - screen.left()), std::abs(frame.right() - screen.right()),
                                std::abs(frame.bottom() - screen.bottom()), std::abs(frame.top() - screen.top())};
    return std::count_if(std::begin(distances), std::end(distances), [](double d) { return d <= edgeTolerance; }) >= 2;
}

void InspectorWindowSizingCoordinator::applyRequestedVisibility(LayoutWindow& window, std::uint64_t revision) {
    const auto found = windowStates_.find(&window);
    if (found == windowStates_.end() || found->second.revision != revision) return;
    WindowState& state = found->second;
    state.pendingResize = {};
    // Opening and closing before the task runs leaves both flags false, so the window does not
    // move.
    if (state.requestedVisibility == state.appliedVisibility) return;
    state.appliedVisibility = state.requestedVisibility;
    const bool showing = state.requestedVisibility;
    const double contentWidth = window.contentSize().width();
    const auto screen = visibleScreenFrame_(window);

    bool adjust = false;
    if (state.isInSystemLayoutTransition || window.isFullScreen() || window.isZoomed() || window.isInLiveResize() ||
        window.isMiniaturized() || !screen) {
        adjust = false;
    } else if (state.automaticallyExpandedFrame && *state.automaticallyExpandedFrame == window.frame()) {
        // A frame this coordinator produced may itself lie against two edges; without this case it
        // would count as tiled and could not be narrowed again.
        adjust = true;
    } else {
        adjust = !isTiled(window, *screen);
    }

    std::optional<double> targetWidth;
    if (!adjust) {
        // With no width remembered, closing the inspector later has nothing to give back and
        // leaves the frame as it is.
        state.compactContentWidth.reset();
        if (!showing) state.automaticallyExpandedFrame.reset();
    } else if (showing) {
        // Content 900 wide is remembered as 900 and widened to 1240; closing then asks for 900
        // again.
        state.compactContentWidth = contentWidth;
        targetWidth = contentWidth + inspectorWidth;
    } else {
        targetWidth = state.compactContentWidth;
        state.compactContentWidth.reset();
        state.automaticallyExpandedFrame.reset();
    }
    if (!targetWidth) return;
    resize(window, *targetWidth, *screen);
    if (showing) {
        // Changing the frame can run other handlers that remove the entry or start a newer
        // request, so the entry is looked up again rather than reached through `state`.
        const auto after = windowStates_.find(&window);
        if (after != windowStates_.end() && after->second.revision == revision) {
            after->second.automaticallyExpandedFrame = window.frame();
        }
    }
}

void InspectorWindowSizingCoordinator::resize(LayoutWindow& window, double contentWidth, const QRectF& visibleScreenFrame) {
    const QRectF usable = usableScreenRect(visibleScreenFrame);
    const QSizeF available = window.contentRectForFrame(usable).size();
    const QSizeF minimum = window.contentMinimumSize();
    // The minimum yields to the screen: if 1000 points are available and the minimum is 1100, it
    // becomes 1000, so that it does not contradict the frame set below.
    const QSizeF lowered(std::min(minimum.width(), available.width()), std::min(minimum.height(), available.height()));
    if (lowered != minimum) window.setContentMinimumSize(lowered);
    const QSizeF content(std::min(available.width(), std::max(contentWidth, lowered.width())),
                         std::min(available.height(), std::max(lowered.height(), window.contentSize().height())));
    const QRectF current = window.frame();
    QRectF next = window.frameRectForContent(QRectF(QPointF(0, 0), content));
    // The top left corner is kept, so extra width goes to the right before clampFrame gets the
    // usable area.
    next.moveTopLeft(current.topLeft());
    next = clampFrame(next, usable);
    if (next != current) window.setFrame(next);
}

void InspectorWindowSizingCoordinator::beginSystemLayoutTransition(LayoutWindow& window) {
    // Creates an entry when the window has none, so hasState is true from here until removeWindow.
    WindowState& state = windowStates_[&window];
    state.pendingResize.cancel();
    state.revision += 1;
    state.pendingResize = {};
    // Treats the request as done, so no adjustment is owed once the transition ends.
    state.appliedVisibility = state.requestedVisibility;
    state.compactContentWidth.reset();
    state.automaticallyExpandedFrame.reset();
    state.isInSystemLayoutTransition = true;
}

void InspectorWindowSizingCoordinator::endSystemLayoutTransition(LayoutWindow& window) {
    if (const auto found = windowStates_.find(&window); found != windowStates_.end()) {
        found->second.isInSystemLayoutTransition = false;
    }
}

void InspectorWindowSizingCoordinator::removeWindow(LayoutWindow& window) {
    if (const auto found = windowStates_.find(&window); found != windowStates_.end()) {
        found->second.pendingResize.cancel();
        windowStates_.erase(found);
    }
}

}  // namespace ploven
