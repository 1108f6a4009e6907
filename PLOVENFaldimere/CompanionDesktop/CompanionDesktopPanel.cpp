/*
 * Wraps a Qt Quick window as the companion's panel and passes its moves and close requests to the
 * two callbacks the owner sets. The calls that show the window go through Qt first; on X11 some of
 * them then send client messages that ask the window manager for the states Qt is not relied on
 * for. Hiding and closing differ: orderOut keeps the close filter in place, while close removes it
 * and so cannot be vetoed.
 */
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanel.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace ploven {

namespace {

// Waits for the server's answer. The 0 has the server create an atom it does not know yet, so
// XCB_ATOM_NONE comes back only when the request itself failed. The reply is malloc'ed by xcb and
// must be freed here.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// A client message to the root window: window managers take state changes of a mapped window only this way.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    // The event goes to the root window, while its window field names the panel. With these two
    // masks it reaches the client that selected substructure events on the root, which is the
    // window manager.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

}  // namespace

CompanionDesktopPanel::CompanionDesktopPanel(std::unique_ptr<QQuickWindow> window, QObject* parent)
    : QObject(parent), window_(std::move(window)) {
    window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    window_->setColor(Qt::transparent);
    // Shown without stealing the focus (the X11 platform sets a user time of 0).
    window_->setProperty("_q_showWithoutActivating", true);
    window_->installEventFilter(this);
    // Runs for changes made by setFrame as well as for the user's own; a receiver that must tell
    // them apart needs its own flag. One new frame can call it up to four times, once for each of
    // x, y, width and height.
    const auto moved = [this] {
        if (didMove) didMove();
    };
    connect(window_.get(), &QWindow::xChanged, this, moved);
    connect(window_.get(), &QWindow::yChanged, this, moved);
    connect(window_.get(), &QWindow::widthChanged, this, moved);
    connect(window_.get(), &QWindow::heightChanged, this, moved);
}

CompanionDesktopPanel::~CompanionDesktopPanel() {
    // The window is destroyed only after this body, when the members go. Events it gets then must
    // not reach the filter of a half-destroyed panel.
    if (window_) window_->removeEventFilter(this);
}

bool CompanionDesktopPanel::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the event from the window, so it stays open. With no shouldClose set,
    // the close goes through.
    if (watched == window_.get() && event->type() == QEvent::Close && shouldClose && !shouldClose()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool CompanionDesktopPanel::isVisible() const { return window_->isVisible(); }

QRectF CompanionDesktopPanel::frame() const { return QRectF(window_->geometry()); }

// Grows to whole pixels that cover the frame: x 10.4 with width 559.2 ends at 569.6 and becomes x
// 10, width 560.
void CompanionDesktopPanel::setFrame(const QRectF& frame) { window_->setGeometry(frame.toAlignedRect()); }

void CompanionDesktopPanel::setContentSizeLimits(const QSizeF& minimum, const QSizeF& maximum) {
    window_->setMinimumSize(minimum.toSize());
    window_->setMaximumSize(maximum.toSize());
}

void CompanionDesktopPanel::setTitle(const QString& title) { window_->setTitle(title); }

void CompanionDesktopPanel::keepAbove() {
    if (!(window_->flags() & Qt::WindowStaysOnTopHint)) window_->setFlag(Qt::WindowStaysOnTopHint, true);
    if (window_->isVisible()) requestX11States();
}

void CompanionDesktopPanel::orderFront() {
    window_->show();
    window_->raise();
    requestX11States();
}

void CompanionDesktopPanel::orderOut() { window_->hide(); }

void CompanionDesktopPanel::makeKey() {
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void CompanionDesktopPanel::close() {
    window_->removeEventFilter(this);
    window_->close();
}

// Above others and on every desktop; the window manager may already hold both, which is harmless.
void CompanionDesktopPanel::requestX11States() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Null on any platform but X11, such as Wayland, where nothing is sent.
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const auto window = static_cast<xcb_window_t>(window_->winId());
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.data) return;
    const xcb_window_t root = screens.data->root;
    constexpr std::uint32_t add = 1;
    constexpr std::uint32_t sourceApplication = 1;
    sendToRoot(connection, root, window, atom(connection, "_NET_WM_STATE"),
               {add, atom(connection, "_NET_WM_STATE_ABOVE"), atom(connection, "_NET_WM_STATE_STICKY"),
                sourceApplication, 0});
    // 0xFFFFFFFF is the window manager convention for all desktops.
    sendToRoot(connection, root, window, atom(connection, "_NET_WM_DESKTOP"), {0xFFFFFFFFu, sourceApplication, 0, 0, 0});
    // xcb buffers requests; without the flush the messages could wait until something else
    // flushes.
    xcb_flush(connection);
}

}  // namespace ploven
