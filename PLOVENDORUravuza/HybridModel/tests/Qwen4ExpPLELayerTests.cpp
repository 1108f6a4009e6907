/*
 * Checks the layer against a plain-loop computation of the same block, built from copies of the
 * layer's own random weights. The reference takes the hidden values and the embeddings that the
 * layer's own embedding module returns, so the n-gram lookup is an input here and not something it
 * recomputes. One test compares a whole pass with passes split over a cache and then inspects what
 * a verification sink captured. The other masks the leading positions and looks at both the output
 * and the cached convolution inputs.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPLELayer.hpp"

#include "Libraries/Tensor/ops/Join.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace Qwen4ExpPLELayerTests {

using namespace ploven;
using namespace ploven::hybridModelTest;

constexpr std::int64_t H = 64;
constexpr std::int64_t S = 4;
// One position's hidden vector is S runs of H values side by side, 4 · 64 = 256. Scores and gates
// are per run, while the convolution works on each of the W channels by itself.
constexpr std::int64_t W = H * S;
// K taps spaced dilation positions apart reach (4 − 1) · 3 = 9 positions back, which is the state
// length the tests expect.
constexpr std::int64_t K = 4;
constexpr std::int64_t dilation = 3;

Qwen4ExpTextConfiguration pleConfiguration() {
    auto c = tinyConfiguration();
    c.ngramVocabSizeBase = 10;
    c.headsPerNgram = 2;
    return c;
}

// Flat copies of the weights, so the reference computes without calling back into the layer. The
// projections are read row by row, output index first, and conv holds K taps per channel.
struct Weights {
    std::vector<float> keyProj, valueProj, normKey, normQuery, normConv, conv;
};

// A layer with seeded random weights everywhere (n-gram tables included), and its weights for the reference.
std::pair<std::shared_ptr<Qwen4ExpPLELayer>, Weights> makeLayer() {
    auto layer = std::make_shared<Qwen4ExpPLELayer>(pleConfiguration(), 0, 0, 1234, std::nullopt, nullptr);
    std::vector<std::pair<std::string, tensor::Array>> updates;
    std::uint64_t seed = 50;
    for (const auto& [name, parameter] : layer->parameters().flattened()) {
        // Parameters of other types keep the values the constructor gave them.
        if (parameter.dtype() != tensor::Dtype::float32) {
            continue;
        }
        // A new seed per parameter keeps two weights of equal shape from being equal, so mixing
        // them up would change the result.
        updates.emplace_back(
            name, randomArray(parameter.shape(), seed++, name.find("norm") != std::string::npos ? 0.3 : 0.2));
    }
    layer->update(nn::ModuleParameters::unflattened(updates), nn::VerifyUpdate::noUnusedKeys);
    // Read back after the update, so the copies hold the random values and not the initial ones.
    const auto flat = layer->parameters().flattened();
    auto get = [&](const std::string& name) {
        for (const auto& [key, value] : flat) {
            if (key == name) {
                return value.toVector<float>();
            }
        }
        // The lambda returns a value, so a fatal ASSERT, which returns void, can't be used here.
        // The failure is recorded and the test runs on.
        ADD_FAILURE() << "no parameter " << name;
        return std::vector<float>{};
    };
    return {layer, Weights{get("key_proj.weight"), get("value_proj.weight"), get("norm_key.weight"),
                           get("norm_query.weight"), get("norm_conv.weight"), get("conv1d.weight")}};
}

// Zero-centred RMS norm over each run of H values.
std::vector<float> groupNorm(std::vector<float> x, const std::vector<float>& weight) {
    // The input must be a whole number of H-wide runs. Each run gets its own scale, so a large run
    // doesn't shrink its neighbours.
    for (std::size_t base = 0; base < x.size(); base += H) {
        double squares = 0;
        for (std::int64_t i = 0; i < H; ++i) {
            squares += double(x[base + i]) * x[base + i];
        }
        // The 1e-6 keeps an all-zero run finite: the scale becomes 1000 and the values stay 0.
        const double scale = 1.0 / std::sqrt(squares / H + 1e-6);
        for (std::int64_t i = 0; i < H; ++i) {
            // The weight covers all W channels and repeats at every position: base 320 with i = 5
            // gives 325 % 256 = 69, value 5 of the second run. A weight of 0 means a factor of 1.
            x[base + i] = float(x[base + i] * scale * (1.0 + weight[std::size_t((base + i) % W)]));
        }
    }
    return x;
}

// The block over one whole sequence per row, from an empty cache, in plain loops.
std::vector<float> reference(const Weights& w, const std::vector<float>& hidden, const std::vector<float>& embedded,
                             std::int64_t B, std::int64_t L, std::int64_t P, const std::vector<bool>& mask) {
    // Both forms are kept because they go different ways: gated is added to the output as it is,
    // normed feeds the convolution.
    std::vector<float> gated(std::size_t(B * L * W)), normed;
    std::vector<float> keys(std::size_t(B * L * W)), queries = groupNorm(hidden, w.normQuery);
    std::vector<float> values(std::size_t(B * L * H));
    for (std::int64_t bt = 0; bt < B * L; ++bt) {
        for (std::int64_t o = 0; o < W; ++o) {
            double sum = 0;
            for (std::int64_t i = 0; i < P; ++i) sum += double(w.keyProj[o * P + i]) * embedded[bt * P + i];
            keys[bt * W + o] = float(sum);
        }
        for (std::int64_t o = 0; o < H; ++o) {
            double sum = 0;
            for (std::int64_t i = 0; i < P; ++i) sum += double(w.valueProj[o * P + i]) * embedded[bt * P + i];
            values[bt * H + o] = float(sum);
        }
    }
    keys = groupNorm(keys, w.normKey);
    for (std::int64_t bt = 0; bt < B * L; ++bt) {
        // All S runs of a position share the same H values; what differs between them is the gate,
        // which comes from that run's own key and query.
        for (std::int64_t s = 0; s < S; ++s) {
            double score = 0;
            for (std::int64_t h = 0; h < H; ++h)
                score += double(keys[bt * W + s * H + h]) * queries[bt * W + s * H + h];
            score /= std::sqrt(double(H));
            const double sign = score > 0 ? 1 : (score < 0 ? -1 : 0);
            // The gate is the sigmoid of the score's signed square root: a score of 4 gives
            // sigmoid(2) ≈ 0.88, −4 gives about 0.12. A score of exactly 0 has sign 0 and gives
            // 0.5, whatever the floor of 1e-6.
            const double gate = 1 / (1 + std::exp(-sign * std::sqrt(std::max(std::fabs(score), 1e-6))));
            for (std::int64_t h = 0; h < H; ++h) gated[bt * W + s * H + h] = float(gate * values[bt * H + h]);
        }
    }
    normed = groupNorm(gated, w.normConv);
    for (std::int64_t bt = 0; bt < B * L; ++bt) {
        // Masking comes after the normalisation and clears both copies, so a masked position
        // neither adds its own values nor reaches later positions through the convolution. An
        // empty mask keeps everything.
        if (!mask.empty() && !mask[std::size_t(bt)]) {
            std::fill_n(gated.begin() + bt * W, W, 0.0f);
            std::fill_n(normed.begin() + bt * W, W, 0.0f);
        }
    }
    std::vector<float> out(gated.size());
    for (std::int64_t b = 0; b < B; ++b) {
        for (std::int64_t t = 0; t < L; ++t) {
            for (std::int64_t c = 0; c < W; ++c) {
                double conv = 0;
                for (std::int64_t j = 0; j < K; ++j) {
                    // The last tap reads the position itself and earlier taps step back by 3: for
                    // t = 5 the sources are −4, −1, 2 and 5. Negative ones are skipped, which
                    // equals a history of zeros.
                    const std::int64_t source = t - (K - 1 - j) * dilation;
                    if (source >= 0) conv += double(w.conv[c * K + j]) * normed[(b * L + source) * W + c];
                }
                const std::size_t at = std::size_t((b * L + t) * W + c);
                // The convolution passes through x · sigmoid(x) before it is added to the gated
                // values.
                out[at] = float(gated[at] + conv / (1 + std::exp(-conv)));
            }
        }
    }
    return out;
}

TEST(Qwen4ExpPLELayer, MatchesThePlainReferenceInOnePassOrSeveral) {
    const auto [layer, weights] = makeLayer();
    EXPECT_EQ(layer->shortConvStateLength(), 9);
    constexpr std::int64_t B = 2, L = 12;
    const tensor::Array hidden = randomArray({B, L, W}, 3);
    std::vector<std::int32_t> tokens;
    // The step of 7 has no common factor with 50, so the 24 ids are all different and the two rows
    // don't repeat each other: they start at 3 and 37.
    for (std::int64_t i = 0; i < B * L; ++i) tokens.push_back(std::int32_t((i * 7 + 3) % 50));
    const tensor::Array ids(tokens, {B, L});
    const tensor::Array embedded = (*layer->pleEmbedding())(ids);
    const auto expected = reference(weights, hidden.toVector<float>(), embedded.toVector<float>(), B, L, 64, {});

    // Without a cache: zero convolution history.
    expectClose(values((*layer)(hidden, ids)), expected, 2e-4f, "one pass without a cache");

    lm::ArraysCache cache(4);
    std::vector<tensor::Array> parts;
    // Passes of 5, 1 and 6 tokens are all shorter than the 9 inputs of history, so the last one
    // needs inputs from both passes before it. The ids are cut the same way, so the n-gram context
    // also has to cross the cuts.
    for (const auto& [begin, end] : {std::pair<std::int64_t, std::int64_t>{0, 5}, {5, 6}, {6, 12}}) {
        parts.push_back(
            (*layer)(tensor::sliceAxis(hidden, 1, begin, end), tensor::sliceAxis(ids, 1, begin, end), &cache));
        // The state has its full length from the first pass on, though that pass supplies just 5
        // inputs.
        EXPECT_EQ(cache[2]->shape(), (tensor::Shape{B, 9, W}));
    }
    expectClose(values(tensor::concatenate(parts, 1)), expected, 2e-4f, "split passes");

    // A sink sees the windows behind every position: 9 convolution inputs and 2 earlier ids.
    const Qwen4ExpVerificationSink sink{5, std::make_shared<Qwen4ExpVerificationCapture>()};
    (*layer)(hidden, ids, nullptr, std::nullopt, &sink);
    // The entry is found under 5, the number the sink was made with. Both at and std::get throw if
    // the slot is absent or holds another kind of value.
    const auto& slots = sink.capture->entries().at(5);
    const auto& convolution = std::get<Qwen4ExpVerificationCapture::Window>(slots.at(2));
    EXPECT_EQ(convolution.length, 9);
    EXPECT_EQ(convolution.source.shape(), (tensor::Shape{B, 9 + L, W}));
    const auto& history = std::get<Qwen4ExpVerificationCapture::Window>(slots.at(3));
    EXPECT_EQ(history.length, 2);
    EXPECT_EQ(history.source.shape(), (tensor::Shape{B, 2 + L}));
}

TEST(Qwen4ExpPLELayer, MaskedPositionsAddNothingAndFeedZerosToTheConvolution) {
    const auto [layer, weights] = makeLayer();
    constexpr std::int64_t B = 1, L = 8;
    const tensor::Array hidden = randomArray({B, L, W}, 4);
    const tensor::Array ids(std::vector<std::int32_t>{0, 0, 5, 6, 7, 8, 9, 10}, {B, L});
    const std::vector<bool> mask{false, false, true, true, true, true, true, true};
    const tensor::Array embedded = (*layer->pleEmbedding())(ids);
    const auto expected = reference(weights, hidden.toVector<float>(), embedded.toVector<float>(), B, L, 64, mask);
    lm::ArraysCache cache(4);
    expectClose(values((*layer)(hidden, ids, &cache, tensor::Array(mask, {B, L}))), expected, 2e-4f, "masked");
    // The stored inputs hold one zero of the initial history, then the two masked positions: zeros too.
    const auto state = cache[2]->toVector<float>();
    EXPECT_TRUE(std::all_of(state.begin(), state.begin() + 3 * W, [](float v) { return v == 0; }));
    // Without this check a state that was never filled would pass the one above.
    EXPECT_FALSE(std::all_of(state.begin() + 3 * W, state.end(), [](float v) { return v == 0; }));
}

} // namespace Qwen4ExpPLELayerTests
