#include "PLOVENCore/RequestAssembly/PLOVENSessionSummary.hpp"

namespace ploven {

Json PLOVENSessionSummary::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("text", text)
        .set("sourceTurnIDs", sourceTurnIDs)
        .set("createdAt", createdAt)
        .set("provenance", provenance)
        .take();
}

PLOVENSessionSummary PLOVENSessionSummary::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .text = reader.required<std::string>("text"),
        .sourceTurnIDs = reader.required<std::vector<UUID>>("sourceTurnIDs"),
        .createdAt = reader.required<Date>("createdAt"),
        .provenance = reader.required<PLOVENSummaryProvenance>("provenance"),
    };
}

}  // namespace ploven
