/*
 * Checks the hybrid model of Mamba2, attention, expert and plain feed-forward layers against a
 * second forward pass written as plain loops in double precision. Random tiny checkpoints are
 * saved, loaded through the normal loader and run whole, by prefill and token by token, in float
 * and in 4-bit form, and the logits are compared position by position. Further tests take parts on
 * their own: the router against sorting, the three forms of the state scan against one another,
 * and the configuration reader against bad keys. Several tests also replace weights after a first
 * run, to show that values kept between steps are renewed.
 */
#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/Models/NemotronH.hpp"
#include "Libraries/LM/tests/NemotronHTinyCheckpoint.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace lm::nemotronHTests {

using lm::testing::expertName;
using lm::testing::HostTensor;
using lm::testing::HostTensors;
using lm::testing::layerPrefix;
using lm::testing::TinyNemotron;
using Vector = std::vector<double>;

// x times the logistic function of x. For a very negative x the exponential becomes infinite and
// the quotient goes to zero, so no special case is needed.
double silu(double x) { return x / (1 + std::exp(-x)); }
// log(1 + e^x). Above 20 the result differs from x by less than e^-20, about 2e-9, and returning x
// keeps the exponential from overflowing; `log1p` keeps the digits when e^x is tiny.
double softplus(double x) { return x > 20 ? x : std::log1p(std::exp(x)); }

// The forward pass of one sequence with plain loops, token after token, from the checkpoint's values.
class ReferenceNemotron {
public:
    // Keeps references to both arguments, so the shape description and the tensors must outlive
    // this object.
    ReferenceNemotron(const TinyNemotron& f, const HostTensors& w) : f_(f), w_(w) {}

    // Returns one vector of logits per token. A layer is finished for the whole sequence before
    // the next one starts, because the Mamba2 and attention layers look back at earlier positions.
    std::vector<Vector> logits(const std::vector<int>& tokens) const {
        std::vector<Vector> hidden;
        for (int token : tokens) {
            const auto& e = w_.at("backbone.embeddings.weight").values;
            // Row `token` of the embedding matrix, which is stored row after row: with a width of
            // 4, token 2 covers the values 8 to 11.
            hidden.emplace_back(e.begin() + token * f_.hidden, e.begin() + (token + 1) * f_.hidden);
        }
        for (int i = 0; i < static_cast<int>(f_.pattern.size()); ++i) {
            const std::string p = layerPrefix(i);
            std::vector<Vector> normed;
            for (const Vector& h : hidden) {
                normed.push_back(rmsNorm(h, p + "norm.weight"));
            }
            std::vector<Vector> mixed;
            // One letter of the pattern selects each layer's mixer. Mamba2 and attention take the
            // sequence at once; expert and feed-forward layers treat each position alone.
            switch (f_.pattern[static_cast<std::size_t>(i)]) {
            case 'M': mixed = mamba(normed, p + "mixer."); break;
            case '*': mixed = attention(normed, p + "mixer."); break;
            case 'E':
                for (const Vector& x : normed) mixed.push_back(experts(x, i));
                break;
            default:
                for (const Vector& x : normed) mixed.push_back(mlp(x, p + "mixer."));
            }
            for (std::size_t t = 0; t < hidden.size(); ++t) {
                // The mixer's output is added to the input as it was before the norm. Storing the
                // normalised vector instead would change the layers that follow.
                for (int d = 0; d < f_.hidden; ++d) hidden[t][d] += mixed[t][d];
            }
        }
        std::vector<Vector> out;
        for (const Vector& h : hidden) {
            out.push_back(linear(rmsNorm(h, "backbone.norm_f.weight"), "lm_head.weight"));
        }
        return out;
    }

    // The experts chosen for one normalised input and their weights, by sorting.
    std::vector<std::pair<int, double>> route(const Vector& x, int layer) const {
        const std::string g = layerPrefix(layer) + "mixer.gate.";
        const Vector logits = linear(x, g + "weight");
        const auto& bias = w_.at(g + "e_score_correction_bias").values;
        Vector scores, choice;
        for (int e = 0; e < f_.experts; ++e) {
            // Two numbers per expert: the score is the sigmoid of its logit, and the choice is
            // that score plus a stored correction. The choice decides who is picked; the score
            // alone decides the weight.
            scores.push_back(1 / (1 + std::exp(-logits[e])));
            choice.push_back(scores[e] + bias[e]);
        }
        const int perGroup = f_.experts / f_.expertGroups;
        std::vector<std::pair<double, int>> groupScores;
        for (int group = 0; group < f_.expertGroups; ++group) {
            Vector members(choice.begin() + group * perGroup, choice.begin() + (group + 1) * perGroup);
            std::sort(members.rbegin(), members.rend());
            // A group counts by the sum of its two best choices. With {0.9, 0.1} against {0.6,
            // 0.6} the sums are 1.0 and 1.2, so the second group wins although the first holds the
            // best single expert. A group therefore needs at least two members.
            groupScores.emplace_back(members[0] + members[1], group);
        }
        // Sorting through reverse iterators puts the largest first; between equal sums the higher
        // group index comes first.
        std::sort(groupScores.rbegin(), groupScores.rend());
        std::vector<std::pair<double, int>> ranked;
        // Experts outside the selected groups never enter the ranking, however high their choice.
        // The selected groups must together hold at least `topK` experts, as the loops below read
        // that many entries.
        for (int s = 0; s < f_.selectedGroups; ++s) {
            for (int e = 0; e < perGroup; ++e) {
                const int expert = groupScores[s].second * perGroup + e;
                ranked.emplace_back(choice[expert], expert);
            }
        }
        std::sort(ranked.rbegin(), ranked.rend());
        double total = 0;
        for (int k = 0; k < f_.topK; ++k) total += scores[ranked[k].second];
        std::vector<std::pair<int, double>> chosen;
        for (int k = 0; k < f_.topK; ++k) {
            // The weights are the chosen scores scaled to a fixed sum. Scores 0.6 and 0.2 with a
            // scaling of 2.5 give 1.875 and 0.625.
            chosen.emplace_back(ranked[k].second, scores[ranked[k].second] / total * f_.routedScaling);
        }
        return chosen;
    }

    Vector normedInput(const std::vector<int>& tokens, int layer) const {
        // Only used for a first-layer routing check: the embedding of the last token after the layer norm.
        const auto& e = w_.at("backbone.embeddings.weight").values;
        const Vector h(e.begin() + tokens.back() * f_.hidden, e.begin() + (tokens.back() + 1) * f_.hidden);
        // For layer 0 this is just what the router receives in a full pass, as no layer has added
        // to the embedding yet.
        return rmsNorm(h, layerPrefix(layer) + "norm.weight");
    }

private:
    // Runs one Mamba2 layer over the sequence: project, convolve over time, update a state per
    // head, then gate, normalise by group and project back. The state and the list of past inputs
    // live across the loop over tokens, which is why the tokens must be taken in order.
    std::vector<Vector> mamba(const std::vector<Vector>& xs, const std::string& m) const {
        const int inner = f_.inner(), channels = f_.channels(), perGroup = f_.mambaHeads / f_.groups;
        const int groupWidth = f_.groups * f_.stateSize;
        const auto& conv = w_.at(m + "conv1d.weight").values; // [channel][k] in either stored layout
        const auto& convBias = w_.at(m + "conv1d.bias").values;
        std::vector<Vector> inputs, out;
        std::vector<double> state(static_cast<std::size_t>(f_.mambaHeads * f_.mambaHeadDim * f_.stateSize), 0.0);
        for (std::size_t t = 0; t < xs.size(); ++t) {
            // The projection holds three runs side by side: `inner` gate values, `channels` values
            // for the convolution, and one time step per head. The convolved part splits again
            // into `inner` inputs, then the write and the read factors of the state, each
            // `groupWidth` long.
            const Vector projected = linear(xs[t], m + "in_proj.weight");
            inputs.emplace_back(projected.begin() + inner, projected.begin() + inner + channels);
            Vector convolved(static_cast<std::size_t>(channels));
            for (int c = 0; c < channels; ++c) {
                double sum = convBias[c];
                for (int k = 0; k < f_.kernel; ++k) {
                    // A causal convolution whose last coefficient meets the current token. With a
                    // kernel of 4 at t = 1 the sources are -2, -1, 0 and 1; the negative ones
                    // stand for an empty history and add nothing. The index is signed because an
                    // unsigned difference would wrap round instead of going below zero.
                    const long source = static_cast<long>(t) - (f_.kernel - 1) + k;
                    if (source >= 0) sum += conv[c * f_.kernel + k] * inputs[source][c];
                }
                convolved[c] = silu(sum);
            }
            Vector y(static_cast<std::size_t>(inner));
            for (int h = 0; h < f_.mambaHeads; ++h) {
                // Neighbouring heads share one group's write and read factors: with 4 heads in 2
                // groups, heads 0 and 1 use group 0 and heads 2 and 3 use group 1.
                const int g = h / perGroup;
                // The softplus keeps the time step positive, so the decay below lies between 0 and
                // 1 and the state fades rather than grows.
                const double dt = softplus(projected[inner + channels + h] + w_.at(m + "dt_bias").values[h]);
                const double decay = std::exp(-std::exp(w_.at(m + "A_log").values[h]) * dt);
                for (int p = 0; p < f_.mambaHeadDim; ++p) {
                    const double x = convolved[h * f_.mambaHeadDim + p];
                    double read = 0;
                    for (int n = 0; n < f_.stateSize; ++n) {
                        double& s = state[(h * f_.mambaHeadDim + p) * f_.stateSize + n];
                        // `s` refers into `state`, so the update is carried to the next token. The
                        // read that follows uses the new value: a token sees its own contribution,
                        // also at the first position.
                        s = decay * s + dt * x * convolved[inner + g * f_.stateSize + n];
                        read += s * convolved[inner + groupWidth + g * f_.stateSize + n];
                    }
                    // The second term passes the input straight to the output, scaled per head,
                    // without going through the state.
                    y[h * f_.mambaHeadDim + p] = read + w_.at(m + "D").values[h] * x;
                }
            }
            // The gate is applied before the norm; the other way round, the group's mean square
            // would be taken over different values.
            for (int i = 0; i < inner; ++i) y[i] *= silu(projected[i]);
            // Each group's slice is normalised by its own mean square: with an inner width of 8
            // and 2 groups, the slices are 0 to 3 and 4 to 7. The learned scale spans the full
            // width, so it is applied afterwards in a loop of its own.
            const int groupSize = inner / f_.groups;
            Vector normed;
            for (int g = 0; g < f_.groups; ++g) {
                const Vector part = rmsNorm(y, "", g * groupSize, groupSize);
                normed.insert(normed.end(), part.begin(), part.end());
            }
            for (int i = 0; i < inner; ++i) normed[i] *= w_.at(m + "norm.weight").values[i];
            out.push_back(linear(normed, m + "out_proj.weight"));
        }
        return out;
    }

    // Causal attention with shared key and value heads. No position enters the queries or keys, so
    // the order of the tokens matters here only through the limit s <= t.
    std::vector<Vector> attention(const std::vector<Vector>& xs, const std::string& m) const {
        std::vector<Vector> q, k, v, out;
        for (const Vector& x : xs) {
            q.push_back(linear(x, m + "q_proj.weight"));
            k.push_back(linear(x, m + "k_proj.weight"));
            v.push_back(linear(x, m + "v_proj.weight"));
        }
        const int d = f_.headDim;
        for (std::size_t t = 0; t < xs.size(); ++t) {
            Vector attended(static_cast<std::size_t>(f_.heads * d), 0.0);
            for (int h = 0; h < f_.heads; ++h) {
                // Several query heads read one key and value head: with 4 heads and 2 key and
                // value heads, heads 0 and 1 use number 0 and heads 2 and 3 use number 1.
                const int kv = h / (f_.heads / f_.keyValueHeads);
                Vector scores;
                for (std::size_t s = 0; s <= t; ++s) {
                    double dot = 0;
                    for (int i = 0; i < d; ++i) dot += q[t][h * d + i] * k[s][kv * d + i];
                    scores.push_back(dot / std::sqrt(static_cast<double>(d)));
                }
                // Subtracting the largest score bounds the exponentials by 1, so they cannot
                // overflow. The common factor cancels in the division by the total.
                const double top = *std::max_element(scores.begin(), scores.end());
                double total = 0;
                // Overwrites each score with its exponential and adds that to the total in the
                // same step.
                for (double& score : scores) total += score = std::exp(score - top);
                for (std::size_t s = 0; s <= t; ++s) {
                    for (int i = 0; i < d; ++i) attended[h * d + i] += scores[s] / total * v[s][kv * d + i];
                }
            }
            out.push_back(linear(attended, m + "o_proj.weight"));
        }
        return out;
    }

    Vector mlp(const Vector& x, const std::string& m) const {
        Vector up = linear(x, m + "up_proj.weight");
        // A squared ReLU: -2 becomes 0 and 3 becomes 9.
        for (double& u : up) u = u > 0 ? u * u : 0;
        return linear(up, m + "down_proj.weight");
    }

    // The shared expert is applied to each input, and the routed experts are added to it with the
    // router's weights. The routed sum alone would not be the layer's output.
    Vector experts(const Vector& x, int layer) const {
        const std::string m = layerPrefix(layer) + "mixer.";
        Vector y = mlp(x, m + "shared_experts.");
        for (const auto& [expert, weight] : route(x, layer)) {
            Vector up = linear(x, expertName(layer, expert, "up_proj"));
            for (double& u : up) u = u > 0 ? u * u : 0;
            const Vector down = linear(up, expertName(layer, expert, "down_proj"));
            for (int d = 0; d < f_.hidden; ++d) y[d] += weight * down[d];
        }
        return y;
    }

    // `name` is the matrix's whole name.
    Vector linear(const Vector& x, const std::string& name) const {
        return lm::testing::plainLinear(w_, x, name, 0, "");
    }
    Vector rmsNorm(const Vector& x, const std::string& weight, std::size_t from = 0, std::size_t count = 0) const {
        return lm::testing::plainRMSNorm(w_, x, weight, f_.eps, from, count);
    }

    const TinyNemotron& f_;
    const HostTensors& w_;
};

using Loaded = lm::testing::LoadedCheckpoint<>;

// Bundles the tensors, the folder and the loaded model, so the values behind the reference and the
// files stay available as long as the model is used. The steps depend on one another: tensors
// first, then the files, then the load. Equal seeds give equal weights, and a test that needs
// different ones passes its own seed.
std::unique_ptr<Loaded> load(const TinyNemotron& f, bool fourBit, std::uint64_t seed = 11) {
    auto loaded = std::make_unique<Loaded>();
    loaded->tensors = lm::testing::randomNemotronTensors(f, seed);
    lm::testing::writeNemotronCheckpoint(loaded->folder.path(), f, loaded->tensors, fourBit);
    loaded->model = loadModel(loaded->folder.path());
    return loaded;
}

// Both rows have seven tokens, so they form one batch without padding.
const std::vector<std::vector<int>> sequences = {{3, 17, 42, 8, 91, 5, 60}, {77, 1, 30, 30, 12, 64, 2}};

// Packed products round activations to int8 blocks; float products only sum in another order.
void expectLogits(const tensor::Array& logits, const std::vector<std::vector<Vector>>& reference, std::size_t start,
                  bool fourBit) {
    // `start` is the position in the reference that the first row of `logits` belongs to, such as
    // 5 for a step on the sixth token.
    lm::testing::expectLogitsNear(logits, reference, start, fourBit ? 3e-2 : 2e-4);
}

// Runs `check` on the float and the 4-bit checkpoint with the plain reference's logits of `sequences`.
using Expected = std::vector<std::vector<Vector>>;
void forEachStorage(const std::function<void(bool fourBit, LoadableModel& model, const Expected& expected)>& check) {
    const TinyNemotron f;
    for (const bool fourBit : {false, true}) {
        SCOPED_TRACE(fourBit ? "4-bit" : "float");
        const auto loaded = load(f, fourBit);
        // The reference only borrows the tensors held by `loaded`, which stays alive until the
        // check has returned.
        const ReferenceNemotron reference(f, loaded->tensors);
        std::vector<std::vector<Vector>> expected;
        for (const auto& sequence : sequences) expected.push_back(reference.logits(sequence));
        check(fourBit, *loaded->model, expected);
    }
}

TEST(NemotronHTests, LogitsWithAndWithoutCacheMatchThePlainReference) {
    const TinyNemotron f;
    forEachStorage([&](bool fourBit, LoadableModel& model, const Expected& expected) {
        const LMOutput whole = model(lm::testing::tokenRows(sequences, 0, 7), {});
        ASSERT_EQ(whole.logits.shape(), (tensor::Shape{2, 7, f.vocabulary}));
        expectLogits(whole.logits, expected, 0, fourBit);

        // A prefill of five tokens crosses a scan block (three tokens); the last two run one at a time.
        const KVCacheList cache = model.newCache(GenerateParameters{});
        // Feed-forward and expert layers carry nothing from token to token and so have no entry.
        // An index into this list is therefore not a layer number.
        ASSERT_EQ(cache.size(), 5u) << "one cache per Mamba2 and attention layer";
        expectLogits(model(lm::testing::tokenRows(sequences, 0, 5), cache).logits, expected, 0, fourBit);
        for (std::size_t t = 5; t < 7; ++t) {
            expectLogits(model(lm::testing::tokenRows(sequences, t, t + 1), cache).logits, expected, t, fourBit);
        }
        // The cast is to a reference, so a cache of another type throws instead of giving a null
        // pointer.
        const auto& mamba = dynamic_cast<const MambaCache&>(*cache[0]);
        EXPECT_EQ(mamba.offset(), 7);
        // The convolution needs just the `kernel` - 1 inputs before the next token; the state has
        // a fixed size too, so neither grows with the sequence.
        EXPECT_EQ(mamba.convolutionState()->shape(), (tensor::Shape{2, f.kernel - 1, f.channels()}));
        EXPECT_EQ(mamba.ssmState()->shape(), (tensor::Shape{2, f.mambaHeads, f.mambaHeadDim, f.stateSize}));
        EXPECT_EQ(mamba.ssmState()->dtype(), tensor::Dtype::float32);
        EXPECT_EQ(cache[1]->offset(), 7) << "the attention cache";
    });
}

// A prompt's step asks for its last position's logits alone; the caches it leaves decode on as the full pass's.
TEST(NemotronHTests, ThePromptsLastPositionMatchesThePlainReferenceAndDecodingGoesOn) {
    const TinyNemotron f;
    forEachStorage([&](bool fourBit, LoadableModel& model, const Expected& expected) {
        const KVCacheList cache = model.newCache(GenerateParameters{});
        const LMOutput last = model.lastPosition(lm::testing::tokenRows(sequences, 0, 5), cache);
        ASSERT_EQ(last.logits.shape(), (tensor::Shape{2, 1, f.vocabulary}));
        // The single row returned belongs to index 4, the last of the five prompt tokens.
        expectLogits(last.logits, expected, 4, fourBit);
        for (std::size_t t = 5; t < 7; ++t) {
            expectLogits(model(lm::testing::tokenRows(sequences, t, t + 1), cache).logits, expected, t, fourBit);
        }
    });
}

// Token-by-token decoding from an empty cache (no convolution history, no state yet) and a lone token without a
// cache both match the reference; a decode whose steps run on the calling thread alone (inside a pool's chunk)
// gives the same logits bit for bit as one spread over the pool's threads.
TEST(NemotronHTests, SingleTokenStepsMatchTheReferenceOnAnyThreadCount) {
    forEachStorage([&](bool fourBit, LoadableModel& model, const Expected& expected) {
        expectLogits(model(lm::testing::tokenRows(sequences, 0, 1), {}).logits, expected, 0, fourBit);
        // Decodes both sequences from a new cache, checks each step against the reference and
        // keeps the logits, so that two runs can also be compared with each other exactly.
        const auto decodeAll = [&] {
            const KVCacheList cache = model.newCache(GenerateParameters{});
            std::vector<std::vector<float>> steps;
            for (std::size_t t = 0; t < sequences.front().size(); ++t) {
                const tensor::Array logits = model(lm::testing::tokenRows(sequences, t, t + 1), cache).logits;
                expectLogits(logits, expected, t, fourBit);
                steps.push_back(tensor::astype(logits, tensor::Dtype::float32).toVector<float>());
            }
            return steps;
        };
        const auto spread = decodeAll();
        std::vector<std::vector<float>> alone;
        // A range of one index gives one chunk, so the decode runs once and nothing else writes to
        // `alone`.
        tensor::ThreadPool::shared().parallelFor(1, 1, [&](std::size_t, std::size_t) { alone = decodeAll(); });
        // Equality without a tolerance: splitting the work must not change the order in which
        // floats are summed.
        EXPECT_EQ(spread, alone);

        // One sequence alone: its Mamba2 layers' projections run inside the step's region.
        const std::vector<std::vector<int>> first = {sequences.front()};
        const Expected firstExpected = {expected.front()};
        const KVCacheList cache = model.newCache(GenerateParameters{});
        for (std::size_t t = 0; t < first.front().size(); ++t) {
            expectLogits(model(lm::testing::tokenRows(first, t, t + 1), cache).logits, firstExpected, t, fourBit);
        }
    });
}

// The experts' products a token step keeps are those of the weights now held: replaced weights (an adapter, a
// reload) decode as a model loaded with them does.
TEST(NemotronHTests, TokenStepsAfterTheWeightsChangeUseTheNewExperts) {
    const TinyNemotron f;
    // Two checkpoints of the same shape with different seeds, both packed.
    const auto loaded = load(f, true);
    const auto other = load(f, true, 12);
    const auto step = [](LoadableModel& model) {
        // The cache is new on each call, so a difference between two calls can come from the
        // weights alone.
        const KVCacheList cache = model.newCache(GenerateParameters{});
        return tensor::astype(model(lm::testing::tokenRows(sequences, 0, 1), cache).logits, tensor::Dtype::float32)
            .toVector<float>();
    };
    // This first step has to run before the update, because it is what fills the products kept
    // between steps; without it, stale ones could not show up.
    const std::vector<float> before = step(*loaded->model);
    loaded->model->update(other->model->parameters());
    const std::vector<float> after = step(*loaded->model);
    // Guards the next check: if both checkpoints gave the same logits, the equality below would
    // prove nothing.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, step(*other->model));
}

// The router against sorting by hand: the group of the best two-choice sum is chosen first, then the two best
// experts of that group, weighted by their scores (not the corrected choice) scaled to sum 2.5. Without groups a
// single row takes a path of its own, checked the same way.
TEST(NemotronHTests, RouterChoosesWithinTheBestGroupAndScalesTheWeights) {
    TinyNemotron f;
    // A single expert layer makes layer 0 the routed one, so its input can be computed from the
    // embedding alone.
    f.pattern = "E";
    const auto loaded = load(f, false);
    const ReferenceNemotron reference(f, loaded->tensors);
    TinyNemotron ungrouped = f;
    // Selecting as many groups as there are excludes no expert, which is the same as having no
    // group rule. The weights stay those of the first reference.
    ungrouped.selectedGroups = ungrouped.expertGroups;
    const ReferenceNemotron withoutGroups(ungrouped, loaded->tensors);
    auto& model = dynamic_cast<NemotronHModel&>(*loaded->model);
    NemotronHConfiguration ungroupedConfiguration = model.configuration();
    ungroupedConfiguration.selectedExpertGroups = ungroupedConfiguration.expertGroups;
    const NemotronHRouter* router = nullptr;
    for (const auto& [path, module] : model.namedModules()) {
        // A module of another type under this path would leave the pointer null, which the
        // assertion below catches before it is used.
        if (path == "backbone.layers.0.mixer.gate") router = dynamic_cast<const NemotronHRouter*>(module.get());
    }
    ASSERT_NE(router, nullptr);
    const auto expectRoute = [&](const std::vector<float>& input, const NemotronHConfiguration& c,
                                 const std::vector<std::pair<int, double>>& expected, int token) {
        const auto [indices, weights] = (*router)(tensor::Array(input, {1, f.hidden}), c);
        const auto chosen = tensor::astype(indices, tensor::Dtype::int32).toVector<int>();
        const auto chosenWeights = weights.toVector<float>();
        // Keyed by expert because the order in which the router lists its choices is not part of
        // the check. A repeated expert would collapse into one entry and fail the size check.
        std::map<int, double> byExpert;
        for (std::size_t k = 0; k < chosen.size(); ++k) byExpert[chosen[k]] = chosenWeights[k];
        ASSERT_EQ(byExpert.size(), 2u) << "token " << token;
        for (const auto& [expert, weight] : expected) {
            ASSERT_TRUE(byExpert.contains(expert)) << "token " << token << " expert " << expert;
            EXPECT_NEAR(byExpert[expert], weight, 1e-5) << "token " << token;
        }
    };
    int decidedByGroups = 0;
    for (int token = 0; token < f.vocabulary; ++token) {
        const Vector x = reference.normedInput({token}, 0);
        const auto expected = reference.route(x, 0);
        const std::vector<float> input(x.begin(), x.end());
        expectRoute(input, model.configuration(), expected, token);
        // The same router and input under the configuration without groups, compared with the
        // reference built to match.
        expectRoute(input, ungroupedConfiguration, withoutGroups.route(x, 0), token);
        // Adds 1 for each token where the two references pick or weigh experts differently.
        decidedByGroups += expected != withoutGroups.route(x, 0);
    }
    // If the group rule never mattered, a router that ignored it would pass the loop above.
    EXPECT_GT(decidedByGroups, 0) << "the fixture never lets the group rule change the choice";
}

// The router keeps its weight in float32 between steps: a weight that replaces it routes the next token.
TEST(NemotronHTests, RouterRoutesWithAReplacedWeight) {
    NemotronHConfiguration c;
    c.hiddenSize = 3;
    c.routedExperts = 3;
    c.expertsPerToken = 1;
    c.normalizeTopKProbabilities = false;
    NemotronHRouter router(c.hiddenSize, c.routedExperts);
    const auto route = [&](const std::vector<float>& weight) {
        // Both of the router's parameters are supplied, as the update is asked to verify the full
        // set. The correction is zero, so the logits alone decide.
        router.update(nn::ModuleParameters::unflattened(std::vector<std::pair<std::string, tensor::Array>>{
                          {"weight", tensor::Array(weight, {3, 3})},
                          {"e_score_correction_bias", tensor::Array(std::vector<float>(3, 0.0f), {3})}}),
                      nn::VerifyUpdate::all);
        // The input {1, 0, 0} picks out the first column of the weight, whose rows stand for the
        // experts.
        const auto [indices, weights] = router(tensor::Array(std::vector<float>{1, 0, 0}, {1, 3}), c);
        return tensor::astype(indices, tensor::Dtype::int32).toVector<int>();
    };
    // The first columns are {4, 0, 0} and then {0, 0, 4}, so the best expert moves from 0 to 2. A
    // kept copy of the first weight would answer 0 again.
    EXPECT_EQ(route({4, 0, 0, 0, 1, 0, 0, 0, 1}), std::vector<int>{0});
    EXPECT_EQ(route({0, 1, 0, 0, 1, 0, 4, 0, 1}), std::vector<int>{2});
}

struct ScanInputs {
    // `x`, `dt`, `b` and `c` have a length axis at position 1 and can be cut along it; `a` and
    // `state` have none. `b` and `c` are given per group, the others per head.
    tensor::Array x, dt, a, b, c, state;
};

// Draws inputs in the ranges a layer produces: positive time steps and negative `a`, so that the
// state decays. `heads` should be a multiple of `groups`, as in the cases below. A braced list is
// evaluated from left to right, so the fixed seed gives the same arrays in each run.
ScanInputs randomScan(std::int64_t batch, std::int64_t length, std::int64_t heads, std::int64_t groups) {
    const std::int64_t headDim = 8, stateSize = 5;
    tensor::random::seed(5);
    return {tensor::random::normal({batch, length, heads, headDim}),
            tensor::softplus(tensor::random::normal({batch, length, heads})),
            tensor::negative(tensor::exp(tensor::random::normal({heads}))),
            tensor::random::normal({batch, length, groups, stateSize}),
            tensor::random::normal({batch, length, groups, stateSize}),
            tensor::random::normal({batch, heads, headDim, stateSize})};
}

void expectClose(const tensor::Array& actual, const tensor::Array& expected, const char* what) {
    // Equal shapes are required first, as the loop indexes both vectors by the length of one.
    ASSERT_EQ(actual.shape(), expected.shape()) << what;
    const auto a = actual.toVector<float>(), e = expected.toVector<float>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The tolerance grows with the expected value: 1e-4 near zero and about 1e-2 at 100. The
        // assertion stops at the first element that is off.
        ASSERT_NEAR(a[i], e[i], 1e-4 * (1 + std::abs(e[i]))) << what << " element " << i;
    }
}

TEST(NemotronHTests, StepByStepScanEqualsTheChunkedPrefillScan) {
    const struct {
        std::int64_t batch, length, heads, groups;
        int chunk;
    } cases[] = {{1, 7, 4, 2, 3}, {2, 9, 4, 1, 4}, {1, 5, 6, 3, 16}, {2, 6, 2, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", chunk " + std::to_string(c.chunk));
        const ScanInputs in = randomScan(c.batch, c.length, c.heads, c.groups);
        // An absent state and a given one are both tried, since a scan may start at the beginning
        // or in the middle of a sequence.
        for (const bool withState : {false, true}) {
            const std::optional<tensor::Array> state = withState ? std::optional(in.state) : std::nullopt;
            const Mamba2ScanResult steps = mamba2ScanSteps(in.x, in.dt, in.a, in.b, in.c, state);
            const Mamba2ScanResult chunks = mamba2ScanChunked(in.x, in.dt, in.a, in.b, in.c, state, c.chunk);
            expectClose(chunks.y, steps.y, "y");
            expectClose(chunks.state, steps.state, "state");
        }
        // Two halves through the carried state give the whole.
        const Mamba2ScanResult whole = mamba2ScanSteps(in.x, in.dt, in.a, in.b, in.c);
        const auto half = [&](const tensor::Array& a, std::int64_t from, std::int64_t to) {
            return tensor::sliceAxis(a, 1, from, to);
        };
        // With odd lengths the halves differ: 7 tokens split into 3 and 4, so with a chunk of 3
        // the second half ends in a block of one.
        const std::int64_t m = c.length / 2;
        const Mamba2ScanResult first =
            mamba2ScanChunked(half(in.x, 0, m), half(in.dt, 0, m), in.a, half(in.b, 0, m), half(in.c, 0, m), std::nullopt, c.chunk);
        // Starts from the state the first half returned. `in.a` is passed whole both times because
        // it has no length axis.
        const Mamba2ScanResult second = mamba2ScanChunked(half(in.x, m, c.length), half(in.dt, m, c.length), in.a,
                                                          half(in.b, m, c.length), half(in.c, m, c.length), first.state, c.chunk);
        expectClose(second.state, whole.state, "state after two halves");
        // Compares with the matching part of the whole run, as the second half's outputs start at
        // position m.
        expectClose(second.y, half(whole.y, m, c.length), "y of the second half");
    }
}

TEST(NemotronHTests, OneTokenScanEqualsTheStepScan) {
    // State sizes below, at and past the eight partial sums; groups shared by several heads; batches of two.
    const struct {
        std::int64_t batch, heads, groups, stateSize;
    } cases[] = {{1, 4, 2, 5}, {2, 6, 3, 8}, {2, 4, 1, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE("heads " + std::to_string(c.heads) + ", state " + std::to_string(c.stateSize));
        tensor::random::seed(9);
        const std::int64_t headDim = 3;
        const tensor::Array x = tensor::random::normal({c.batch, 1, c.heads, headDim});
        const tensor::Array dt = tensor::softplus(tensor::random::normal({c.batch, 1, c.heads}));
        const tensor::Array a = tensor::negative(tensor::exp(tensor::random::normal({c.heads})));
        const tensor::Array b = tensor::random::normal({c.batch, 1, c.groups, c.stateSize});
        const tensor::Array cs = tensor::random::normal({c.batch, 1, c.groups, c.stateSize});
        const tensor::Array state = tensor::random::normal({c.batch, c.heads, headDim, c.stateSize});
        // The shortcut for one token must agree with the general scan at the start of a sequence
        // and in the middle of one.
        for (const bool withState : {false, true}) {
            const std::optional<tensor::Array> from = withState ? std::optional(state) : std::nullopt;
            const Mamba2ScanResult one = mamba2ScanOneToken(x, dt, a, b, cs, from);
            const Mamba2ScanResult steps = mamba2ScanSteps(x, dt, a, b, cs, from);
            expectClose(one.y, steps.y, "y");
            expectClose(one.state, steps.state, "state");
        }
    }
    const ScanInputs two = randomScan(1, 2, 4, 2);
    // The shortcut takes a length of exactly one; two tokens must be refused rather than the
    // second one silently dropped.
    EXPECT_THROW(mamba2ScanOneToken(two.x, two.dt, two.a, two.b, two.c, two.state), tensor::InvalidArgument);
}

TEST(NemotronHTests, ConfigurationNamesTheKeyItCannotBuild) {
    const TinyNemotron f;
    const struct {
        const char* label;
        std::function<void(nlohmann::json&)> change;
        const char* key;
    } cases[] = {
        {"pattern shorter than the layers", [](auto& c) { c["hybrid_override_pattern"] = "M*E"; }, "\"hybrid_override_pattern\""},
        {"unknown letter", [](auto& c) { c["hybrid_override_pattern"] = "M*EM-X*M"; }, "\"hybrid_override_pattern\""},
        {"no pattern at all", [](auto& c) { c.erase("hybrid_override_pattern"); }, "\"hybrid_override_pattern\""},
        {"block types disagree",
         [](auto& c) { c["layers_block_type"] = {"mamba", "attention", "moe", "mamba", "mlp", "moe", "attention", "attention"}; },
         "\"hybrid_override_pattern\""},
        {"unknown block type",
         [](auto& c) {
             // The pattern is removed first so that the block types are the source and get the
             // blame, not the disagreement between the two.
             c.erase("hybrid_override_pattern");
             c["layers_block_type"] = {"mamba", "attention", "moe", "mamba", "mlp", "moe", "attention", "conv"};
         },
         "\"layers_block_type\""},
        {"latent experts", [](auto& c) { c["moe_latent_size"] = 32; }, "\"moe_latent_size\""},
        {"groups not dividing the heads", [](auto& c) { c["n_groups"] = 3; }, "\"n_groups\""},
        {"more experts per token than experts", [](auto& c) { c["num_experts_per_tok"] = 9; }, "\"num_experts_per_tok\""},
        {"selected groups too small", [](auto& c) { c["num_experts_per_tok"] = 5; }, "\"topk_group\""},
        {"gated activation", [](auto& c) { c["mlp_hidden_act"] = "silu"; }, "\"mlp_hidden_act\""},
        {"missing state size", [](auto& c) { c.erase("ssm_state_size"); }, "\"ssm_state_size\""},
        {"bad time-step limit", [](auto& c) { c["time_step_limit"] = {1.0, 0.5}; }, "\"time_step_limit\""},
    };
    for (const auto& c : cases) {
        // Each case starts from a new valid configuration and changes it in one respect, so the
        // key named in the message can be tied to that change.
        nlohmann::json configuration = f.configuration();
        c.change(configuration);
        try {
            makeNemotronHModel(configuration, "config.json");
            // Reached when no exception came. The failure is recorded without ending the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const ModelLoadingError& error) {
            EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << c.label << ": " << error.what();
        }
    }
}

TEST(NemotronHTests, BlockTypesAloneGiveThePattern) {
    nlohmann::json configuration = TinyNemotron{}.configuration();
    configuration.erase("hybrid_override_pattern");
    // The four type names stand for the letters M, *, E and -, in layer order.
    configuration["layers_block_type"] = {"mamba", "attention", "moe", "mamba", "mlp", "moe", "attention", "mamba"};
    const auto model = std::dynamic_pointer_cast<NemotronHModel>(makeNemotronHModel(configuration, "config.json"));
    EXPECT_EQ(model->configuration().layerPattern, "M*EM-E*M");
    // Giving both forms is allowed when they say the same.
    configuration["hybrid_override_pattern"] = "M*EM-E*M";
    EXPECT_NO_THROW(makeNemotronHModel(configuration, "config.json")) << "both, agreeing";
}

} // namespace lm::nemotronHTests
