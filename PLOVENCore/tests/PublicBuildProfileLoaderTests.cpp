/*
 * Checks the strict decoding of the approval manifest and the build profile, and the rules that
 * tie them to the feature and model catalogues. The tests start from a valid manifest, catalogue
 * or whole configuration, apply one mutation to a fresh copy and compare the resulting error code.
 * A configuration keeps the serialised bytes apart from the decoded catalogues, so a case can
 * upset a digest or a value independently. Broken JSON and unknown enumeration values surface as a
 * JSON decoding error instead of a profile error.
 */
#include "PLOVENCore/Catalogue/PublicBuildProfileError.hpp"
#include "PLOVENCore/Catalogue/PublicBuildProfileLoader.hpp"
#include "PLOVENCore/Catalogue/PublicModelApprovalManifestLoader.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::publicBuildProfileLoaderTests {

namespace {

using namespace catalogueTest;
using ProfileCode = PublicBuildProfileError::Code;
using Disposition = PublicModelApproval::Disposition;

// The default id and revision match the model that installableModel() builds, which lets the
// unchanged manifest approve the unchanged catalogue.
Json approvalJSON(const std::string& id = "CM-TINY-1B-4B") {
    return PublicModelApproval{id, revisionA, Disposition::engineeringCandidateWithObligations, "Apache-2.0",
                               {"Keep the licence notice."}}
        .toJSON();
}

// Built key by key instead of from the typed manifest, so that mutations can give it wrong types,
// extra keys and empty values.
Json manifestJSON() {
    Json json = Json::object();
    json["schemaVersion"] = 1;
    json["reviewVersion"] = "review-1";
    json["commercialDistributionAuthorized"] = false;
    json["models"] = Json::array({approvalJSON()});
    return json;
}

// Runs the call and returns the code of a profile error, or nullopt if nothing was thrown. A
// JSONDecodingError isn't translated, so the cases that expect one use EXPECT_THROW directly.
template <class F>
std::optional<ProfileCode> profileCode(F&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const PublicBuildProfileError& error) {
        return error.code();
    }
}

// The four files of one small configuration, each as exact bytes.
struct Configuration {
    std::string featureData;
    // Changing this object later leaves featureData and its digest untouched, so a case that does
    // so is refused for the value and not for the hash.
    FeatureCatalogue featureCatalogue = featureCatalogueOf({featureRecord("provider.localMLX", {}, {"mlx"})});
    std::string modelData;
    CuratedModelCatalogue modelCatalogue = catalogueOf({installableModel()});
    std::string approvalsData;
    Json profile;

    // The three texts have to be serialised before the profile is built, since it stores their
    // digests.
    Configuration() {
        featureData = documentText(featureCatalogue.toJSON());
        modelData = documentText(modelCatalogue.toJSON());
        approvalsData = documentText(manifestJSON());
        profile = PublicBuildProfile{2,
                                     "public-faldimere",
                                     2,
                                     SHA256::hex(featureData),
                                     SHA256::hex(modelData),
                                     SHA256::hex(approvalsData),
                                     false}
                      .toJSON();
    }

    // Decodes the approvals first, from the current bytes, so a malformed manifest throws before
    // the profile is looked at. The profile is serialised here, which means edits to its JSON take
    // effect without further steps.
    PublicBuildProfile load() const {
        const auto approvals = PublicModelApprovalManifestLoader::decodeStrictly(approvalsData);
        return PublicBuildProfileLoader::decodeStrictly(plainText(profile), featureData, featureCatalogue, modelData,
                                                        modelCatalogue, approvalsData, approvals);
    }
    // Updates the digest along with the bytes. Otherwise the hash check would refuse the
    // configuration and hide the distribution rule under test.
    void setApprovals(const Json& manifest) {
        approvalsData = plainText(manifest);
        profile["modelApprovalsSHA256"] = SHA256::hex(approvalsData);
    }
};

}  // namespace

TEST(PublicModelApprovalManifestLoaderTests, ShapeAndValueRules) {
    EXPECT_EQ(PublicModelApprovalManifestLoader::decodeStrictly(plainText(manifestJSON())).models.size(), 1u);
    Json fullWidth = manifestJSON();
    // Replaces the first two of the 40 characters with full-width forms of 0 and a. Each takes
    // three bytes in UTF-8, so the text has 44 bytes but still 40 characters, and it's accepted:
    // the length counts characters, and full-width hexadecimal digits are allowed.
    fullWidth["models"][0]["revision"] = "\uFF10\uFF41" + revisionA.substr(2);
    EXPECT_NO_THROW(PublicModelApprovalManifestLoader::decodeStrictly(plainText(fullWidth)));

    using Mutation = std::function<void(Json&)>;
    // Each mutation breaks one rule of an otherwise valid manifest, and they all share one error
    // code, so the name printed on failure is what tells them apart.
    const std::vector<std::pair<const char*, Mutation>> cases{
        {"array at top", [](Json& j) { j = Json::array(); }},
        {"extra root key", [](Json& j) { j["extra"] = 1; }},
        {"schema as text", [](Json& j) { j["schemaVersion"] = "1"; }},
        {"schema 2", [](Json& j) { j["schemaVersion"] = 2; }},
        {"empty review", [](Json& j) { j["reviewVersion"] = ""; }},
        {"empty models", [](Json& j) { j["models"] = Json::array(); }},
        {"two approvals with one id", [](Json& j) { j["models"].push_back(approvalJSON()); }},
        {"extra model key", [](Json& j) { j["models"][0]["note"] = "x"; }},
        {"obligations not strings", [](Json& j) { j["models"][0]["obligations"] = Json::array({1}); }},
        {"39-character revision", [](Json& j) { j["models"][0]["revision"] = revisionA.substr(1); }},
        {"revision with g", [](Json& j) { j["models"][0]["revision"] = "g" + revisionA.substr(1); }},
        {"empty licence family", [](Json& j) { j["models"][0]["licenceFamily"] = ""; }},
        {"no obligations", [](Json& j) { j["models"][0]["obligations"] = Json::array(); }},
        {"blank obligation", [](Json& j) { j["models"][0]["obligations"] = Json::array({" \n"}); }},
    };
    for (const auto& [name, mutate] : cases) {
        Json json = manifestJSON();
        mutate(json);
        EXPECT_EQ(profileCode([&] { PublicModelApprovalManifestLoader::decodeStrictly(plainText(json)); }),
                  ProfileCode::invalidApprovalManifest)
            << name;
    }
    // The disposition is text as required but names no known value, so decoding fails with the
    // other exception type.
    Json unknownDisposition = manifestJSON();
    unknownDisposition["models"][0]["disposition"] = "approved";
    EXPECT_THROW(PublicModelApprovalManifestLoader::decodeStrictly(plainText(unknownDisposition)), JSONDecodingError);
}

TEST(PublicModelApprovalManifestLoaderTests, ApprovalsMustCoverTheCatalogueExactly) {
    const auto manifest = PublicModelApprovalManifestLoader::decodeStrictly(plainText(manifestJSON()));
    using Mutation = std::function<void(CuratedModelCatalogue&)>;
    // Coverage is checked in both directions: a model needs an approval and an approval needs a
    // model. The remaining cases keep the ids matched and vary the revision, the eligibility or
    // the commercial-use text, whose non-commercial wording is found regardless of case.
    const std::vector<std::pair<const char*, Mutation>> cases{
        {"model without approval", [](CuratedModelCatalogue& c) { c.models.push_back(installableModel("CM-OTHER")); }},
        {"approval without model", [](CuratedModelCatalogue& c) { c.models[0].id = "CM-OTHER"; }},
        {"no revision", [](CuratedModelCatalogue& c) { c.models[0].revision.reset(); }},
        {"revision in other case",
         [](CuratedModelCatalogue& c) { c.models[0].revision = "0123456789ABCDEF0123456789abcdef01234567"; }},
        {"internal candidate",
         [](CuratedModelCatalogue& c) {
             // The matching approval isn't enough for a model with this eligibility.
             c.models[0].eligibility = CuratedModel::Eligibility::installableInternalCandidate;
         }},
        {"non-commercial in capitals",
         [](CuratedModelCatalogue& c) { c.models[0].commercialUse = "NON-COMMERCIAL use only"; }},
    };
    for (const auto& [name, mutate] : cases) {
        auto catalogue = catalogueOf({installableModel()});
        mutate(catalogue);
        EXPECT_EQ(profileCode([&] { PublicModelApprovalManifestLoader::validate(manifest, catalogue); }),
                  ProfileCode::unapprovedModel)
            << name;
    }
    // The untouched catalogue passes, which shows that the refusals above come from the mutations.
    EXPECT_NO_THROW(PublicModelApprovalManifestLoader::validate(manifest, catalogueOf({installableModel()})));
}

TEST(PublicBuildProfileLoaderTests, CrossChecks) {
    EXPECT_EQ(Configuration().load().profile, "public-faldimere");

    using Mutation = std::function<void(Configuration&)>;
    // Wrong keys or JSON types give invalidShape, while well-formed values that are unsupported or
    // disagree give invalidConfiguration. Model approval and distribution have codes of their own.
    const std::vector<std::tuple<const char*, Mutation, ProfileCode>> cases{
        {"eighth key", [](Configuration& c) { c.profile["extra"] = 1; }, ProfileCode::invalidShape},
        {"missing key", [](Configuration& c) { c.profile.erase("profile"); }, ProfileCode::invalidShape},
        {"schema as text", [](Configuration& c) { c.profile["schemaVersion"] = "2"; }, ProfileCode::invalidShape},
        {"digest as number", [](Configuration& c) { c.profile["modelApprovalsSHA256"] = 1; }, ProfileCode::invalidShape},
        {"schema 3", [](Configuration& c) { c.profile["schemaVersion"] = 3; }, ProfileCode::invalidConfiguration},
        {"other profile", [](Configuration& c) { c.profile["profile"] = "public"; }, ProfileCode::invalidConfiguration},
        {"policy 4 with catalogue 4",
         [](Configuration& c) {
             // Both sides are raised to 4 so that they agree, which proves that agreement alone
             // doesn't make a policy version acceptable.
             c.profile["policyVersion"] = 4;
             c.featureCatalogue.policyVersion = 4;
         },
         ProfileCode::invalidConfiguration},
        {"policy 2 with catalogue 3", [](Configuration& c) { c.featureCatalogue.policyVersion = 3; },
         ProfileCode::invalidConfiguration},
        {"feature catalogue schema 1", [](Configuration& c) { c.featureCatalogue.schemaVersion = 1; },
         ProfileCode::invalidConfiguration},
        {"upper-case digest",
         [](Configuration& c) {
             // Upper case denotes the same hash value, yet it's refused, so digests have to be
             // written in lower case.
             std::string digest = c.profile["featureCatalogueSHA256"];
             for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             c.profile["featureCatalogueSHA256"] = digest;
         },
         ProfileCode::invalidConfiguration},
        {"trailing line break in the catalogue", [](Configuration& c) { c.modelData += "\n"; },
         ProfileCode::invalidConfiguration},
        {"one changed byte in the approvals", [](Configuration& c) { c.approvalsData[c.approvalsData.find("review-1") + 7] = '2'; },
         ProfileCode::invalidConfiguration},
        {"unapproved model",
         [](Configuration& c) { c.modelCatalogue.models[0].commercialUse = "Non-Commercial research"; },
         ProfileCode::unapprovedModel},
        {"distribution with an engineering approval",
         [](Configuration& c) {
             // The manifest and the profile both authorise distribution here, but the model's
             // approval is still an engineering one.
             Json manifest = manifestJSON();
             manifest["commercialDistributionAuthorized"] = true;
             c.setApprovals(manifest);
             c.profile["distributionAuthorized"] = true;
         },
         ProfileCode::distributionNotAuthorized},
        {"distribution without the manifest's authorisation",
         [](Configuration& c) {
             // The reverse of the previous case: the model is commercially approved, while the
             // manifest's own flag stays false.
             Json manifest = manifestJSON();
             manifest["models"][0]["disposition"] = "commerciallyApproved";
             c.setApprovals(manifest);
             c.profile["distributionAuthorized"] = true;
         },
         ProfileCode::distributionNotAuthorized},
        {"manifest claims distribution the profile lacks",
         [](Configuration& c) {
             // The profile's flag stays false, so the two flags disagree. That counts as an
             // inconsistent configuration and not as unauthorised distribution.
             Json manifest = manifestJSON();
             manifest["commercialDistributionAuthorized"] = true;
             c.setApprovals(manifest);
         },
         ProfileCode::invalidConfiguration},
    };
    for (const auto& [name, mutate, expected] : cases) {
        // A new configuration for each case keeps one mutation from leaking into the next.
        Configuration configuration;
        mutate(configuration);
        EXPECT_EQ(profileCode([&] { configuration.load(); }), expected) << name;
    }

    Configuration policy3;
    // Version 3 is accepted when the profile and the feature catalogue both carry it, unlike the
    // mixed 2 and 3 above.
    policy3.profile["policyVersion"] = 3;
    policy3.featureCatalogue.policyVersion = 3;
    EXPECT_NO_THROW(policy3.load());

    Configuration distributed;
    Json manifest = manifestJSON();
    // Distribution needs three things together: this flag, a commercial disposition for the model
    // and the profile's own flag. A disposition with obligations qualifies too.
    manifest["commercialDistributionAuthorized"] = true;
    manifest["models"][0]["disposition"] = "commerciallyApprovedWithObligations";
    distributed.setApprovals(manifest);
    distributed.profile["distributionAuthorized"] = true;
    EXPECT_TRUE(distributed.load().distributionAuthorized);

    Configuration syntax;
    // The other arguments are valid, so the unfinished profile text alone causes the exception.
    EXPECT_THROW(PublicBuildProfileLoader::decodeStrictly("{", syntax.featureData, syntax.featureCatalogue,
                                                          syntax.modelData, syntax.modelCatalogue,
                                                          syntax.approvalsData,
                                                          PublicModelApprovalManifestLoader::decodeStrictly(
                                                              syntax.approvalsData)),
                 JSONDecodingError);
}

}  // namespace ploven::publicBuildProfileLoaderTests
