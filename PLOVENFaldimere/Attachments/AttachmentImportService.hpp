#pragma once

// The attachment import of a session, stateless: the managed storage and its pending-commit journal,
// the import pipeline with its PDF and media extractors, and the verification, audit and removal of
// the stored copies. Below the storage root, "Sessions/<SESSION-UUID>/Attachments/<ATTACHMENT-UUID>/
// <file name>" holds a managed copy, exactly the bytes the import examined and the path the inference
// service opens, and "Sessions/<SESSION-UUID>/AttachmentCommitJournal/<ATTACHMENT-UUID>.json" one
// journal record, which stays until the session holding the attachment has been saved.
//
// Every operation touches only the file system and runs on the caller's thread; the import, the
// verification and the audit each have a coroutine that runs them on a thread of their own.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/PLOVENModelInputModality.hpp"
#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"
#include "PLOVENCore/SessionData/PLOVENAttachmentReference.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENAttachmentImportResult.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENAttachmentStorageAudit.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"
#endif

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ploven {

class AttachmentSourceFile;

class AttachmentImportService {
public:
    using StorageOverride = std::optional<std::filesystem::path>;

    // ---- Storage and journal ----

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

    // The session's "Attachments" folder; none when the storage root cannot be found. Creates nothing.
    static std::optional<std::filesystem::path> managedAttachmentsDirectory(
        const UUID& sessionID, const StorageOverride& applicationSupportOverride = std::nullopt);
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

    // ---- Import ----

    // At most this many attachments per request, those already pending included.
    static constexpr std::int64_t maximumAttachmentCount = 8;
    // The ceiling of the running byte and character totals (2^62 - 1).
    static constexpr std::int64_t maximumTotal = 4'611'686'018'427'387'903;

    // The file types the attachment picker offers, as name filters of the desktop's file dialog.
    static const std::vector<std::string>& allowedFileNameFilters();

    // The limits left for text admission after the pending attachments.
    static PLOVENAttachmentLimits limitsAfter(const std::vector<PLOVENAcceptedAttachment>& existing);

    // Imports the files, in order, into the session's managed storage: every file ends up accepted,
    // with its journal record and managed copy written, or refused with its reason. Never throws; a
    // refusal concerns only its file. Runs on the caller's thread and reads and writes files: never
    // on the GUI thread.
    static PLOVENAttachmentImportResult performImport(const std::vector<std::filesystem::path>& files, const UUID& sessionID,
                                                      const std::vector<PLOVENAcceptedAttachment>& existing,
                                                      const std::set<PLOVENModelInputModality>& supportedInputModalities,
                                                      const std::optional<std::string>& modelDisplayName, bool allowsVisualPDF,
                                                      const StorageOverride& applicationSupportOverride = std::nullopt);
    // performImport on a thread of its own; visual PDFs only for the pinned Qwen4 model.
    static QCoro::Task<PLOVENAttachmentImportResult> importFiles(
        std::vector<std::filesystem::path> files, UUID sessionID, std::vector<PLOVENAcceptedAttachment> existing,
        std::set<PLOVENModelInputModality> supportedInputModalities, std::optional<std::string> modelDisplayName,
        std::optional<CuratedModel> selectedModel, StorageOverride applicationSupportOverride = std::nullopt);

    // ---- Extractors ----

    // One file on its way through the import: the open file and what the import knows of it.
    struct ExtractionInput {
        UUID id;
        std::string displayName;
        std::optional<std::string> declaredMIMEType;
        const AttachmentSourceFile& file;
    };
    using ExtractionResult = std::variant<PLOVENAcceptedAttachment, PLOVENRejectedAttachment>;

    // The largest visual PDF (512 MiB); a text PDF is bounded by the import's PDF bound.
    static constexpr std::uint64_t maximumVisualPDFBytes = 536'870'912;
    // Text with page markers, or for the pinned Qwen4 model the PDF itself as a visual document.
    static ExtractionResult extractPDF(const ExtractionInput& input, bool allowsVisualPDF);
    // The header's size against the decoding bounds; no pixel is decoded.
    static ExtractionResult extractImage(const ExtractionInput& input);
    // At most 30 seconds, from the stream headers; no sample is decoded.
    static ExtractionResult extractAudio(const ExtractionInput& input);
    // At most 60 seconds and 32768 pixels a side, as displayed; no frame is decoded.
    static ExtractionResult extractVideo(const ExtractionInput& input);

    // ---- Verification, audit and removal ----

    // Re-reads the attachment's managed copy: its folder must hold exactly one visible regular file,
    // of the recorded name, of the recorded size and SHA-256. A reference without a recorded digest
    // is never reported verified. Never throws.
    static PLOVENManagedAttachmentVerification verifyManagedCopy(const PLOVENAttachmentReference& reference,
                                                                 const UUID& sessionID,
                                                                 const StorageOverride& applicationSupportOverride = std::nullopt);
    static QCoro::Task<PLOVENManagedAttachmentVerification> verifyManagedCopyInBackground(
        PLOVENAttachmentReference reference, UUID sessionID, StorageOverride applicationSupportOverride = std::nullopt);
    // Verifies every recorded attachment, then reports journal records and folders that no recorded
    // attachment owns. Read-only; never throws.
    static PLOVENAttachmentStorageAudit auditManagedSessionStorage(const std::vector<PLOVENAttachmentReference>& references,
                                                                   const UUID& sessionID,
                                                                   const StorageOverride& applicationSupportOverride = std::nullopt);
    static QCoro::Task<PLOVENAttachmentStorageAudit> auditManagedSessionStorageInBackground(
        std::vector<PLOVENAttachmentReference> references, UUID sessionID,
        StorageOverride applicationSupportOverride = std::nullopt);
    // Deletes the session's whole storage folder, copies and journal; nothing to delete is no failure.
    // Throws the root lookup's and the removal's failures.
    static void removeManagedSessionCopies(const UUID& sessionID,
                                           const StorageOverride& applicationSupportOverride = std::nullopt);
    // Deletes the managed copies and journal records of attachments that no session will record
    // (their session went while they were imported). Throws the first failure after trying every one.
    static void removeUnrecordedAttachments(const std::vector<UUID>& attachmentIDs, const UUID& sessionID,
                                            const StorageOverride& applicationSupportOverride = std::nullopt);
};

// The reference a submission verifies: the attachment's own facts, transmission state "stored".
PLOVENAttachmentReference storedAttachmentReference(const PLOVENAcceptedAttachment& attachment);

}  // namespace ploven
