#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

std::optional<CuratedModelCatalogue> LocalModelLibrary::loadPackagedCatalogue(const std::filesystem::path& folder) {
    try {
        return CuratedModelCatalogueLoader::decode(
            catalogueFiles::readWholeFile(folder / PublicBuildConfigurationLoader::modelCatalogueFileName));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LocalModelLibrary::LocalModelLibrary(std::optional<CuratedModelCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

void LocalModelLibrary::setState(const std::string& modelID, LocalModelState state) {
    states_[modelID] = state;
    emit changed();
}

void LocalModelLibrary::setDisabledModelIDs(std::set<std::string> ids) {
    disabledModelIDs_ = std::move(ids);
    emit changed();
}

void LocalModelLibrary::setPreferredSessionModelID(std::optional<std::string> id) {
    preferredSessionModelID_ = std::move(id);
    emit changed();
}

void LocalModelLibrary::setProtectedFallbackModelID(std::optional<std::string> id) {
    protectedFallbackModelID_ = std::move(id);
    emit changed();
}

void LocalModelLibrary::setOperationModelID(std::optional<std::string> id) {
    operationModelID_ = std::move(id);
    emit changed();
}

bool LocalModelLibrary::isUsable(const CuratedModel& model) const {
    const auto state = states_.find(model.id);
    return model.revision && state != states_.end() && state->second == LocalModelState::installed &&
           !disabledModelIDs_.contains(model.id);
}

std::optional<CuratedModel> LocalModelLibrary::preferredInstalledSessionModel() const {
    if (!catalogue_) return std::nullopt;
    if (preferredSessionModelID_) {
        for (const auto& model : catalogue_->models) {
            if (model.id == *preferredSessionModelID_ && isUsable(model)) return model;
        }
    }
    for (const auto& model : catalogue_->models) {
        if (isUsable(model)) return model;
    }
    return std::nullopt;
}

QCoro::Task<void> LocalModelLibrary::stopDownloadsForApplicationTermination() {
    isPreparingForApplicationTermination_ = true;
    co_return;
}

// ---- Fallback choice and managed models ----------------------------------------------------

namespace {

constexpr std::string_view notInstalledSelectionMessage =
    "This exact model revision is no longer installed. Choose an installed model from Settings > Models. Your saved "
    "selection has not changed.";
constexpr std::string_view disabledSelectionMessage =
    "Enable this model before choosing it as a Default or Fallback. Your saved selection has not changed.";
constexpr std::string_view noRuntimeProfileSelectionMessage =
    "This model has no supported fallback memory profile. Choose another installed model. Your saved selection has "
    "not changed.";

const char* libraryErrorMessage(LocalModelLibrary::LibraryError::Code code) {
    using Code = LocalModelLibrary::LibraryError::Code;
    switch (code) {
        case Code::invalidFallbackCandidate:
            return "Only the installed, validated protected-fallback catalogue model can be designated.";
        case Code::acknowledgementMissing:
            return "The applicable model licence acknowledgement could not be verified.";
        case Code::protectedModel:
            return "Choose another Default model before disabling or removing this model.";
        case Code::operationInProgress:
            return "Another Local model operation is still in progress.";
        case Code::modelNotInstalled:
            return "This exact managed model revision is not installed.";
    }
    return "";
}

// The smallest by required bytes (a model without a profile counts as the largest); the first in
// catalogue order among equals.
std::optional<CuratedModel> smallestOf(const std::vector<CuratedModel>& models) {
    const CuratedModel* smallest = nullptr;
    const auto bytes = [](const CuratedModel& model) {
        return model.runtimeProfile ? model.runtimeProfile->requiredBytes : std::numeric_limits<std::uint64_t>::max();
    };
    for (const auto& model : models) {
        if (!smallest || bytes(model) < bytes(*smallest)) smallest = &model;
    }
    return smallest ? std::optional<CuratedModel>(*smallest) : std::nullopt;
}

std::string acknowledgementKey(const CuratedModel& model) { return model.id + "@" + model.revision.value_or(""); }

}  // namespace

LocalModelLibrary::LibraryError::LibraryError(Code code) : LibraryError(code, libraryErrorMessage(code)) {}

LocalModelLibrary::LibraryError LocalModelLibrary::LibraryError::protectedModel(ModelManagementProtection protection) {
    return protection == ModelManagementProtection::fallback
               ? LibraryError(Code::protectedModel, "Choose another Fallback model before disabling or removing this model.")
               : LibraryError(Code::protectedModel);
}

bool LocalModelLibrary::isInstalled(const std::string& modelID) const {
    const auto state = states_.find(modelID);
    return state != states_.end() && state->second == LocalModelState::installed;
}

void LocalModelLibrary::setAutomaticModelCaching(bool enabled) {
    automaticModelCaching_ = enabled;
    if (defaults_) defaults_->setBoolean(automaticModelCachingKey, enabled);
}

std::int64_t LocalModelLibrary::declaredInstalledBytes(const CuratedModel& model) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const CuratedModelFile& file : model.files) {
        // Validated sizes are never negative; the sum saturates instead of wrapping.
        total = file.sizeBytes > largest - total ? largest : total + file.sizeBytes;
    }
    return total;
}

std::vector<CuratedModel> LocalModelLibrary::installedModels() const {
    std::vector<CuratedModel> models;
    if (!catalogue_) return models;
    for (const auto& model : catalogue_->models) {
        if (isInstalled(model.id)) models.push_back(model);
    }
    return models;
}

std::vector<CuratedModel> LocalModelLibrary::enabledInstalledModels() const {
    auto models = installedModels();
    std::erase_if(models, [this](const CuratedModel& model) { return disabledModelIDs_.contains(model.id); });
    return models;
}

std::optional<CuratedModel> LocalModelLibrary::explicitFallbackInstalledModel() const {
    if (!protectedFallbackModelID_) return std::nullopt;
    for (const auto& model : enabledInstalledModels()) {
        if (model.id == *protectedFallbackModelID_ && model.revision) return model;
    }
    return std::nullopt;
}

std::optional<CuratedModel> LocalModelLibrary::automaticFallbackInstalledModel() const {
    auto candidates = enabledInstalledModels();
    std::erase_if(candidates, [](const CuratedModel& model) { return !model.revision || !model.runtimeProfile; });
    return smallestOf(candidates);
}

std::optional<CuratedModel> LocalModelLibrary::protectedFallbackInstalledModel() const {
    auto model = explicitFallbackInstalledModel();
    if (!model || model->role != CuratedModel::Role::protectedFallback || !model->runtimeProfile ||
        !model->runtimeProfile->protectsFallback || !hasAcceptedAcknowledgement(*model)) {
        return std::nullopt;
    }
    return model;
}

bool LocalModelLibrary::validateModelSelection(const CuratedModel& model, bool requiresRuntimeProfile) {
    const bool inCatalogue =
        catalogue_ && std::find(catalogue_->models.begin(), catalogue_->models.end(), model) != catalogue_->models.end();
    if (!inCatalogue || !model.revision || !isInstalled(model.id)) {
        errorMessage_ = std::string(notInstalledSelectionMessage);
        return false;
    }
    if (disabledModelIDs_.contains(model.id)) {
        errorMessage_ = std::string(disabledSelectionMessage);
        return false;
    }
    if (requiresRuntimeProfile && !model.runtimeProfile) {
        errorMessage_ = std::string(noRuntimeProfileSelectionMessage);
        return false;
    }
    return true;
}

void LocalModelLibrary::storeChoice(std::string_view key, const std::optional<std::string>& id) {
    if (!defaults_) return;
    if (id) {
        defaults_->setString(key, *id);
    } else {
        defaults_->remove(key);
    }
}

bool LocalModelLibrary::selectFallbackModel(const CuratedModel& model) {
    if (!validateModelSelection(model, true)) return false;
    protectedFallbackModelID_ = model.id;
    storeChoice(protectedFallbackModelIDKey, model.id);
    errorMessage_.reset();
    emit changed();
    return true;
}

bool LocalModelLibrary::hasAcceptedAcknowledgement(const CuratedModel& model) const {
    return acceptedAcknowledgements_.contains(acknowledgementKey(model));
}

void LocalModelLibrary::recordAcceptedAcknowledgement(const CuratedModel& model) {
    acceptedAcknowledgements_.insert(acknowledgementKey(model));
    emit changed();
}

bool LocalModelLibrary::selectPreferredSessionModel(const CuratedModel& model) {
    if (!validateModelSelection(model, false)) return false;
    preferredSessionModelID_ = model.id;
    storeChoice(preferredSessionModelIDKey, model.id);
    completePreferredSessionModelMigration();
    errorMessage_.reset();
    emit changed();
    return true;
}

void LocalModelLibrary::completePreferredSessionModelMigration() {
    preferredSessionModelMigrationCompleted_ = true;
    if (defaults_) defaults_->setBoolean(preferredSessionModelMigrationKey, true);
}

std::optional<LocalModelLibrary::ModelManagementProtection> LocalModelLibrary::managementProtection(
    const CuratedModel& model) const {
    if (preferredSessionModelID_ == model.id) return ModelManagementProtection::sessionDefault;
    const auto explicitFallback = explicitFallbackInstalledModel();
    const auto fallback = explicitFallback ? explicitFallback : automaticFallbackInstalledModel();
    if (fallback && fallback->id == model.id) return ModelManagementProtection::fallback;
    return std::nullopt;
}

void LocalModelLibrary::persistDisabledModelIDs() {
    // A set iterates in ascending order: the stored list is sorted.
    if (defaults_) defaults_->setString(disabledModelIDsKey, Json(disabledModelIDs_).dump());
    emit changed();
}

void LocalModelLibrary::setModelEnabled(bool enabled, const CuratedModel& model) {
    if (!isInstalled(model.id)) throw LibraryError(LibraryError::Code::modelNotInstalled);
    if (enabled) {
        disabledModelIDs_.erase(model.id);
    } else {
        if (const auto protection = managementProtection(model)) throw LibraryError::protectedModel(*protection);
        disabledModelIDs_.insert(model.id);
    }
    persistDisabledModelIDs();
}

std::vector<std::string> LocalModelLibrary::restoreDisabledModelIDs(const std::set<std::string>& ids) {
    std::set<std::string> restored;
    std::vector<std::string> unknown;
    for (const auto& id : ids) {
        if (!isInstalled(id)) {
            unknown.push_back(id);
        } else {
            restored.insert(id);
        }
    }
    // The protected roles are judged with nothing disabled, as the choices stand.
    disabledModelIDs_.clear();
    for (const auto& model : installedModels()) {
        if (restored.contains(model.id) && !managementProtection(model)) disabledModelIDs_.insert(model.id);
    }
    persistDisabledModelIDs();
    return unknown;
}

QCoro::Task<std::int64_t> LocalModelLibrary::removeManaged(CuratedModel model, bool protectsSelectedRoles) {
    if (operationModelID_) throw LibraryError(LibraryError::Code::operationInProgress);
    if (!isInstalled(model.id)) throw LibraryError(LibraryError::Code::modelNotInstalled);
    if (protectsSelectedRoles) {
        if (const auto protection = managementProtection(model)) throw LibraryError::protectedModel(*protection);
    }
    // The installation's files come with the installer; here the record of the model goes.
    states_[model.id] = LocalModelState::notInstalled;
    disabledModelIDs_.erase(model.id);
    persistDisabledModelIDs();
    if (preferredSessionModelID_ == model.id) {
        preferredSessionModelID_.reset();
        storeChoice(preferredSessionModelIDKey, std::nullopt);
    }
    if (protectedFallbackModelID_ == model.id) {
        protectedFallbackModelID_.reset();
        storeChoice(protectedFallbackModelIDKey, std::nullopt);
    }
    emit changed();
    co_return 0;
}

// ---- Fallback of a failed load or request ----

std::optional<CuratedModel> LocalModelLibrary::resolvedFallbackInstalledModel(
    const std::string& excluding, const std::set<PLOVENModelInputModality>& requiredModalities) const {
    const auto qualifies = [&](const CuratedModel& model) {
        return model.id != excluding && model.revision && model.runtimeProfile &&
               std::ranges::includes(model.supportedInputModalities(), requiredModalities);
    };
    if (const auto designated = explicitFallbackInstalledModel()) {
        if (qualifies(*designated)) return designated;
        if (designated->id != excluding && designated->runtimeProfile) return std::nullopt;
    }
    auto candidates = enabledInstalledModels();
    std::erase_if(candidates, [&](const CuratedModel& model) { return !qualifies(model); });
    return smallestOf(candidates);
}

}  // namespace ploven
