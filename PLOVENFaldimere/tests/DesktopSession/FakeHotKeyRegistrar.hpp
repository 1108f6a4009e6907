/*
 * Replaces the platform's key layer in memory: install keeps the handler, registerHotKey and
 * unregisterHotKey first use up any queued status and then change the map, and press hands an id
 * to the handler. The code under test owns the object, while a test steers it through a plain
 * pointer. With nothing queued, calls succeed.
 */
#pragma once

// A hot-key layer for the shortcut tests: it keeps what is registered, answers the statuses a test asks
// for, and lets the test press and release registered keys.

#include "PLOVENFaldimere/DesktopSession/CompanionHotKeyRegistering.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace ploven::hotKeyTesting {

// It does not refuse duplicates itself: the same key under two ids is accepted unless a test
// queues alreadyRegistered, and registering an id again replaces its key.
class FakeRegistrar final : public CompanionHotKeyRegistering {
public:
    struct Key {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        // The ordering lets Key serve as the key of the status map.
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // Has an effect only if set before the code under test calls install.
    std::int32_t installStatus = hotKeyStatus::success;
    // Statuses for the next registrations of a key, and for the next unregistrations of any id.
    std::map<Key, std::vector<std::int32_t>> registerStatuses;
    std::vector<std::int32_t> unregisterStatuses;
    std::map<std::uint32_t, Key> registered;
    Handler handler;
    int shutdowns = 0;

    std::int32_t install(Handler h) override {
        // The handler is kept even when the status returned is a failure.
        handler = std::move(h);
        return installStatus;
    }
    std::int32_t registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        const Key key{keyCode, modifiers};
        // Statuses are used from the front, one per attempt. With success followed by
        // alreadyRegistered, the first registration of the key goes through and the second fails.
        // Looking up a key without statuses adds an empty list, which changes nothing.
        if (auto& statuses = registerStatuses[key]; !statuses.empty()) {
            const std::int32_t status = statuses.front();
            statuses.erase(statuses.begin());
            if (status != hotKeyStatus::success) return status;
        }
        registered[id] = key;
        return hotKeyStatus::success;
    }
    std::int32_t unregisterHotKey(std::uint32_t id) override {
        // An id that is not held succeeds without using up a status, so queued failures count
        // releases of held keys only.
        if (!registered.count(id)) return hotKeyStatus::success;
        if (!unregisterStatuses.empty()) {
            const std::int32_t status = unregisterStatuses.front();
            unregisterStatuses.erase(unregisterStatuses.begin());
            // On a failure the key stays in the map, as a key that could not be released would.
            if (status != hotKeyStatus::success) return status;
        }
        registered.erase(id);
        return hotKeyStatus::success;
    }
    void shutdown() override {
        ++shutdowns;
        handler = nullptr;
        registered.clear();
    }

    std::optional<std::uint32_t> idOf(const CompanionShortcut& shortcut) const {
        // Compares key code and modifiers but not the label. If two ids hold the same key, the
        // lower id is returned.
        for (const auto& [id, key] : registered) {
            if (key.keyCode == shortcut.keyCode && key.modifiers == shortcut.carbonModifiers()) return id;
        }
        return std::nullopt;
    }
    bool holds(const CompanionShortcut& shortcut) const { return idOf(shortcut).has_value(); }
    void press(std::uint32_t id, bool down) {
        // The id is not checked against the map, so tests can send unknown or released ids. Before
        // install and after shutdown there is no handler and the call does nothing.
        if (handler) handler(id, down);
    }
    void tap(const CompanionShortcut& shortcut) {
        const auto id = idOf(shortcut);
        // A fatal check leaves only this function, so the calling test is marked as failed but
        // continues.
        ASSERT_TRUE(id) << shortcut.displayName();
        press(*id, true);
        press(*id, false);
    }
};

}  // namespace ploven::hotKeyTesting
