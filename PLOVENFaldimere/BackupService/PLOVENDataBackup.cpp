// Data backups: the chosen notebooks, folders and sessions in the manifest, and a byte-exact copy of
// every managed attachment of those sessions under "Attachments/<session>/<attachment>/<name>".

#include "PLOVENFaldimere/BackupService/PLOVENBackupService.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"

#include <set>

namespace ploven {

namespace fs = std::filesystem;

namespace {

constexpr PLOVENMaintenanceOperation dataWriting = PLOVENMaintenanceOperation::dataBackup;

// Only the last component of the display name is used, so "a/b.txt" gives "b.txt". The lookup of
// the stored file and the payload path both go through here, so the name looked for and the name
// recorded stay the same.
std::string attachmentFileName(const PLOVENAcceptedAttachment& attachment) {
    return fs::path(attachment.displayName).filename().string();
}

// The session and attachment ids keep files of the same name apart. createDataBackup writes to
// this path and validateDataManifestSemantics rebuilds it to compare with the records, so with a
// changed layout, archives written under the old one would be refused.
std::string payloadPath(const PLOVENSession& session, const PLOVENAcceptedAttachment& attachment) {
    return "Attachments/" + session.id.uuidString() + "/" + attachment.id.uuidString() + "/" + attachmentFileName(attachment);
}

// An attachment that passed every check, with the place it was found. The pointers lead into
// manifest.sessions, which must not grow or shrink while these are in use.
struct VerifiedAttachment {
    const PLOVENSession* session;
    const PLOVENAcceptedAttachment* attachment;
    fs::path location;
};

// Checks the manifest against itself, without touching the disk: the content must fit the
// selection, folders must belong to listed notebooks, and the file records must be exactly the
// attachments of the sessions. The first breach throws.
void validateDataManifestSemantics(const PLOVENDataBackupManifest& manifest) {
    const auto& selection = manifest.selection;
    constexpr std::string_view scopeMismatch = "The manifest content does not match its selected scope.";
    if (selection.isEmpty()) throw PLOVENBackupError::invalidManifest("The selected data scope is empty.");
    if (!selection.notebooks && !manifest.notebooks.empty()) throw PLOVENBackupError::invalidManifest(scopeMismatch);
    for (const auto& session : manifest.sessions) {
        // The flag consulted depends on the session: with archive selected and history not, an
        // archived session passes and any other is refused.
        if (session.isArchived ? !selection.archive : !selection.history) throw PLOVENBackupError::invalidManifest(scopeMismatch);
    }
    std::set<UUID> notebookIDs;
    for (const auto& notebook : manifest.notebooks) notebookIDs.insert(notebook.id);
    // This also covers a backup without notebooks: the id set is then empty, so a single folder is
    // enough to refuse the manifest.
    for (const auto& folder : manifest.folders) {
        if (!notebookIDs.contains(folder.notebookID)) {
            throw PLOVENBackupError::invalidManifest("A folder references a notebook outside the backup.");
        }
    }
    constexpr std::string_view inventoryMismatch = "Session attachment metadata does not exactly match the payload inventory.";
    std::set<std::string> expected;
    for (const auto& session : manifest.sessions) {
        for (const auto& attachment : session.attachments) {
            // A repeated path means the same session id, attachment id and file name occurred
            // twice; one payload file cannot stand for both.
            if (!expected.insert(payloadPath(session, attachment)).second) throw PLOVENBackupError::invalidManifest(inventoryMismatch);
        }
    }
    // Both sides are sets, so the order of the records does not matter. A repeated record would
    // vanish here; recordedPaths is what refuses those.
    std::set<std::string> recorded;
    for (const auto& record : manifest.files) recorded.insert(record.relativePath);
    if (expected != recorded) throw PLOVENBackupError::invalidManifest(inventoryMismatch);
}

}  // namespace

const PLOVENBackupService::SingleVersionFormat<PLOVENDataBackupManifest> PLOVENBackupService::dataBackupFormat{
    .rootName = dataBackupRootName, .manifestKind = PLOVENDataBackupManifest::dataBackupKind,
    .refusal = "Unsupported data-backup schema or kind.",
    .payloadFolder = "", .rules = validateDataManifestSemantics};

// Narrows the content to the selection first, then hands writeArchive two callbacks: one fills the
// payload folder and writes the manifest, the other reads the archive back. Both capture locals by
// reference, so they must not outlive this call.
void PLOVENBackupService::createDataBackup(const fs::path& destination, const PLOVENBackupSelection& selection,
                                           const std::vector<PLOVENProject>& notebooks,
                                           const std::vector<PLOVENNotebookFolder>& folders,
                                           const std::vector<PLOVENSession>& sessions,
                                           const PLOVENMaintenanceProgressSink& progress) const {
    progress({.operation = dataWriting, .phase = "Preparing backup"});
    if (selection.isEmpty()) throw PLOVENBackupError::invalidSelection();

    PLOVENDataBackupManifest manifest;
    manifest.selection = selection;
    for (const auto& session : sessions) {
        if (session.isArchived ? selection.archive : selection.history) manifest.sessions.push_back(session);
    }
    if (selection.notebooks) {
        manifest.notebooks = notebooks;
        std::set<UUID> notebookIDs;
        for (const auto& notebook : notebooks) notebookIDs.insert(notebook.id);
        // A folder whose notebook is not in the list is left out, since
        // validateDataManifestSemantics would refuse a manifest holding it.
        for (const auto& folder : folders) {
            if (notebookIDs.contains(folder.notebookID)) manifest.folders.push_back(folder);
        }
    }

    ArchiveWriter writer{
        .rootName = dataBackupRootName,
        .buildPayload =
            [&](const fs::path& root) {
                // Every attachment is checked before anything is copied; all failures are reported together.
                std::uint64_t attachmentCount = 0;
                for (const auto& session : manifest.sessions) attachmentCount += session.attachments.size();
                std::vector<VerifiedAttachment> verified;
                std::vector<std::string> failures;
                std::uint64_t verifiedBytes = 0;
                for (const auto& session : manifest.sessions) {
                    for (const auto& attachment : session.attachments) {
                        // Notes the failure and lets the loop go on, so that one run names every
                        // attachment that needs attention.
                        const auto failure = [&](std::string_view suffix) {
                            failures.push_back(session.title + " / " + attachment.displayName + std::string(suffix));
                        };
                        const auto folder = AttachmentImportService::managedAttachmentsDirectory(session.id, applicationSupportRootOverride);
                        if (!folder) {
                            failure(": unavailable");
                            continue;
                        }
                        const fs::path location = *folder / attachment.id.uuidString() / attachmentFileName(attachment);
                        std::error_code error;
                        // The link itself is examined, not its target, so a symbolic link fails
                        // the regular-file test below even when it leads to a matching file.
                        const auto status = fs::symlink_status(location, error);
                        if (error || status.type() == fs::file_type::not_found) {
                            failure(": unavailable");
                            continue;
                        }
                        const auto size = status.type() == fs::file_type::regular ? fs::file_size(location, error) : 0;
                        // The type is tested again because the size is set to 0 for anything but a
                        // regular file, which would otherwise match an attachment of 0 bytes. The
                        // negative test must come before the cast, which would turn -1 into
                        // 18446744073709551615.
                        if (status.type() != fs::file_type::regular || error || attachment.byteCount < 0 ||
                            size != static_cast<std::uint64_t>(attachment.byteCount)) {
                            failure(": missing, unsafe, or size changed");
                            continue;
                        }
                        std::string digest;
                        // A file that cannot be hashed counts as one more failure instead of
                        // ending the whole check.
                        try {
                            digest = sha256(location, {});
                        } catch (const std::exception&) {
                            failure(": unavailable");
                            continue;
                        }
                        if (digest != attachment.contentSHA256) {
                            failure(": SHA-256 changed");
                            continue;
                        }
                        // Counted only once an attachment has passed everything; this sum is the
                        // total for the hashing progress below.
                        verifiedBytes += size;
                        verified.push_back({&session, &attachment, location});
                        progress({.operation = dataWriting,
                                  .phase = "Verifying managed attachments",
                                  .detail = attachment.displayName,
                                  .completed = verified.size(),
                                  .total = attachmentCount,
                                  .unit = PLOVENMaintenanceProgressUnit::files});
                    }
                }
                if (!failures.empty()) throw PLOVENBackupError::managedAttachmentPreflightFailed(failures);

                std::uint64_t recordedBytes = 0;
                for (const auto& item : verified) {
                    const fs::path target = root / payloadPath(*item.session, *item.attachment);
                    linkOrCopy(item.location, target);
                    // The record is made from the file in the payload folder, not from the managed
                    // original, so the manifest describes what was put there. With files of 100
                    // and 50 bytes, 20 bytes into the second the progress reads 120 of 150.
                    auto record = fileRecord(target, root, [&](std::uint64_t hashed) {
                        progress({.operation = dataWriting,
                                  .phase = "Hashing attachments",
                                  .detail = item.attachment->displayName,
                                  .completed = recordedBytes + hashed,
                                  .total = verifiedBytes,
                                  .unit = PLOVENMaintenanceProgressUnit::bytes});
                    });
                    recordedBytes += record.byteCount;
                    manifest.files.push_back(std::move(record));
                }
                // The manifest is written last, when all records are in, and has no record of
                // itself; the checks on reading skip "manifest.json" accordingly.
                manifest.createdAt = Date::now();
                PLOVENBackupFileRecord::sort(manifest.files);
                writeJSON(manifest.toJSON(), root / "manifest.json");
            },
        .compressing = {.operation = dataWriting,
                        .phase = "Compressing archive",
                        .detail = zipDestination(destination).filename().string()},
        .validate =
            [&](const fs::path& archive, std::string_view name) {
                // Reading the archive back is the test: a refusal is thrown from here. The folder
                // it was extracted to is not needed afterwards and is handed straight to the
                // removal guard.
                const TemporaryFolderRemoval removal(readSingleVersionArchive<PLOVENValidatedDataBackup>(
                                                         archive, name, dataBackupFormat, dataWriting, progress)
                                                         .temporaryDirectory);
            }};
    writeArchive(destination, writer, progress);
}

}  // namespace ploven
