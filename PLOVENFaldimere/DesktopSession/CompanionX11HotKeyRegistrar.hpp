#pragma once

// Global hot keys as X11 key grabs on the root window, over a connection of its own to the display
// server (so it works whatever Qt platform the windows use). A grab is taken for each combination of
// Caps Lock and Num Lock, since X11 matches the exact modifier state. Another client's grab of the same
// keys answers "already registered". On Wayland, or without a reachable X server, the handler cannot be
// installed and every shortcut is reported unavailable. Main thread only.

#include "PLOVENFaldimere/DesktopSession/CompanionHotKeyRegistering.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace ploven {

class CompanionX11HotKeyRegistrar final : public CompanionHotKeyRegistering {
public:
    // "PFDM", the signature every hot key of this application carries.
    static constexpr std::uint32_t signature = 0x5046444du;

    // Whether the session offers X11 key grabs: a display is named and the session is not Wayland.
    static bool sessionOffersKeyGrabs(const char* display, const char* waylandDisplay, const char* sessionType);

    // None: the display of the environment, when the session offers key grabs.
    explicit CompanionX11HotKeyRegistrar(std::optional<std::string> displayName = std::nullopt);
    ~CompanionX11HotKeyRegistrar() override;

    std::int32_t install(Handler handler) override;
    std::int32_t registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override;
    std::int32_t unregisterHotKey(std::uint32_t id) override;
    void shutdown() override;

    // Dispatches one hot-key event: "event not handled" for a foreign signature or an id it does not
    // hold, otherwise the handler runs.
    std::int32_t receive(std::uint32_t id, std::uint32_t eventSignature, bool pressed);
    bool isRegistered(std::uint32_t id) const { return registrations_.count(id) != 0; }

private:
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
    };

    void readEvents();
    void dispatchKey(std::uint8_t keycode, std::uint16_t state, bool pressed);
    // Grabs (or releases) the keys with every lock combination; the X11 error code, 0 for none.
    std::uint8_t grab(const Grab& grab);
    std::uint8_t ungrab(const Grab& grab);
    void disconnect();

    std::optional<std::string> displayName_;
    Handler handler_;
    xcb_connection_t* connection_ = nullptr;
    _XCBKeySymbols* keySymbols_ = nullptr;
    std::uint32_t root_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::map<std::uint32_t, Grab> registrations_;
    // Keys of hot keys that went down and have not come up: key code to hot-key id.
    std::map<std::uint8_t, std::uint32_t> downKeys_;
};

}  // namespace ploven
