#pragma once

// The managed storage of a session's attachments and the pending-commit journal that makes the
// step from a written managed copy to a session that records it recoverable. Below the storage
// root: "Sessions/<SESSION-UUID>/Attachments/<ATTACHMENT-UUID>/<file name>" holds a managed copy,
// and "Sessions/<SESSION-UUID>/AttachmentCommitJournal/<ATTACHMENT-UUID>.json" one journal record,
// which stays until the session holding the attachment has been saved. Stateless; every operation
// touches only the file system and runs on the caller's thread.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class AttachmentImportService {
public:
    using StorageOverride = std::optional<std::filesystem::path>;

    // One journal record. Its file is the compact plain JSON of these keys, `createdAt` in seconds
    // since 2001.
    struct PendingAttachmentCommit {
        static constexpr std::int64_t currentSchemaVersion = 1;

        std::int64_t schemaVersion = currentSchemaVersion;
        UUID attachmentID;
        std::string displayName;
        // The managed copy's name inside its attachment folder: the last path component of `displayName`.
        std::string relativeFileName;
        std::int64_t byteCount = 0;
        std::string contentSHA256;
        Date createdAt;

        Json toJSON() const;
        // Every key is required; others are ignored.
        static PendingAttachmentCommit fromJSON(const Json& json, const JSONDecodingContext& context = {});
        friend bool operator==(const PendingAttachmentCommit&, const PendingAttachmentCommit&) = default;
    };

    // The session's "Attachments" folder. Never fails: when the storage root cannot be found it is
    // "/nonexistent", below which everything is simply absent. Creates nothing.
    static std::filesystem::path managedAttachmentsDirectory(const UUID& sessionID,
                                                             const StorageOverride& applicationSupportOverride = std::nullopt);
    // The session's journal folder, a sibling of "Attachments". Throws what the root lookup throws;
    // creates nothing itself.
    static std::filesystem::path pendingAttachmentCommitDirectory(const UUID& sessionID,
                                                                  const StorageOverride& applicationSupportOverride = std::nullopt);
    // Writes the attachment's record atomically (the journal folder created as needed), replacing an
    // earlier one of the same id. Throws every failure.
    static void writePendingAttachmentCommit(const PLOVENAcceptedAttachment& attachment, const UUID& sessionID,
                                             const StorageOverride& applicationSupportOverride = std::nullopt);
    // The session's valid records in listing order: regular ".json" files, not hidden, not links,
    // of schema 1, named after their own attachment id in upper case. Anything else is skipped and
    // left alone. Never fails.
    static std::vector<PendingAttachmentCommit> pendingAttachmentCommits(
        const UUID& sessionID, const StorageOverride& applicationSupportOverride = std::nullopt);
    // Deletes the attachment's record when there is one. Throws the root lookup's failure and a
    // failed removal.
    static void removePendingAttachmentCommit(const UUID& attachmentID, const UUID& sessionID,
                                              const StorageOverride& applicationSupportOverride = std::nullopt);
};

}  // namespace ploven
