#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"

namespace ploven {

bool PublicModelApproval::authorizesCommercialDistribution(Disposition disposition) {
    return disposition == Disposition::commerciallyApproved ||
           disposition == Disposition::commerciallyApprovedWithObligations;
}

Json PublicModelApproval::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("revision", revision)
        .set("disposition", disposition)
        .set("licenceFamily", licenceFamily)
        .set("obligations", obligations)
        .take();
}

PublicModelApproval PublicModelApproval::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return PublicModelApproval{
        .id = reader.required<std::string>("id"),
        .revision = reader.required<std::string>("revision"),
        .disposition = reader.required<Disposition>("disposition"),
        .licenceFamily = reader.required<std::string>("licenceFamily"),
        .obligations = reader.required<std::vector<std::string>>("obligations"),
    };
}

void PublicModelApproval::hash(Hasher& hasher) const {
    hasher.combine(id).combine(revision).combine(disposition).combine(licenceFamily).combine(obligations);
}

Json PublicModelApprovalManifest::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("schemaVersion", schemaVersion)
        .set("reviewVersion", reviewVersion)
        .set("commercialDistributionAuthorized", commercialDistributionAuthorized)
        .set("models", models)
        .take();
}

PublicModelApprovalManifest PublicModelApprovalManifest::fromJSON(const Json& json,
                                                                  const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return PublicModelApprovalManifest{
        .schemaVersion = reader.required<std::int64_t>("schemaVersion"),
        .reviewVersion = reader.required<std::string>("reviewVersion"),
        .commercialDistributionAuthorized = reader.required<bool>("commercialDistributionAuthorized"),
        .models = reader.required<std::vector<PublicModelApproval>>("models"),
    };
}

void PublicModelApprovalManifest::hash(Hasher& hasher) const {
    hasher.combine(schemaVersion).combine(reviewVersion).combine(commercialDistributionAuthorized).combine(models);
}

}  // namespace ploven
