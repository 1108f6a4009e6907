// A decoding step multiplies 4-bit weights with activations rounded to int8 per block of 32 by default. On a
// random-weight model of the Llama 3.2 1B shape (two of its sixteen layers, so that the test takes seconds; the
// widths, heads and the whole vocabulary projection are the model's), 64 greedy steps take the same tokens as
// with the activations kept in float32, except where the float logits of the two choices lie closer than that
// rounding can move them.

#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"
#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/LM/tests/RandomLlamaCheckpoint.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace lm::int8_greedy_decode_tests {

using namespace lm::testing;
using tensor::Array;

// Llama 3.2 1B as its config.json gives it, with `layers` layers, stored 4-bit in groups of 64.
nlohmann::json llama32OneB(int layers) {
    return {{"model_type", "llama"}, {"hidden_size", 2048}, {"intermediate_size", 8192},
            {"num_attention_heads", 32}, {"num_key_value_heads", 8}, {"head_dim", 64},
            {"num_hidden_layers", layers}, {"vocab_size", 128256}, {"rms_norm_eps", 1e-05},
            {"rope_theta", 500000.0}, {"tie_word_embeddings", true},
            {"rope_scaling", {{"rope_type", "llama3"}, {"factor", 32.0}, {"low_freq_factor", 1.0},
                              {"high_freq_factor", 4.0}, {"original_max_position_embeddings", 8192}}},
            {"quantization", {{"group_size", 64}, {"bits", 4}}}};
}

// The last position's logits of one pass over `tokens`.
std::vector<float> lastLogits(LanguageModel& model, const std::vector<int>& tokens, const KVCacheList& cache,
                              tensor::DecodeActivations activations) {
    const tensor::kerneltest::ScopedDecodeActivations form(activations);
    const auto length = static_cast<std::int64_t>(tokens.size());
    const Array input(std::vector<std::int32_t>(tokens.begin(), tokens.end()), {1, length});
    const Array logits = model(LMInput::Text{input, std::nullopt}, cache).logits;
    return tensor::sliceAxis(logits, 1, length - 1, length).toVector<float>();
}

TEST(Int8GreedyDecodeTests, GreedyStepsOfTheOneBShapeChooseTheFloatTokenUnlessTheLogitsNearlyTie) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build compiles only the portable 128-bit kernels, whose byte products are plain loops: even
    // two layers of these widths take many minutes there. The tensor tests check those kernels against the
    // float form in that build.
    GTEST_SKIP() << "too slow on the sanitizer build's portable kernels";
#endif
    const nlohmann::json configuration = llama32OneB(2);
    const TemporaryFolder folder;
    writeJSON(folder.path() / "config.json", configuration);
    tensor::saveSafetensors(folder.path() / "model.safetensors", randomLlama(configuration, 11), {{"format", "mlx"}});
    const std::shared_ptr<LoadableModel> model = loadModel(folder.path());

    // Both forms decode the float form's tokens (teacher forcing), each with its own cache, so every step
    // compares one choice on the same history.
    const GenerateParameters parameters = greedyParameters(64);
    const KVCacheList int8Cache = model->newCache(parameters), floatCache = model->newCache(parameters);
    std::vector<int> input = {128000, 791, 6864, 315, 9822, 374};
    int agreeing = 0;
    for (int step = 0; step < 64; ++step) {
        const std::vector<float> int8 = lastLogits(*model, input, int8Cache, tensor::DecodeActivations::int8);
        const std::vector<float> reference = lastLogits(*model, input, floatCache, tensor::DecodeActivations::float32);
        const auto int8Choice = std::max_element(int8.begin(), int8.end()) - int8.begin();
        const auto floatChoice = std::max_element(reference.begin(), reference.end()) - reference.begin();
        if (int8Choice == floatChoice) {
            ++agreeing;
        } else {
            // Rounding moves a logit by a small share of the logits' spread; a different choice must be one the
            // float logits nearly tie with.
            const double mean = std::accumulate(reference.begin(), reference.end(), 0.0) / double(reference.size());
            double variance = 0;
            for (const float value : reference) {
                variance += (value - mean) * (value - mean);
            }
            const double spread = std::sqrt(variance / double(reference.size()));
            EXPECT_LT(reference[floatChoice] - reference[int8Choice], 0.01 * spread)
                << "step " << step << ": int8 " << int8Choice << ", float " << floatChoice;
        }
        input = {static_cast<int>(floatChoice)};
    }
    // A tie is rare: nearly every step agrees.
    EXPECT_GE(agreeing, 60);
}

} // namespace lm::int8_greedy_decode_tests
