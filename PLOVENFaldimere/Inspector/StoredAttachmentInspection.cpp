/*
 * Builds the icons, status lines and refusal texts for stored attachments and the storage audit
 * from plain values, keeping no state between calls. Reusing an attachment takes two steps:
 * reuseRefusal runs before the managed copy is read and ends in attachmentCountRefusal, and
 * reuseNotice words the outcome once a verification result exists. An empty optional means no
 * objection from the refusal functions and nothing to show from the status functions. In both
 * status functions, running work takes precedence over an earlier result.
 */
#include "PLOVENFaldimere/Inspector/StoredAttachmentInspection.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Attachments/AttachmentImportService.hpp"

#include <algorithm>

namespace ploven::StoredAttachmentInspection {

namespace {

constexpr std::string_view warningIcon = "warning-triangle";

// The word is placed into "does not support ... input", and formats without a case of their own
// read as text.
std::string_view modalityWord(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF:
        case PLOVENAttachmentFormat::scannedPDF: return "document";
        case PLOVENAttachmentFormat::image: return "image";
        case PLOVENAttachmentFormat::audio: return "audio";
        case PLOVENAttachmentFormat::video: return "video";
        default: return "text";
    }
}

// A searchable PDF is left out although it shares its word and icon with a scanned one, so reuse
// asks no media reference of it.
bool needsMediaReference(PLOVENAttachmentFormat format) {
    return format == PLOVENAttachmentFormat::scannedPDF || format == PLOVENAttachmentFormat::image ||
           format == PLOVENAttachmentFormat::audio || format == PLOVENAttachmentFormat::video;
}

}  // namespace

std::string_view rowIcon(PLOVENAttachmentFormat format) {
    switch (format) {
        case PLOVENAttachmentFormat::searchablePDF:
        case PLOVENAttachmentFormat::scannedPDF: return "doc-richtext";
        case PLOVENAttachmentFormat::image: return "photo";
        case PLOVENAttachmentFormat::audio: return "waveform";
        case PLOVENAttachmentFormat::video: return "film";
        default: return "doc-text";
    }
}

std::optional<StatusLine> verificationStatus(bool isVerifying, const std::optional<PLOVENManagedAttachmentVerification>& result) {
    // A check in progress hides the earlier result, so a row that is being checked again shows no
    // outdated verdict.
    if (isVerifying) return StatusLine{"Verifying managed file\u2026", "clock", false};
    if (!result) return std::nullopt;
    if (result->isVerified()) return StatusLine{result->displayText(), "checkmark-circle", false};
    return StatusLine{result->displayText(), std::string(warningIcon), true};
}

std::optional<std::string> attachmentCountRefusal(const PLOVENAcceptedAttachment& attachment,
                                                  const std::vector<PLOVENAcceptedAttachment>& pending) {
    // Looked up before the limit, so an attachment that is already pending passes even when the
    // list is full.
    if (std::ranges::find(pending, attachment.id, &PLOVENAcceptedAttachment::id) != pending.end()) return std::nullopt;
    // One entry below the maximum still leaves room for this attachment; at the maximum it is
    // refused.
    if (static_cast<std::int64_t>(pending.size()) < AttachmentImportService::maximumAttachmentCount) return std::nullopt;
    return attachment.displayName + " could not be added: No more than " +
           std::to_string(AttachmentImportService::maximumAttachmentCount) + " attachments may be selected for one request.";
}

std::optional<std::string> reuseRefusal(const PLOVENAcceptedAttachment& attachment, const std::optional<CuratedModel>& model,
                                        const std::vector<PLOVENAcceptedAttachment>& pending) {
    // This comes first because the checks below dereference the model.
    if (!model) return std::string(noModelNotice);
    if (!model->supportedInputModalities().contains(inputModality(attachment.format))) {
        return model->displayName + " does not support " + std::string(modalityWord(attachment.format)) + " input in PLOVEN.";
    }
    // The import takes a PDF as a visual document only for the pinned Qwen4 model; for any other the
    // composer would refuse the request.
    if (attachment.format == PLOVENAttachmentFormat::scannedPDF && !PLOVENQwen4Policy::validates(*model)) {
        return model->displayName + " does not support visual PDF input in PLOVEN.";
    }
    if (needsMediaReference(attachment.format)) {
        const auto reference = attachment.runtimeMediaReference();
        // A missing reference and one that fails validation lead to the same refusal.
        if (!reference || !reference->validate()) {
            return attachment.displayName + " has an invalid managed media reference and cannot be reused.";
        }
    }
    // The limit comes last, so a full request is reported only for an attachment that passed the
    // model and reference checks.
    return attachmentCountRefusal(attachment, pending);
}

std::string reuseNotice(const PLOVENAcceptedAttachment& attachment, const PLOVENManagedAttachmentVerification& result,
                        bool isStillStored) {
    // A failed verification is reported ahead of a missing record, so when both apply the notice
    // says why the file was refused.
    if (!result.isVerified()) return attachment.displayName + " could not be added: " + result.displayText();
    if (!isStillStored) return attachment.displayName + " is no longer stored in this Session.";
    return attachment.displayName + " was verified and added to the next request.";
}

std::optional<StatusLine> auditStatus(bool isAuditing, const std::optional<PLOVENAttachmentStorageAudit>& audit) {
    if (isAuditing) return StatusLine{"Auditing Session attachment storage\u2026", "clock", false};
    if (!audit) return std::nullopt;
    const auto issues = audit->issues.size();
    // Both conditions are needed: an audit without issues that verified 3 of 4 recorded files
    // takes the warning path. Past this test the counts are equal, so one number serves twice, as
    // in "4 of 4".
    if (issues == 0 && audit->verifiedAttachmentCount == audit->recordedAttachmentCount) {
        const std::string recorded = std::to_string(audit->recordedAttachmentCount);
        return StatusLine{"Storage audit healthy \u00B7 " + recorded + " of " + recorded +
                              " recorded files verified \u00B7 no unreferenced entries",
                          "checkmark-circle", false};
    }
    return StatusLine{"Storage audit found " + std::to_string(issues) + (issues == 1 ? " issue" : " issues") +
                          ". Nothing was deleted or repaired.",
                      std::string(warningIcon), true};
}

}  // namespace ploven::StoredAttachmentInspection
