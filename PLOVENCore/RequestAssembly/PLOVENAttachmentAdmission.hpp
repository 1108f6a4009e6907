#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENAcceptedAttachment.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"

#include <cstdint>
#include <vector>

namespace ploven {

// The outcome of one intake: every input is in exactly one list, each list in input order. The
// totals count the accepted files only.
struct PLOVENAttachmentAdmission {
    std::vector<PLOVENAcceptedAttachment> accepted;
    std::vector<PLOVENRejectedAttachment> rejected;
    std::int64_t aggregateBytes = 0;
    std::int64_t aggregateExtractedCharacters = 0;

    void hash(Hasher& hasher) const {
        hasher.combine(accepted).combine(rejected).combine(aggregateBytes).combine(aggregateExtractedCharacters);
    }
    friend bool operator==(const PLOVENAttachmentAdmission&, const PLOVENAttachmentAdmission&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::PLOVENAttachmentAdmission> : ploven::RecordHash<ploven::PLOVENAttachmentAdmission> {};
