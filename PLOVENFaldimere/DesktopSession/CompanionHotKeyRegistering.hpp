#pragma once

// The hot-key layer under the global shortcut manager. Every operation that can fail answers a status in
// the numbering of the original hot-key interface, which the manager's texts show: 0 is success.

#include <cstdint>
#include <functional>

namespace ploven {

namespace hotKeyStatus {
inline constexpr std::int32_t success = 0;
// The session has no system-wide key grabs (Wayland, or no display server reachable).
inline constexpr std::int32_t unavailable = -4;
// A bad argument, such as a key that the display server's keyboard does not have.
inline constexpr std::int32_t invalidParameter = -50;
// The event names a hot key this registrar does not hold.
inline constexpr std::int32_t eventNotHandled = -9874;
// Another application holds the same key combination.
inline constexpr std::int32_t alreadyRegistered = -9878;
}  // namespace hotKeyStatus

class CompanionHotKeyRegistering {
public:
    // Called on the main thread with the hot key's id and whether it went down (true) or up.
    using Handler = std::function<void(std::uint32_t id, bool pressed)>;

    virtual ~CompanionHotKeyRegistering() = default;

    // Keeps the handler (replacing an earlier one) and installs the event handling once.
    virtual std::int32_t install(Handler handler) = 0;
    // Registers one hot key exclusively; `modifiers` are the hot-key masks of `CompanionShortcut::carbonModifiers()`.
    virtual std::int32_t registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    // Success for an id that is not registered.
    virtual std::int32_t unregisterHotKey(std::uint32_t id) = 0;
    // Drops the handler, releases every hot key it can and removes the event handling.
    virtual void shutdown() = 0;
};

}  // namespace ploven
