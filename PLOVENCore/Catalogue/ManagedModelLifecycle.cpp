/*
 * Removes an installed model's folder, but only after its path and installation record are found
 * to match the catalogue model. The checks go from the text of the path to what lies there and
 * then to the record's content, and nothing on disk changes until they have passed. The folder is
 * then moved aside and deleted through the given file manager, so the model's own path does not
 * show a half-deleted folder.
 */
#include "PLOVENCore/Catalogue/ManagedModelLifecycle.hpp"

#include "PLOVENCore/Catalogue/CatalogueFiles.hpp"
#include "PLOVENCore/Catalogue/CatalogueTextRules.hpp"
#include "PLOVENCore/Catalogue/ManagedModelInstallationRecord.hpp"
#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"

#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using LifecycleCode = ManagedModelLifecycleError::Code;

// Drops "." and resolves ".." textually, without a trailing separator; links are not resolved.
fs::path standardized(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // A trailing separator survives normalising and leaves an empty file name: "/models/a/" has
    // the parent "/models/a", which is the form wanted. The root "/" is kept as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// A std::system_error and a JSONDecodingError both end as nullopt, so the caller reports an
// unreadable record and a malformed one alike as `installationRecordMissing`.
std::optional<ManagedModelInstallationRecord> readRecord(const fs::path& folder) {
    try {
        const std::string text = catalogueFiles::readWholeFile(folder / ManagedModelInstallationRecord::fileName);
        return ManagedModelInstallationRecord::fromJSON(parseJSON(text));
    } catch (const std::system_error&) {
        return std::nullopt;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// Deletes the staged folder with its installation record last, so that remains are never
// without the record that names them.
void removeStagedFolder(const fs::path& staging, ManagedModelFileManager& fileManager) {
    const fs::path record = staging / ManagedModelInstallationRecord::fileName;
    std::vector<fs::path> entries;
    // The entries are collected before any is deleted, because it is unspecified whether a
    // directory iterator notices removals made while it runs.
    for (const fs::directory_entry& entry : fs::directory_iterator(staging)) {
        if (entry.path() != record) entries.push_back(entry.path());
    }
    for (const fs::path& entry : entries) fileManager.removeItem(entry);
    // Takes the record that was held back together with the folder; if an earlier removal throws,
    // this line is not reached and the record stays.
    fileManager.removeItem(staging);
}

}  // namespace

ManagedModelLifecycleError::ManagedModelLifecycleError(Code code) : std::runtime_error(std::string(sentence(code))), code_(code) {}

std::string_view ManagedModelLifecycleError::sentence(Code code) {
    switch (code) {
        case LifecycleCode::installationRecordMissing:
            return "PLOVEN could not verify the managed installation record. No model files were removed.";
        case LifecycleCode::installationRecordMismatch:
            return "The managed installation identity changed. No model files were removed.";
        case LifecycleCode::unsafeManagedPath:
            return "PLOVEN refused to remove an unsafe or redirected model path.";
    }
    return {};
}

void ManagedModelFileManager::moveItem(const fs::path& source, const fs::path& destination) {
    catalogueFiles::moveWithoutReplacing(source, destination);
}

// A path that does not exist is no error here: remove_all() then removes nothing and returns 0.
void ManagedModelFileManager::removeItem(const fs::path& path) { fs::remove_all(path); }

ManagedModelFileManager& ManagedModelFileManager::standard() {
    static ManagedModelFileManager manager;
    return manager;
}

std::int64_t ManagedModelLifecycle::removeManagedInstallation(const CuratedModel& model, const fs::path& root,
                                                              ManagedModelFileManager& fileManager) {
    // The id becomes a folder name and part of the staging name, so it is checked before a path is
    // built from it.
    if (!catalogueText::isSafePathComponent(model.id)) {
        throw ManagedModelLifecycleError(LifecycleCode::unsafeManagedPath);
    }
    // Without a revision the record could not be matched to the model, and the comparison below
    // dereferences it.
    if (!model.revision) throw ManagedModelLifecycleError(LifecycleCode::unsafeManagedPath);

    const fs::path standardRoot = standardized(root);
    const fs::path folder = standardized(standardRoot / model.id);
    // Holds only for a folder directly under the root: an id "a/b" would give the parent
    // `<root>/a`, and ".." would lead out of the root.
    if (folder.parent_path() != standardRoot) throw ManagedModelLifecycleError(LifecycleCode::unsafeManagedPath);

    // lstat() describes a symbolic link itself and not its target, so a link to a folder fails the
    // directory test below.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        throw ManagedModelLifecycleError(LifecycleCode::installationRecordMissing);
    }
    if (!S_ISDIR(status.st_mode)) throw ManagedModelLifecycleError(LifecycleCode::unsafeManagedPath);

    const auto record = readRecord(folder);
    if (!record) throw ManagedModelLifecycleError(LifecycleCode::installationRecordMissing);
    if (record->schemaVersion != 1 || record->modelID != model.id || record->repository != model.repository ||
        record->revision != *model.revision) {
        throw ManagedModelLifecycleError(LifecycleCode::installationRecordMismatch);
    }

    // Adds up the sizes listed in the catalogue, not those on disk, and does so before the move,
    // so that an overflowing sum is refused with the folder still in place.
    std::int64_t total = 0;
    for (const CuratedModelFile& file : model.files) {
        const auto sum = checkedAdd(total, file.sizeBytes);
        if (!sum) throw ManagedModelLifecycleError(LifecycleCode::installationRecordMismatch);
        total = *sum;
    }

    // A sibling under the same root keeps the move within one directory, and the random UUID keeps
    // the remains of an earlier removal of this model from occupying the name.
    const fs::path staging = standardRoot / (".removal-" + model.id + "-" + UUID::random().uuidString());
    fileManager.moveItem(folder, staging);
    // A failed deletion leaves the remains under their hidden name for the start-up clean-up: moved
    // back, a folder with some files gone would still carry a record and look like an installation.
    removeStagedFolder(staging, fileManager);
    return total;
}

}  // namespace ploven
