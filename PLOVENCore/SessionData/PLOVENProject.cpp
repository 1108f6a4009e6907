#include "PLOVENCore/SessionData/PLOVENProject.hpp"

namespace ploven {

Json PLOVENProject::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("name", name)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .take();
}

PLOVENProject PLOVENProject::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .name = reader.required<std::string>("name"),
        .createdAt = reader.required<Date>("createdAt"),
        .updatedAt = reader.required<Date>("updatedAt"),
    };
}

}  // namespace ploven
