// A window is drawn again when the X server or the window manager reports its geometry, and only then.
#include "PLOVENFaldimere/Shell/X11WindowFrameRefresher.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace ploven::x11WindowFrameRefresherViewTests {
namespace {

// Builds the event as it would arrive from xcb. The high bit, 0x80, marks an event sent by another
// client, as window managers do: the type 22 becomes 150, so a filter must mask that bit before
// comparing. The size equals the shown view's 320 by 200, so a redraw cannot be put down to a
// resize.
xcb_configure_notify_event_t configureNotify(quintptr window, bool fromWindowManager) {
    xcb_configure_notify_event_t event{};
    event.response_type = XCB_CONFIGURE_NOTIFY | (fromWindowManager ? 0x80 : 0);
    event.window = static_cast<xcb_window_t>(window);
    event.width = 320;
    event.height = 200;
    return event;
}

}  // namespace

// A shown window whose first frames have been drawn, and the frames drawn after that.
class X11WindowFrameRefresherViewTests : public ::testing::Test {
protected:
    // The frames of the first showing are drawn and then discarded, so that each test counts only
    // those its own events cause.
    void SetUp() override {
        ASSERT_NE(view_.window(), nullptr);
        view_.settle();
        frames_.clear();
    }
    quintptr windowID() const { return view_.window()->winId(); }

    viewtest::ShownView view_{QByteArray("import QtQuick\nRectangle { color: \"white\" }"), {}, QSize(320, 200)};
    // Declared after `view_`, because the spy connects to that view's window as it is constructed.
    QSignalSpy frames_{view_.window(), &QQuickWindow::frameSwapped};
    X11WindowFrameRefresher refresher_;
};

TEST_F(X11WindowFrameRefresherViewTests, AConfigureNotifyOfAShownWindowDrawsItAgain) {
    for (const bool fromWindowManager : {false, true}) {
        auto event = configureNotify(windowID(), fromWindowManager);
        // The filter is called directly, without being installed. It must return false, since true
        // would keep the event from Qt's own handling.
        EXPECT_FALSE(refresher_.nativeEventFilter("xcb_generic_event_t", &event, nullptr));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frames_.isEmpty(); }, 2000)) << "from the window manager: " << fromWindowManager;
        // Without this, the first pass's frame would satisfy the second pass.
        frames_.clear();
    }
}

// Each event differs from one that redraws in a single respect: the window, the event type, or the
// name of the native event format.
TEST_F(X11WindowFrameRefresherViewTests, OtherEventsAndOtherWindowsDrawNothing) {
    auto elsewhere = configureNotify(windowID() + 1, false);
    refresher_.nativeEventFilter("xcb_generic_event_t", &elsewhere, nullptr);
    auto expose = configureNotify(windowID(), false);
    expose.response_type = XCB_EXPOSE;
    refresher_.nativeEventFilter("xcb_generic_event_t", &expose, nullptr);
    auto other = configureNotify(windowID(), false);
    refresher_.nativeEventFilter("windows_generic_MSG", &other, nullptr);
    // An absence can only be shown by waiting; one wait covers all three events.
    QTest::qWait(300);
    EXPECT_TRUE(frames_.isEmpty());
}

}  // namespace ploven::x11WindowFrameRefresherViewTests
