// System Settings backups: one snapshot of the settings as "Settings/settings.json" below the root
// folder, described by a manifest whose version says which members the settings file must hold.

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"

#include <algorithm>
#include <array>

namespace ploven {

namespace fs = std::filesystem;

namespace {

using Manifest = PLOVENSystemSettingsBackupManifest;

// The member a schema version first required, and its refusal.
struct RequiredMember {
    // Inclusive: a manifest of this version or a later one must have the member.
    std::int64_t sinceVersion;
    std::string_view name;
    // True asks for an array holding nothing but strings, false for a single string.
    bool isStringArray;
    std::string_view refusal;
};

// The decoder fills in all three members when they are missing, so their absence can be noticed
// only in the raw JSON, before decoding. A further required member needs one more row here.
constexpr std::array requiredMembers{
    RequiredMember{6, "interfaceSkinID", false, "Schema 6 System Settings backups must include an interface-skin identifier."},
    RequiredMember{7, "fontSizeID", false, "Schema 7 System Settings backups must include a font-size identifier."},
    RequiredMember{8, "disabledModelIDs", true, "Schema 8 System Settings backups must include disabled model identifiers."},
};

// A null or a number under the right name counts as missing. An empty array passes, since all_of
// is true for no elements: a backup with no disabled models is complete.
bool holdsMember(const Json& settings, const RequiredMember& member) {
    if (!settings.is_object()) return false;
    const auto found = settings.find(member.name);
    if (found == settings.end()) return false;
    if (!member.isStringArray) return found->is_string();
    return found->is_array() && std::all_of(found->begin(), found->end(), [](const Json& entry) { return entry.is_string(); });
}

}  // namespace

// The snapshot is validated before the archive is begun, so invalid settings throw without a
// payload being built. The caller chooses the operation, and every progress report made here
// carries it.
void PLOVENBackupService::createSystemSettingsBackup(const PLOVENSystemSettingsSnapshot& snapshot, const fs::path& destination,
                                                     PLOVENMaintenanceOperation operation,
                                                     const PLOVENMaintenanceProgressSink& progress) const {
    progress({.operation = operation, .phase = "Preparing System Settings backup"});
    snapshot.validate();
    ArchiveWriter writer{.rootName = systemSettingsBackupRootName,
                         .buildPayload =
                             [&](const fs::path& root) {
                                 // The path has a folder part, "Settings", which must exist before
                                 // the file can be written.
                                 const fs::path settingsFile = root / Manifest::settingsFilePath;
                                 fs::create_directories(settingsFile.parent_path());
                                 writeJSON(snapshot.toJSON(JSONForm::document), settingsFile);
                                 Manifest manifest;
                                 // The record describes the file on disk, so it has to be made
                                 // after writeJSON. It must stay the sole record, with the path
                                 // relative to the root folder, or readSystemSettingsArchive
                                 // refuses the archive.
                                 manifest.files = {fileRecord(settingsFile, root, nullptr)};
                                 manifest.createdAt = Date::now();
                                 writeJSON(manifest.toJSON(), root / "manifest.json");
                             },
                         .compressing = {.operation = operation,
                                         .phase = "Compressing System Settings archive",
                                         .detail = zipDestination(destination).filename().string()},
                         .validate =
                             [&](const fs::path& archive, std::string_view name) {
                                 // Reads the new archive through the same checks as a user's
                                 // archive, then removes the extracted folder when the guard
                                 // leaves scope.
                                 const TemporaryFolderRemoval removal(
                                     readSystemSettingsArchive(archive, name, operation, progress).temporaryDirectory);
                             }};
    writeArchive(destination, writer, progress);
}

PLOVENValidatedSystemSettingsBackup PLOVENBackupService::validateSystemSettingsBackup(const fs::path& archive,
                                                                                      PLOVENMaintenanceOperation operation,
                                                                                      const PLOVENMaintenanceProgressSink& progress) const {
    // The checks run on the path handed to the callback, not on `archive` itself.
    return readUsersArchive(archive, [&](const fs::path& copy, std::string_view name) {
        return readSystemSettingsArchive(copy, name, operation, progress);
    });
}

// Checks in stages: the manifest, then the members its version requires, then the types while
// decoding, then the values. On success the extracted folder passes to the caller; on a failure
// after extraction it is removed here.
PLOVENValidatedSystemSettingsBackup PLOVENBackupService::readSystemSettingsArchive(
    const fs::path& archive, std::string_view displayName, PLOVENMaintenanceOperation operation,
    const PLOVENMaintenanceProgressSink& progress) const {
    auto [extracted, manifest] = readPrivateArchive<Manifest>(
        archive, displayName, systemSettingsBackupRootName, operation, progress, [](const Manifest& read) {
            // The count is tested before front(), which is undefined on an empty list. Exactly one
            // file at the fixed path is accepted, so an archive with additional recorded files is
            // refused.
            if (!Manifest::isSupportedSchemaVersion(read.schemaVersion) ||
                read.kind != Manifest::systemSettingsBackupKind || read.files.size() != 1 ||
                read.files.front().relativePath != Manifest::settingsFilePath) {
                throw PLOVENBackupError::invalidManifest(
                    "Unsupported System Settings backup schema, kind, or inventory.");
            }
        });
    // From here on, any throw removes the extracted folder.
    TemporaryFolderRemoval removal(extracted);
    const Json settings = readJSONFile(extracted / systemSettingsBackupRootName / Manifest::settingsFilePath);
    for (const auto& member : requiredMembers) {
        // For example, a version 7 backup must hold the skin and the font size, but may lack
        // "disabledModelIDs", which then decodes as an empty list. A version 5 backup may lack all
        // three.
        if (manifest.schemaVersion >= member.sinceVersion && !holdsMember(settings, member)) {
            throw PLOVENBackupError::invalidManifest(member.refusal);
        }
    }
    // Must follow the loop above: once decoded, a default can no longer be told from a value that
    // was in the file.
    PLOVENSystemSettingsSnapshot snapshot = PLOVENSystemSettingsSnapshot::fromJSON(settings, {.path = {}, .form = JSONForm::document});
    snapshot.validate();
    // Released after the last check, so that a refused snapshot does not leave its folder behind.
    removal.release();
    return {extracted, std::move(snapshot), std::move(manifest)};
}

}  // namespace ploven
