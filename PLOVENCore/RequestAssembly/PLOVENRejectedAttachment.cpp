#include "PLOVENCore/RequestAssembly/PLOVENRejectedAttachment.hpp"

namespace ploven {

Json PLOVENRejectedAttachment::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("displayName", displayName)
        .set("reason", reason)
        .set("message", message)
        .take();
}

PLOVENRejectedAttachment PLOVENRejectedAttachment::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .displayName = reader.required<std::string>("displayName"),
        .reason = reader.required<PLOVENAttachmentReason>("reason"),
        .message = reader.required<std::string>("message"),
    };
}

}  // namespace ploven
