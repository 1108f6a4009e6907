/*
 * Keeps a journal of attachment commits for each session, with one JSON file per attachment id,
 * and works out the folders involved. The import writes a record before it makes the managed copy
 * and removes it by id if that fails. Reading goes through the whole journal folder and takes only
 * entries whose file kind, schema version and id all agree. It passes over whatever it cannot use,
 * while a removal that fails throws.
 */
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include "PLOVENCore/Foundation/AtomicFile.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentStoragePaths.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentStorage.hpp"

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace ploven {

namespace {

namespace fs = std::filesystem;
using attachmentStoragePaths::lastPathComponent;
using attachmentStoragePaths::sessionFolder;

constexpr std::string_view journalFolderName = "AttachmentCommitJournal";

// `validRecord` compares the file's stem with the same `uuidString()`, so a change of form here
// would make the records already on disk be passed over.
fs::path recordFile(const fs::path& journal, const UUID& attachmentID) { return journal / (attachmentID.uuidString() + ".json"); }

// None means the file could not be opened or read; an empty file gives an empty string.
std::optional<std::string> contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return bytes;
}

// The record in `entry` when it passes every check, in order.
std::optional<AttachmentImportService::PendingAttachmentCommit> validRecord(const fs::directory_entry& entry) {
    const fs::path& file = entry.path();
    if (file.extension() != ".json") return std::nullopt;
    std::error_code error;
    // `symlink_status` does not follow links, so a link in the journal is refused even when it
    // points to a regular file.
    const fs::file_status status = entry.symlink_status(error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    const std::optional<std::string> text = contents(file);
    if (!text) return std::nullopt;
    try {
        auto record = AttachmentImportService::PendingAttachmentCommit::fromJSON(parseJSON(*text));
        // A record of another schema version is passed over, not deleted; its file stays in the
        // journal.
        if (record.schemaVersion != AttachmentImportService::PendingAttachmentCommit::currentSchemaVersion) return std::nullopt;
        // A record under a lower-case name, or under another attachment's, is not this attachment's.
        if (file.stem().string() != record.attachmentID.uuidString()) return std::nullopt;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

using PendingAttachmentCommit = AttachmentImportService::PendingAttachmentCommit;

// Used for both encoding and decoding, so the names here are the format on disk. A member missing
// from this list would be neither written nor read.
constexpr auto pendingAttachmentCommitFields =
    jsonFields(jsonField("schemaVersion", &PendingAttachmentCommit::schemaVersion),
               jsonField("attachmentID", &PendingAttachmentCommit::attachmentID),
               jsonField("displayName", &PendingAttachmentCommit::displayName),
               jsonField("relativeFileName", &PendingAttachmentCommit::relativeFileName),
               jsonField("byteCount", &PendingAttachmentCommit::byteCount),
               jsonField("contentSHA256", &PendingAttachmentCommit::contentSHA256),
               jsonField("createdAt", &PendingAttachmentCommit::createdAt));

}  // namespace

Json PendingAttachmentCommit::toJSON() const { return pendingAttachmentCommitFields.encode(*this, JSONForm::plain); }

PendingAttachmentCommit PendingAttachmentCommit::fromJSON(const Json& json, const JSONDecodingContext& context) {
    // The caller's context is copied so that only its form changes: records are written in the
    // plain form and must be read in it, whatever form the caller uses.
    JSONDecodingContext plain = context;
    plain.form = JSONForm::plain;
    return pendingAttachmentCommitFields.decode(json, plain);
}

// Turns a failed lookup of the root into none, whereas `pendingAttachmentCommitDirectory` lets the
// exception through.
std::optional<fs::path> AttachmentImportService::managedAttachmentsDirectory(
    const UUID& sessionID, const StorageOverride& applicationSupportOverride) {
    try {
        return sessionFolder(PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, false), sessionID) /
               "Attachments";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path AttachmentImportService::pendingAttachmentCommitDirectory(const UUID& sessionID,
                                                                   const StorageOverride& applicationSupportOverride) {
    return sessionFolder(PLOVENManagedAttachmentStorage::applicationRoot(applicationSupportOverride, true), sessionID) /
           journalFolderName;
}

void AttachmentImportService::writePendingAttachmentCommit(const PLOVENAcceptedAttachment& attachment, const UUID& sessionID,
                                                           const StorageOverride& applicationSupportOverride) {
    const fs::path journal = pendingAttachmentCommitDirectory(sessionID, applicationSupportOverride);
    createDirectories(journal);
    const PendingAttachmentCommit record{PendingAttachmentCommit::currentSchemaVersion,
                                         attachment.id,
                                         attachment.displayName,
                                         lastPathComponent(attachment.displayName),
                                         attachment.byteCount,
                                         attachment.contentSHA256,
                                         Date::now()};
    // The id alone decides the file name, so a session has at most one record for an attachment.
    writeFileAtomically(recordFile(journal, attachment.id), plainText(record.toJSON()));
}

// Records come in the order the directory yields them, which is unspecified. A root that cannot be
// found gives an empty list, just like an empty journal.
std::vector<AttachmentImportService::PendingAttachmentCommit> AttachmentImportService::pendingAttachmentCommits(
    const UUID& sessionID, const StorageOverride& applicationSupportOverride) {
    std::vector<PendingAttachmentCommit> records;
    fs::path journal;
    try {
        journal = pendingAttachmentCommitDirectory(sessionID, applicationSupportOverride);
    } catch (const std::exception&) {
        return records;
    }
    std::error_code error;
    fs::directory_iterator entries(journal, error);
    // A journal that does not exist sets `error`, so the loop never starts. An error in the middle
    // of the listing ends it and keeps the records read so far.
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        if (entries->path().filename().string().starts_with('.')) continue;
        if (auto record = validRecord(*entries)) records.push_back(std::move(*record));
    }
    return records;
}

// Can be called whether or not the record was ever written. The import's failure path needs this,
// because writing the record may be the very step that failed.
void AttachmentImportService::removePendingAttachmentCommit(const UUID& attachmentID, const UUID& sessionID,
                                                            const StorageOverride& applicationSupportOverride) {
    const fs::path file = recordFile(pendingAttachmentCommitDirectory(sessionID, applicationSupportOverride), attachmentID);
    std::error_code error;
    // A missing record is no failure.
    fs::remove(file, error);
    if (error) throw fs::filesystem_error("The pending attachment commit could not be removed", file, error);
}

}  // namespace ploven
