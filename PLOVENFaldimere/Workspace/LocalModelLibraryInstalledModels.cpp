// The library's installation check, installed lists and sizes, the protection of the Default and
// Fallback models, and the restore and removal of managed model folders.

#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Workspace/ModelInstallation.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"
#include "PLOVENFaldimere/Workspace/ManagedModelFolderRestore.hpp"

#include <QPointer>

#include <limits>
#include <sys/stat.h>

namespace ploven {

namespace {

namespace fs = std::filesystem;

// Upper bound, itself still accepted, on the record of a pinned model. isInstalled checks it
// before the record is read into memory.
constexpr std::int64_t largestPinnedRecordBytes = 1'048'576;

// Uses lstat, so a symbolic link yields the length of its own target path and not the size of the
// file it points to. Any failure, such as a missing entry, gives nullopt, which isInstalled treats
// as a mismatch.
std::optional<std::int64_t> linkSize(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

// One match is enough. A model that shares only the ID or only the repository still takes the
// strict path in isInstalled and has to pass PLOVENQwen4Policy::validates there.
bool isPinnedModel(const CuratedModel& model) {
    return model.id == PLOVENQwen4Policy::modelID || model.repository == PLOVENQwen4Policy::repository;
}

}  // namespace

// Reads the disk on each call and leaves states_ alone; hasInstalledState is the cheap answer from
// memory. File contents are not hashed here: the record's fields and the file sizes decide.
bool LocalModelLibrary::isInstalled(const CuratedModel& model) const {
    // An empty root would turn the paths below into relative ones, and the record comparison
    // dereferences the revision.
    if (root_.empty() || !model.revision) return false;
    const fs::path folder = root_ / model.id;
    const fs::path recordPath = folder / ManagedModelInstallationRecord::fileName;
    if (isPinnedModel(model)) {
        if (!PLOVENQwen4Policy::validates(model) || !PLOVENQwen4Policy::hasExactInstallationLayout(folder)) return false;
        const auto recordSize = linkSize(recordPath);
        if (!recordSize || *recordSize < 1 || *recordSize > largestPinnedRecordBytes) return false;
    }
    // An exception while reading or parsing the record counts as not installed and does not reach
    // the caller.
    try {
        const auto record = ManagedModelInstallationRecord::fromJSON(parseJSON(catalogueFiles::readWholeFile(recordPath)));
        if (record.schemaVersion != 1 || record.modelID != model.id || record.repository != model.repository ||
            record.revision != *model.revision) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    // A missing file gives nullopt, which differs from any declared size, so it fails like a wrong
    // size does.
    for (const CuratedModelFile& file : model.files) {
        // A link's own size: the check never follows one.
        if (linkSize(folder / file.path) != file.sizeBytes) return false;
    }
    return true;
}

// Answers from the state restoreAtStartup filled in and later operations updated. A folder changed
// on disk behind the library's back does not alter the result.
bool LocalModelLibrary::hasInstalledState(const std::string& modelID) const {
    const auto found = states_.find(modelID);
    return found != states_.end() && found->second == LocalModelState::installed;
}

// Keeps catalogue order, which smallestOf relies on to break ties.
std::vector<CuratedModel> LocalModelLibrary::installedModels() const {
    std::vector<CuratedModel> models;
    if (!catalogue_) return models;
    for (const CuratedModel& model : catalogue_->models) {
        if (hasInstalledState(model.id)) models.push_back(model);
    }
    return models;
}

std::optional<std::filesystem::path> LocalModelLibrary::managedInstallationDirectory(const CuratedModel& model) const {
    if (!hasInstalledState(model.id)) return std::nullopt;
    return root_ / model.id;
}

std::int64_t LocalModelLibrary::declaredInstalledBytes(const CuratedModel& model) {
    // The limit is compared with the room left, so the addition cannot overflow. With total at
    // largest - 10, a file of 25 bytes exceeds the remaining 10 and total becomes largest; from
    // then on the room is 0 and total stays there.
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const CuratedModelFile& file : model.files) {
        // Validated sizes are never negative; the sum saturates instead of wrapping.
        total = file.sizeBytes > largest - total ? largest : total + file.sizeBytes;
    }
    return total;
}

// The Default is tested first, so a model in both roles reports sessionDefault. Without a usable
// explicit Fallback the automatic one is protected: if A needs 8 bytes and B needs 16, A is
// protected though the user never chose it.
std::optional<LocalModelLibrary::ModelManagementProtection> LocalModelLibrary::managementProtection(
    const CuratedModel& model) const {
    if (preferredSessionModelID_ == model.id) return ModelManagementProtection::sessionDefault;
    const auto explicitFallback = explicitFallbackInstalledModel();
    const auto fallback = explicitFallback ? explicitFallback : automaticFallbackInstalledModel();
    if (fallback && fallback->id == model.id) return ModelManagementProtection::fallback;
    return std::nullopt;
}

// The model and source are taken by value because the coroutine uses them after its first
// suspension, when the caller's arguments may be gone.
QCoro::Task<void> LocalModelLibrary::restoreManagedModel(CuratedModel model, std::filesystem::path source) {
    if (operationModelID_) throw LibraryError(LibraryError::Code::operationInProgress);
    if (hasInstalledState(model.id)) throw LibraryError(LibraryError::Code::modelAlreadyInstalled);
    // Claimed before the first co_await, so another restore or removal started meanwhile is
    // refused with operationInProgress.
    setOperationModelID(model.id);
    QPointer<LocalModelLibrary> library(this);
    // A copy for the worker, whose lambda captures no pointer to the library.
    const fs::path root = root_;
    try {
        // The copy and its digests run off the main thread; the folder appears only once it verified.
        auto restoring = awaitBlockingWork([model, source, root] {
            return ManagedModelFolderRestore::restore(model, source, root);
        });
        const ManagedModelFolderRestore::Outcome outcome = co_await restoring;
        // The library may have been destroyed during the wait; from here on its members may be
        // touched only if the pointer still holds.
        if (!library) co_return;
        if (outcome == ManagedModelFolderRestore::Outcome::destinationExists) {
            throw LibraryError(LibraryError::Code::destinationAlreadyExists);
        }
        // A verified copy must also pass the check used at start-up, so that the state set here
        // matches what the next launch would find.
        if (outcome == ManagedModelFolderRestore::Outcome::verified && isInstalled(model)) {
            states_[model.id] = LocalModelState::installed;
            setOperationModelID(std::nullopt);
            co_return;
        }
        // Only a verified copy that failed isInstalled gets here, so the folder being deleted is
        // the one this call restored. An error in the deletion is dropped in favour of the
        // validation error below.
        if (outcome == ManagedModelFolderRestore::Outcome::verified) {
            std::error_code ignored;
            fs::remove_all(root / model.id, ignored);
        }
        throw LibraryError::installationValidationFailed(std::string(ManagedModelFolderRestore::mismatchMessage));
    } catch (...) {
        // The throws inside the try block also pass through here, which frees the operation slot
        // for them.
        if (library) setOperationModelID(std::nullopt);
        throw;
    }
}

// Clears each role the model held, in memory and in the stored choices. The operation slot is left
// to the caller.
void LocalModelLibrary::markRemoved(const CuratedModel& model) {
    states_[model.id] = LocalModelState::notInstalled;
    disabledModelIDs_.erase(model.id);
    persistDisabledModelIDs();
    if (protectedFallbackModelID_ == model.id) {
        protectedFallbackModelID_.reset();
        storeChoice(protectedFallbackModelIDKey, std::nullopt);
    }
    if (selectedModelID_ == model.id) clearSelection();
    if (preferredSessionModelID_ == model.id) {
        preferredSessionModelID_.reset();
        storeChoice(preferredSessionModelIDKey, std::nullopt);
        completePreferredSessionModelMigration();
        errorMessage_.reset();
    }
    emit changed();
}

// With protectsSelectedRoles false, a Default or Fallback can be removed too, and markRemoved then
// clears those roles.
QCoro::Task<std::int64_t> LocalModelLibrary::removeManaged(CuratedModel model, bool protectsSelectedRoles) {
    if (operationModelID_) throw LibraryError(LibraryError::Code::operationInProgress);
    if (!hasInstalledState(model.id)) throw LibraryError(LibraryError::Code::modelNotInstalled);
    if (protectsSelectedRoles) {
        if (const auto protection = managementProtection(model)) throw LibraryError::protectedModel(*protection);
    }
    setOperationModelID(model.id);
    QPointer<LocalModelLibrary> library(this);
    // Stays the result when there is no installer or root; otherwise the installer's own count
    // replaces it.
    std::int64_t freed = declaredInstalledBytes(model);
    if (installer_ && !root_.empty()) {
        try {
            auto removing = installer_->removeManagedInstallation(model, root_);
            freed = co_await removing;
        } catch (...) {
            if (library) {
                // A removal that failed after moving the folder aside leaves no installation behind.
                if (!isInstalled(model)) markRemoved(model);
                setOperationModelID(std::nullopt);
            }
            throw;
        }
        // The files are already gone, so the count is still returned, but no member is touched.
        if (!library) co_return freed;
    }
    markRemoved(model);
    setOperationModelID(std::nullopt);
    co_return freed;
}

}  // namespace ploven
