#pragma once

// The stored global shortcuts: the general shortcut (kept and migrated, though the default Companion
// shortcut is registered at Control-Option-C whatever it holds) and the direct shortcut of the PLOVEN
// character. A key's presence, not its Boolean, says that a value was set explicitly. A stored value
// that does not decode or is not valid counts as none (with a log line) and is left as it is until the
// next change. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"
#endif

#include <QObject>

#include <optional>
#include <string_view>

namespace ploven {

class UserDefaults;

class CompanionShortcutStore final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view configuredKey = "ploven.faldimere.companion.shortcut.configured";
    static constexpr std::string_view valueKey = "ploven.faldimere.companion.shortcut.value";
    static constexpr std::string_view optionShiftCMigratedKey =
        "ploven.faldimere.companion.shortcut.optionShiftCDefaultMigrated";
    static constexpr std::string_view controlOptionCMigratedKey =
        "ploven.faldimere.companion.shortcut.controlOptionCDefaultMigrated";
    static constexpr std::string_view directConfiguredKey = "ploven.faldimere.companion.shortcut.direct.ploven.configured";
    static constexpr std::string_view directValueKey = "ploven.faldimere.companion.shortcut.direct.ploven.value";

    // Loads both values and runs the two one-time migrations of the general shortcut. The defaults
    // must outlive the store.
    explicit CompanionShortcutStore(UserDefaults& defaults, QObject* parent = nullptr);

    const std::optional<CompanionShortcut>& shortcut() const { return shortcut_; }
    const std::optional<CompanionShortcut>& plovenDirectShortcut() const { return plovenDirectShortcut_; }
    // Change the values in memory only.
    void setShortcutValue(std::optional<CompanionShortcut> value);
    void setPlovenDirectShortcutValue(std::optional<CompanionShortcut> value);

    // Store and persist; an invalid shortcut is stored as none.
    void set(std::optional<CompanionShortcut> value);
    void set(std::optional<CompanionShortcut> value, const CompanionShortcutTarget& target);
    // The stored shortcut of a target: the general one, or the character's direct one.
    const std::optional<CompanionShortcut>& value(const CompanionShortcutTarget& target) const;

    // Writes a value under the direct shortcut's keys as set explicitly (the factory reset's write).
    void persistDirect(const std::optional<CompanionShortcut>& value);

signals:
    void shortcutChanged();
    void plovenDirectShortcutChanged();

private:
    std::optional<CompanionShortcut> load(std::string_view configured, std::string_view value,
                                          CompanionShortcut fallback) const;
    void persist(std::string_view configured, std::string_view valueKeyName, const std::optional<CompanionShortcut>& value);

    UserDefaults& defaults_;
    std::optional<CompanionShortcut> shortcut_;
    std::optional<CompanionShortcut> plovenDirectShortcut_;
};

}  // namespace ploven
