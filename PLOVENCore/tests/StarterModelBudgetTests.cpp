// The Local memory budget that every screen advises for a starter model, held against the memory admission
// the service runs: at that budget the model answers at its usual output length with a usual prompt, the
// protected Fallback held beside it as the service holds it.

#include "PLOVENCore/Catalogue/CuratedModelCatalogue.hpp"
#include "PLOVENCore/Catalogue/CuratedModelCatalogueLoader.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryProfile.hpp"
#include "PLOVENCore/tests/MemoryAdmissionTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ploven::starterModelBudgetTests {
namespace {

namespace fs = std::filesystem;
using testing::GiB;

// A few turns of conversation with its instructions.
constexpr std::int64_t usualPromptTokens = 4096;

// The catalogue this build packages, beside its programs.
fs::path packagedCataloguePath() {
    const fs::path buildRoot = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    return buildRoot / "share" / "PLOVEN" / "BuildConfiguration" / "PublicCuratedModels.json";
}

CuratedModelCatalogue packagedCatalogue() {
    std::ifstream stream(packagedCataloguePath(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return CuratedModelCatalogueLoader::decode(text);
}

const CuratedModel& modelOf(const CuratedModelCatalogue& catalogue, const std::string& id) {
    const auto found = std::ranges::find(catalogue.models, id, &CuratedModel::id);
    if (found == catalogue.models.end()) throw std::runtime_error(id + " is not in the packaged catalogue");
    return *found;
}

LocalMemoryEnvelope envelopeOf(const CuratedModel& model) {
    return {.modelID = model.id,
            .revision = model.revision.value_or("rev"),
            .requiredBytes = model.runtimeProfile->requiredBytes,
            .evidenceID = model.runtimeProfile->evidenceID,
            .protectsFallback = model.runtimeProfile->protectsFallback};
}

// The published configurations' attention shapes.
std::string llamaConfiguration(int layers, int attentionHeads, int hiddenSize, int headDimension) {
    return R"({"model_type": "llama", "num_hidden_layers": )" + std::to_string(layers) +
           R"(, "num_attention_heads": )" + std::to_string(attentionHeads) +
           R"(, "num_key_value_heads": 8, "hidden_size": )" + std::to_string(hiddenSize) + R"(, "head_dim": )" +
           std::to_string(headDimension) + "}";
}

}  // namespace

TEST(StarterModelBudget, AtTheAdvisedBudgetEachStarterAnswersAtItsUsualLength) {
    if (!fs::exists(packagedCataloguePath())) GTEST_SKIP() << "No packaged catalogue at " << packagedCataloguePath();
    const CuratedModelCatalogue catalogue = packagedCatalogue();
    // Its stored recommendations are the ones the profiles derive.
    ASSERT_NO_THROW(catalogue.validate());
    const CuratedModel& fallback = modelOf(catalogue, "CM-L32-1B-4B");
    const struct {
        std::string id;
        std::string configuration;
    } starters[] = {
        {"CM-L32-3B-4B", llamaConfiguration(28, 24, 3072, 128)},
        {"CM-L32-1B-4B", llamaConfiguration(16, 32, 2048, 64)},
    };
    for (const auto& starter : starters) {
        SCOPED_TRACE(starter.id);
        const CuratedModel& model = modelOf(catalogue, starter.id);
        const auto advised = model.minimumLocalBudgetGiB();
        ASSERT_TRUE(advised && model.runtimeProfile && model.maximumOutputTokens);
        ASSERT_TRUE(model.fitsLocalMemoryBudget(*advised)) << "the advised budget admits the installation";
        const auto profile = LocalRequestMemoryProfile::derived(starter.configuration, model.id, "rev");
        ASSERT_TRUE(profile);

        // As the service runs it: the user's budget, the protected reserve, the Fallback held, the model loaded,
        // and its transient allowance kept free of every request.
        LocalMemorySafetyManager manager(64 * GiB, static_cast<std::uint64_t>(*advised) * GiB, 4 * GiB,
                                         LocalMemoryPressure::normal);
        ASSERT_TRUE(manager.configureProtectedFallback(envelopeOf(fallback)));
        const LocalMemoryAdmissionRecord load = manager.reserveLoad(model.id, "rev", envelopeOf(model));
        ASSERT_EQ(load.decision(), LocalMemoryAdmissionDecision::admit);
        ASSERT_TRUE(manager.commit(*load.reservationID()));

        LocalRequestAdmissionRequest request = testing::admissionRequest(model.id, 0, usualPromptTokens);
        request.validatedModelContextTokens = model.contextWindowTokens;
        request.profile = *profile;
        const LocalRequestOutputBudgetAdmission admission =
            manager.reserveRequestOutputBudget(request, model.runtimeProfile->resolvedTransientRequestAllowanceBytes());
        EXPECT_EQ(admission.decision, LocalMemoryAdmissionDecision::admit);
        EXPECT_GE(admission.budget.effectiveOutputTokens, *model.maximumOutputTokens)
            << "at the advised " << *advised << " GiB a reply of a " << usualPromptTokens << "-token prompt stops at "
            << admission.budget.effectiveOutputTokens << " tokens";
        // The machine it names can be set to that budget, beside the protected reserve.
        const auto system = model.minimumSystemMemoryGiB();
        ASSERT_TRUE(system);
        EXPECT_GE(*system - 4, *advised);
    }
}

}  // namespace ploven::starterModelBudgetTests
