#pragma once

// The Models tab of the models page: the Session Default and Fallback pickers, the "Model selection"
// message card and one card per installed model (badges, facts, the enable, disable and remove
// actions with their help texts). What may be chosen, disabled or removed is decided by the model
// library and the workspace model; this only says it. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryPresentation.hpp"
#endif

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ploven {

// What the tab reads of the library and the workspace model.
struct InstalledModelsSettingsState {
    enum class Protection { sessionDefault, fallback };

    std::vector<CuratedModel> installedModels;
    std::vector<CuratedModel> enabledInstalledModels;
    std::optional<std::string> preferredSessionModelID;
    std::optional<std::string> protectedFallbackModelID;
    std::set<std::string> disabledModelIDs;
    std::optional<std::string> operationModelID;
    std::optional<CuratedModel> automaticFallbackInstalledModel;
    // By model id, for the installed models that have one.
    std::map<std::string, Protection> protections;
    std::optional<std::string> libraryErrorMessage;
    std::optional<std::string> fallbackSelectionMessage;
    bool fallbackSelectionRuntimeBlocked = false;
    bool canChangeFallbackSelection = true;
    bool isUpdatingFallbackSelection = false;
    bool canPerformBackupMaintenance = true;
};

struct InstalledModelsSettingsOption {
    std::string id;
    std::string title;
    friend bool operator==(const InstalledModelsSettingsOption&, const InstalledModelsSettingsOption&) = default;
};

struct InstalledModelCard {
    std::string id;
    std::string displayName;
    bool isDisabled = false;
    bool isDefault = false;
    std::string setAsDefaultHelp;
    // "Fallback", "Automatic Fallback" or empty.
    std::string fallbackBadge;
    std::vector<SettingsMemoryRow> facts;
    // The action enables a disabled model, else disables it.
    bool enables = false;
    std::string enableTitle;
    std::string enableHelp;
    bool enableAllowed = false;
    std::string removeHelp;
    bool removeAllowed = false;
    // Empty for an unprotected model.
    std::string protectionText;
    friend bool operator==(const InstalledModelCard&, const InstalledModelCard&) = default;
};

struct InstalledModelsSettings {
    enum class SelectionAction { none, retryFallback, dismiss };

    std::vector<InstalledModelsSettingsOption> defaultOptions;
    // Empty for "No default"; none when the stored Default is no option (the placeholder shows).
    std::optional<std::string> defaultSelectedID;
    std::vector<InstalledModelsSettingsOption> fallbackOptions;
    std::optional<std::string> fallbackSelectedID;
    bool fallbackPickerEnabled = true;
    // "Applying Fallback model…", the wait caption, or empty.
    std::string fallbackStatus;
    bool isApplyingFallback = false;
    // Empty: no "Model selection" card.
    std::string selectionMessage;
    SelectionAction selectionAction = SelectionAction::none;
    bool retryEnabled = false;
    std::vector<InstalledModelCard> cards;
};

struct InstalledModelsSettingsPresentation {
    InstalledModelsSettingsPresentation() = delete;

    static constexpr std::string_view noDefaultTitle = "No default";
    static constexpr std::string_view automaticUnavailableTitle = "Automatic \u2014 unavailable";
    static constexpr std::string_view applyingFallbackText = "Applying Fallback model\u2026";
    static constexpr std::string_view fallbackBlockedText = "Finish the current Local operation to change the Fallback model.";

    static InstalledModelsSettings make(const InstalledModelsSettingsState& state);
    static InstalledModelCard card(const CuratedModel& model, const InstalledModelsSettingsState& state);
    static std::string protectionText(InstalledModelsSettingsState::Protection protection);
    // The removal confirmation's message.
    static std::string removalMessage(const CuratedModel& model);
};

}  // namespace ploven
