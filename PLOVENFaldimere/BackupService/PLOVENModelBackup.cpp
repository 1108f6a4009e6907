// Model backups: every file of one installed model revision's folder under "Model/", with the
// curated model's id, repository and revision in the manifest.

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENFaldimere/BackupService/FolderWalk.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupPathPolicy.hpp"

namespace ploven {

namespace fs = std::filesystem;

namespace {

constexpr PLOVENMaintenanceOperation modelWriting = PLOVENMaintenanceOperation::modelBackup;

}  // namespace

// The validate step of createModelBackup reads its archive back against this format, so the root
// name, the kind and the "Model" folder have to agree with what buildPayload writes.
const PLOVENBackupService::SingleVersionFormat<PLOVENModelBackupManifest> PLOVENBackupService::modelBackupFormat{
    .rootName = modelBackupRootName, .manifestKind = PLOVENModelBackupManifest::modelBackupKind,
    .refusal = "Unsupported model-backup schema or kind.",
    .payloadFolder = "Model", .rules = nullptr};

// Places the tree below `source` under `destination` and returns one record per regular file, its
// path relative to `recordRoot`. Records come in walk order, so the caller sorts them. The first
// unsupported entry throws and leaves the files placed so far, which makes the clean-up the
// caller's concern.
std::vector<PLOVENBackupFileRecord> PLOVENBackupService::copyRegularTree(const fs::path& source, const fs::path& destination,
                                                                        const fs::path& recordRoot,
                                                                        PLOVENMaintenanceOperation operation,
                                                                        const PLOVENMaintenanceProgressSink& progress) {
    // Collected before anything is copied, so that the byte total is known for the first progress
    // report and both passes below see the same entries.
    std::vector<fs::directory_entry> entries;
    try {
        walkFolderTree(source, [&](const fs::directory_entry& entry) { entries.push_back(entry); });
    } catch (const fs::filesystem_error& error) {
        // A failure on the source folder itself means there is no installation to back up; a
        // failure deeper down keeps its own error and path.
        if (error.path1() == source) throw PLOVENBackupError::invalidManifest("Model installation cannot be enumerated.");
        throw;
    }
    // This sum serves the progress reports alone. A file whose size cannot be read is left out
    // here without an error, because the second pass decides whether it can be backed up.
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        std::error_code error;
        if (entry.symlink_status().type() == fs::file_type::regular) {
            const auto size = fs::file_size(entry.path(), error);
            if (!error) total += size;
        }
    }
    std::vector<PLOVENBackupFileRecord> records;
    std::uint64_t done = 0;
    for (const auto& entry : entries) {
        // Links are resolved first, so one leading outside the folder is an unsafe path; one inside
        // is refused by its own name.
        const std::string sourcePath = relativePath(entry.path(), source);
        // The type is that of the entry itself; following links would report a link to a file as a
        // regular file.
        const auto type = entry.symlink_status().type();
        if (type == fs::file_type::symlink) {
            throw PLOVENBackupError::unsupportedEntry(entry.path().lexically_relative(source).string());
        }
        const fs::path target = destination / sourcePath;
        // Folders get no record, but they are created here, so empty ones reach the payload as
        // well.
        if (type == fs::file_type::directory) {
            fs::create_directories(target);
            continue;
        }
        // What remains are such entries as sockets, pipes and devices, which have no content to
        // archive.
        if (type != fs::file_type::regular) throw PLOVENBackupError::unsupportedEntry(sourcePath);
        linkOrCopy(entry.path(), target);
        const std::string recordPath = relativePath(target, recordRoot);
        std::error_code error;
        // Size and digest are both taken from the placed file, not from the source, so the record
        // describes the bytes that the archive will hold.
        const auto size = fs::file_size(target, error);
        if (error) throw PLOVENBackupError::integrityFailure(recordPath);
        // Progress runs across the whole tree. With files of 300 and 200 bytes, 50 bytes into the
        // second one the report is 300 + 50 = 350 of 500.
        std::string digest = sha256(target, [&](std::uint64_t hashed) {
            progress({.operation = operation,
                      .phase = "Copying and hashing model files",
                      .detail = sourcePath,
                      .completed = done + hashed,
                      .total = total,
                      .unit = PLOVENMaintenanceProgressUnit::bytes});
        });
        records.push_back({recordPath, size, std::move(digest)});
        done += size;
    }
    return records;
}

void PLOVENBackupService::createModelBackup(const CuratedModel& model, const fs::path& installationDirectory,
                                            const fs::path& destination, const PLOVENMaintenanceProgressSink& progress) const {
    progress({.operation = modelWriting, .phase = "Scanning model", .detail = model.displayName});
    // Checked before any folder is made; the payload step dereferences the revision without asking
    // again.
    if (!model.revision) throw PLOVENBackupError::invalidManifest("Model revision is unavailable.");
    // The callbacks capture locals and parameters by reference, so the writer must not outlive
    // this call.
    ArchiveWriter writer{
        .rootName = modelBackupRootName,
        .buildPayload =
            [&](const fs::path& root) {
                // Created first, so the folder exists even when the installation holds no files.
                fs::create_directories(root / "Model");
                PLOVENModelBackupManifest manifest;
                manifest.files = copyRegularTree(installationDirectory, root / "Model", root, modelWriting, progress);
                manifest.createdAt = Date::now();
                // Sorting makes the inventory independent of the order in which the file system
                // lists entries.
                PLOVENBackupFileRecord::sort(manifest.files);
                manifest.modelID = model.id;
                manifest.repository = model.repository;
                manifest.revision = *model.revision;
                // Written after the copy because it carries the digests. The manifest itself has
                // no record in its inventory.
                writeJSON(manifest.toJSON(), root / "manifest.json");
            },
        .compressing = {.operation = modelWriting, .phase = "Compressing archive", .detail = model.displayName},
        .validate =
            [&](const fs::path& archive, std::string_view name) {
                // The result of reading the archive back is not needed, just the fact that it did
                // not throw. The guard takes over the extracted folder and removes it at the end
                // of this scope.
                const TemporaryFolderRemoval removal(readSingleVersionArchive<PLOVENValidatedModelBackup>(
                                                         archive, name, modelBackupFormat, modelWriting, progress)
                                                         .temporaryDirectory);
            }};
    writeArchive(destination, writer, progress);
}

}  // namespace ploven
