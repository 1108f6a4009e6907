/*
 * Checks how RuntimeModelRegistry is built from a catalogue: installable models are admitted
 * together with a memory envelope derived from their runtime profile, and blocked ones are left
 * out. A model that cannot be admitted makes the constructor throw, with a code and the identifier
 * of that model, so no partly filled registry results. The cases change one model from the shared
 * catalogue helpers and compare the whole error.
 */
#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven::runtimeModelRegistryTests {

using namespace catalogueTest;
using RegistryCode = RuntimeModelRegistryError::Code;

TEST(RuntimeModelRegistryTests, AdmitsInstallableModelsWithTheirEnvelopes) {
    CuratedModel spaced = installableModel("CM-SPACED");
    // The padding must reach the envelope unchanged; only evidence that is entirely blank is
    // refused, as the next test shows.
    spaced.runtimeProfile->evidenceID = "  E  ";
    CuratedModel fallback = installableModel("CM-FALLBACK");
    fallback.role = CuratedModel::Role::protectedFallback;
    fallback.runtimeProfile->protectsFallback = true;
    CuratedModel blocked = blockedModel();
    // A blocked model may lack a profile: it is skipped, while an installable model without one is
    // an error.
    blocked.runtimeProfile.reset();
    blocked.memoryRecommendation.reset();

    const RuntimeModelRegistry registry(catalogueOf({spaced, blocked, fallback}));
    EXPECT_EQ(registry.modelsByID().size(), 2u);
    EXPECT_FALSE(registry.modelsByID().contains(blocked.id));
    EXPECT_EQ(registry.envelopesByID().at("CM-SPACED"),
              (LocalMemoryEnvelope{"CM-SPACED", revisionA, gib, "  E  ", false}));
    EXPECT_TRUE(registry.envelopesByID().at("CM-FALLBACK").protectsFallback);
}

TEST(RuntimeModelRegistryTests, RefusesTheFirstRecordItCannotAdmit) {
    using Mutation = std::function<void(CuratedModel&)>;
    // The role and the protectsFallback flag must agree in both directions, so each is tried
    // without the other.
    const std::vector<std::tuple<const char*, Mutation, RegistryCode>> cases{
        {"no profile",
         [](CuratedModel& m) {
             m.runtimeProfile.reset();
             m.memoryRecommendation.reset();
         },
         RegistryCode::missingRuntimeProfile},
        {"fallback role without flag", [](CuratedModel& m) { m.role = CuratedModel::Role::protectedFallback; },
         RegistryCode::invalidRuntimeProfile},
        {"flag on a general model", [](CuratedModel& m) { m.runtimeProfile->protectsFallback = true; },
         RegistryCode::invalidRuntimeProfile},
        {"zero bytes",
         [](CuratedModel& m) {
             m.runtimeProfile->requiredBytes = 0;
             m.memoryRecommendation.reset();
         },
         RegistryCode::invalidRuntimeProfile},
        {"blank evidence", [](CuratedModel& m) { m.runtimeProfile->evidenceID = "   "; }, RegistryCode::invalidRuntimeProfile},
    };
    for (const auto& [name, mutate, expected] : cases) {
        CuratedModel model = installableModel("CM-SUBJECT");
        mutate(model);
        try {
            // The sound model comes first, so the error must name the second model and not simply
            // the first in the catalogue.
            RuntimeModelRegistry registry(catalogueOf({installableModel(), model}));
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << name;
        } catch (const RuntimeModelRegistryError& error) {
            EXPECT_EQ(error, RuntimeModelRegistryError(expected, "CM-SUBJECT")) << name;
        }
    }
    try {
        // With two blocked models nothing is left to admit, and the error carries no model
        // identifier.
        RuntimeModelRegistry registry(catalogueOf({blockedModel("CM-B1"), blockedModel("CM-B2")}));
        ADD_FAILURE();
    } catch (const RuntimeModelRegistryError& error) {
        EXPECT_EQ(error, RuntimeModelRegistryError(RegistryCode::noInstallableModels));
    }
    // An empty catalogue fails with the catalogue's error type, not with noInstallableModels.
    EXPECT_THROW(RuntimeModelRegistry(catalogueOf({})), CuratedModelCatalogueError);
}

}  // namespace ploven::runtimeModelRegistryTests
