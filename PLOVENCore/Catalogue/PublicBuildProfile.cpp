/*
 * Turns the build profile record to and from JSON and feeds it to a hasher, with a single field
 * table driving all three operations.
 */
#include "PLOVENCore/Catalogue/PublicBuildProfile.hpp"

namespace ploven {

// A member added to the struct needs a row here; without one the defaulted `==` would compare it
// while encoding, decoding and hashing skipped it.
constexpr auto publicBuildProfileFields = jsonFields(
    jsonField("schemaVersion", &PublicBuildProfile::schemaVersion),
    jsonField("profile", &PublicBuildProfile::profile),
    jsonField("policyVersion", &PublicBuildProfile::policyVersion),
    jsonField("featureCatalogueSHA256", &PublicBuildProfile::featureCatalogueSHA256),
    jsonField("modelCatalogueSHA256", &PublicBuildProfile::modelCatalogueSHA256),
    jsonField("modelApprovalsSHA256", &PublicBuildProfile::modelApprovalsSHA256),
    jsonField("distributionAuthorized", &PublicBuildProfile::distributionAuthorized));

Json PublicBuildProfile::toJSON(JSONForm form) const {
    return publicBuildProfileFields.encode(*this, form);
}

PublicBuildProfile PublicBuildProfile::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return publicBuildProfileFields.decode(json, context);
}

void PublicBuildProfile::hash(Hasher& hasher) const { publicBuildProfileFields.hash(*this, hasher); }

}  // namespace ploven
