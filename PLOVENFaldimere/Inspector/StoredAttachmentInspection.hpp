#pragma once

// The rules of the inspector's stored-attachment rows and storage audit: each row's icon and status
// line, the checks that "Attach Again to Next Message" makes before and after it reads the managed
// copy, and the audit's status and result lines. Plain values; the view model runs the file work.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENAttachmentStorageAudit.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven::StoredAttachmentInspection {

// A label under a row or the audit button.
struct StatusLine {
    std::string text;
    // A symbol name of the application's icon set.
    std::string icon;
    // Drawn in the warning colour rather than the secondary one.
    bool isWarning = false;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

std::string_view rowIcon(PLOVENAttachmentFormat format);
// "Verifying managed file…" while queued, else the latest result, else nothing.
std::optional<StatusLine> verificationStatus(bool isVerifying, const std::optional<PLOVENManagedAttachmentVerification>& result);

inline constexpr std::string_view noModelNotice =
    "Choose an installed model before adding a stored attachment to the next request.";

// Why the attachment cannot be reused with the session's model and its pending attachments, checked
// before any file is read: no model, an input kind the model lacks, a visual PDF the model does not
// read, a media reference that does not validate, or a full request. None when the copy may be read.
std::optional<std::string> reuseRefusal(const PLOVENAcceptedAttachment& attachment, const std::optional<CuratedModel>& model,
                                        const std::vector<PLOVENAcceptedAttachment>& pending);
// The request's attachment limit, as the import applies it; an attachment already pending never
// counts twice.
std::optional<std::string> attachmentCountRefusal(const PLOVENAcceptedAttachment& attachment,
                                                  const std::vector<PLOVENAcceptedAttachment>& pending);
// The notice once the copy was read: refused, gone from the session, or added.
std::string reuseNotice(const PLOVENAcceptedAttachment& attachment, const PLOVENManagedAttachmentVerification& result,
                        bool isStillStored);

// "Auditing Session attachment storage…" while it runs, else the last result's summary, else nothing.
std::optional<StatusLine> auditStatus(bool isAuditing, const std::optional<PLOVENAttachmentStorageAudit>& audit);

}  // namespace ploven::StoredAttachmentInspection
