#pragma once

// A global keyboard shortcut: a key code (the numbering of CompanionKeyTable), a four-bit set of
// modifiers of this system's own (1 Command, the Super key here; 2 Option, Alt here; 4 Control;
// 8 Shift) and the label shown for the key. Stored as compact JSON {"keyCode", "modifiers",
// "keyLabel"}; the system-settings backup reads and writes the same form.

#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace ploven {

struct CompanionShortcut {
    static constexpr std::uint32_t command = 1;
    static constexpr std::uint32_t option = 2;
    static constexpr std::uint32_t control = 4;
    static constexpr std::uint32_t shift = 8;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::string keyLabel;

    // A key code up to 127 that is no modifier key or Escape, modifiers below 16 that hold Command,
    // Option or Control, and a label of 1 to 20 characters without control or format characters.
    bool isValid() const;
    // "Ctrl+Alt+C": Control, Option (Alt), Shift, Command (Super), then the label, as this desktop names keys.
    std::string displayName() const;
    // The modifier masks of the original hot-key interface (Command 256, Option 2048, Control 4096,
    // Shift 512), which the registrars take.
    std::uint32_t carbonModifiers() const;

    std::string jsonText() const;
    // None for anything but an object with the three members of the right kinds and ranges.
    static std::optional<CompanionShortcut> fromJSONText(std::string_view text);

    // The shortcut a key press types, when it is one: no auto-repeat, a key of the table, and valid.
    static std::optional<CompanionShortcut> recording(const QKeyEvent& event);

    // The fixed and default values.
    static CompanionShortcut controlOptionC() { return {8, option | control, "C"}; }
    static CompanionShortcut controlOptionZero() { return {29, option | control, "0"}; }
    // Earlier defaults of the general shortcut, migrated away from.
    static CompanionShortcut optionReturn() { return {36, option, "Return"}; }
    static CompanionShortcut optionShiftC() { return {8, option | shift, "C"}; }
    // The Sessions shortcut, Control-Option-S: key code 1 with the hot-key masks of Control and Option.
    static constexpr std::uint32_t sessionKeyCode = 1;
    static constexpr std::uint32_t sessionCarbonModifiers = 6144;

    friend bool operator==(const CompanionShortcut&, const CompanionShortcut&) = default;
};

// Which shortcut: the default Companion one, or a character's direct one.
struct CompanionShortcutTarget {
    std::optional<CompanionCharacter> character;

    static CompanionShortcutTarget general() { return {}; }
    static CompanionShortcutTarget forCharacter(CompanionCharacter c) { return {c}; }
    bool isGeneral() const { return !character.has_value(); }

    friend bool operator==(const CompanionShortcutTarget&, const CompanionShortcutTarget&) = default;
};

inline const std::vector<CompanionCharacter>& allCompanionCharacters() {
    static const std::vector<CompanionCharacter> all{CompanionCharacter::ploven};
    return all;
}

}  // namespace ploven
