/*
 * Accepts a build profile only when it agrees with the three files it binds. The raw profile text
 * is parsed, checked for shape, decoded, and then compared with the feature catalogue's versions
 * and with digests of the bytes passed in. The approvals are then matched to the model catalogue
 * by the manifest loader, and the distribution flags are compared last. The first broken rule
 * throws, so a returned profile has passed every step. Callers must pass parsed objects that came
 * from the same bytes they pass beside them.
 */
#include "PLOVENCore/Catalogue/PublicBuildProfileLoader.hpp"

#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifestLoader.hpp"
#include "PLOVENCore/Catalogue/StrictJSONShape.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"

#include <algorithm>

namespace ploven {

namespace {

using ProfileCode = PublicBuildProfileError::Code;

// Compared exactly, letter case included; a profile with another name is refused as
// `invalidConfiguration`.
constexpr std::string_view profileName = "public-faldimere";

}  // namespace

const std::set<std::string>& PublicBuildProfileLoader::profileKeys() {
    static const std::set<std::string> keys{"schemaVersion",        "profile",
                                            "policyVersion",        "featureCatalogueSHA256",
                                            "modelCatalogueSHA256", "modelApprovalsSHA256",
                                            "distributionAuthorized"};
    return keys;
}

PublicBuildProfile PublicBuildProfileLoader::decodeStrictly(std::string_view profileData,
                                                            std::string_view featureCatalogueData,
                                                            const FeatureCatalogue& featureCatalogue,
                                                            std::string_view modelCatalogueData,
                                                            const CuratedModelCatalogue& modelCatalogue,
                                                            std::string_view modelApprovalsData,
                                                            const PublicModelApprovalManifest& modelApprovals) {
    using namespace strictJSONShape;
    const Json root = parseJSON(profileData);
    // Both lambdas always throw, so the code after a call to either runs only when the check held.
    const auto invalidShape = [] { throw PublicBuildProfileError(ProfileCode::invalidShape); };
    const auto invalidConfiguration = [] { throw PublicBuildProfileError(ProfileCode::invalidConfiguration); };

    // Exact keys come first because the type tests below look up each key and need it to be
    // present.
    if (!isObjectWithExactKeys(root, profileKeys())) invalidShape();
    if (!isInteger(root["schemaVersion"]) || !root["profile"].is_string() || !isInteger(root["policyVersion"]) ||
        !root["featureCatalogueSHA256"].is_string() || !root["modelCatalogueSHA256"].is_string() ||
        !root["modelApprovalsSHA256"].is_string() || !root["distributionAuthorized"].is_boolean()) {
        invalidShape();
    }

    PublicBuildProfile profile;
    // The JSON types are already right here, so a decoding failure is reported as a bad
    // configuration, not a bad shape.
    try {
        profile = PublicBuildProfile::fromJSON(root);
    } catch (const JSONDecodingError&) {
        invalidConfiguration();
    }

    // Policy 2 and 3 are both accepted, but the feature catalogue must carry the same one: profile
    // 3 with catalogue 2 is refused.
    if (profile.schemaVersion != 2 || profile.profile != profileName ||
        (profile.policyVersion != 2 && profile.policyVersion != 3) || featureCatalogue.schemaVersion != 2 ||
        featureCatalogue.policyVersion != profile.policyVersion) {
        invalidConfiguration();
    }
    if (SHA256::hex(featureCatalogueData) != profile.featureCatalogueSHA256 ||
        SHA256::hex(modelCatalogueData) != profile.modelCatalogueSHA256 ||
        SHA256::hex(modelApprovalsData) != profile.modelApprovalsSHA256) {
        invalidConfiguration();
    }

    // Runs before the distribution rule, so a model mismatch surfaces as `unapprovedModel` even
    // when distribution is also unauthorised.
    PublicModelApprovalManifestLoader::validate(modelApprovals, modelCatalogue);

    if (profile.distributionAuthorized) {
        if (!modelApprovals.commercialDistributionAuthorized) {
            throw PublicBuildProfileError(ProfileCode::distributionNotAuthorized);
        }
        // One `engineeringCandidate` among otherwise approved models is enough to refuse
        // distribution.
        const bool allApproved =
            std::all_of(modelApprovals.models.begin(), modelApprovals.models.end(), [](const PublicModelApproval& a) {
                return PublicModelApproval::authorizesCommercialDistribution(a.disposition);
            });
        if (!allApproved) throw PublicBuildProfileError(ProfileCode::distributionNotAuthorized);
    } else if (modelApprovals.commercialDistributionAuthorized) {
        // The two flags must agree: a manifest that authorises distribution under a profile that
        // does not is refused too.
        invalidConfiguration();
    }
    return profile;
}

}  // namespace ploven
