// Verification of managed copies, the read-only storage audit of a session and the removal of a
// session's storage.

#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENFaldimere/Attachments/AttachmentFileName.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentSourceFile.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentStoragePaths.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"
#include "PLOVENFaldimere/Runtime/BlockingWork.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using Issue = PLOVENAttachmentStorageIssue;
using Verification = PLOVENManagedAttachmentVerification;

// The visible entries of a folder; none when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> visibleEntries(const fs::path& folder) {
    // The error_code form keeps a folder that is absent or closed to us from throwing: the caller
    // gets nullopt, which is distinct from an empty list for a folder that was read and holds
    // nothing visible.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<fs::directory_entry> visible;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::nullopt;
        // Dot names are skipped so that a hidden temporary file left in the folder by a copy is
        // not counted as a second entry or reported as a finding.
        if (!entries->path().filename().string().starts_with('.')) visible.push_back(*entries);
    }
    return visible;
}

// An entry that is what its status says, never through a symbolic link.
bool isEntryOfType(const fs::directory_entry& entry, fs::file_type type) {
    // symlink_status looks at the entry itself, so a link to a regular file is a link here, not a
    // regular file. A status that cannot be read matches no type.
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    return !error && status.type() == type;
}

// Runs from the cheap checks to the costly one: folder, single entry, entry type, name, and only
// then the hash of the whole file. The order also decides the answer: an absent copy without a
// recorded hash is Missing, not Unavailable.
Verification verifyBelow(const fs::path& attachments, const PLOVENAttachmentReference& reference) {
    const fs::path folder = attachments / reference.id.uuidString();
    // The attachment's folder itself must be a folder, not a link to one elsewhere.
    std::error_code error;
    // The error needs no test of its own, because a failed status has a type other than directory
    // and so ends as Missing too.
    if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return Verification::Missing{};
    const auto entries = visibleEntries(folder);
    // Exactly one visible entry is required. With two there would be no telling which is the copy,
    // so an extra file makes the attachment Missing even if the right one is beside it.
    if (!entries || entries->size() != 1) return Verification::Missing{};
    const fs::directory_entry& entry = entries->front();
    if (!isEntryOfType(entry, fs::file_type::regular)) return Verification::Missing{};
    // The copy is the attachment's only when it carries the attachment's own name.
    const auto expectedName = AttachmentFileName::checked(attachmentStoragePaths::lastPathComponent(reference.displayName));
    // The comparison is exact and case-sensitive. A display name "scans/report.pdf" is first cut
    // to "report.pdf", and a name that AttachmentFileName refuses can match no file.
    if (!expectedName || entry.path().filename().string() != expectedName->text()) return Verification::Missing{};
    if (!reference.contentSHA256) {
        return Verification::Unavailable{"The attachment has no recorded SHA-256 to compare its managed file with."};
    }
    try {
        // Opening refuses a link once more, since the entry may have been replaced after it was
        // listed. The temporary source file lives until the digest is computed, and the digest is
        // returned by value.
        const AttachmentSourceFile::Digest digest = AttachmentSourceFile::open(entry.path()).digest();
        // A reference without a recorded size passes this test, leaving the hash alone to decide.
        // A wrong recorded size is a mismatch even when the hash agrees.
        const bool sameSize = !reference.byteCount || *reference.byteCount == static_cast<std::int64_t>(digest.byteCount);
        if (!sameSize || digest.sha256 != *reference.contentSHA256) return Verification::DigestMismatch{digest.sha256};
        return Verification::Verified{static_cast<std::int64_t>(digest.byteCount)};
    } catch (const std::exception& failure) {
        // Failures to open and to read both end here, so a file that disappears between the
        // listing and the opening is Unavailable rather than Missing.
        return Verification::Unavailable{failure.what()};
    }
}

// Sorts ascending by what `key` returns; elements with equal keys keep their given order. The key
// is computed anew for the comparisons, so it must give the same result each time.
template <typename T, typename Key>
void stableSortBy(std::vector<T>& values, Key key) {
    std::ranges::stable_sort(values, {}, key);
}

}  // namespace

// Carries the accepted attachment's facts over to the reference a session keeps. The id, display
// name, size and SHA-256 are what verifyBelow later checks the copy against, so losing one here
// would weaken or break that check.
PLOVENAttachmentReference storedAttachmentReference(const PLOVENAcceptedAttachment& attachment) {
    PLOVENAttachmentReference reference;
    reference.id = attachment.id;
    reference.displayName = attachment.displayName;
    reference.format = attachment.format;
    reference.byteCount = attachment.byteCount;
    reference.extractedCharacterCount = attachment.extractedCharacterCount;
    reference.pageCount = attachment.pageCount;
    reference.searchablePageCount = attachment.searchablePageCount;
    reference.pagesWithoutSearchableText = attachment.pagesWithoutSearchableText;
    reference.mediaMetadata = attachment.mediaMetadata;
    reference.contentSHA256 = attachment.contentSHA256;
    reference.transmissionState = "stored";
    return reference;
}

// Reports a storage root that cannot be determined as Unavailable instead of throwing. Passing
// false for `create` keeps the check read-only: verifying never makes the data root.
Verification AttachmentImportService::verifyManagedCopy(const PLOVENAttachmentReference& reference, const UUID& sessionID,
                                                        const StorageOverride& applicationSupportOverride) {
    fs::path root;
    try {
        root = PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, false);
    } catch (const std::exception& error) {
        return Verification::Unavailable{error.what()};
    }
    return verifyBelow(attachmentStoragePaths::attachmentsFolder(root, sessionID), reference);
}

// The parameters are taken by value and moved or copied into the closure, so the work never refers
// to objects of a caller that may be gone by the time it runs.
QCoro::Task<Verification> AttachmentImportService::verifyManagedCopyInBackground(PLOVENAttachmentReference reference,
                                                                                 UUID sessionID,
                                                                                 StorageOverride applicationSupportOverride) {
    return awaitBlockingWork([reference = std::move(reference), sessionID, root = std::move(applicationSupportOverride)] {
        return verifyManagedCopy(reference, sessionID, root);
    });
}

// Three passes build on one another: references fill `byID`, journal records fill `recordIDs`, and
// the folder pass reports what neither explains. With intact copies for references A and B,
// journal records for B and C, and folders A, B, C, D and "notes", the findings are a stale
// journal for B, an interrupted one for C, an orphan D and an invalid "notes".
PLOVENAttachmentStorageAudit AttachmentImportService::auditManagedSessionStorage(
    const std::vector<PLOVENAttachmentReference>& references, const UUID& sessionID,
    const StorageOverride& applicationSupportOverride) {
    PLOVENAttachmentStorageAudit audit;
    // Counts the references as given, so an id that occurs twice counts twice here but has a
    // single entry in `verifications`.
    audit.recordedAttachmentCount = static_cast<std::int64_t>(references.size());

    // `byID` points into this copy, so it must not be changed or sorted again once the loop below
    // has begun.
    std::vector<PLOVENAttachmentReference> sorted = references;
    // Sorting by the id's text makes the order of the findings independent of the order in which
    // the caller lists its references.
    stableSortBy(sorted, [](const PLOVENAttachmentReference& reference) { return reference.id.uuidString(); });
    std::map<UUID, const PLOVENAttachmentReference*> byID;
    for (const auto& reference : sorted) {
        const Verification verification = verifyManagedCopy(reference, sessionID, applicationSupportOverride);
        audit.verifications.insert_or_assign(reference.id, verification);
        byID[reference.id] = &reference;
        const std::string id = reference.id.uuidString();
        // Verified matches no branch and so adds no issue; it shows only in `verifications` and in
        // the count below.
        std::visit(
            [&](const auto& result) {
                using Case = std::decay_t<decltype(result)>;
                if constexpr (std::is_same_v<Case, Verification::Missing>) {
                    audit.issues.push_back({"missing-" + id, Issue::Kind::missingRecordedCopy, reference.id, reference.displayName,
                                            "The recorded managed copy is missing."});
                } else if constexpr (std::is_same_v<Case, Verification::DigestMismatch>) {
                    audit.issues.push_back({"changed-" + id, Issue::Kind::changedRecordedCopy, reference.id,
                                            reference.displayName, "The managed file no longer matches its recorded SHA-256."});
                } else if constexpr (std::is_same_v<Case, Verification::Unavailable>) {
                    audit.issues.push_back({"unavailable-" + id, Issue::Kind::unavailableRecordedCopy, reference.id,
                                            reference.displayName,
                                            "The managed copy could not be verified: " + result.description});
                }
            },
            verification.value());
    }
    audit.verifiedAttachmentCount = static_cast<std::int64_t>(
        std::ranges::count_if(audit.verifications, [](const auto& entry) { return entry.second.isVerified(); }));

    auto records = pendingAttachmentCommits(sessionID, applicationSupportOverride);
    stableSortBy(records, [](const PendingAttachmentCommit& record) { return record.attachmentID.uuidString(); });
    std::set<UUID> recordIDs;
    for (const auto& record : records) {
        // Both kinds of record are noted, so that a folder already explained by a journal finding
        // is not reported again as an orphan.
        recordIDs.insert(record.attachmentID);
        const std::string id = record.attachmentID.uuidString();
        // A record whose attachment the session already references is a leftover of a finished
        // commit. Without a reference, the commit stopped before the metadata was recorded.
        if (const auto recorded = byID.find(record.attachmentID); recorded != byID.end()) {
            audit.issues.push_back({"stale-journal-" + id, Issue::Kind::staleCommitJournal, record.attachmentID,
                                    recorded->second->displayName,
                                    "A completed attachment commit journal was preserved. PLOVEN did not remove it automatically."});
        } else {
            audit.issues.push_back({"interrupted-journal-" + id, Issue::Kind::interruptedMetadataCommit, record.attachmentID,
                                    record.displayName,
                                    "An attachment copy was staged, but no durable Session metadata was recorded. PLOVEN "
                                    "preserved it for review."});
        }
    }

    const auto attachments = managedAttachmentsDirectory(sessionID, applicationSupportOverride);
    auto entries = attachments ? visibleEntries(*attachments) : std::nullopt;
    // Without a readable attachments folder there is nothing to compare, and the findings of the
    // first two passes are returned as they are.
    if (!entries) return audit;
    // A directory is listed in no defined order; sorting by name makes repeated audits comparable.
    stableSortBy(*entries, [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    for (const auto& entry : *entries) {
        const std::string name = entry.path().filename().string();
        const auto folderID = UUID::parse(name);
        // Loose files, folders not named by a UUID and symbolic links all land here, even a link
        // whose name is a valid UUID.
        if (!isEntryOfType(entry, fs::file_type::directory) || !folderID) {
            audit.issues.push_back({"invalid-" + name, Issue::Kind::invalidManagedEntry, std::nullopt, name,
                                    "An unexpected managed-storage entry was found. PLOVEN preserved it."});
            // Past this point `folderID` holds a value, which the code below relies on when it
            // dereferences it.
            continue;
        }
        if (byID.contains(*folderID) || recordIDs.contains(*folderID)) continue;
        audit.issues.push_back({"orphan-" + folderID->uuidString(), Issue::Kind::orphanedManagedCopy, *folderID,
                                folderID->uuidString(),
                                "An unreferenced managed attachment directory was found. PLOVEN preserved it."});
    }
    return audit;
}

QCoro::Task<PLOVENAttachmentStorageAudit> AttachmentImportService::auditManagedSessionStorageInBackground(
    std::vector<PLOVENAttachmentReference> references, UUID sessionID, StorageOverride applicationSupportOverride) {
    return awaitBlockingWork([references = std::move(references), sessionID, root = std::move(applicationSupportOverride)] {
        return auditManagedSessionStorage(references, sessionID, root);
    });
}

// Removes the whole session folder, not just "Attachments" in it. A folder that does not exist is
// no error, so the call can be repeated; after a failure, whatever was already deleted stays
// deleted.
void AttachmentImportService::removeManagedSessionCopies(const UUID& sessionID, const StorageOverride& applicationSupportOverride) {
    const fs::path folder = attachmentStoragePaths::sessionFolder(
        PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, true), sessionID);
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) throw fs::filesystem_error("The managed attachment copies could not be removed", folder, error);
}

// Tries every id even when one fails, then throws the first failure. If B of A, B and C cannot be
// removed, A and C are still handled and B's error is thrown. Nothing here checks that the ids are
// unrecorded: the caller must pass only those.
void AttachmentImportService::removeUnrecordedAttachments(const std::vector<UUID>& attachmentIDs, const UUID& sessionID,
                                                          const StorageOverride& applicationSupportOverride) {
    const fs::path attachments = attachmentStoragePaths::attachmentsFolder(
        PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, true), sessionID);
    std::exception_ptr first;
    for (const UUID& id : attachmentIDs) {
        try {
            std::error_code error;
            fs::remove_all(attachments / id.uuidString(), error);
            if (error) throw fs::filesystem_error("A managed attachment copy could not be removed", attachments / id.uuidString(), error);
            // The journal record goes last. If the folder cannot be removed, the record remains
            // and an audit can still tell what the leftover copy belongs to.
            removePendingAttachmentCommit(id, sessionID, applicationSupportOverride);
        } catch (...) {
            // Only the first failure is kept; later ones are dropped without a trace.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ploven
