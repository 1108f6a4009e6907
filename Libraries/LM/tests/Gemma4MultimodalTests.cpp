#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Models/Gemma4Multimodal.hpp"
#include "Libraries/LM/tests/Gemma4TextCheckpoint.hpp"
#include "Libraries/LM/tests/Gemma4TowerTestSupport.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <gtest/gtest.h>

namespace lm::gemma4MultimodalTests {

using lm::testing::HostTensors;
using lm::testing::RandomTensors;
using lm::testing::Vector;

// Placeholder ids inside the tiny vocabulary of 96 tokens.
constexpr int imageToken = 90, audioToken = 91, videoToken = 92;

struct Layout {
    const char* name;
    bool unified;  // the 12B's embedder and audio, else the 26B and 31B's tower
    bool fourBit;
    // Where the checkpoint keeps its tensors: the language model's prefix and the towers' ("model." as the
    // original release, or the towers at the top level).
    const char* textPrefix;
    const char* towerPrefix;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// A multimodal folder: the tiny dense Gemma 4 language model of the text tests beside a tiny tower.
struct TinyMultimodalCheckpoint {
    lm::testing::TemporaryFolder folder;
    HostTensors text;
    // The towers' values as drawn, before packing: packed again they give the checkpoint's arrays.
    HostTensors towers;

    nlohmann::json textConfiguration;

    explicit TinyMultimodalCheckpoint(const Layout& layout,
                                      nlohmann::json textKeys = lm::testing::tinyGemma4Dense())
        : textConfiguration(std::move(textKeys)) {
        text = lm::testing::randomGemma4Tensors(lm::testing::Gemma4Shape(textConfiguration), 3);
        RandomTensors random(13);
        nlohmann::json configuration;
        const int textWidth = textConfiguration["hidden_size"];
        if (layout.unified) {
            lm::testing::addRandomGemma4VisionEmbedder(random, textWidth);
            random.linear("embed_audio.embedding_projection", textWidth, 640);
            configuration = {{"model_type", "gemma4_unified"},
                             {"vision_config", lm::testing::tinyGemma4VisionEmbedder()},
                             {"audio_config",
                              {{"model_type", "gemma4_unified_audio"}, {"audio_samples_per_token", 640},
                               {"audio_embed_dim", 640}, {"rms_norm_eps", 1e-6}}},
                             {"audio_token_id", audioToken}};
        } else {
            lm::testing::addRandomGemma4VisionTower(random, textWidth);
            configuration = {{"model_type", "gemma4"},
                             {"vision_config", lm::testing::tinyGemma4VisionTower()},
                             {"audio_config", nullptr}};
        }
        towers = random.tensors;
        lm::testing::writeGemma4Checkpoint(
            folder.path(), textConfiguration, text, layout.fourBit, layout.textPrefix,
            lm::testing::checkpointTensors(random.tensors, layout.fourBit, layout.towerPrefix));
        nlohmann::json written = nlohmann::json::parse(std::ifstream(folder.path() / "config.json"));
        written.update(configuration);
        written["image_token_id"] = imageToken;
        written["video_token_id"] = videoToken;
        lm::testing::writeJSON(folder.path() / "config.json", written);
    }
};

// The language model alone from the same folder: what the multimodal model must equal once its soft tokens are in.
std::shared_ptr<Gemma4TextModel> loadLanguageModel(const std::filesystem::path& folder) {
    ModelTypeRegistry registry;
    registry.add("gemma4", makeGemma4TextModel);
    registry.add("gemma4_unified", makeGemma4TextModel);
    return std::dynamic_pointer_cast<Gemma4TextModel>(loadModel(folder, registry));
}

// `embeddings` [1, L, width] with the rows at `positions` replaced by `rows`.
tensor::Array withRows(const tensor::Array& embeddings, const std::vector<int>& positions, const tensor::Array& rows) {
    std::vector<float> values = tensor::astype(embeddings, tensor::Dtype::float32).toVector<float>();
    const std::vector<float> soft = tensor::astype(rows, tensor::Dtype::float32).toVector<float>();
    const auto width = static_cast<std::size_t>(embeddings.dim(2));
    for (std::size_t k = 0; k < positions.size(); ++k) {
        std::copy_n(soft.begin() + static_cast<std::ptrdiff_t>(k * width), width,
                    values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(positions[k]) * width));
    }
    return tensor::Array(values, embeddings.shape());
}

std::vector<Vector> rowsOf(const tensor::Array& logits, std::int64_t from) {
    const std::vector<float> values = tensor::astype(logits, tensor::Dtype::float32).toVector<float>();
    const auto width = static_cast<std::size_t>(logits.dim(-1));
    std::vector<Vector> rows;
    for (std::size_t r = static_cast<std::size_t>(from); r < values.size() / width; ++r) {
        rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(r * width),
                          values.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    }
    return rows;
}

// The soft tokens of the unified checkpoint's picture embedder and audio input built from the checkpoint's values.
tensor::Array unifiedPictureTokens(TinyMultimodalCheckpoint& checkpoint, bool fourBit,
                                   const LMInput::ProcessedImage& image) {
    Gemma4VisionEmbedder embedder(
        Gemma4VisionEmbedderConfiguration::fromJSON(lm::testing::tinyGemma4VisionEmbedder(), 64, "config.json"));
    Gemma4MultimodalEmbedder projector(64, 64, 1e-6f);
    lm::testing::installTensors(embedder, checkpoint.towers, fourBit, "vision_embedder.");
    lm::testing::installTensors(projector, checkpoint.towers, fourBit, "embed_vision.");
    return projector(embedder(image.pixels, image.frames));
}

tensor::Array unifiedClipTokens(TinyMultimodalCheckpoint& checkpoint, bool fourBit,
                                const LMInput::ProcessedAudio& clip) {
    Gemma4AudioTower audio(Gemma4AudioConfiguration{}, 64);
    lm::testing::installTensors(audio, checkpoint.towers, fourBit, "embed_audio.");
    return audio(clip);
}

class Gemma4MultimodalLayoutTest : public ::testing::TestWithParam<Layout> {};

// The loaded checkpoint (either tensor layout, float or 4-bit) runs a prompt with a picture (and for the 12B a
// clip) in steps of 4 tokens through its cache; the logits of the last step are those of the language model run at
// once from its own embeddings with the soft tokens of towers built from the same values written exactly at the
// placeholders.
TEST_P(Gemma4MultimodalLayoutTest, SoftTokensReplaceThePlaceholdersOfThePrompt) {
    const Layout& layout = GetParam();
    TinyMultimodalCheckpoint checkpoint(layout);
    const auto model = std::dynamic_pointer_cast<Gemma4MultimodalModel>(
        loadModel(checkpoint.folder.path(), ModelTypeRegistry::visionLanguageModels()));
    ASSERT_TRUE(model);
    const auto languageModel = loadLanguageModel(checkpoint.folder.path());

    RandomTensors random(17);
    LMInput input;
    std::vector<int> tokens;
    std::vector<int> picturePositions, clipPositions;
    tensor::Array pictureTokens, clipTokens;
    if (layout.unified) {
        // A picture of 1 × 2 model patches and a clip of 3 frames (padded to 4).
        tokens = {2, imageToken, imageToken, 5, audioToken, 7, audioToken, audioToken, 9, 11};
        picturePositions = {1, 2};
        clipPositions = {4, 6, 7};
        input.image = LMInput::ProcessedImage{tensor::Array(random.uniform(3 * 192), {1, 3, 192}), {{1, 1, 2}}, {}};
        std::vector<float> samples = random.uniform(4 * 640);
        std::vector<std::uint8_t> mask{1, 1, 1, 0};
        input.audio = LMInput::ProcessedAudio{tensor::Array(samples, {1, 4, 640}),
                                              tensor::astype(tensor::Array(mask, {1, 4}), tensor::Dtype::bool_)};
        pictureTokens = unifiedPictureTokens(checkpoint, layout.fourBit, *input.image);
        clipTokens = unifiedClipTokens(checkpoint, layout.fourBit, *input.audio);
    } else {
        // A picture of 6 × 3 patches: two soft tokens.
        tokens = {2, 3, imageToken, imageToken, 5, 7, 9, 11};
        picturePositions = {2, 3};
        input.image = LMInput::ProcessedImage{tensor::Array(random.uniform(18 * 192), {1, 18, 192}), {{1, 6, 3}}, {}};
        Gemma4VisionTower tower(Gemma4VisionConfiguration::fromJSON(lm::testing::tinyGemma4VisionTower(), "config.json"));
        Gemma4MultimodalEmbedder projector(64, 64, 1e-6f);
        lm::testing::installTensors(tower, checkpoint.towers, layout.fourBit, "vision_tower.");
        lm::testing::installTensors(projector, checkpoint.towers, layout.fourBit, "embed_vision.");
        pictureTokens = projector(tower(input.image->pixels, input.image->frames));
    }
    input.text = LMInput::Text{tensor::Array(tokens, {1, static_cast<std::int64_t>(tokens.size())}), std::nullopt};

    const PrepareResult prepared = model->prepare(input, model->newCache(GenerateParameters{}), 4);
    ASSERT_TRUE(std::holds_alternative<LMOutput>(prepared));
    const tensor::Array lastStep = std::get<LMOutput>(prepared).logits;
    const std::int64_t lastStepLength = (static_cast<std::int64_t>(tokens.size()) - 1) % 4 + 1;
    ASSERT_EQ(lastStep.dim(1), lastStepLength);

    tensor::Array embeddings = withRows(languageModel->embedTokens(input.text.tokens), picturePositions, pictureTokens);
    if (!clipPositions.empty()) {
        embeddings = withRows(embeddings, clipPositions, clipTokens);
    }
    const tensor::Array expected = languageModel->forward(input.text, {}, embeddings).logits;
    // In 4 bits the language model's products round their activations differently in steps of other lengths, so
    // its own tests' tolerance applies.
    lm::testing::expectRowsNear(tensor::reshape(lastStep, {lastStepLength, -1}),
                                rowsOf(expected, static_cast<std::int64_t>(tokens.size()) - lastStepLength),
                                layout.fourBit ? 8e-2 : 5e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, Gemma4MultimodalLayoutTest,
    ::testing::Values(Layout{"TowerFloat", false, false, "language_model.model.", ""},
                      Layout{"TowerFourBitOriginalNames", false, true, "model.language_model.", "model."},
                      Layout{"UnifiedFloatOriginalNames", true, false, "model.language_model.", "model."},
                      Layout{"UnifiedFourBit", true, true, "language_model.model.", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder as the published 4-bit conversions ship it: the picture encoder's projections wrapped as
// "….q_proj.linear.*", and per-layer quantisation overrides keyed by the checkpoint's own module paths (two layers
// stored at 8 bits, one of the language model and one of the encoder). The multimodal model and the language model
// alone both load it and compute what the 4-bit values give (an 8-bit code holds each 4-bit level exactly).
TEST(Gemma4MultimodalTest, PublishedTensorNamesAndPerLayerOverridesLoad) {
    const Layout layout{"TowerFourBitPublished", false, true, "language_model.model.", ""};
    TinyMultimodalCheckpoint checkpoint(layout);
    const std::filesystem::path weightsFile = checkpoint.folder.path() / "model.safetensors";
    std::map<std::string, tensor::Array> stored = tensor::loadSafetensors(weightsFile).arrays;
    for (auto& [name, array] : stored) {
        array.eval();
    }
    const auto repackAtEightBits = [&](const std::string& storedLayer, const lm::testing::HostTensor& values) {
        const tensor::QuantizedArrays packed = tensor::quantize(tensor::Array(values.values, values.shape), 64, 8);
        stored[storedLayer + ".weight"] = packed.weight;
        stored[storedLayer + ".scales"] = packed.scales;
        stored[storedLayer + ".biases"] = *packed.biases;
    };
    repackAtEightBits("language_model.model.layers.1.mlp.down_proj", checkpoint.text.at("model.layers.1.mlp.down_proj.weight"));
    // The towers keep their values as drawn: the 4-bit levels the reference packs them to are what is stored.
    lm::testing::HostTensor upProjection = checkpoint.towers.at("vision_tower.encoder.layers.0.mlp.up_proj.weight");
    lm::testing::packFourBit(upProjection);
    repackAtEightBits("vision_tower.encoder.layers.0.mlp.up_proj", upProjection);
    std::map<std::string, tensor::Array> published;
    for (auto& [name, array] : stored) {
        std::string renamed = name;
        if (name.starts_with("vision_tower.encoder.layers.")) {
            if (const auto at = renamed.find("_proj."); at != std::string::npos) {
                renamed.insert(at + std::string("_proj").size(), ".linear");
            }
        }
        published.emplace(std::move(renamed), array);
    }
    ASSERT_TRUE(published.contains("vision_tower.encoder.layers.0.self_attn.q_proj.linear.scales"));
    tensor::saveSafetensors(weightsFile, published);
    nlohmann::json configuration = nlohmann::json::parse(std::ifstream(checkpoint.folder.path() / "config.json"));
    configuration["quantization"]["language_model.model.layers.1.mlp.down_proj"] = {{"group_size", 64}, {"bits", 8}};
    configuration["quantization"]["vision_tower.encoder.layers.0.mlp.up_proj.linear"] = {{"group_size", 64}, {"bits", 8}};
    lm::testing::writeJSON(checkpoint.folder.path() / "config.json", configuration);

    const auto model = std::dynamic_pointer_cast<Gemma4MultimodalModel>(
        loadModel(checkpoint.folder.path(), ModelTypeRegistry::visionLanguageModels()));
    ASSERT_TRUE(model);
    const auto languageModel = loadLanguageModel(checkpoint.folder.path());
    ASSERT_TRUE(languageModel);

    RandomTensors random(17);
    const std::vector<int> tokens = {2, 3, imageToken, imageToken, 5, 7, 9, 11};
    LMInput input;
    input.image = LMInput::ProcessedImage{tensor::Array(random.uniform(18 * 192), {1, 18, 192}), {{1, 6, 3}}, {}};
    input.text = LMInput::Text{tensor::Array(tokens, {1, static_cast<std::int64_t>(tokens.size())}), std::nullopt};
    Gemma4VisionTower tower(Gemma4VisionConfiguration::fromJSON(lm::testing::tinyGemma4VisionTower(), "config.json"));
    Gemma4MultimodalEmbedder projector(64, 64, 1e-6f);
    lm::testing::installTensors(tower, checkpoint.towers, true, "vision_tower.");
    lm::testing::installTensors(projector, checkpoint.towers, true, "embed_vision.");
    const tensor::Array pictureTokens = projector(tower(input.image->pixels, input.image->frames));

    // As in the layout test: the last step of 4 tokens against the language model run from its own embeddings.
    const PrepareResult prepared = model->prepare(input, model->newCache(GenerateParameters{}), 4);
    ASSERT_TRUE(std::holds_alternative<LMOutput>(prepared));
    const tensor::Array lastStep = std::get<LMOutput>(prepared).logits;
    const tensor::Array embeddings = withRows(languageModel->embedTokens(input.text.tokens), {2, 3}, pictureTokens);
    const tensor::Array expected = languageModel->forward(input.text, {}, embeddings).logits;
    lm::testing::expectRowsNear(tensor::reshape(lastStep, {4, -1}), rowsOf(expected, 4), 8e-2);

    // The language model alone decodes the text of the same folder as the plain reference does.
    const lm::testing::Gemma4Reference reference(checkpoint.textConfiguration, checkpoint.text);
    const std::vector<int> text = {3, 17, 42, 8};
    lm::testing::expectRowsNear(
        tensor::reshape(languageModel->forward(LMInput::Text{tensor::Array(text, {1, 4}), std::nullopt}, {}, std::nullopt).logits,
                        {4, -1}),
        reference.logits(text), 8e-2);
}

// With "use_bidirectional_attention" "vision" the four soft tokens of a picture see each other both ways (within the
// sliding window of 3 on sliding layers) while the clip's stay causal. Prefilled in steps of 4, the step that would
// cut the picture ends before it; in steps of 2 the step that starts it runs to its end. Either way the last step is
// the picture, and each of its rows is the plain-loop reference's over the whole prompt.
TEST(Gemma4MultimodalTest, PictureSoftTokensAttendToTheWholePicture) {
    nlohmann::json textKeys = lm::testing::tinyGemma4Dense();
    textKeys["use_bidirectional_attention"] = "vision";
    TinyMultimodalCheckpoint checkpoint(Layout{"Unified", true, false, "language_model.model.", ""}, textKeys);
    const auto model = loadModel(checkpoint.folder.path(), ModelTypeRegistry::visionLanguageModels());
    const auto languageModel = loadLanguageModel(checkpoint.folder.path());

    RandomTensors random(19);
    const std::vector<int> tokens = {2, audioToken, audioToken, 3, 5, imageToken, imageToken, imageToken, imageToken};
    LMInput input(tokens);
    input.image = LMInput::ProcessedImage{tensor::Array(random.uniform(4 * 192), {1, 4, 192}), {{1, 2, 2}}, {}};
    input.audio = LMInput::ProcessedAudio{tensor::Array(random.uniform(2 * 640), {1, 2, 640}), std::nullopt};
    tensor::Array embeddings = withRows(languageModel->embedTokens(input.text.batched().tokens), {5, 6, 7, 8},
                                        unifiedPictureTokens(checkpoint, false, *input.image));
    embeddings = withRows(embeddings, {1, 2}, unifiedClipTokens(checkpoint, false, *input.audio));
    const std::vector<Vector> expected =
        lm::testing::Gemma4Reference(textKeys, checkpoint.text)
            .logits(tokens, rowsOf(tensor::reshape(embeddings, {9, -1}), 0), {0, 0, 0, 0, 0, 1, 1, 1, 1});

    for (const int step : {4, 2}) {
        SCOPED_TRACE("steps of " + std::to_string(step));
        const PrepareResult prepared = model->prepare(input, model->newCache(GenerateParameters{}), step);
        ASSERT_TRUE(std::holds_alternative<LMOutput>(prepared));
        const tensor::Array lastStep = std::get<LMOutput>(prepared).logits;
        ASSERT_EQ(lastStep.dim(1), 4);
        lm::testing::expectRowsNear(tensor::reshape(lastStep, {4, -1}),
                                    std::vector<Vector>(expected.begin() + 5, expected.end()), 5e-4);
    }
}

TEST(Gemma4MultimodalTest, SoftTokensGoExactlyToThePlaceholdersInOrder) {
    // Rows of the embeddings hold their position, soft-token rows 100 + their index.
    std::vector<float> rows, soft;
    for (int p = 0; p < 6; ++p) {
        rows.insert(rows.end(), {float(p), float(-p)});
    }
    for (int k = 0; k < 3; ++k) {
        soft.insert(soft.end(), {100.0f + k, 100.0f + k});
    }
    const tensor::Array merged =
        mergeGemma4SoftTokens(tensor::Array(rows, {1, 6, 2}), tensor::Array(std::vector<int>{4, 7, 7, 4, 7, 4}, {1, 6}),
                              tensor::Array(soft, {3, 2}), 7, "image");
    EXPECT_EQ(merged.toVector<float>(),
              (std::vector<float>{0, 0, 100, 100, 101, 101, 3, -3, 102, 102, 5, -5}));
}

TEST(Gemma4MultimodalTest, MediaThatDoNotMatchTheirPlaceholdersAreRefusedWithBothCounts) {
    const tensor::Array embeddings(std::vector<float>(8, 0.0f), {1, 4, 2});
    const tensor::Array tokens(std::vector<int>{1, 7, 7, 1}, {1, 4});
    const struct {
        std::int64_t softTokens;
        const char* message;
    } cases[] = {
        {3, "Gemma 4: 3 audio soft tokens do not fit the 2 audio placeholder tokens of the prompt."},
        {1, "Gemma 4: 1 audio soft tokens do not fit the 2 audio placeholder tokens of the prompt."},
    };
    for (const auto& c : cases) {
        try {
            mergeGemma4SoftTokens(embeddings, tokens,
                                  tensor::Array(std::vector<float>(static_cast<std::size_t>(2 * c.softTokens), 1.0f),
                                                {c.softTokens, 2}),
                                  7, "audio");
            ADD_FAILURE() << "accepted " << c.softTokens << " soft tokens for 2 placeholders";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Gemma4MultimodalTest, MediaTheCheckpointDoesNotTakeAreRefused) {
    TinyMultimodalCheckpoint checkpoint(Layout{"Tower", false, false, "language_model.model.", ""});
    const auto model = loadModel(checkpoint.folder.path(), ModelTypeRegistry::visionLanguageModels());
    LMInput input(std::vector<int>{2, audioToken, 3});
    input.audio = LMInput::ProcessedAudio{tensor::Array(std::vector<float>(640, 0.1f), {1, 1, 640}), std::nullopt};
    try {
        model->prepare(input, model->newCache(GenerateParameters{}), 4);
        ADD_FAILURE() << "a checkpoint without an audio input took audio";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Gemma 4: this checkpoint takes no audio.");
    }
}

} // namespace lm::gemma4MultimodalTests
