#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"

namespace ploven {

Json PublicBuildProfile::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("profile", profile)
        .set("policyVersion", policyVersion)
        .set("featureCatalogueSHA256", featureCatalogueSHA256)
        .set("modelCatalogueSHA256", modelCatalogueSHA256)
        .set("modelApprovalsSHA256", modelApprovalsSHA256)
        .set("distributionAuthorized", distributionAuthorized)
        .take();
}

PublicBuildProfile PublicBuildProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return PublicBuildProfile{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .profile = reader.required<std::string>("profile"),
        .policyVersion = reader.required<std::int64_t>("policyVersion"),
        .featureCatalogueSHA256 = reader.required<std::string>("featureCatalogueSHA256"),
        .modelCatalogueSHA256 = reader.required<std::string>("modelCatalogueSHA256"),
        .modelApprovalsSHA256 = reader.required<std::string>("modelApprovalsSHA256"),
        .distributionAuthorized = reader.required<bool>("distributionAuthorized"),
    };
}

void PublicBuildProfile::hash(Hasher& hasher) const {
    hasher.combine(schemaVersion)
        .combine(profile)
        .combine(policyVersion)
        .combine(featureCatalogueSHA256)
        .combine(modelCatalogueSHA256)
        .combine(modelApprovalsSHA256)
        .combine(distributionAuthorized);
}

}  // namespace ploven
