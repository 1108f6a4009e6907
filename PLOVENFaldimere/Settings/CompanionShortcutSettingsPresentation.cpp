/*
 * Derives the shortcut section's texts and control states from the manager without changing it.
 * The fixed general shortcut returns early with its controls left disabled; a character's shortcut
 * goes on to combine the stored value with the recording state.
 */
#include "PLOVENFaldimere/Settings/CompanionShortcutSettingsPresentation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"

namespace ploven {

CompanionShortcutSettingsPresentation CompanionShortcutSettingsPresentation::make(const CompanionShortcutManager& manager,
                                                                                  const CompanionShortcutTarget& target) {
    CompanionShortcutSettingsPresentation p;
    const bool recordingThis = manager.isRecording(target);
    // While this target records, the recording message takes the place of its lasting status.
    p.statusText = recordingThis ? manager.recordingMessage() : manager.statusMessage(target);
    if (target.isGeneral()) {
        p.title = "Default Companion shortcut";
        p.shortcutText = CompanionShortcut::controlOptionC().displayName();
        p.isFixed = true;
        p.statusIdentifier = "companion-shortcut-status";
        p.description = "Ctrl+Alt+C opens PLOVEN when hidden and hides PLOVEN when visible.";
        p.footnote = "The fixed shortcut works while PLOVEN is running.";
        return p;
    }
    const std::string name(displayName(*target.character));
    const auto& stored = manager.store().value(target);
    p.title = name + " shortcut";
    p.showsRecorder = recordingThis;
    p.shortcutText = stored ? stored->displayName() : "Record Shortcut";
    // A recording for whichever target blocks a new one.
    p.recordEnabled = !manager.isRecording();
    p.recordAccessibilityLabel = "Record " + name + " shortcut";
    // Clear needs something to clear or a recording of this target to end. With nothing stored and
    // no recording it is off; with nothing stored while this target records it is on; while
    // another target records it is off even if a shortcut is stored.
    p.clearEnabled = (!manager.isRecording() || recordingThis) && (stored.has_value() || recordingThis);
    p.restoreDefaultEnabled = !manager.isRecording() || recordingThis;
    p.statusIdentifier = "companion-shortcut-status-" + lowercased(name);
    p.description = "Default: " + CompanionShortcut::controlOptionZero().displayName() + ". Opens " + name +
                    " directly; pressing it again hides " + name + ".";
    p.footnote = "Shortcuts work while PLOVEN is running. Recording captures only keys entered here.";
    return p;
}

}  // namespace ploven
