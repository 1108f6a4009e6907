#pragma once

// Holds a window's inspector sizing while it enters or leaves full screen. Qt reports a full-screen
// change once the window manager has made it, and no end of the transition: the hold begins at the
// change and ends one turn of the event loop later, once the resizes it brought have been handled.
// Main thread.

#include <functional>

class QObject;
class QWindow;

namespace ploven {

class InspectorWindowSizingCoordinator;
class LayoutWindow;

// `layout` answers the window's current layout (none once it is gone); the connection lives as long
// as `context`, which `sizing` must outlive.
void followFullScreenTransitions(QWindow& window, InspectorWindowSizingCoordinator& sizing,
                                 std::function<LayoutWindow*()> layout, QObject& context);

}  // namespace ploven
