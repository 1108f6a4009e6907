/*
 * Works out the Models tab from a state value alone: make() builds the two pickers, the selection
 * message with its action, and a card for each installed model. The pickers list enabled models,
 * while the cards include disabled ones so that they can be enabled again. Protection, a running
 * operation and the backup maintenance state together decide which card buttons work. The helpers
 * above the public methods format single facts and match a stored choice against the listed
 * options.
 */
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsPresentation.hpp"

#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Presentation/ModelCapabilityPresentation.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

using Protection = InstalledModelsSettingsState::Protection;

// Negative sizes count as 0; a sum past the range stays at its largest value.
std::uint64_t installedFileBytes(const CuratedModel& model) {
    // For example, sizes of 100, -5 and 20 give 120.
    std::uint64_t sum = 0;
    for (const auto& file : model.files) {
        if (file.sizeBytes <= 0) continue;
        // The builtin leaves the wrapped result in sum when it reports overflow, so the limit is
        // returned directly instead of sum.
        if (__builtin_add_overflow(sum, static_cast<std::uint64_t>(file.sizeBytes), &sum)) {
            return std::numeric_limits<std::uint64_t>::max();
        }
    }
    return sum;
}

std::string_view profileTitle(CuratedModel::Role role) {
    switch (role) {
        case CuratedModel::Role::protectedFallback: return "Lightweight fallback";
        case CuratedModel::Role::general: return "General purpose";
        case CuratedModel::Role::alternativeGeneral: return "Alternative general purpose";
        case CuratedModel::Role::advanced: return "Advanced";
    }
    // Reached just for a value outside the enumerators. With no default case above, the compiler
    // can warn when a new role is left out.
    return "General purpose";
}

std::string tokens(const std::optional<std::int64_t>& count, bool estimated) {
    if (!count) return "Not independently established";
    return ModelCatalogueFormat::wholeNumber(*count) + " tokens" + (estimated ? " (estimated)" : "");
}

// The stored choice when it is one of the options; the empty id for none; absent otherwise.
std::optional<std::string> selectedOption(const std::optional<std::string>& stored,
                                          const std::vector<InstalledModelsSettingsOption>& options) {
    // An absent choice becomes the empty id, which matches the first entry that make() adds to
    // both lists. A stored id whose model is now disabled matches nothing and gives an absent
    // result, so the picker does not present another model as chosen.
    const std::string id = stored.value_or("");
    const bool listed = std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.id == id; });
    return listed ? std::optional<std::string>(id) : std::nullopt;
}

}  // namespace

std::string InstalledModelsSettingsPresentation::protectionText(Protection protection) {
    return protection == Protection::sessionDefault ? "Choose another Default model before disabling or removing this model."
                                                    : "Choose another Fallback model before disabling or removing this model.";
}

std::string InstalledModelsSettingsPresentation::removalMessage(const CuratedModel& model) {
    return "PLOVEN will delete only its managed " + ModelCatalogueFormat::binaryGiB(installedFileBytes(model)) +
           " exact installation. Sessions and model licence acknowledgements are preserved.";
}

InstalledModelCard InstalledModelsSettingsPresentation::card(const CuratedModel& model, const InstalledModelsSettingsState& state) {
    InstalledModelCard card;
    card.id = model.id;
    // An absent preference equals no id, so no card is then marked as default.
    card.displayName = model.displayName;
    card.isDisabled = state.disabledModelIDs.contains(model.id);
    card.isDefault = state.preferredSessionModelID == model.id;
    card.setAsDefaultHelp = "Use " + model.displayName + " for new Sessions";
    // An explicit choice suppresses the automatic badge altogether. If the chosen model is not
    // installed, no card has a badge, even when an automatic fallback exists.
    if (state.protectedFallbackModelID == model.id) {
        card.fallbackBadge = "Fallback";
    } else if (!state.protectedFallbackModelID && state.automaticFallbackInstalledModel &&
               state.automaticFallbackInstalledModel->id == model.id) {
        card.fallbackBadge = "Automatic Fallback";
    }

    std::string input = ModelCapabilityPresentation::supportedInputDescription(model.supportedInputModalities());
    if (PLOVENQwen4Policy::matches(model.id, model.revision)) input += ", Visual PDF";
    card.facts = {
        {"Profile", std::string(profileTitle(model.role))},
        {"Supported input", input},
        {"Context window", tokens(model.contextWindowTokens, false)},
        {"Maximum output", tokens(model.maximumOutputTokens, model.maximumOutputTokensIsEstimated.value_or(false))},
        {"Installed model files", ModelCatalogueFormat::binaryGiB(installedFileBytes(model)) + " exact manifest"},
    };
    // The memory facts need a runtime profile, and the last two also need a successful derivation.
    // Rows that cannot be worked out are left out rather than shown empty.
    if (model.runtimeProfile) {
        card.facts.push_back({"Model memory allowance", ModelCatalogueFormat::binaryGiB(model.runtimeProfile->requiredBytes)});
        if (const auto derived = CuratedModelMemoryRecommendationPolicy::derive(*model.runtimeProfile)) {
            // The machine whose largest budget admits the model, beside the budget that does.
            if (const auto system = model.minimumSystemMemoryGiB()) {
                // Dereferencing the budget relies on a model with a minimum system memory also
                // having a minimum Local budget; the two must stay present together.
                card.facts.push_back({"Envelope-derived baseline", std::to_string(*system) + " GiB system \u00b7 " +
                                                                       std::to_string(*model.minimumLocalBudgetGiB()) + " GiB Local budget"});
            }
            card.facts.push_back({"Additional transient allowance", ModelCatalogueFormat::binaryGiB(derived->transientAllowanceBytes)});
        }
    }

    const auto protection = state.protections.find(model.id);
    const bool isProtected = protection != state.protections.end();
    if (isProtected) card.protectionText = protectionText(protection->second);
    // Blocks the buttons of all cards while an operation runs on one model, not just those of the
    // model concerned.
    const bool unblocked = state.canPerformBackupMaintenance && !state.operationModelID;
    card.enables = card.isDisabled;
    card.enableTitle = card.enables ? "Enable" : "Disable";
    // The order matters: a disabled model gets the enabling text even when protected, because
    // protection stands in the way of disabling and not of enabling.
    card.enableHelp = card.enables ? "Make " + model.displayName + " available in Sessions without downloading it again."
                      : isProtected ? card.protectionText
                                    : "Keep the files installed but remove this model from Session and fallback choices.";
    // A protected model that is disabled can be enabled but not removed; a protected one that is
    // enabled can be neither disabled nor removed. With no protection both actions depend on
    // unblocked alone.
    card.enableAllowed = (card.isDisabled || !isProtected) && unblocked;
    card.removeHelp = isProtected ? card.protectionText : "Delete only PLOVEN-managed files for " + model.displayName + ".";
    card.removeAllowed = !isProtected && unblocked;
    return card;
}

InstalledModelsSettings InstalledModelsSettingsPresentation::make(const InstalledModelsSettingsState& state) {
    InstalledModelsSettings settings;
    // The empty id must be in the list, since selectedOption() finds an absent choice through it.
    settings.defaultOptions.push_back({"", std::string(noDefaultTitle)});
    for (const auto& model : state.enabledInstalledModels) settings.defaultOptions.push_back({model.id, model.displayName});
    settings.defaultSelectedID = selectedOption(state.preferredSessionModelID, settings.defaultOptions);

    settings.fallbackOptions.push_back(
        {"", state.automaticFallbackInstalledModel ? "Automatic \u2014 " + state.automaticFallbackInstalledModel->displayName
                                                   : std::string(automaticUnavailableTitle)});
    for (const auto& model : state.enabledInstalledModels) {
        // Models without a runtime profile are not offered as fallback. If such a model is the
        // stored choice, fallbackSelectedID stays absent.
        if (model.runtimeProfile) settings.fallbackOptions.push_back({model.id, model.displayName});
    }
    settings.fallbackSelectedID = selectedOption(state.protectedFallbackModelID, settings.fallbackOptions);
    settings.fallbackPickerEnabled = state.canChangeFallbackSelection;
    settings.isApplyingFallback = state.isUpdatingFallbackSelection;
    // Tested first, so that an update in progress shows as applying even if changes are also
    // blocked meanwhile.
    if (state.isUpdatingFallbackSelection) {
        settings.fallbackStatus = applyingFallbackText;
    } else if (!state.canChangeFallbackSelection) {
        settings.fallbackStatus = fallbackBlockedText;
    }

    // The workspace's message hides the library's when both exist.
    if (state.fallbackSelectionMessage) {
        settings.selectionMessage = *state.fallbackSelectionMessage;
    } else if (state.libraryErrorMessage) {
        settings.selectionMessage = *state.libraryErrorMessage;
    }
    if (!settings.selectionMessage.empty()) {
        // A blocked runtime offers a retry whichever message is shown. Otherwise a library message
        // can be dismissed, and a fallback message has no action.
        if (state.fallbackSelectionRuntimeBlocked) {
            settings.selectionAction = InstalledModelsSettings::SelectionAction::retryFallback;
        } else if (!state.fallbackSelectionMessage) {
            settings.selectionAction = InstalledModelsSettings::SelectionAction::dismiss;
        }
    }
    // Set whether or not a retry is offered; the view needs selectionAction as well to know if the
    // button belongs there.
    settings.retryEnabled = state.canChangeFallbackSelection;

    for (const auto& model : state.installedModels) settings.cards.push_back(card(model, state));
    return settings;
}

}  // namespace ploven
