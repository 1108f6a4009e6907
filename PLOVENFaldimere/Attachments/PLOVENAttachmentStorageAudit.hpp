#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Attachments/PLOVENManagedAttachmentVerification.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One finding of a session's storage audit. The audit only reports: it never deletes, moves or
// repairs, and its messages say what was preserved.
struct PLOVENAttachmentStorageIssue {
    enum class Kind {
        missingRecordedCopy,
        changedRecordedCopy,
        unavailableRecordedCopy,
        orphanedManagedCopy,
        invalidManagedEntry,
        interruptedMetadataCommit,
        staleCommitJournal,
    };

    // A prefix of the kind and a UUID or an entry name; unique within one audit.
    std::string id;
    Kind kind;
    std::optional<UUID> attachmentID;
    std::string displayName;
    std::string message;

    friend bool operator==(const PLOVENAttachmentStorageIssue&, const PLOVENAttachmentStorageIssue&) = default;
};

template <>
struct EnumNames<PLOVENAttachmentStorageIssue::Kind> {
    static constexpr std::array<std::string_view, 7> names{
        "missingRecordedCopy", "changedRecordedCopy",        "unavailableRecordedCopy", "orphanedManagedCopy",
        "invalidManagedEntry", "interruptedMetadataCommit", "staleCommitJournal"};
};

struct PLOVENAttachmentStorageAudit {
    std::int64_t recordedAttachmentCount = 0;
    std::int64_t verifiedAttachmentCount = 0;
    std::map<UUID, PLOVENManagedAttachmentVerification> verifications;
    // Verification issues, then journal issues, then folder issues.
    std::vector<PLOVENAttachmentStorageIssue> issues;

    friend bool operator==(const PLOVENAttachmentStorageAudit&, const PLOVENAttachmentStorageAudit&) = default;
};

}  // namespace ploven
