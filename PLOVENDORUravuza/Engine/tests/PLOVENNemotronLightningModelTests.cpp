#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/tests/NemotronHTinyCheckpoint.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronBF16InputQuantizedLinear.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningCompatibility.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENNemotronLightningModel.hpp"

#include <gtest/gtest.h>

#include <typeinfo>

namespace ploven::nemotronLightningModelTests {

using Error = PLOVENNemotronLightningCompatibility::CompatibilityError;
using Layout = PLOVENNemotronLightningModel::ProjectionLayout;
using lm::testing::TinyNemotron;

// Mamba2 layers 0 and 3, their out_proj 64 × 64.
TinyNemotron tinyLightning() {
    TinyNemotron f;
    f.pattern = "M*EM";
    return f;
}
const Layout tinyLayout{{0, 3}, 2, 64, 64};
const std::string firstProjection = "model.backbone.layers.0.mixer.out_proj";
const std::string secondProjection = "model.backbone.layers.3.mixer.out_proj";

lm::NemotronHConfiguration tinyConfiguration() {
    return lm::NemotronHConfiguration::fromJSON(tinyLightning().configuration(), "config.json");
}

std::shared_ptr<nn::Module> moduleAt(const nn::Module& model, const std::string& path) {
    for (const auto& [modulePath, module] : model.namedModules()) {
        if (modulePath == path) return module;
    }
    return nullptr;
}

// A packed projection of the tiny layout with the given packing, bfloat16 scales and biases unless `floatScales`.
std::shared_ptr<nn::Module> packedProjection(int groupSize, int bits, bool bias, bool floatScales = false) {
    const tensor::QuantizedArrays q = tensor::quantize(tensor::random::normal({64, 64}), groupSize, bits);
    const auto scalesType = floatScales ? tensor::Dtype::float32 : tensor::Dtype::bfloat16;
    return std::make_shared<nn::QuantizedLinear>(
        q.weight, bias ? std::optional(tensor::zeros({64})) : std::nullopt, tensor::astype(q.scales, scalesType),
        tensor::astype(*q.biases, scalesType), groupSize, bits, tensor::QuantizationMode::affine);
}

void setProjection(nn::Module& model, const std::string& path, std::shared_ptr<nn::Module> layer) {
    const std::vector<std::pair<std::string, std::shared_ptr<nn::Module>>> entry{{path, std::move(layer)}};
    model.update(nn::ModuleChildren::unflattened(entry), nn::VerifyUpdate::noUnusedKeys);
}

void expectProjectionRefusal(PLOVENNemotronLightningModel& model, const std::string& payload, const std::string& label) {
    try {
        model.installBF16Projections();
        ADD_FAILURE() << label << ": accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCase(), Error::Case::unsupportedProjection) << label;
        EXPECT_EQ(error.payload(), payload) << label;
    }
    EXPECT_EQ(model.installedBF16ProjectionCount(), 0) << label;
}

struct LoadedLightning {
    lm::testing::TemporaryFolder folder;
    lm::testing::HostTensors tensors;
    std::shared_ptr<PLOVENNemotronLightningModel> model;
};

std::unique_ptr<LoadedLightning> loadTinyLightning() {
    auto loaded = std::make_unique<LoadedLightning>();
    loaded->tensors = lm::testing::randomNemotronTensors(tinyLightning(), 3);
    lm::testing::writeNemotronCheckpoint(loaded->folder.path(), tinyLightning(), loaded->tensors, true, true);
    lm::ModelTypeRegistry families;
    families.add("nemotron_h", [](const nlohmann::json& c, const std::string& fileName) {
        return std::make_shared<PLOVENNemotronLightningModel>(lm::NemotronHConfiguration::fromJSON(c, fileName), tinyLayout);
    });
    loaded->model = std::dynamic_pointer_cast<PLOVENNemotronLightningModel>(lm::loadModel(loaded->folder.path(), families));
    return loaded;
}

TEST(PLOVENNemotronLightningModelTests, ALoadInstallsBF16InputProjectionsOverTheCheckpointsArrays) {
    const auto loaded = loadTinyLightning();
    PLOVENNemotronLightningModel& model = *loaded->model;
    EXPECT_EQ(model.installedBF16ProjectionCount(), 2);
    const auto stored = tensor::loadSafetensors(loaded->folder.path() / "model.safetensors");
    for (const std::string& path : {firstProjection, secondProjection}) {
        const auto module = moduleAt(model, path);
        ASSERT_NE(module, nullptr) << path;
        EXPECT_EQ(typeid(*module), typeid(PLOVENNemotronBF16InputQuantizedLinear)) << path;
        const auto& layer = dynamic_cast<const PLOVENNemotronBF16InputQuantizedLinear&>(*module);
        const std::string name = path.substr(std::string("model.").size());
        EXPECT_EQ(layer.weight().toVector<std::uint32_t>(), stored.arrays.at(name + ".weight").toVector<std::uint32_t>()) << path;
        EXPECT_EQ(layer.scales().dtype(), tensor::Dtype::bfloat16) << path;
        EXPECT_TRUE(model.isFrozen("model") || layer.isFrozen("weight")) << path;
    }
    // Installing again changes no module and no array.
    const auto before = model.parameters().flattened();
    const auto firstBefore = moduleAt(model, firstProjection);
    model.installBF16Projections();
    EXPECT_EQ(moduleAt(model, firstProjection), firstBefore);
    const auto after = model.parameters().flattened();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].first, before[i].first);
        EXPECT_TRUE(nn::isSameArray(after[i].second, before[i].second)) << before[i].first;
    }
    EXPECT_EQ(model.installedBF16ProjectionCount(), 2);
}

TEST(PLOVENNemotronLightningModelTests, LogitsAreTheLibraryModelsWithBF16ProjectionInputs) {
    const auto loaded = loadTinyLightning();
    const auto plain = lm::loadModel(loaded->folder.path());
    const lm::LMInput::Text tokens = lm::testing::tokenRows({{3, 17, 42, 8, 91}}, 0, 5);
    const tensor::Array expected = (*plain)(tokens, plain->newCache({})).logits;
    std::vector<std::vector<std::vector<double>>> reference(1);
    const auto values = tensor::astype(expected, tensor::Dtype::float32).toVector<float>();
    const auto vocabulary = static_cast<std::size_t>(expected.dim(2));
    for (std::size_t t = 0; t < 5; ++t) {
        reference[0].emplace_back(values.begin() + t * vocabulary, values.begin() + (t + 1) * vocabulary);
    }
    // Without caches the wrapper makes its own; with them it is the same pass. The projection inputs are
    // rounded to bfloat16 (0.4 %).
    lm::testing::expectLogitsNear((*loaded->model)(tokens, {}).logits, reference, 0, 3e-2);
    lm::testing::expectLogitsNear((*loaded->model)(tokens, loaded->model->newCache({})).logits, reference, 0, 3e-2);
}

// A prompt's step asks the wrapped model for its last position alone, with caches of its own when given none.
TEST(PLOVENNemotronLightningModelTests, ThePromptsLastPositionIsTheWrappedModels) {
    const auto loaded = loadTinyLightning();
    const lm::LMInput::Text tokens = lm::testing::tokenRows({{3, 17, 42, 8, 91}}, 0, 5);
    const tensor::Array whole = (*loaded->model)(tokens, {}).logits;
    const tensor::Array last = loaded->model->lastPosition(tokens, {}).logits;
    ASSERT_EQ(last.shape(), (tensor::Shape{1, 1, whole.dim(2)}));
    const auto values = tensor::astype(whole, tensor::Dtype::float32).toVector<float>();
    const auto vocabulary = static_cast<std::size_t>(whole.dim(2));
    const std::vector<std::vector<std::vector<double>>> reference{
        {std::vector<double>(values.end() - static_cast<std::ptrdiff_t>(vocabulary), values.end())}};
    lm::testing::expectLogitsNear(last, reference, 0, 3e-2);
}

TEST(PLOVENNemotronLightningModelTests, AnUpdateThatLeavesKeysUnsetInstallsNothing) {
    PLOVENNemotronLightningModel model(tinyConfiguration(), tinyLayout);
    setProjection(model, firstProjection, packedProjection(64, 4, false));
    setProjection(model, secondProjection, packedProjection(64, 4, false));
    model.update(nn::ModuleParameters{}, nn::VerifyUpdate::noUnusedKeys | nn::VerifyUpdate::shapeMismatch);
    EXPECT_EQ(model.installedBF16ProjectionCount(), 0);
    EXPECT_EQ(typeid(*moduleAt(model, firstProjection)), typeid(nn::QuantizedLinear));
}

TEST(PLOVENNemotronLightningModelTests, AProjectionOfAnotherPackingIsRefusedByItsPath) {
    const struct {
        const char* label;
        std::function<std::shared_ptr<nn::Module>()> layer;
    } cases[] = {
        {"8 bits", [] { return packedProjection(64, 8, false); }},
        {"groups of 32", [] { return packedProjection(32, 4, false); }},
        {"with a bias", [] { return packedProjection(64, 4, true); }},
        {"float32 scales", [] { return packedProjection(64, 4, false, true); }},
        {"not packed", [] { return std::make_shared<nn::Linear>(64, 64, false); }},
    };
    for (const auto& c : cases) {
        PLOVENNemotronLightningModel model(tinyConfiguration(), tinyLayout);
        setProjection(model, firstProjection, packedProjection(64, 4, false));
        setProjection(model, secondProjection, c.layer());
        expectProjectionRefusal(model, secondProjection, c.label);
        // Nothing is replaced before every projection has passed.
        EXPECT_EQ(typeid(*moduleAt(model, firstProjection)), typeid(nn::QuantizedLinear)) << c.label;
    }
    const struct {
        const char* label;
        Layout layout;
    } inventories[] = {
        {"a Mamba2 layer the layout does not list", {{0}, 1, 64, 64}},
        {"an attention layer listed", {{0, 1}, 2, 64, 64}},
        {"a count that differs", {{0, 3}, 3, 64, 64}},
        {"no layers", {{}, 0, 64, 64}},
    };
    for (const auto& c : inventories) {
        PLOVENNemotronLightningModel model(tinyConfiguration(), c.layout);
        setProjection(model, firstProjection, packedProjection(64, 4, false));
        setProjection(model, secondProjection, packedProjection(64, 4, false));
        expectProjectionRefusal(model, "Mamba output-projection inventory", c.label);
    }
    PLOVENNemotronLightningModel otherWidth(tinyConfiguration(), Layout{{0, 3}, 2, 64, 128});
    setProjection(otherWidth, firstProjection, packedProjection(64, 4, false));
    expectProjectionRefusal(otherWidth, firstProjection, "columns of another width");
}

TEST(PLOVENNemotronLightningModelTests, ARequestIsOneTextSequence) {
    PLOVENNemotronLightningModel model(tinyConfiguration(), tinyLayout);
    const auto refused = [&](const lm::LMInput& input, const char* label) {
        try {
            model.prepare(input, model.newCache({}), 512);
            ADD_FAILURE() << label << ": accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(), Error::Case::unsupportedInput) << label;
        }
    };
    lm::LMInput withImage(std::vector<int>{1, 2, 3});
    withImage.image = lm::LMInput::ProcessedImage{tensor::zeros({1, 4, 4, 3}), {{1, 2, 2}}};
    refused(withImage, "an image");
    refused(lm::LMInput(lm::testing::tokenRows({{1, 2, 3}}, 0, 3)), "tokens [1, 3]");
    const lm::PrepareResult prepared = model.prepare(lm::LMInput(std::vector<int>{1, 2, 3}), model.newCache({}), 2);
    ASSERT_TRUE(std::holds_alternative<lm::LMInput::Text>(prepared));
    EXPECT_EQ(std::get<lm::LMInput::Text>(prepared).length(), 1) << "the last token is left to the generation loop";
}

TEST(PLOVENNemotronLightningModelTests, NewCachesStartEverySSMStateAsFloatZeros) {
    lm::NemotronHConfiguration reviewedMamba = tinyConfiguration();
    reviewedMamba.mambaHeads = 64;
    reviewedMamba.mambaHeadDim = 64;
    reviewedMamba.ssmStateSize = 128;
    reviewedMamba.groups = 8;
    PLOVENNemotronLightningModel model(reviewedMamba, tinyLayout);
    EXPECT_EQ(model.recurrentStateShape(), (tensor::Shape{1, 64, 64, 128}));
    const lm::KVCacheList caches = model.newCache({});
    ASSERT_EQ(caches.size(), 3u) << "two Mamba2 layers and one attention layer";
    for (const std::size_t i : {0u, 2u}) {
        const auto& mamba = dynamic_cast<const lm::MambaCache&>(*caches[i]);
        EXPECT_FALSE(mamba.convolutionState().has_value());
        ASSERT_TRUE(mamba.ssmState().has_value());
        EXPECT_EQ(mamba.ssmState()->shape(), model.recurrentStateShape());
        EXPECT_EQ(mamba.ssmState()->dtype(), tensor::Dtype::float32);
        EXPECT_EQ(tensor::max(tensor::abs(*mamba.ssmState())).item<float>(), 0.0f);
    }
    EXPECT_EQ(dynamic_cast<const lm::MambaCache*>(caches[1].get()), nullptr);
}

TEST(PLOVENNemotronLightningModelTests, WeightNamesGainTheWrappersPrefix) {
    const PLOVENNemotronLightningModel model(tinyConfiguration(), tinyLayout);
    const tensor::Array one(std::vector<float>{1}, {1}), two(std::vector<float>{2}, {1});
    const lm::Weights sanitized =
        model.sanitize({{"backbone.norm_f.weight", one}, {"model.lm_head.weight", one}, {"model.x", one}, {"x", two},
                        {"mtp.layers.0.norm.weight", one}});
    std::vector<std::string> names;
    for (const auto& [name, array] : sanitized) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"model.backbone.norm_f.weight", "model.lm_head.weight", "model.x"}));
    EXPECT_EQ(sanitized.at("model.x").item<float>(), 2.0f) << "the later name wins";
}

} // namespace ploven::nemotronLightningModelTests
