/*
 * Listens to a window's state changes and brackets each switch into or out of full screen with the
 * coordinator's begin and end calls, the end being queued on the context object. The layout is
 * asked for again at the second step, because the window may have gone in between.
 */
#include "PLOVENFaldimere/Shell/FullScreenTransitions.hpp"

#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"

#include <QMetaObject>
#include <QWindow>

#include <memory>

namespace ploven {

void followFullScreenTransitions(QWindow& window, InspectorWindowSizingCoordinator& sizing,
                                 std::function<LayoutWindow*()> layout, QObject& context) {
    // Shared so that the handler can remember the last value from one signal to the next.
    auto wasFullScreen = std::make_shared<bool>(window.windowStates() & Qt::WindowFullScreen);
    QObject::connect(&window, &QWindow::windowStateChanged, &context,
                     [&sizing, &context, layout, wasFullScreen](Qt::WindowState state) {
                         const bool fullScreen = state == Qt::WindowFullScreen;
                         // A change such as normal to maximised ends here and starts no hold.
                         if (fullScreen == *wasFullScreen) return;
                         *wasFullScreen = fullScreen;
                         LayoutWindow* changing = layout();
                         if (!changing) return;
                         sizing.beginSystemLayoutTransition(*changing);
                         QMetaObject::invokeMethod(
                             &context,
                             [&sizing, layout] {
                                 if (LayoutWindow* settled = layout(); settled && sizing.hasState(*settled)) {
                                     sizing.endSystemLayoutTransition(*settled);
                                 }
                             },
                             Qt::QueuedConnection);
                     });
}

}  // namespace ploven
