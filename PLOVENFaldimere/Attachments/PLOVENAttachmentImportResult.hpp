#pragma once

#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"

#include <vector>

namespace ploven {

// What one import made of its files: each is accepted, with its managed copy and journal record on
// disk, or refused with its reason.
struct PLOVENAttachmentImportResult {
    std::vector<PLOVENAcceptedAttachment> accepted;
    std::vector<PLOVENRejectedAttachment> rejected;
    friend bool operator==(const PLOVENAttachmentImportResult&, const PLOVENAttachmentImportResult&) = default;
};

}  // namespace ploven
