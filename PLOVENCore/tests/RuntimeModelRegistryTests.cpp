#include "PLOVENCore/Catalogue/CuratedModelCatalogueError.hpp"
#include "PLOVENCore/Catalogue/RuntimeModelRegistry.hpp"
#include "PLOVENCore/tests/CatalogueTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ploven {

using namespace catalogueTest;
using Code = RuntimeModelRegistryError::Code;

TEST(RuntimeModelRegistryTests, AdmitsInstallableModelsWithTheirEnvelopes) {
    CuratedModel spaced = installableModel("CM-SPACED");
    spaced.runtimeProfile->evidenceID = "  E  ";
    CuratedModel fallback = installableModel("CM-FALLBACK");
    fallback.role = CuratedModel::Role::protectedFallback;
    fallback.runtimeProfile->protectsFallback = true;
    CuratedModel blocked = blockedModel();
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
    const std::vector<std::tuple<const char*, Mutation, Code>> cases{
        {"no profile",
         [](CuratedModel& m) {
             m.runtimeProfile.reset();
             m.memoryRecommendation.reset();
         },
         Code::missingRuntimeProfile},
        {"fallback role without flag", [](CuratedModel& m) { m.role = CuratedModel::Role::protectedFallback; },
         Code::invalidRuntimeProfile},
        {"flag on a general model", [](CuratedModel& m) { m.runtimeProfile->protectsFallback = true; },
         Code::invalidRuntimeProfile},
        {"zero bytes",
         [](CuratedModel& m) {
             m.runtimeProfile->requiredBytes = 0;
             m.memoryRecommendation.reset();
         },
         Code::invalidRuntimeProfile},
        {"blank evidence", [](CuratedModel& m) { m.runtimeProfile->evidenceID = "   "; }, Code::invalidRuntimeProfile},
    };
    for (const auto& [name, mutate, expected] : cases) {
        CuratedModel model = installableModel("CM-SUBJECT");
        mutate(model);
        try {
            RuntimeModelRegistry registry(catalogueOf({installableModel(), model}));
            ADD_FAILURE() << name;
        } catch (const RuntimeModelRegistryError& error) {
            EXPECT_EQ(error, RuntimeModelRegistryError(expected, "CM-SUBJECT")) << name;
        }
    }
    try {
        RuntimeModelRegistry registry(catalogueOf({blockedModel("CM-B1"), blockedModel("CM-B2")}));
        ADD_FAILURE();
    } catch (const RuntimeModelRegistryError& error) {
        EXPECT_EQ(error, RuntimeModelRegistryError(Code::noInstallableModels));
    }
    EXPECT_THROW(RuntimeModelRegistry(catalogueOf({})), CuratedModelCatalogueError);
}

}  // namespace ploven
