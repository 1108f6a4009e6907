#pragma once

// What the shortcut section of the settings shows for one target, and which of its controls work, from
// the manager's state: the fixed default Companion shortcut reads only; a character's direct shortcut
// can be recorded, cleared or set back to Control-Option-0.

#include "PLOVENFaldimere/CompanionCharacters/CompanionShortcut.hpp"

#include <string>

namespace ploven {

class CompanionShortcutManager;

struct CompanionShortcutSettingsPresentation {
    std::string title;
    // The fixed shortcut's text for the default Companion shortcut; the record button's title otherwise.
    std::string shortcutText;
    bool isFixed = false;
    bool showsRecorder = false;
    bool recordEnabled = false;
    std::string recordAccessibilityLabel;
    bool clearEnabled = false;
    bool restoreDefaultEnabled = false;
    std::string statusText;
    std::string statusIdentifier;
    std::string description;
    std::string footnote;

    static CompanionShortcutSettingsPresentation make(const CompanionShortcutManager& manager,
                                                      const CompanionShortcutTarget& target);
};

}  // namespace ploven
