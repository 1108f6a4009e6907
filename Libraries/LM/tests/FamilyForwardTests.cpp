/*
 * Checks the logits of small random-weight checkpoints, run through the loaded model, against the
 * same forward pass in double-precision loops. `load` draws the tensors, writes them out as a
 * checkpoint, loads the model from that folder and keeps the tensors, from which
 * `ReferenceDecoder` computes its logits. `forEachFamilyAndBatch` pairs the two for each case and
 * batch size and hands them to a test's check. The checks run the model without a cache, or
 * prefill four tokens and then decode one token at a time on the same cache.
 */
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/tests/TinyCheckpoint.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace lm::familyForwardTests {

using lm::testing::HostTensors;
using lm::testing::TinyFamily;
using Vector = std::vector<double>;

// The forward pass of one sequence written out with plain loops, from the checkpoint's values.
class ReferenceDecoder {
public:
    ReferenceDecoder(const TinyFamily& family, const HostTensors& tensors) : f_(family), w_(tensors) {
        const int half = f_.headDim / 2;
        for (int i = 0; i < half; ++i) {
            // Pair i turns by theta^(-2i/headDim) radians per position: with a head of 8 and theta
            // 10000 the four pairs get 1, 0.1, 0.01 and 0.001.
            double frequency = std::pow(static_cast<double>(f_.ropeTheta), -2.0 * i / f_.headDim);
            if (!f_.ropeScaling.is_null()) {
                frequency = llama3Frequency(frequency);
            }
            frequencies_.push_back(frequency);
        }
    }

    // Logits [position][vocabulary] of every position of `tokens`.
    std::vector<Vector> logits(const std::vector<int>& tokens) const {
        std::vector<Vector> hidden;
        for (int token : tokens) {
            hidden.push_back(row("model.embed_tokens.weight", token));
        }
        // `hidden` holds one residual vector per position and is updated in place, so each layer
        // reads what the one before it left.
        for (int layer = 0; layer < f_.layers; ++layer) {
            const std::string p = "model.layers." + std::to_string(layer) + ".";
            std::vector<Vector> queries, keys, values;
            for (std::size_t t = 0; t < hidden.size(); ++t) {
                const Vector x = rmsNorm(hidden[t], p + "input_layernorm.weight");
                queries.push_back(headsProjected(x, p + "self_attn.q_proj", p + "self_attn.q_norm.weight", f_.heads, t, true));
                keys.push_back(headsProjected(x, p + "self_attn.k_proj", p + "self_attn.k_norm.weight", f_.keyValueHeads, t, true));
                values.push_back(headsProjected(x, p + "self_attn.v_proj", "", f_.keyValueHeads, t, false));
            }
            // Overwriting `hidden[t]` here does not disturb later positions, since the queries,
            // keys and values of all positions were already taken from the layer's input.
            for (std::size_t t = 0; t < hidden.size(); ++t) {
                Vector attended(static_cast<std::size_t>(f_.heads * f_.headDim), 0.0);
                for (int h = 0; h < f_.heads; ++h) {
                    // Consecutive query heads share a key-value head: with 4 heads and 2 key-value
                    // heads, heads 0 and 1 read head 0, and 2 and 3 read head 1. The head count
                    // must be a multiple of the key-value count.
                    const int kvHead = h / (f_.heads / f_.keyValueHeads);
                    Vector scores;
                    // Stopping at s = t is the causal mask: a position attends to itself and
                    // earlier ones, which is why decoding step by step can be held to the same
                    // reference.
                    for (std::size_t s = 0; s <= t; ++s) {
                        double dot = 0;
                        for (int d = 0; d < f_.headDim; ++d) {
                            dot += queries[t][h * f_.headDim + d] * keys[s][kvHead * f_.headDim + d];
                        }
                        scores.push_back(dot / std::sqrt(static_cast<double>(f_.headDim)));
                    }
                    // Subtracting the largest score keeps every exponent at or below zero, so the
                    // exponential cannot overflow, and leaves the ratios alone. Scores 2 and 0
                    // become 1 and 0.135, total 1.135, giving weights of about 0.88 and 0.12.
                    const double top = *std::max_element(scores.begin(), scores.end());
                    double total = 0;
                    for (double& score : scores) {
                        total += score = std::exp(score - top);
                    }
                    for (std::size_t s = 0; s <= t; ++s) {
                        for (int d = 0; d < f_.headDim; ++d) {
                            attended[h * f_.headDim + d] += scores[s] / total * values[s][kvHead * f_.headDim + d];
                        }
                    }
                }
                lm::testing::plainAdd(hidden[t], linear(attended, p + "self_attn.o_proj"));
                // This norm reads the residual with the attention output already in it, so the
                // addition above has to come first.
                const Vector x = rmsNorm(hidden[t], p + "post_attention_layernorm.weight");
                Vector gate = linear(x, p + "mlp.gate_proj");
                const Vector up = linear(x, p + "mlp.up_proj");
                for (std::size_t i = 0; i < gate.size(); ++i) {
                    // SiLU of the gate times the up projection: a gate of 2 and an up value of 3
                    // give 2 / (1 + e^-2) * 3, about 5.28.
                    gate[i] = gate[i] / (1 + std::exp(-gate[i])) * up[i];
                }
                lm::testing::plainAdd(hidden[t], linear(gate, p + "mlp.down_proj"));
            }
        }
        std::vector<Vector> out;
        for (const Vector& h : hidden) {
            // With tied embeddings the token table also serves as the output projection, so no
            // `lm_head` tensor is read.
            out.push_back(linear(rmsNorm(h, "model.norm.weight"), f_.tied ? "model.embed_tokens" : "lm_head"));
        }
        return out;
    }

private:
    // Llama 3's long-context frequency rule, as its model documentation gives it.
    double llama3Frequency(double frequency) const {
        const double factor = f_.ropeScaling["factor"], low = f_.ropeScaling["low_freq_factor"],
                     high = f_.ropeScaling["high_freq_factor"], context = f_.ropeScaling["original_max_position_embeddings"];
        const double wavelength = 2 * std::numbers::pi / frequency;
        // With low 1, high 4 and context 8192, wavelengths under 2048 positions keep their
        // frequency and those over 8192 are divided by the factor.
        if (wavelength < context / high) {
            return frequency;
        }
        if (wavelength > context / low) {
            return frequency / factor;
        }
        // Between the two limits the result blends both, meeting each side without a jump:
        // `smooth` is 1 at the short limit and 0 at the long one. In the same example, a
        // wavelength of 4096 gives (2 - 1) / (4 - 1), a third of the plain frequency and two
        // thirds of the divided one.
        const double smooth = (context / wavelength - low) / (high - low);
        return (1 - smooth) * frequency / factor + smooth * frequency;
    }

    Vector row(const std::string& name, int index) const { return lm::testing::plainRow(w_, name, index); }
    Vector linear(const Vector& x, const std::string& layer) const { return lm::testing::plainLinear(w_, x, layer); }
    Vector rmsNorm(const Vector& x, const std::string& weight, std::size_t from = 0, std::size_t count = 0) const {
        return lm::testing::plainRMSNorm(w_, x, weight, f_.rmsNormEps, from, count);
    }

    // Projects, normalises each head when the family does, and rotates position `t`.
    Vector headsProjected(const Vector& x, const std::string& layer, const std::string& norm, int heads, std::size_t t,
                          bool rotate) const {
        Vector y = linear(x, layer);
        const auto d = static_cast<std::size_t>(f_.headDim);
        for (int h = 0; h < heads; ++h) {
            // Each head's slice is normalised by itself with the same weight, and before the
            // rotation, which mixes elements that the weight scales differently. Values pass an
            // empty name and skip this.
            if (f_.queryKeyNorm && !norm.empty()) {
                const Vector normed = rmsNorm(y, norm, h * d, d);
                std::copy(normed.begin(), normed.end(), y.begin() + h * d);
            }
            if (!rotate) {
                continue;
            }
            for (std::size_t i = 0; i < d / 2; ++i) {
                const double angle = static_cast<double>(t) * frequencies_[i];
                // Element i is paired with i + d/2, not with its neighbour: in a head of 8, 0 goes
                // with 4. Both are copied first because the second assignment still needs the
                // unrotated `a`. Position 0 has angle 0 and stays as it was.
                const double a = y[h * d + i], b = y[h * d + i + d / 2];
                y[h * d + i] = a * std::cos(angle) - b * std::sin(angle);
                y[h * d + i + d / 2] = b * std::cos(angle) + a * std::sin(angle);
            }
        }
        return y;
    }

    // Held by reference, so the family and the tensors must outlive the decoder.
    const TinyFamily& f_;
    const HostTensors& w_;
    Vector frequencies_;
};

struct Case {
    const TinyFamily* family;
    bool fourBit;
};

const Case cases[] = {{&lm::testing::tinyLlama, false}, {&lm::testing::tinyLlama, true},
                      {&lm::testing::tinyQwen2, false}, {&lm::testing::tinyQwen2, true},
                      {&lm::testing::tinyQwen3, false}, {&lm::testing::tinyQwen3, true}};

// Both sequences have seven tokens, so they stack into one rectangular batch; the shape and offset
// checks below spell out that 7.
const std::vector<std::vector<int>> sequences = {{3, 17, 42, 8, 91, 5, 60}, {77, 1, 30, 30, 12, 64, 2}};

using Loaded = lm::testing::LoadedCheckpoint<>;

std::unique_ptr<Loaded> load(const Case& c) {
    auto loaded = std::make_unique<Loaded>();
    loaded->tensors = lm::testing::randomTensors(*c.family, 7);
    // A rotary table some checkpoints carry, which the family drops.
    const std::map<std::string, tensor::Array> extra = {
        {"model.layers.0.self_attn.rotary_emb.inv_freq", tensor::Array(std::vector<float>(8, 1.0f), {8})}};
    // The extra tensor goes into the checkpoint but not into `loaded->tensors`, so the reference
    // never sees it.
    lm::testing::writeTinyCheckpoint(loaded->folder.path(), *c.family, loaded->tensors, c.fourBit, extra);
    loaded->model = loadModel(loaded->folder.path());
    return loaded;
}

// Relative to the position's largest logit: packed products round activations to int8 blocks (about 0.4 % a
// product, through every layer); float products only sum in another order.
void expectLogits(const tensor::Array& logits, const std::vector<std::vector<Vector>>& reference, std::size_t start,
                  bool fourBit) {
    // `start` is the reference position that the first position in `logits` is compared with: 0
    // for a whole pass, t for the step that feeds token t.
    lm::testing::expectLogitsNear(logits, reference, start, fourBit ? 3e-2 : 1e-4);
}

using Batch = std::vector<std::vector<int>>;

// Runs `check` for every family and storage on batches of one and two sequences, with the reference logits of
// each sequence.
void forEachFamilyAndBatch(
    const std::function<void(const Case&, LoadableModel&, const Batch&, const std::vector<std::vector<Vector>>&)>& check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family->modelType) + (c.fourBit ? " 4-bit" : " float"));
        // One model serves both batch sizes, so a check that needs a cache makes its own.
        const auto loaded = load(c);
        const ReferenceDecoder reference(*c.family, loaded->tensors);
        for (std::size_t rows : {1u, 2u}) {
            const Batch batch(sequences.begin(), sequences.begin() + rows);
            std::vector<std::vector<Vector>> expected;
            for (const auto& sequence : batch) {
                // Each sequence is computed alone, so a batched row that picked up anything from
                // its neighbour would differ.
                expected.push_back(reference.logits(sequence));
            }
            check(c, *loaded->model, batch, expected);
        }
    }
}

TEST(FamilyForwardTests, LogitsWithoutCacheMatchThePlainReference) {
    forEachFamilyAndBatch([](const Case& c, LoadableModel& model, const Batch& batch, const auto& expected) {
        const LMOutput output = model(lm::testing::tokenRows(batch, 0, sequences[0].size()), {});
        ASSERT_EQ(output.logits.shape(), (tensor::Shape{std::int64_t(batch.size()), 7, c.family->vocabulary}));
        expectLogits(output.logits, expected, 0, c.fourBit);
    });
}

TEST(FamilyForwardTests, PrefillThenDecodingWithCacheMatchesThePlainReference) {
    forEachFamilyAndBatch([](const Case& c, LoadableModel& model, const Batch& batch, const auto& expected) {
        const KVCacheList cache = model.newCache(GenerateParameters{});
        ASSERT_EQ(cache.size(), 2u);
        // Prefills positions 0 to 3 in one call; the loop then feeds tokens 4, 5 and 6 singly,
        // which brings the offset to 4 + 3 = 7.
        expectLogits(model(lm::testing::tokenRows(batch, 0, 4), cache).logits, expected, 0, c.fourBit);
        for (std::size_t t = 4; t < sequences[0].size(); ++t) {
            expectLogits(model(lm::testing::tokenRows(batch, t, t + 1), cache).logits, expected, t, c.fourBit);
        }
        EXPECT_EQ(cache.front()->offset(), 7);
    });
}

// A prompt's step asks for its last position's logits alone; the caches it leaves decode on as the full pass's.
TEST(FamilyForwardTests, ThePromptsLastPositionMatchesThePlainReferenceAndDecodingGoesOn) {
    forEachFamilyAndBatch([](const Case& c, LoadableModel& model, const Batch& batch, const auto& expected) {
        const KVCacheList cache = model.newCache(GenerateParameters{});
        const LMOutput last = model.lastPosition(lm::testing::tokenRows(batch, 0, 4), cache);
        ASSERT_EQ(last.logits.shape(), (tensor::Shape{std::int64_t(batch.size()), 1, c.family->vocabulary}));
        // The single position returned after four tokens is position 3 of the reference.
        expectLogits(last.logits, expected, 3, c.fourBit);
        for (std::size_t t = 4; t < sequences[0].size(); ++t) {
            expectLogits(model(lm::testing::tokenRows(batch, t, t + 1), cache).logits, expected, t, c.fourBit);
        }
    });
}

TEST(FamilyForwardTests, OneDimensionalTokensAreOneSequence) {
    const auto loaded = load({&lm::testing::tinyQwen3, false});
    const ReferenceDecoder reference(lm::testing::tinyQwen3, loaded->tensors);
    // The flat token list has no batch axis, and its logits are compared as a batch of one.
    const LMOutput output = (*loaded->model)(LMInput(sequences[0]).text, {});
    expectLogits(output.logits, {reference.logits(sequences[0])}, 0, false);
}

} // namespace lm::familyForwardTests
