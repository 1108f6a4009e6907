/*
 * Turns global shortcuts into X11 key grabs on the root window and reports their presses and
 * releases to one handler. A successful install opens a private connection, and must come before
 * registration, which maps a key code to a keycode and grabs it. A socket notifier then drives
 * readEvents, which filters out key repeats and passes the rest to dispatchKey, and receive calls
 * the handler. The registrations and the keys now down are shared by these steps, and disconnect
 * clears both.
 */
#include "PLOVENFaldimere/DesktopSession/CompanionX11HotKeyRegistrar.hpp"

#include "PLOVENFaldimere/CompanionCharacters/CompanionKeyTable.hpp"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ploven {

namespace {

constexpr std::uint8_t badAccess = 10;
constexpr std::uint16_t numLock = XCB_MOD_MASK_2;
// X11 matches a grab on the exact modifier state, so each hot key is grabbed once per combination
// of Caps Lock and Num Lock. Control-Alt is 4 + 8 = 12, which gives grabs for 12, 14, 28 and 30.
constexpr std::array<std::uint16_t, 4> lockVariants{0, XCB_MOD_MASK_LOCK, numLock, XCB_MOD_MASK_LOCK | numLock};
// Reduces an event's state to the modifiers a shortcut can use. State 30, Control-Alt with both
// locks on, becomes 12 again and matches the registration.
constexpr std::uint16_t shortcutModifierMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Hot-key masks to X11 modifiers: Command (256) is the Super key (Mod4), Option (2048) is Alt (Mod1).
std::uint16_t x11Modifiers(std::uint32_t carbon) {
    std::uint16_t mask = 0;
    if (carbon & 256) mask |= XCB_MOD_MASK_4;
    if (carbon & 2048) mask |= XCB_MOD_MASK_1;
    if (carbon & 4096) mask |= XCB_MOD_MASK_CONTROL;
    if (carbon & 512) mask |= XCB_MOD_MASK_SHIFT;
    return mask;
}

std::uint8_t errorCode(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    // Waits for the server's answer to this one request. The error, if there is one, belongs to
    // the caller and must be freed.
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    if (!error) return 0;
    const std::uint8_t code = error->error_code;
    std::free(error);
    return code;
}

bool nonEmpty(const char* text) { return text && *text; }

}  // namespace

bool CompanionX11HotKeyRegistrar::sessionOffersKeyGrabs(const char* display, const char* waylandDisplay,
                                                        const char* sessionType) {
    // A Wayland session often sets DISPLAY as well, for its X11 compatibility server, so the
    // Wayland signs are checked first and win. An empty variable counts as unset.
    if (nonEmpty(waylandDisplay)) return false;
    if (nonEmpty(sessionType) && std::string_view(sessionType) == "wayland") return false;
    return nonEmpty(display);
}

CompanionX11HotKeyRegistrar::CompanionX11HotKeyRegistrar(std::optional<std::string> displayName)
    : displayName_(std::move(displayName)) {}

CompanionX11HotKeyRegistrar::~CompanionX11HotKeyRegistrar() { shutdown(); }

std::int32_t CompanionX11HotKeyRegistrar::install(Handler handler) {
    // Replaced before the connection check, so a second install only swaps the handler and keeps
    // the existing grabs.
    handler_ = std::move(handler);
    if (connection_) return hotKeyStatus::success;
    // A display name given to the constructor skips the environment check.
    if (!displayName_ && !sessionOffersKeyGrabs(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                                std::getenv("XDG_SESSION_TYPE"))) {
        return hotKeyStatus::unavailable;
    }
    int screenNumber = 0;
    connection_ = xcb_connect(displayName_ ? displayName_->c_str() : nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        disconnect();
        return hotKeyStatus::unavailable;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps to the screen the display name selected; grabs are made on that screen's root only.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0 || !screens.data) {
        disconnect();
        return hotKeyStatus::unavailable;
    }
    root_ = screens.data->root;
    keySymbols_ = xcb_key_symbols_alloc(connection_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
    return hotKeyStatus::success;
}

std::int32_t CompanionX11HotKeyRegistrar::registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) {
    if (!connection_ || registrations_.count(id)) return hotKeyStatus::invalidParameter;
    const auto key = companionKey(keyCode);
    if (!key) return hotKeyStatus::invalidParameter;
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(keySymbols_, key->keysym);
    // The list ends with XCB_NO_SYMBOL, so an empty list and a null one both end in the rejection
    // below. When several keycodes produce the symbol, only the first is grabbed.
    const xcb_keycode_t keycode = keycodes ? keycodes[0] : XCB_NO_SYMBOL;
    std::free(keycodes);
    if (keycode == XCB_NO_SYMBOL) return hotKeyStatus::invalidParameter;
    const Grab wanted{keycode, x11Modifiers(modifiers)};
    // The grab is exclusive within the application too, as a second registration of the same keys is.
    for (const auto& [otherID, other] : registrations_) {
        if (other.keycode == wanted.keycode && other.modifiers == wanted.modifiers) return hotKeyStatus::alreadyRegistered;
    }
    if (const std::uint8_t error = grab(wanted)) {
        return error == badAccess ? hotKeyStatus::alreadyRegistered : hotKeyStatus::invalidParameter;
    }
    registrations_[id] = wanted;
    return hotKeyStatus::success;
}

std::int32_t CompanionX11HotKeyRegistrar::unregisterHotKey(std::uint32_t id) {
    const auto found = registrations_.find(id);
    // An unknown id counts as already released. If the ungrab fails, the entry stays and its id
    // remains taken.
    if (found == registrations_.end()) return hotKeyStatus::success;
    if (!connection_ || ungrab(found->second) != 0) return hotKeyStatus::invalidParameter;
    registrations_.erase(found);
    return hotKeyStatus::success;
}

void CompanionX11HotKeyRegistrar::shutdown() {
    handler_ = nullptr;
    // unregisterHotKey erases from the map, so the loop runs over a copy.
    const auto snapshot = registrations_;
    for (const auto& [id, grab] : snapshot) unregisterHotKey(id);
    disconnect();
}

std::int32_t CompanionX11HotKeyRegistrar::receive(std::uint32_t id, std::uint32_t eventSignature, bool pressed) {
    // Also drops the release of a key whose hot key was unregistered while it was held.
    if (eventSignature != signature || registrations_.count(id) == 0) return hotKeyStatus::eventNotHandled;
    if (handler_) handler_(id, pressed);
    return hotKeyStatus::success;
}

std::uint8_t CompanionX11HotKeyRegistrar::grab(const Grab& wanted) {
    std::array<xcb_void_cookie_t, lockVariants.size()> cookies{};
    for (std::size_t i = 0; i < lockVariants.size(); ++i) {
        // All four requests are sent before any reply is awaited, and every cookie is then
        // checked, even after an error.
        cookies[i] = xcb_grab_key_checked(connection_, 1, root_, wanted.modifiers | lockVariants[i], wanted.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    std::uint8_t firstError = 0;
    for (const auto cookie : cookies) {
        const std::uint8_t error = errorCode(connection_, cookie);
        if (error && !firstError) firstError = error;
    }
    // A partial grab would catch the keys only in some lock states: release what was taken.
    if (firstError) ungrab(wanted);
    // Waiting for the replies can pull key events off the socket into xcb's queue, where the
    // notifier would not see them. The extra read picks them up, and it is cancelled if the
    // notifier is destroyed first.
    QTimer::singleShot(0, notifier_.get(), [this] { readEvents(); });
    return firstError;
}

std::uint8_t CompanionX11HotKeyRegistrar::ungrab(const Grab& held) {
    std::uint8_t firstError = 0;
    for (const std::uint16_t variant : lockVariants) {
        const std::uint8_t error =
            errorCode(connection_, xcb_ungrab_key_checked(connection_, held.keycode, root_, held.modifiers | variant));
        if (error && !firstError) firstError = error;
    }
    return firstError;
}

void CompanionX11HotKeyRegistrar::readEvents() {
    if (!connection_) return;
    xcb_generic_event_t* event = xcb_poll_for_event(connection_);
    while (event) {
        xcb_generic_event_t* next = nullptr;
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            bool isAutoRepeat = false;
            if (type == XCB_KEY_RELEASE) {
                // A held key repeats as a release and a press with the same time: both are dropped.
                next = xcb_poll_for_queued_event(connection_);
                if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS) {
                    const auto* following = reinterpret_cast<const xcb_key_press_event_t*>(next);
                    if (following->detail == key->detail && following->time == key->time) {
                        isAutoRepeat = true;
                        std::free(next);
                        next = nullptr;
                    }
                }
            }
            if (!isAutoRepeat) dispatchKey(key->detail, key->state, type == XCB_KEY_PRESS);
        }
        std::free(event);
        // The handler may have shut the registrar down during dispatch, so the connection is
        // checked before it is polled again.
        if (!connection_) {
            std::free(next);
            return;
        }
        event = next ? next : xcb_poll_for_event(connection_);
    }
}

void CompanionX11HotKeyRegistrar::dispatchKey(std::uint8_t keycode, std::uint16_t state, bool pressed) {
    if (!pressed) {
        // The modifiers may be let go first: a release belongs to the hot key its key went down for.
        const auto down = downKeys_.find(keycode);
        if (down == downKeys_.end()) return;
        const std::uint32_t id = down->second;
        // Copied and erased before the call, because the handler may change or clear the map.
        downKeys_.erase(down);
        receive(id, signature, false);
        return;
    }
    const std::uint16_t modifiers = state & shortcutModifierMask;
    for (const auto& [id, grab] : registrations_) {
        if (grab.keycode == keycode && grab.modifiers == modifiers) {
            downKeys_[keycode] = id;
            receive(id, signature, true);
            // The loop must not go on after the call, since the handler may have changed the
            // registrations it walks.
            return;
        }
    }
}

void CompanionX11HotKeyRegistrar::disconnect() {
    // The notifier goes first, because it watches the descriptor that xcb_disconnect closes and is
    // the context of pending reads. The key symbols were allocated from the connection and are
    // freed before it. The null checks let this run after a failed install or a second time.
    notifier_.reset();
    if (keySymbols_) xcb_key_symbols_free(keySymbols_);
    keySymbols_ = nullptr;
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    registrations_.clear();
    downKeys_.clear();
}

}  // namespace ploven
