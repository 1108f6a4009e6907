/*
 * Checks that a set of limits is consistent and maps it to JSON and to a hash. Encoding, decoding
 * and hashing run through one field table, so they cover the same four members.
 */
#include "PLOVENCore/RequestAssembly/PLOVENAttachmentLimits.hpp"

namespace ploven {

// The total may equal the per-file limit but not fall below it: 10 per file with 10 in total
// passes, 10 with 9 fails.
bool PLOVENAttachmentLimits::isValid() const {
    return maximumCount > 0 && maximumPerFileBytes > 0 && maximumAggregateBytes >= maximumPerFileBytes &&
           maximumExtractedCharacters > 0;
}

constexpr auto plovenAttachmentLimitsFields = jsonFields(
    jsonField("maximumCount", &PLOVENAttachmentLimits::maximumCount),
    jsonField("maximumPerFileBytes", &PLOVENAttachmentLimits::maximumPerFileBytes),
    jsonField("maximumAggregateBytes", &PLOVENAttachmentLimits::maximumAggregateBytes),
    jsonField("maximumExtractedCharacters", &PLOVENAttachmentLimits::maximumExtractedCharacters));

Json PLOVENAttachmentLimits::toJSON(JSONForm form) const {
    return plovenAttachmentLimitsFields.encode(*this, form);
}

PLOVENAttachmentLimits PLOVENAttachmentLimits::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenAttachmentLimitsFields.decode(json, context);
}

void PLOVENAttachmentLimits::hash(Hasher& hasher) const { plovenAttachmentLimitsFields.hash(*this, hasher); }

}  // namespace ploven
