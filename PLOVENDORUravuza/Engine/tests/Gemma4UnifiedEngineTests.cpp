#include "Libraries/LM/tests/Gemma4TestSupport.hpp"
#include "Libraries/LM/tests/Gemma4TextCheckpoint.hpp"
#include "Libraries/LM/tests/Gemma4TowerTestSupport.hpp"
#include "PLOVENDORUravuza/Engine/PLOVENGemma4UnifiedProcessor.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ploven::gemma4UnifiedEngineTests {

using namespace engineTestSupport;
using Modality = PLOVENModelInputModality;

constexpr const char* unified = "CM-GEMMA4-12B-IT-4B";
constexpr int imageToken = 258880, boiToken = 255999, eoiToken = 258882;
constexpr int vocabularySize = 258885, textWidth = 16;

// The reviewed 12B's marker ids and media keys over a tiny random-weight language model, embedder and audio input.
nlohmann::json unifiedConfiguration() {
    return {{"model_type", "gemma4_unified"}, {"image_token_id", imageToken}, {"audio_token_id", 258881},
            {"video_token_id", 258884},       {"boi_token_id", boiToken},     {"boa_token_id", 256000},
            {"eoi_token_id", eoiToken},       {"eoa_token_index", 258883},
            {"audio_config",
             {{"model_type", "gemma4_unified_audio"}, {"audio_embed_dim", 640}, {"audio_samples_per_token", 640},
              {"output_proj_dims", 640}, {"rms_norm_eps", 1e-6}}},
            {"vision_config",
             {{"model_type", "gemma4_unified_vision"}, {"hidden_size", 64}, {"model_patch_size", 48},
              {"patch_size", 16}, {"pooling_kernel_size", 3}, {"position_embedding_size", 8},
              {"layer_norm_eps", 1e-5}, {"rms_norm_eps", 1e-6}}}};
}

// One token per printable ASCII character (ids 0 … 94), "<eos>" at 95, the media markers at their ids and a text of
// its own for every other id, so that whatever the random model samples decodes.
void writeUnifiedTokenizer(const std::filesystem::path& folder) {
    const std::map<std::string, int> markers = {{"<|image|>", imageToken}, {"<|audio|>", 258881},
                                                {"<|video|>", 258884},     {"<|image>", boiToken},
                                                {"<|audio>", 256000},      {"<image|>", eoiToken},
                                                {"<audio|>", 258883},      {"<eos>", 95}};
    nlohmann::json vocab = nlohmann::json::object();
    for (int character = ' '; character <= '~'; ++character) vocab[std::string(1, static_cast<char>(character))] = character - ' ';
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [text, id] : markers) {
        vocab[text] = id;
        added.push_back({{"id", id}, {"content", text}, {"special", true}});
    }
    for (int id = 96; id < vocabularySize; ++id) {
        if (std::none_of(markers.begin(), markers.end(), [&](const auto& marker) { return marker.second == id; })) {
            vocab["t" + std::to_string(id)] = id;
        }
    }
    lm::testing::writeJSON(folder / "tokenizer.json",
                           {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
                            {"added_tokens", added}});
    lm::testing::writeJSON(folder / "tokenizer_config.json",
                           {{"eos_token", "<eos>"}, {"chat_template", lm::testing::gemma4PartsTemplate}});
}

// The 12B-kind checkpoint installed under its catalogue id; pictures get at most 6 soft tokens.
void installUnified(InstalledModels& models) {
    const std::filesystem::path folder = models.install(unified);
    nlohmann::json text = lm::testing::tinyGemma4Dense();
    text["vocab_size"] = vocabularySize;
    // Narrow, for the table that reaches the marker ids.
    text["hidden_size"] = textWidth;
    text["use_bidirectional_attention"] = "vision";
    lm::testing::HostTensors tensors = lm::testing::randomGemma4Tensors(lm::testing::Gemma4Shape(text), 5);
    lm::testing::RandomTensors towers(7);
    lm::testing::addRandomGemma4VisionEmbedder(towers, textWidth, 48 * 48 * 3);
    towers.linear("embed_audio.embedding_projection", textWidth, 640);
    lm::testing::writeGemma4Checkpoint(folder, text, tensors, false, "model.language_model.",
                                       lm::testing::checkpointTensors(towers.tensors, false, "model."));
    nlohmann::json configuration = nlohmann::json::parse(std::ifstream(folder / "config.json"));
    configuration.update(unifiedConfiguration());
    lm::testing::writeJSON(folder / "config.json", configuration);
    lm::testing::writeJSON(folder / "processor_config.json",
                           {{"processor_class", "Gemma4UnifiedProcessor"},
                            {"image_processor",
                             {{"do_resize", true}, {"do_rescale", true}, {"rescale_factor", 1.0 / 255},
                              {"patch_size", 16}, {"pooling_kernel_size", 3}, {"model_patch_size", 48},
                              {"max_soft_tokens", 6}}}});
    writeUnifiedTokenizer(folder);
}

// Loaded through the engine, the unified checkpoint measures a prompt with one picture at the length it then
// generates from: the processor's prompt with the picture's soft tokens between its markers, as many as the
// processor's patch grid gives; the generation streams its tokens to the end.
TEST(Gemma4UnifiedEngineTest, APictureIsMeasuredAndGeneratedAsTheProcessorExpandsIt) {
    InstalledModels models;
    installUnified(models);
    tensor::Allocator allocator{std::size_t{64} << 30, std::size_t{1} << 30, 0};
    CapturedLog log;
    TensorRuntimeEngine engine(
        approved({approvedModel(unified, {Modality::text, Modality::image, Modality::audio, Modality::video})}),
        allocator, log.logger());
    engine.load(unified, tinyRevision);

    GenerationRequest generation = generationRequest(unified, tinyRevision, "What is this?", 3);
    generation.media = {pictureAttachment(generation.sessionID)};
    const PreflightMeasurement measured = engine.measurePreflight(preflightOf(generation));

    // What the processor makes of the same input, the picture brought to the engine's 512 × 512 first.
    const std::filesystem::path folder = EngineModelStore::modelFolder(unified);
    const PLOVENGemma4UnifiedProcessor processor(folder, tokenizers::Tokenizer::fromFolder(folder));
    lm::UserInput input = EngineModelInput::userInput(
        generation.prompt,
        EngineModelInput::resolveMediaReferences(generation.media, generation.sessionID, {Modality::image}),
        std::nullopt, std::nullopt);
    input.processing = {std::pair{512, 512}};
    const lm::LMInput prepared = processor.prepare(input);
    const std::vector<int> tokens = prepared.text.tokens.toVector<int>();
    ASSERT_TRUE(prepared.image);
    ASSERT_EQ(prepared.image->frames.size(), 1u);
    const auto& grid = prepared.image->frames.front();
    const auto softTokens = static_cast<std::ptrdiff_t>(grid.h * grid.w);
    EXPECT_GT(softTokens, 1);
    EXPECT_LE(softTokens, 6);
    const auto first = std::find(tokens.begin(), tokens.end(), imageToken);
    ASSERT_NE(first, tokens.end());
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), imageToken), softTokens);
    ASSERT_GT(first - tokens.begin(), 0);
    EXPECT_EQ(*(first - 1), boiToken);
    ASSERT_LT(first + softTokens, tokens.end());
    EXPECT_EQ(*(first + softTokens), eoiToken);
    EXPECT_EQ(measured.exactPromptTokens, static_cast<std::int64_t>(tokens.size()));

    std::string streamed;
    const RuntimeGenerationMetrics metrics =
        engine.generate(generation, {}, [&](const std::string& text, const auto&) { streamed += text; });
    EXPECT_EQ(metrics.promptTokenCount, measured.exactPromptTokens);
    EXPECT_GE(metrics.generationTokenCount, 1);
    EXPECT_LE(metrics.generationTokenCount, 3);
    EXPECT_FALSE(streamed.empty());
}

}  // namespace ploven::gemma4UnifiedEngineTests
