/*
 * Checks how the feature catalogue is loaded, validated, resolved and finally used to gate runtime
 * commands. Strict decoding looks at the shape of the JSON and then at policy, and each stage has
 * its own error type. The resolver takes a catalogue and a set of capabilities and returns one
 * decision with one reason, so the order of its checks matters. The authorizer sits on top and
 * asks the resolver about the local provider feature for the command kinds that need it.
 */
#include "PLOVENCore/Catalogue/FeatureCatalogueLoader.hpp"
#include "PLOVENCore/Catalogue/FeaturePolicyError.hpp"
#include "PLOVENCore/Catalogue/FeatureResolver.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeFeatureAuthorizer.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::featureCatalogueTests {

namespace {

using namespace catalogueTest;
using Availability = FeatureRecord::Availability;

// Gives a valid two-record document for the mutations to damage. The second record depends on the
// first, so there is a dependency list to break in record 1 and a full set of keys in record 0.
Json catalogueJSON(std::int64_t schemaVersion = 2) {
    auto catalogue = featureCatalogueOf({featureRecord("provider.localMLX", {}, {"mlx"}), featureRecord("b", {"provider.localMLX"})});
    catalogue.schemaVersion = schemaVersion;
    return catalogue.toJSON();
}

// An empty result means the catalogue passed, which lets one table hold both accepted and refused
// catalogues.
std::optional<FeaturePolicyError> policyError(const FeatureCatalogue& catalogue) {
    try {
        catalogue.validate();
        return std::nullopt;
    } catch (const FeaturePolicyError& error) {
        return error;
    }
}

}  // namespace

TEST(FeatureCatalogueLoaderTests, ShapeFaultsAreInvalidShape) {
    // The undamaged document has to load first; otherwise the failures below would prove nothing.
    EXPECT_EQ(FeatureCatalogueLoader::decodeStrictly(plainText(catalogueJSON())).features.size(), 2u);

    using Mutation = std::function<void(Json&)>;
    // The key sets are exact here: one key too many or too few is refused at the root and in a
    // record. Types are exact too, so 1 is no Boolean and true is no number.
    const std::vector<std::pair<const char*, Mutation>> cases{
        {"top-level array", [](Json& j) { j = Json::array({j}); }},
        {"fourth root key", [](Json& j) { j["extra"] = 1; }},
        {"missing root key", [](Json& j) { j.erase("policyVersion"); }},
        {"schema as text", [](Json& j) { j["schemaVersion"] = "2"; }},
        {"schema 3 with records", [](Json& j) { j["schemaVersion"] = 3; }},
        {"features not objects", [](Json& j) { j["features"] = Json::array({1}); }},
        {"eleventh record key", [](Json& j) { j["features"][0]["extra"] = 1; }},
        {"missing record key", [](Json& j) { j["features"][0].erase("introducedVersion"); }},
        {"enabled as number", [](Json& j) { j["features"][0]["enabled"] = 1; }},
        {"dependency not a string", [](Json& j) { j["features"][1]["dependencies"] = Json::array({1}); }},
        {"policy version as Boolean", [](Json& j) { j["features"][0]["policyVersion"] = true; }},
        {"null display name", [](Json& j) { j["features"][0]["displayName"] = nullptr; }},
    };
    for (const auto& [name, mutate] : cases) {
        Json json = catalogueJSON();
        mutate(json);
        EXPECT_THROW(FeatureCatalogueLoader::decodeStrictly(plainText(json)), FeatureCatalogueLoadError) << name;
    }

    // Broken syntax, and a string that names no known availability, are decoding errors. The
    // second has the right shape, so the shape check lets it through.
    EXPECT_THROW(FeatureCatalogueLoader::decodeStrictly("{\"schemaVersion\":"), JSONDecodingError);
    Json badAvailability = catalogueJSON();
    badAvailability["features"][0]["availability"] = "shipping";
    EXPECT_THROW(FeatureCatalogueLoader::decodeStrictly(plainText(badAvailability)), JSONDecodingError);

    // Schema 3 with records was a shape error above. With no records there is no record shape to
    // object to, so the document gets as far as the policy check and is refused there.
    Json emptySchema3 = catalogueJSON();
    emptySchema3["schemaVersion"] = 3;
    emptySchema3["features"] = Json::array();
    EXPECT_THROW(FeatureCatalogueLoader::decodeStrictly(plainText(emptySchema3)), FeaturePolicyError);
    Json emptySchema1 = emptySchema3;
    // The same empty document passes as schema 1, so the version was the reason for the refusal.
    emptySchema1["schemaVersion"] = 1;
    EXPECT_TRUE(FeatureCatalogueLoader::decodeStrictly(plainText(emptySchema1)).features.empty());
}

// Each catalogue with more than one fault shows which is reported first.
TEST(FeatureCatalogueTests, ValidationOrder) {
    auto invalid = featureRecord("bad");
    invalid.displayName = "";
    auto spaced = featureRecord("spaced");
    // A single space counts as a name; the empty string above does not.
    spaced.displayName = " ";
    // The last argument gives the record a policy version that differs from the catalogue's, which
    // makes the record invalid.
    auto otherPolicy = featureRecord("other", {}, {}, 3);

    struct Case {
        const char* name;
        FeatureCatalogue catalogue;
        std::optional<FeaturePolicyError> expected;
    };
    // Duplicates are looked for across the whole list before any record is judged. Record faults
    // and missing dependencies then share one pass, so whichever record comes first decides, as
    // the two mirrored cases show. A cycle is named after the record where the search began: A
    // leads to B, C and back to B, and A is reported although it is not on the loop. In the
    // diamond, D is reached twice by separate paths, which is no cycle.
    const std::vector<Case> cases{
        {"single-space name", featureCatalogueOf({spaced}), std::nullopt},
        {"policy version 0", featureCatalogueOf({}, 0), FeaturePolicyError::unsupportedSchema()},
        {"duplicate before invalid", featureCatalogueOf({featureRecord("a"), featureRecord("a"), invalid}),
         FeaturePolicyError::duplicateIdentifier()},
        {"record policy differs", featureCatalogueOf({otherPolicy}), FeaturePolicyError::invalidRecord("other")},
        {"repeated dependency", featureCatalogueOf({featureRecord("a", {"b", "b"}), featureRecord("b")}),
         FeaturePolicyError::invalidRecord("a")},
        {"repeated capability", featureCatalogueOf({featureRecord("a", {}, {"mlx", "mlx"})}),
         FeaturePolicyError::invalidRecord("a")},
        {"invalid then missing", featureCatalogueOf({invalid, featureRecord("a", {"nowhere"})}),
         FeaturePolicyError::invalidRecord("bad")},
        {"missing then invalid", featureCatalogueOf({featureRecord("a", {"nowhere"}), invalid}),
         FeaturePolicyError::missingDependency("a", "nowhere")},
        {"self dependency", featureCatalogueOf({featureRecord("a", {"a"})}), FeaturePolicyError::dependencyCycle("a")},
        {"cycle reachable from first record",
         featureCatalogueOf({featureRecord("A", {"B"}), featureRecord("B", {"C"}), featureRecord("C", {"B"})}),
         FeaturePolicyError::dependencyCycle("A")},
        {"diamond is no cycle",
         featureCatalogueOf({featureRecord("A", {"B", "C"}), featureRecord("B", {"D"}), featureRecord("C", {"D"}),
                             featureRecord("D")}),
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(policyError(c.catalogue), c.expected) << c.name;
}

// The order is unknown feature, switched off, not implemented, missing capability, unavailable
// dependency.
TEST(FeatureResolverTests, FirstReasonWins) {
    auto off = featureRecord("off", {}, {"mlx"});
    off.enabled = false;
    // Also depends on a disabled feature, so the result shows that availability is judged before
    // dependencies.
    auto planned = featureRecord("planned", {"off"}, {"mlx"});
    planned.availability = Availability::planned;
    const FeatureResolver resolver(featureCatalogueOf({
        off,
        planned,
        featureRecord("needs-mlx", {}, {"mlx"}),
        featureRecord("mlx-and-off", {"off"}, {"mlx"}),
        featureRecord("A", {"B"}),
        featureRecord("B", {"C"}),
        featureRecord("C", {"off"}),
        featureRecord("free"),
    }));
    const std::set<std::string> none;
    const std::set<std::string> mlx{"mlx"};
    // Capability names are case-sensitive, so this set does not satisfy "mlx".
    const std::set<std::string> shouting{"MLX"};

    struct Case {
        const char* feature;
        std::set<std::string> capabilities;
        FeatureDecisionReason expected;
    };
    // "off" without capabilities also lacks mlx, yet the switch is reported. "mlx-and-off" names
    // the capability until it is supplied, and then the dependency. For A the chain runs through B
    // and C to "off", and the reason names B, the direct dependency, not the root cause.
    const std::vector<Case> cases{
        {"unknown", mlx, FeatureDecisionReason::featureMissing()},
        {"off", none, FeatureDecisionReason::masterDisabled()},
        {"planned", mlx, FeatureDecisionReason::notImplemented(Availability::planned)},
        {"needs-mlx", none, FeatureDecisionReason::capabilityUnavailable("mlx")},
        {"needs-mlx", shouting, FeatureDecisionReason::capabilityUnavailable("mlx")},
        {"needs-mlx", mlx, FeatureDecisionReason::enabled()},
        {"mlx-and-off", none, FeatureDecisionReason::capabilityUnavailable("mlx")},
        {"mlx-and-off", mlx, FeatureDecisionReason::dependencyUnavailable("off")},
        {"A", none, FeatureDecisionReason::dependencyUnavailable("B")},
        {"free", none, FeatureDecisionReason::enabled()},
    };
    for (const Case& c : cases) {
        const FeatureResolution resolution = resolver.resolve(c.feature, c.capabilities);
        // The flag must agree with the reason: true for enabled and false for everything else. The
        // requested id is returned even when the feature is unknown.
        EXPECT_EQ(resolution, (FeatureResolution{c.feature, c.expected == FeatureDecisionReason::enabled(), c.expected}))
            << c.feature;
    }
    // The constructor validates, so a resolver cannot be built on a cyclic catalogue.
    EXPECT_THROW(FeatureResolver(featureCatalogueOf({featureRecord("a", {"a"})})), FeaturePolicyError);
}

// An ungated kind yields no resolution at all, which differs from a gated kind whose feature is
// missing: that one yields a resolution with a reason.
TEST(RuntimeFeatureAuthorizerTests, EightKindsAreGated) {
    const std::vector<RuntimeCommandKind> ungated{RuntimeCommandKind::negotiate, RuntimeCommandKind::queueStatus,
                                                  RuntimeCommandKind::invalidateSessionQueue,
                                                  RuntimeCommandKind::cancel, RuntimeCommandKind::unload};
    const RuntimeFeatureAuthorizer withoutRecord{FeatureResolver(featureCatalogueOf({})), {"mlx"}};
    const RuntimeFeatureAuthorizer withRecord{
        FeatureResolver(featureCatalogueOf({featureRecord("provider.localMLX", {}, {"mlx"})})), {"mlx"}};
    int gated = 0;
    // Walks the raw values 0 to 12. A kind added beyond that range goes untested until this bound
    // and the final count are raised.
    for (int raw = 0; raw < 13; ++raw) {
        const auto kind = static_cast<RuntimeCommandKind>(raw);
        const bool isUngated = std::find(ungated.begin(), ungated.end(), kind) != ungated.end();
        const auto missing = withoutRecord.resolution(kind);
        const auto present = withRecord.resolution(kind);
        EXPECT_EQ(missing.has_value(), !isUngated) << raw;
        if (isUngated) continue;
        ++gated;
        EXPECT_EQ(missing->reason, FeatureDecisionReason::featureMissing());
        EXPECT_TRUE(present->isEnabled);
        EXPECT_EQ(present->featureID, FeatureID::providerLocalMLX);
    }
    // 13 kinds less the 5 ungated ones. The fixed count also catches a listed kind that lies
    // outside the loop's range.
    EXPECT_EQ(gated, 8);
}

}  // namespace ploven::featureCatalogueTests
