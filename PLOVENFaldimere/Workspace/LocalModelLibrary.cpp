// The library's construction, its defaults keys with their migrations, and its error type.

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/PublicBuildConfigurationLoader.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/Workspace/NetworkPathMonitor.hpp"

#include <QCoreApplication>

#include <algorithm>

namespace ploven {

namespace {

// installationValidationFailed has no fixed sentence, because its factory passes the message in.
// Built from the bare code, that error has an empty what().
const char* libraryErrorMessage(LocalModelLibrary::LibraryError::Code code) {
    using Code = LocalModelLibrary::LibraryError::Code;
    switch (code) {
        case Code::protectedModel:
            return "Choose another Default model before disabling or removing this model.";
        case Code::operationInProgress:
            return "Another Local model operation is still in progress.";
        case Code::modelNotInstalled:
            return "This exact managed model revision is not installed.";
        case Code::modelAlreadyInstalled:
            return "This exact managed model revision is already installed.";
        case Code::destinationAlreadyExists:
            return "PLOVEN refused to overwrite an existing managed model directory.";
        case Code::invalidFallbackCandidate:
            return "Only the installed, validated protected-fallback catalogue model can be designated.";
        case Code::acknowledgementMissing:
            return "The applicable model licence acknowledgement could not be verified.";
        case Code::installationValidationFailed:
            break;
    }
    return "";
}

// The disabled set is kept as the JSON text of a sorted list of ids.
std::set<std::string> storedIDSet(const UserDefaults& defaults, std::string_view key) {
    // Stays empty when the key is absent, the text does not parse or the JSON is not an array.
    // Entries that are not strings are skipped.
    std::set<std::string> ids;
    const auto text = defaults.string(key);
    if (!text) return ids;
    try {
        const Json list = Json::parse(*text);
        if (!list.is_array()) return ids;
        for (const Json& id : list) {
            if (id.is_string()) ids.insert(id.get<std::string>());
        }
    } catch (const Json::exception&) {
        // A damaged list is read as the identifiers found before the damage.
        logIgnoredFailure(*applicationLogger(modelLibraryLogCategory), "Reading a list of model identifiers", spdlog::level::warn);
    }
    return ids;
}

}  // namespace

LocalModelLibrary::LibraryError::LibraryError(Code code) : LibraryError(code, libraryErrorMessage(code)) {}

// The general sentence already speaks of the Default model, so only the fallback needs wording of
// its own.
LocalModelLibrary::LibraryError LocalModelLibrary::LibraryError::protectedModel(ModelManagementProtection protection) {
    return protection == ModelManagementProtection::fallback
               ? LibraryError(Code::protectedModel, "Choose another Fallback model before disabling or removing this model.")
               : LibraryError(Code::protectedModel);
}

LocalModelLibrary::LibraryError LocalModelLibrary::LibraryError::installationValidationFailed(const std::string& message) {
    return LibraryError(Code::installationValidationFailed, message);
}

// A failure to read and a failure to decode both end as no catalogue, which
// installationUnavailableReason later puts into words.
std::optional<CuratedModelCatalogue> LocalModelLibrary::loadPackagedCatalogue(const std::filesystem::path& folder) {
    try {
        return CuratedModelCatalogueLoader::decode(
            catalogueFiles::readWholeFile(folder / PublicBuildConfigurationLoader::modelCatalogueFileName));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The other members keep their initial values: no installer, an empty root and no defaults store,
// so storeChoice and persistDisabledModelIDs write nothing.
LocalModelLibrary::LocalModelLibrary(std::optional<CuratedModelCatalogue> catalogue) : catalogue_(std::move(catalogue)) {}

// The steps build on each other. The folder and the store are settled first, then the saved
// choices are read, then the catalogue, whose model ids the caching migration needs.
// restoreAtStartup follows once all of these are in place, and work that may start a download is
// left to the event loop.
LocalModelLibrary::LocalModelLibrary(const std::filesystem::path& configurationFolder, Options options) {
    installer_ = options.installer ? std::move(options.installer) : ModelInstallation::forInstaller(std::make_unique<ManagedModelInstaller>());
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) {
        applicationVersion_ = version.toStdString();
    }

    if (options.rootOverride) {
        root_ = *options.rootOverride;
        // May be null, and is deliberately not replaced by the standard store: a library over
        // another folder does not touch the user's own choices.
        defaults_ = std::move(options.selectionDefaults);
    } else {
        root_ = Locations::dataRoot() / "PLOVEN" / "Models";
        defaults_ = options.selectionDefaults ? std::move(options.selectionDefaults)
                                              : std::make_shared<UserDefaults>(UserDefaults::standard());
    }
    usesPersistentSelection_ = defaults_ != nullptr;

    if (defaults_) {
        // A key that was never stored counts as on.
        automaticallyResumesInterruptedDownloads_ =
            defaults_->boolean(automaticallyResumeInterruptedDownloadsKey).value_or(true);
        selectedModelID_ = defaults_->string(selectedModelIDKey);
        preferredSessionModelID_ = defaults_->string(preferredSessionModelIDKey);
        hasMigratedPreferredSessionModel_ = defaults_->boolean(preferredSessionModelMigrationKey).value_or(false);
        protectedFallbackModelID_ = defaults_->string(protectedFallbackModelIDKey);
        disabledModelIDs_ = storedIDSet(*defaults_, disabledModelIDsKey);
    }

    catalogue_ = loadPackagedCatalogue(configurationFolder);
    // Say so before anyone tries.
    if (const auto reason = installationUnavailableReason()) errorMessage_ = std::string(*reason);
    // The old keys end in model ids, which only the catalogue supplies, so without one the
    // migration waits for a later start.
    if (catalogue_ && defaults_) {
        if (const auto caching = defaults_->boolean(automaticModelCachingKey)) {
            automaticModelCaching_ = *caching;
        } else {
            // The per-model keep-in-memory switches of earlier versions become the one setting, once.
            bool anyKept = false;
            bool anyStored = false;
            for (const CuratedModel& model : catalogue_->models) {
                if (const auto kept = defaults_->boolean(std::string(keepInMemoryKeyPrefix) + model.id)) {
                    anyStored = true;
                    anyKept = anyKept || *kept;
                }
            }
            // Nothing stored gives on, and one kept model among several gives on. Only when every
            // stored switch is off does caching start off.
            automaticModelCaching_ = !anyStored || anyKept;
            // Stored before the old keys go, since the answer cannot be worked out again without
            // them. The next start finds it and takes the first branch.
            defaults_->setBoolean(automaticModelCachingKey, automaticModelCaching_);
        }
        // Runs at each start with a catalogue and a store, also when the setting already existed,
        // so leftover switches are cleared then too.
        for (const CuratedModel& model : catalogue_->models) {
            defaults_->remove(std::string(keepInMemoryKeyPrefix) + model.id);
        }
    }

    restoreAtStartup();
    if (options.monitorConnectivity.value_or(!options.rootOverride)) startNetworkMonitor();
    // Queued, so it runs after the constructor has returned and the caller has had the chance to
    // set the budget providers and connect to `changed`. The QPointer becomes null if the library
    // is destroyed first.
    QPointer<LocalModelLibrary> library(this);
    QMetaObject::invokeMethod(
        this,
        [library] {
            if (library) library->removeLeftoversOfOtherRevisions();
            if (library) library->startNextQueuedDownloadIfPossible();
        },
        Qt::QueuedConnection);
}

// Defined here because the header only forward-declares NetworkPathMonitor, and the unique_ptr
// needs the complete type to delete it.
LocalModelLibrary::~LocalModelLibrary() {
    if (retryTask_) retryTask_->cancel();
}

LocalModelState LocalModelLibrary::state(const std::string& modelID) const {
    const auto found = states_.find(modelID);
    return found == states_.end() ? LocalModelState::notInstalled : found->second;
}

// Announces even an equal state, unlike setErrorMessage.
void LocalModelLibrary::setState(const std::string& modelID, LocalModelState state) {
    states_[modelID] = std::move(state);
    emit changed();
}

void LocalModelLibrary::setErrorMessage(std::optional<std::string> message) {
    // Without this test, a listener that sets the same message again in answer to `changed` would
    // loop.
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit changed();
}

void LocalModelLibrary::setOperationModelID(std::optional<std::string> id) {
    operationModelID_ = std::move(id);
    emit changed();
}

void LocalModelLibrary::setPreparingForApplicationTermination(bool preparing) {
    if (isPreparingForApplicationTermination_ == preparing) return;
    isPreparingForApplicationTermination_ = preparing;
    emit changed();
}

// None removes the key, so the next start reads no choice and not an empty id. Nothing is
// announced here; that is left to the caller.
void LocalModelLibrary::storeChoice(std::string_view key, const std::optional<std::string>& id) {
    if (!defaults_) return;
    if (id) {
        defaults_->setString(key, *id);
    } else {
        defaults_->remove(key);
    }
}

void LocalModelLibrary::persistDisabledModelIDs() {
    // A set iterates in ascending order: the stored list is sorted.
    if (defaults_) defaults_->setString(disabledModelIDsKey, Json(disabledModelIDs_).dump());
    // Announced without a store as well, because the set in memory is what has changed.
    emit changed();
}

// Leaves an empty list under the key; the key itself is not removed.
void LocalModelLibrary::clearDisabledModelIDs() {
    disabledModelIDs_.clear();
    persistDisabledModelIDs();
}

// Without a store the flag holds for this run only, and `changed` is not emitted.
void LocalModelLibrary::completePreferredSessionModelMigration() {
    hasMigratedPreferredSessionModel_ = true;
    if (defaults_) defaults_->setBoolean(preferredSessionModelMigrationKey, true);
}

// Answers a copy, which stays valid whatever later happens to the catalogue.
std::optional<CuratedModel> LocalModelLibrary::catalogueModel(const std::string& id) const {
    if (!catalogue_) return std::nullopt;
    for (const CuratedModel& model : catalogue_->models) {
        if (model.id == id) return model;
    }
    return std::nullopt;
}

// One pinned model is enough to allow installation, and a catalogue without models counts as
// unpinned. The views point at constants of the class, so they can be kept.
std::optional<std::string_view> LocalModelLibrary::installationUnavailableReason() const {
    if (!catalogue_) return catalogueUnavailableMessage;
    // The packaged catalogue of a build that could not reach the hub.
    if (std::none_of(catalogue_->models.begin(), catalogue_->models.end(),
                     [](const CuratedModel& model) { return model.revision.has_value(); })) {
        return catalogueUnpinnedMessage;
    }
    return std::nullopt;
}

}  // namespace ploven
