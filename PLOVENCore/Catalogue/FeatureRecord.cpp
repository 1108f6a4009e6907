#include "PLOVENCore/Catalogue/FeatureRecord.hpp"

namespace ploven {

Json FeatureRecord::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("enabled", enabled)
        .set("displayName", displayName)
        .set("category", category)
        .set("description", description)
        .set("dependencies", dependencies)
        .set("requiredCapabilities", requiredCapabilities)
        .set("availability", availability)
        .set("introducedVersion", introducedVersion)
        .set("policyVersion", policyVersion)
        .take();
}

FeatureRecord FeatureRecord::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return FeatureRecord{
        .id = reader.required<FeatureID>("id"),
        .enabled = reader.required<bool>("enabled"),
        .displayName = reader.required<std::string>("displayName"),
        .category = reader.required<std::string>("category"),
        .description = reader.required<std::string>("description"),
        .dependencies = reader.required<std::vector<FeatureID>>("dependencies"),
        .requiredCapabilities = reader.required<std::vector<std::string>>("requiredCapabilities"),
        .availability = reader.required<Availability>("availability"),
        .introducedVersion = reader.required<std::string>("introducedVersion"),
        .policyVersion = reader.required<std::int64_t>("policyVersion"),
    };
}

void FeatureRecord::hash(Hasher& hasher) const {
    hasher.combine(id)
        .combine(enabled)
        .combine(displayName)
        .combine(category)
        .combine(description)
        .combine(dependencies)
        .combine(requiredCapabilities)
        .combine(availability)
        .combine(introducedVersion)
        .combine(policyVersion);
}

}  // namespace ploven
