// The user's choices of installed models (selection, Default, Fallback, disabled models, caching)
// and the rules that answer which installed model plays a role.

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

// These texts promise that the saved selection is unchanged. That holds because
// validateModelSelection runs before the callers assign or store anything.
constexpr std::string_view notInstalledSelectionMessage =
    "This exact model revision is no longer installed. Choose an installed model from Settings > Models. Your saved "
    "selection has not changed.";
constexpr std::string_view disabledSelectionMessage =
    "Enable this model before choosing it as a Default or Fallback. Your saved selection has not changed.";
constexpr std::string_view noRuntimeProfileSelectionMessage =
    "This model has no supported fallback memory profile. Choose another installed model. Your saved selection has "
    "not changed.";

// The smallest by required bytes (a model without a profile counts as the largest); the first in
// catalogue order among equals.
std::optional<CuratedModel> smallestOf(const std::vector<CuratedModel>& models) {
    // Points into the caller's vector, so the result is copied before returning. It stays null for
    // an empty list, which gives nullopt.
    const CuratedModel* smallest = nullptr;
    const auto bytes = [](const CuratedModel& model) {
        return model.runtimeProfile ? model.runtimeProfile->requiredBytes : std::numeric_limits<std::uint64_t>::max();
    };
    for (const auto& model : models) {
        // The strict comparison keeps the earlier of two equals: with 8, 4 and 4 bytes the second
        // model wins, not the third.
        if (!smallest || bytes(model) < bytes(*smallest)) smallest = &model;
    }
    return smallest ? std::optional<CuratedModel>(*smallest) : std::nullopt;
}

}  // namespace

std::optional<CuratedModel> LocalModelLibrary::selectedModel() const {
    return selectedModelID_ ? catalogueModel(*selectedModelID_) : std::nullopt;
}

// A selection that is disabled or not installed yields no model, but the selected ID is left in
// place.
std::optional<CuratedModel> LocalModelLibrary::selectedInstalledModel() const {
    auto model = selectedModel();
    if (!model || !hasInstalledState(model->id) || disabledModelIDs_.contains(model->id)) return std::nullopt;
    return model;
}

// A model that is not installed or is disabled is ignored without an error message, unlike the
// choices that go through validateModelSelection.
void LocalModelLibrary::select(const CuratedModel& model) {
    if (!hasInstalledState(model.id) || disabledModelIDs_.contains(model.id)) return;
    selectedModelID_ = model.id;
    storeChoice(selectedModelIDKey, model.id);
    emit changed();
}

void LocalModelLibrary::clearSelection() {
    selectedModelID_.reset();
    storeChoice(selectedModelIDKey, std::nullopt);
    emit changed();
}

// Changes the value in memory only: it neither checks that the model is installed nor stores the
// choice. selectPreferredSessionModel does both.
void LocalModelLibrary::setPreferredSessionModelID(std::optional<std::string> id) {
    preferredSessionModelID_ = std::move(id);
    emit changed();
}

// Unchecked and not stored, like the setter above; selectFallbackModel is the checked way.
void LocalModelLibrary::setProtectedFallbackModelID(std::optional<std::string> id) {
    protectedFallbackModelID_ = std::move(id);
    emit changed();
}

// Replaces the whole set without sparing the Default or the Fallback and without persisting it;
// restoreDisabledModelIDs does both.
void LocalModelLibrary::setDisabledModelIDs(std::set<std::string> ids) {
    disabledModelIDs_ = std::move(ids);
    emit changed();
}

void LocalModelLibrary::setAutomaticModelCaching(bool enabled) {
    // Compared before the assignment. The setting is written to the defaults even when it is
    // unchanged, but changed is emitted only for a real change.
    const bool changes = automaticModelCaching_ != enabled;
    automaticModelCaching_ = enabled;
    if (defaults_) defaults_->setBoolean(automaticModelCachingKey, enabled);
    if (changes) emit changed();
}

// The Fallback rules below draw on this list, so a disabled model drops out of them without its
// role being cleared.
std::vector<CuratedModel> LocalModelLibrary::enabledInstalledModels() const {
    auto models = installedModels();
    std::erase_if(models, [this](const CuratedModel& model) { return disabledModelIDs_.contains(model.id); });
    return models;
}

// A designated Fallback counts only while it is installed, enabled and has a revision. Otherwise
// the result is empty although the ID remains, and the callers treat it as no explicit choice.
std::optional<CuratedModel> LocalModelLibrary::explicitFallbackInstalledModel() const {
    if (!protectedFallbackModelID_) return std::nullopt;
    for (const auto& model : enabledInstalledModels()) {
        if (model.id == *protectedFallbackModelID_ && model.revision) return model;
    }
    return std::nullopt;
}

// Needs a runtime profile, so unlike smallestEnabledInstalledModel it can be empty while enabled
// models are installed.
std::optional<CuratedModel> LocalModelLibrary::automaticFallbackInstalledModel() const {
    auto candidates = enabledInstalledModels();
    std::erase_if(candidates, [](const CuratedModel& model) { return !model.revision || !model.runtimeProfile; });
    return smallestOf(candidates);
}

// Accepts models without a profile. Since smallestOf ranks those as largest, one is normally
// returned only when no candidate has a profile.
std::optional<CuratedModel> LocalModelLibrary::smallestEnabledInstalledModel() const {
    auto candidates = enabledInstalledModels();
    std::erase_if(candidates, [](const CuratedModel& model) { return !model.revision; });
    return smallestOf(candidates);
}

// Stricter than explicitFallbackInstalledModel: the catalogue role, the profile's protectsFallback
// and the acknowledgement must all hold too, and no automatic choice steps in.
std::optional<CuratedModel> LocalModelLibrary::protectedFallbackInstalledModel() const {
    auto model = explicitFallbackInstalledModel();
    if (!model || model->role != CuratedModel::Role::protectedFallback || !model->runtimeProfile ||
        !model->runtimeProfile->protectsFallback || !hasAcceptedAcknowledgement(*model)) {
        return std::nullopt;
    }
    return model;
}

// Tries the Default, then the explicit Fallback, then the smallest enabled model. If the Default
// is disabled and no Fallback is set, with models of 16 and 8 bytes enabled, the one of 8 is
// returned.
std::optional<CuratedModel> LocalModelLibrary::preferredInstalledSessionModel() const {
    if (preferredSessionModelID_ && hasInstalledState(*preferredSessionModelID_) &&
        !disabledModelIDs_.contains(*preferredSessionModelID_)) {
        if (auto model = catalogueModel(*preferredSessionModelID_); model && model->revision) return model;
    }
    if (auto fallback = explicitFallbackInstalledModel()) return fallback;
    return smallestEnabledInstalledModel();
}

std::optional<CuratedModel> LocalModelLibrary::resolvedFallbackInstalledModel(
    const std::string& excluding, const std::set<PLOVENModelInputModality>& requiredModalities) const {
    // std::ranges::includes needs both ranges sorted in the same order; the std::set is, and the
    // supported modalities have to be. An empty requirement is met by any model, while one that
    // asks for two modalities rejects a model that supports just one of them.
    const auto qualifies = [&](const CuratedModel& model) {
        return model.id != excluding && model.revision && model.runtimeProfile &&
               std::ranges::includes(model.supportedInputModalities(), requiredModalities);
    };
    // An explicit Fallback is the only candidate while it exists.
    if (const auto designated = explicitFallbackInstalledModel()) {
        // A designated Fallback that is excluded or lacks a modality ends the search with nullopt;
        // no smaller model replaces it.
        return qualifies(*designated) ? designated : std::nullopt;
    }
    auto candidates = enabledInstalledModels();
    std::erase_if(candidates, [&](const CuratedModel& model) { return !qualifies(model); });
    return smallestOf(candidates);
}

// The first failing check decides which message is set, so a model that is both disabled and
// without a profile reports that it is disabled. The library's choices are not touched.
bool LocalModelLibrary::validateModelSelection(const CuratedModel& model, bool requiresRuntimeProfile) {
    // Compares the model itself and not just its ID, so a model the current catalogue does not
    // contain is refused.
    const bool inCatalogue =
        catalogue_ && std::find(catalogue_->models.begin(), catalogue_->models.end(), model) != catalogue_->models.end();
    if (!inCatalogue || !model.revision || !hasInstalledState(model.id)) {
        setErrorMessage(std::string(notInstalledSelectionMessage));
        return false;
    }
    if (disabledModelIDs_.contains(model.id)) {
        setErrorMessage(std::string(disabledSelectionMessage));
        return false;
    }
    if (requiresRuntimeProfile && !model.runtimeProfile) {
        setErrorMessage(std::string(noRuntimeProfileSelectionMessage));
        return false;
    }
    return true;
}

// No runtime profile is required for a Default, in line with preferredInstalledSessionModel, which
// does not ask for one either.
bool LocalModelLibrary::selectPreferredSessionModel(const CuratedModel& model) {
    if (!validateModelSelection(model, false)) return false;
    preferredSessionModelID_ = model.id;
    storeChoice(preferredSessionModelIDKey, model.id);
    completePreferredSessionModelMigration();
    // Removes the message an earlier refused choice may have left.
    errorMessage_.reset();
    emit changed();
    return true;
}

void LocalModelLibrary::clearPreferredSessionModel() {
    preferredSessionModelID_.reset();
    storeChoice(preferredSessionModelIDKey, std::nullopt);
    completePreferredSessionModelMigration();
    errorMessage_.reset();
    emit changed();
}

// A profile is required because resolvedFallbackInstalledModel rejects a model without one; such a
// Fallback would block the automatic choice and never qualify itself.
bool LocalModelLibrary::selectFallbackModel(const CuratedModel& model) {
    if (!validateModelSelection(model, true)) return false;
    protectedFallbackModelID_ = model.id;
    storeChoice(protectedFallbackModelIDKey, model.id);
    errorMessage_.reset();
    emit changed();
    return true;
}

// Enabling needs only an installed model; disabling is also refused for the Default and the
// current Fallback, explicit or automatic.
void LocalModelLibrary::setModelEnabled(bool enabled, const CuratedModel& model) {
    if (!hasInstalledState(model.id)) throw LibraryError(LibraryError::Code::modelNotInstalled);
    if (enabled) {
        disabledModelIDs_.erase(model.id);
    } else {
        // Asked before the insertion: once disabled, the model would no longer be found as the
        // Fallback, and its protection would go unnoticed.
        if (const auto protection = managementProtection(model)) throw LibraryError::protectedModel(*protection);
        disabledModelIDs_.insert(model.id);
        // A disabled model cannot stay selected, as select refuses one too.
        if (selectedModelID_ == model.id) clearSelection();
    }
    persistDisabledModelIDs();
}

// Replaces the whole disabled set and returns the IDs that are not installed. Protected IDs are
// left out without being reported: given A, B and X, with A the Default and X not installed, B is
// disabled and X is returned.
std::vector<std::string> LocalModelLibrary::restoreDisabledModelIDs(const std::set<std::string>& ids) {
    std::set<std::string> installed;
    for (const CuratedModel& model : installedModels()) installed.insert(model.id);
    std::vector<std::string> unknown;
    std::set<std::string> protectedIDs;
    if (preferredSessionModelID_) protectedIDs.insert(*preferredSessionModelID_);
    const auto explicitFallback = explicitFallbackInstalledModel();
    // The automatic Fallback is worked out from the disabled set still in force, before it is
    // replaced below.
    if (const auto fallback = explicitFallback ? explicitFallback : automaticFallbackInstalledModel()) {
        protectedIDs.insert(fallback->id);
    }
    std::set<std::string> restored;
    for (const std::string& id : ids) {
        if (!installed.contains(id)) {
            unknown.push_back(id);
        } else if (!protectedIDs.contains(id)) {
            restored.insert(id);
        }
    }
    disabledModelIDs_ = std::move(restored);
    persistDisabledModelIDs();
    return unknown;
}

}  // namespace ploven
