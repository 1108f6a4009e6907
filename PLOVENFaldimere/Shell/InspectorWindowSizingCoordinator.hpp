#pragma once

// Widens a session window by 340 points when its inspector opens and gives it back its earlier content
// width when the inspector closes. A window in full screen, zoomed, miniaturised, being resized by the
// user or in a full-screen transition is left alone, and so is one against two or more screen edges
// (tiled or filling the screen) unless this coordinator itself produced that frame. Requests in quick
// succession collapse into one adjustment, made one turn of the event loop later. Main thread only.

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ploven {

class LayoutWindow;

class InspectorWindowSizingCoordinator {
public:
    static constexpr double inspectorWidth = 340;
    static constexpr double edgeTolerance = 24;

    using ScreenFrameProvider = std::function<std::optional<QRectF>(const LayoutWindow&)>;

    explicit InspectorWindowSizingCoordinator(ScreenFrameProvider visibleScreenFrame);
    ~InspectorWindowSizingCoordinator();

    // The scheduled adjustment, or no task when nothing needed scheduling.
    AsyncTask setInspectorVisible(bool visible, LayoutWindow& window);
    // A full-screen transition begins: the current frame is taken as right for the inspector's state.
    void beginSystemLayoutTransition(LayoutWindow& window);
    // A transition ended or failed; a window without an entry gets none.
    void endSystemLayoutTransition(LayoutWindow& window);
    // The window closes: its entry goes, and a pending adjustment with it.
    void removeWindow(LayoutWindow& window);
    bool hasState(const LayoutWindow& window) const { return windowStates_.contains(&window); }

private:
    struct WindowState {
        bool requestedVisibility = false;
        bool appliedVisibility = false;
        std::optional<double> compactContentWidth;
        std::optional<QRectF> automaticallyExpandedFrame;
        bool isInSystemLayoutTransition = false;
        std::uint64_t revision = 0;
        AsyncTask pendingResize;
    };

    void applyRequestedVisibility(LayoutWindow& window, std::uint64_t revision);
    static void resize(LayoutWindow& window, double contentWidth, const QRectF& visibleScreenFrame);
    bool isTiled(const LayoutWindow& window, const QRectF& screen) const;

    std::map<const LayoutWindow*, WindowState> windowStates_;
    ScreenFrameProvider visibleScreenFrame_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
