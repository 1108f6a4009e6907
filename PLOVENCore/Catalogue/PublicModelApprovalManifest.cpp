/*
 * Holds the JSON and hashing code of the approval records, and the rule that says which review
 * outcomes permit commercial distribution. Each record has one field table, and its encode, decode
 * and hash methods all delegate to that table, so the three cover the same members.
 */
#include "PLOVENCore/Catalogue/PublicModelApprovalManifest.hpp"

namespace ploven {

// Lists the permitting outcomes by name, so a disposition added later counts as not authorised
// until it is added here. Both engineering outcomes return false, with or without obligations.
bool PublicModelApproval::authorizesCommercialDistribution(Disposition disposition) {
    return disposition == Disposition::commerciallyApproved ||
           disposition == Disposition::commerciallyApprovedWithObligations;
}

// The manifest loader's `modelKeys()` repeats these five names; a field added in one place but not
// the other makes strict loading refuse the file or drop the value.
constexpr auto publicModelApprovalFields = jsonFields(
    jsonField("id", &PublicModelApproval::id),
    jsonField("revision", &PublicModelApproval::revision),
    jsonField("disposition", &PublicModelApproval::disposition),
    jsonField("licenceFamily", &PublicModelApproval::licenceFamily),
    jsonField("obligations", &PublicModelApproval::obligations));

Json PublicModelApproval::toJSON(JSONForm form) const {
    return publicModelApprovalFields.encode(*this, form);
}

PublicModelApproval PublicModelApproval::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return publicModelApprovalFields.decode(json, context);
}

void PublicModelApproval::hash(Hasher& hasher) const { publicModelApprovalFields.hash(*this, hasher); }

// Kept in step with the loader's `rootKeys()` in the same way.
constexpr auto publicModelApprovalManifestFields = jsonFields(
    jsonField("schemaVersion", &PublicModelApprovalManifest::schemaVersion),
    jsonField("reviewVersion", &PublicModelApprovalManifest::reviewVersion),
    jsonField("commercialDistributionAuthorized", &PublicModelApprovalManifest::commercialDistributionAuthorized),
    jsonField("models", &PublicModelApprovalManifest::models));

Json PublicModelApprovalManifest::toJSON(JSONForm form) const {
    return publicModelApprovalManifestFields.encode(*this, form);
}

PublicModelApprovalManifest PublicModelApprovalManifest::fromJSON(const Json& json,
                                                                  const JSONDecodingContext& context) {
    return publicModelApprovalManifestFields.decode(json, context);
}

void PublicModelApprovalManifest::hash(Hasher& hasher) const { publicModelApprovalManifestFields.hash(*this, hasher); }

}  // namespace ploven
