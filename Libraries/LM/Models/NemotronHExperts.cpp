#include "Libraries/LM/Models/NemotronHExperts.hpp"

#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"
#include "Libraries/Tensor/ops/quantized/QuantizedRowProduct.hpp"

#include <cmath>
#include <deque>
#include <typeinfo>

namespace lm {
namespace {

using tensor::Array;
using tensor::Dtype;

// The first `count` positions along the last axis of an argpartition around `kth`.
Array nemotronFirstPositions(const Array& scores, int kth, int count) {
    return tensor::sliceAxis(tensor::argpartition(scores, kth, -1), -1, 0, count);
}

// Keeps the experts of the `selected` groups whose two best choices sum highest; the others get choice 0.
Array nemotronKeepBestGroups(const Array& choice, int groups, int selected) {
    tensor::Shape grouped = choice.shape();
    const std::int64_t experts = grouped.back();
    grouped.back() = groups;
    grouped.push_back(experts / groups);
    const Array byGroup = tensor::reshape(choice, grouped);                    // [..., G, E / G]
    const Array groupScores = tensor::sum(tensor::topK(byGroup, 2, -1), -1);    // [..., G]
    const int dropped = groups - selected;
    const Array drop = tensor::expandDims(nemotronFirstPositions(groupScores, dropped - 1, dropped), -1); // [..., dropped, 1]
    tensor::Shape dropShape = drop.shape();
    dropShape.back() = grouped.back();
    const Array zeros = tensor::zeros(dropShape, byGroup.dtype());
    const Array kept = tensor::putAlongAxis(byGroup, tensor::broadcastTo(drop, dropShape), zeros, -2);
    return tensor::reshape(kept, choice.shape());
}

using tensor::QuantizedRow;
using tensor::QuantizedRowProduct;

// Expert `expert`'s matrix of a packed expert layer without a bias, as a row product.
std::optional<QuantizedRowProduct> nemotronExpertProduct(const nn::SwitchLinear& module, std::int64_t expert) {
    const auto* layer = dynamic_cast<const nn::QuantizedSwitchLinear*>(&module);
    // A subclass may change the call.
    if (layer == nullptr || typeid(module) != typeid(nn::QuantizedSwitchLinear) || layer->bias() || expert < 0 ||
        expert >= layer->numExperts()) {
        return std::nullopt;
    }
    const auto one = [&](const Array& a) { return tensor::squeeze(tensor::sliceAxis(a, 0, expert, expert + 1), {0}); };
    const std::optional<Array> biases = layer->biases() ? std::optional<Array>(one(*layer->biases())) : std::nullopt;
    return QuantizedRowProduct::make(one(layer->weight()), one(layer->scales()), biases, layer->groupSize(),
                                     layer->bits(), layer->mode());
}

// A packed linear layer without a bias as a row product.
std::optional<QuantizedRowProduct> nemotronLinearProduct(const nn::Linear& module) {
    const auto* layer = dynamic_cast<const nn::QuantizedLinear*>(&module);
    if (layer == nullptr || typeid(module) != typeid(nn::QuantizedLinear) || layer->bias()) {
        return std::nullopt;
    }
    return QuantizedRowProduct::make(layer->weight(), layer->scales(), layer->biases(), layer->groupSize(),
                                     layer->bits(), layer->mode());
}

// The relu² of a product's output as the gathered path stores each step.
float nemotronReluSquared(Dtype type, float value) {
    const float relu = std::max(roundTo(type, value), 0.0f);
    return roundTo(type, relu * relu);
}

} // namespace

NemotronHMLP::NemotronHMLP(int dimensions, int hiddenDimensions, bool bias)
    : upProj_(std::make_shared<nn::Linear>(dimensions, hiddenDimensions, bias)),
      downProj_(std::make_shared<nn::Linear>(hiddenDimensions, dimensions, bias)) {
    registerModule("up_proj", upProj_);
    registerModule("down_proj", downProj_);
}

Array NemotronHMLP::operator()(const Array& x) const { return (*downProj_)(nn::reluSquared((*upProj_)(x))); }

NemotronHSwitchMLP::NemotronHSwitchMLP(int dimensions, int hiddenDimensions, int experts, bool bias)
    : fc1_(std::make_shared<nn::SwitchLinear>(dimensions, hiddenDimensions, experts, bias)),
      fc2_(std::make_shared<nn::SwitchLinear>(hiddenDimensions, dimensions, experts, bias)) {
    registerModule("fc1", fc1_);
    registerModule("fc2", fc2_);
}

Array NemotronHSwitchMLP::operator()(const Array& x, const Array& indices) const {
    // [..., 1, 1, D]: one row per token, broadcast against its k experts.
    const Array rows = tensor::expandDims(x, {-2, -3});
    const Array hidden = nn::reluSquared((*fc1_)(rows, indices));
    return tensor::squeeze((*fc2_)(hidden, indices), {-2});
}

NemotronHRouter::NemotronHRouter(int dimensions, int experts)
    : weight_(nn::placeholder({experts, dimensions})), eScoreCorrectionBias_(nn::placeholder({experts})) {
    registerParameter("weight", weight_);
    registerParameter("e_score_correction_bias", eScoreCorrectionBias_);
}

std::pair<Array, Array> NemotronHRouter::operator()(const Array& x, const NemotronHConfiguration& c) const {
    const Array logits = tensor::matmul(tensor::astype(x, Dtype::float32),
                                        tensor::transpose(tensor::astype(weight_, Dtype::float32)));
    const Array scores = tensor::sigmoid(logits);
    Array choice = tensor::add(scores, tensor::astype(eScoreCorrectionBias_, Dtype::float32));
    if (c.expertGroups > 1 && c.selectedExpertGroups < c.expertGroups) {
        choice = nemotronKeepBestGroups(choice, c.expertGroups, c.selectedExpertGroups);
    }
    const int k = c.expertsPerToken;
    const Array indices = nemotronFirstPositions(tensor::negative(choice), k - 1, k);
    Array weights = tensor::takeAlongAxis(scores, indices, -1);
    if (c.normalizeTopKProbabilities) {
        weights = tensor::divide(weights, tensor::add(tensor::sum(weights, -1, true), Array(1e-20f)));
    }
    return {indices, tensor::multiply(weights, Array(c.routedScalingFactor))};
}

NemotronHMoE::NemotronHMoE(const NemotronHConfiguration& c)
    : configuration_(c), gate_(std::make_shared<NemotronHRouter>(c.hiddenSize, c.routedExperts)),
      switchMlp_(std::make_shared<NemotronHSwitchMLP>(c.hiddenSize, c.moeIntermediateSize, c.routedExperts, c.mlpBias)) {
    registerModule("gate", gate_);
    registerModule("switch_mlp", switchMlp_);
    if (c.sharedExpertIntermediateSize > 0) {
        sharedExperts_ = std::make_shared<NemotronHMLP>(c.hiddenSize, c.sharedExpertIntermediateSize, c.mlpBias);
        registerModule("shared_experts", sharedExperts_);
    }
}

Array NemotronHMoE::operator()(const Array& x) const {
    const auto [indices, weights] = (*gate_)(x, configuration_);
    if (x.ndim() >= 2 && x.dim(-2) == 1) {
        if (std::optional<Array> y = oneToken(x, indices, weights)) {
            return *y;
        }
    }
    const Array experts = (*switchMlp_)(x, indices); // [..., k, D]
    Array y = tensor::sum(tensor::multiply(tensor::astype(experts, Dtype::float32), tensor::expandDims(weights, -1)), -2);
    y = tensor::astype(y, x.dtype());
    return sharedExperts_ ? tensor::add(y, (*sharedExperts_)(x)) : y;
}

std::optional<Array> NemotronHMoE::oneToken(const Array& x, const Array& indices, const Array& weights) const {
    const Dtype type = x.dtype();
    const std::int64_t width = x.dim(-1), rows = x.size() / std::max<std::int64_t>(width, 1), k = indices.dim(-1);
    if (!isStepType(type) || rows == 0 || indices.size() != rows * k) {
        return std::nullopt;
    }
    const std::vector<int> chosen = tensor::astype(indices, Dtype::int32).toVector<int>();
    const std::vector<float> share = tensor::astype(weights, Dtype::float32).toVector<float>();
    std::vector<float> input(static_cast<std::size_t>(x.size()));
    loadAs(tensor::contiguous(x).rawData(), input.size(), type, input.data());
    if (!std::all_of(input.begin(), input.end(), [](float v) { return std::isfinite(v); })) {
        return std::nullopt;
    }
    // Per row its k experts' up and down products, then the shared experts' when the layer has them.
    const std::int64_t perRow = k + (sharedExperts_ ? 1 : 0);
    std::vector<QuantizedRowProduct> ups, downs;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t j = 0; j < perRow; ++j) {
            const bool shared = j == k;
            std::optional<QuantizedRowProduct> up, down;
            if (shared) {
                up = nemotronLinearProduct(*sharedExperts_->upProj());
                down = nemotronLinearProduct(*sharedExperts_->downProj());
            } else {
                const int expert = chosen[static_cast<std::size_t>(r * k + j)];
                up = nemotronExpertProduct(*switchMlp_->fc1(), expert);
                down = nemotronExpertProduct(*switchMlp_->fc2(), expert);
            }
            if (!up || !down || up->inputs() != width || down->inputs() != up->outputs() || down->outputs() != width) {
                return std::nullopt;
            }
            ups.push_back(std::move(*up));
            downs.push_back(std::move(*down));
        }
    }
    const auto count = static_cast<std::int64_t>(ups.size());
    // A row's input is quantised once for every up product of its format: the chosen experts share one.
    std::deque<QuantizedRow> inputRows, hiddenRows;
    std::vector<std::int64_t> inputRowOwner; // the row of x each input row holds
    std::vector<std::size_t> inputOf(static_cast<std::size_t>(count));
    std::vector<std::vector<float>> hidden;
    for (std::int64_t p = 0; p < count; ++p) {
        const QuantizedRowProduct& up = ups[static_cast<std::size_t>(p)];
        const std::int64_t row = p / perRow;
        std::size_t input = 0;
        while (input < inputRows.size() &&
               (inputRowOwner[input] != row || inputRows[input].format() != up.format())) {
            ++input;
        }
        if (input == inputRows.size()) {
            inputRows.emplace_back(up.format(), width);
            inputRowOwner.push_back(row);
        }
        inputOf[static_cast<std::size_t>(p)] = input;
        hiddenRows.emplace_back(downs[static_cast<std::size_t>(p)].format(), downs[static_cast<std::size_t>(p)].inputs());
        hidden.emplace_back(static_cast<std::size_t>(up.outputs()));
    }
    // Chunks of whole passes of the int8 kernel, about eight a thread and product.
    tensor::ThreadPool& pool = tensor::ThreadPool::shared();
    const auto chunkRows = [&](std::int64_t n) {
        const auto perThread = static_cast<std::int64_t>(pool.threadCount()) * 8;
        return std::max<std::int64_t>(16, (n / perThread + 15) / 16 * 16);
    };
    struct Chunk {
        std::int64_t product, begin, end;
    };
    std::vector<Chunk> upChunks;
    for (std::int64_t p = 0; p < count; ++p) {
        const std::int64_t n = ups[static_cast<std::size_t>(p)].outputs(), step = chunkRows(n);
        for (std::int64_t begin = 0; begin < n; begin += step) {
            upChunks.push_back({p, begin, std::min(n, begin + step)});
        }
    }
    std::vector<float> downOut(static_cast<std::size_t>(count * width));
    Array out = Array::empty(x.shape(), type);
    std::atomic<bool> nonFinite = false;
    pool.parallelRegion([&](tensor::ThreadPool::Region& region) {
        region.forEach(inputRows.size(), 1, [&](std::size_t i, std::size_t) {
            inputRows[i].quantizePart(input.data() + inputRowOwner[i] * width, 0, width);
        });
        region.forEach(upChunks.size(), 1, [&](std::size_t c, std::size_t) {
            const Chunk& chunk = upChunks[c];
            const auto p = static_cast<std::size_t>(chunk.product);
            float* values = hidden[p].data();
            ups[p].multiply(inputRows[inputOf[p]], chunk.begin, chunk.end, values + chunk.begin);
            for (std::int64_t i = chunk.begin; i < chunk.end; ++i) {
                values[i] = nemotronReluSquared(type, values[i]);
            }
        });
        region.forEach(static_cast<std::size_t>(count), 1, [&](std::size_t p, std::size_t) {
            if (!hiddenRows[p].quantizePart(hidden[p].data(), 0, hiddenRows[p].length())) {
                nonFinite.store(true);
            }
        });
        region.forEach(static_cast<std::size_t>(width), static_cast<std::size_t>(chunkRows(width)),
                       [&](std::size_t first, std::size_t last) {
            const auto begin = static_cast<std::int64_t>(first), end = static_cast<std::int64_t>(last);
            if (nonFinite.load()) {
                return;
            }
            for (std::int64_t p = 0; p < count; ++p) {
                downs[static_cast<std::size_t>(p)].multiply(hiddenRows[static_cast<std::size_t>(p)], begin, end,
                                                            downOut.data() + p * width + begin);
            }
            std::vector<float> sums(static_cast<std::size_t>(end - begin));
            for (std::int64_t r = 0; r < rows; ++r) {
                for (std::int64_t i = begin; i < end; ++i) {
                    float sum = 0;
                    for (std::int64_t j = 0; j < k; ++j) {
                        const std::int64_t p = r * perRow + j;
                        sum += roundTo(type, downOut[static_cast<std::size_t>(p * width + i)]) *
                               share[static_cast<std::size_t>(r * k + j)];
                    }
                    float value = roundTo(type, sum);
                    if (sharedExperts_) {
                        const std::int64_t p = r * perRow + k;
                        value = roundTo(type, value + roundTo(type, downOut[static_cast<std::size_t>(p * width + i)]));
                    }
                    sums[static_cast<std::size_t>(i - begin)] = value;
                }
                storeAs(sums.data(), sums.size(), type,
                        static_cast<std::byte*>(out.mutableRawData()) + (r * width + begin) * static_cast<std::int64_t>(out.itemsize()));
            }
        });
    });
    if (nonFinite.load()) {
        return std::nullopt;
    }
    return out;
}

} // namespace lm
