#pragma once

// The settings window's side of System Settings backups: captures every live setting a backup holds
// into a snapshot, and applies a restored snapshot to the live stores in a fixed order, saying what
// could not be restored exactly. Main thread; the stores outlive it.

#include "PLOVENFaldimere/BackupService/PLOVENSystemSettingsSnapshot.hpp"

#include <QCoro/QCoroTask>

#include <memory>

namespace ploven {

class CompanionDesktopState;
class CompanionPreferences;
class CompanionShortcutManager;
class PLOVENAppearanceCoordinator;
class PLOVENLaunchPreferences;
class PLOVENPersonalisationPreferences;
class ReaderService;
class UserDefaults;
class WorkspaceModel;

// What an applied snapshot could not bring back as it was saved.
struct PLOVENSystemSettingsRestoration {
    // The saved Session Default is not installed at its catalogue revision; none is selected.
    bool defaultUnavailable = false;
    // The saved Fallback is not installed at its catalogue revision; it is chosen automatically.
    bool fallbackUnavailable = false;
    // A saved budget of 3 GiB was raised to the 4 GiB minimum.
    bool memoryLimitMigrated = false;
    // Saved disabled models that are not installed were ignored.
    bool disabledModelsUnavailable = false;
    // The choices are saved, but the Local runtime needs a retry or a restart.
    bool runtimeUpdateIncomplete = false;
    // The companion's direct shortcut could not be registered; the previous one stays.
    bool companionShortcutUnavailable = false;

    friend bool operator==(const PLOVENSystemSettingsRestoration&, const PLOVENSystemSettingsRestoration&) = default;
};

class SystemSettingsTransfer {
public:
    struct Stores {
        PLOVENAppearanceCoordinator* appearance = nullptr;
        std::shared_ptr<UserDefaults> defaults;
        ReaderService* reader = nullptr;
        WorkspaceModel* workspace = nullptr;
        CompanionDesktopState* companionDesktop = nullptr;
        PLOVENLaunchPreferences* launchPreferences = nullptr;
        PLOVENPersonalisationPreferences* personalisation = nullptr;
        CompanionPreferences* companionPreferences = nullptr;
        CompanionShortcutManager* shortcuts = nullptr;
    };

    static constexpr std::string_view restoreWhileBusyMessage =
        "Finish the current Local operation before restoring model settings. No settings were changed.";

    explicit SystemSettingsTransfer(Stores stores) : stores_(std::move(stores)) {}
    // False when a store is missing. The page keeps its System Settings actions without a transfer: a
    // backup then fails with "The System Settings snapshot is unavailable." and a restore with "The
    // System Settings cannot be applied here."
    bool isComplete() const;

    // The current settings; not validated here (the archive writer does that).
    PLOVENSystemSettingsSnapshot systemSettingsSnapshot() const;
    // Validates and applies. A refusal before the first change changes nothing; a failure of the voice
    // profiles or the model selections leaves the steps before it applied.
    QCoro::Task<PLOVENSystemSettingsRestoration> applySystemSettingsSnapshot(PLOVENSystemSettingsSnapshot snapshot) const;

    // A saved reader voice that is not empty and that no voice available now has.
    bool isReaderVoiceUnavailable(const std::string& voiceIdentifier) const;

    // The companion part, for the character "ploven".
    static PLOVENCompanionSettingsSnapshot captureCompanion(const CompanionPreferences& preferences,
                                                            const CompanionShortcutManager& shortcuts);
    // False when the snapshot is invalid (nothing changes) or its direct shortcut was refused (the
    // other settings are applied and the previous shortcut stays).
    static bool applyCompanion(const PLOVENCompanionSettingsSnapshot& snapshot, CompanionPreferences& preferences,
                               CompanionShortcutManager& shortcuts);

private:
    Stores stores_;
};

}  // namespace ploven
