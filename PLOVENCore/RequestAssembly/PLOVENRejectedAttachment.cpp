#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"

namespace ploven {

constexpr auto plovenRejectedAttachmentFields = jsonFields(
    jsonField("id", &PLOVENRejectedAttachment::id),
    jsonField("displayName", &PLOVENRejectedAttachment::displayName),
    jsonField("reason", &PLOVENRejectedAttachment::reason),
    jsonField("message", &PLOVENRejectedAttachment::message));

void PLOVENRejectedAttachment::hash(Hasher& hasher) const { plovenRejectedAttachmentFields.hash(*this, hasher); }

Json PLOVENRejectedAttachment::toJSON(JSONForm form) const {
    return plovenRejectedAttachmentFields.encode(*this, form);
}

PLOVENRejectedAttachment PLOVENRejectedAttachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenRejectedAttachmentFields.decode(json, context);
}

}  // namespace ploven
