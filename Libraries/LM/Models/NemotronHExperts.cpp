#include "Libraries/LM/Models/NemotronHExperts.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/Quantized.hpp"
#include "Libraries/Tensor/kernels/Simd.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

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

} // namespace

// On the vector kernels the gathered path applies: a branch on each value's sign cost the step more than the rest
// of its elementwise work.
void nemotronReluSquared(Dtype type, const float*, float* values, std::int64_t count) {
    using namespace tensor::kernels::simd;
    const float zero[1] = {}; // zero in every step type
    token_step::inStoredRuns(type, values, count, [&](std::byte* stored, std::size_t n) {
        binary(BinaryOp::maximum, type, stored, false, zero, true, stored, n);
        unary(UnaryOp::square, type, stored, stored, n);
    });
}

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

Array NemotronHRouter::floatWeight() const {
    std::lock_guard lock(floatWeightMutex_);
    if (!floatWeight_ || !nn::isSameArray(floatWeight_->first, weight_)) {
        floatWeight_.emplace(weight_, tensor::contiguous(tensor::astype(weight_, Dtype::float32)));
    }
    return floatWeight_->second;
}

std::pair<Array, Array> NemotronHRouter::operator()(const Array& x, const NemotronHConfiguration& c) const {
    const Array logits = tensor::matmul(tensor::astype(x, Dtype::float32), tensor::transpose(floatWeight()));
    if (auto one = oneRow(x, logits, c)) {
        return *std::move(one);
    }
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

bool NemotronHRouting::choose(const NemotronHConfiguration& c, const float* logits, const float* correction,
                              std::int64_t experts) {
    const auto count = static_cast<std::size_t>(experts), k = static_cast<std::size_t>(c.expertsPerToken);
    scores.assign(logits, logits + count);
    tensor::kernels::simd::unary(tensor::kernels::simd::UnaryOp::sigmoid, Dtype::float32, scores.data(), scores.data(),
                                 count);
    choice.resize(count);
    for (std::size_t e = 0; e < count; ++e) {
        choice[e] = scores[e] + correction[e];
        if (std::isnan(choice[e])) {
            return false;
        }
    }
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        return choice[a] > choice[b] || (choice[a] == choice[b] && a < b);
    };
    order.resize(count);
    if (c.expertGroups > 1 && c.selectedExpertGroups < c.expertGroups) {
        // A group scores the sum of its two best choices; the experts of every group but the best selected ones
        // get choice 0 (a lower group first on a tie of scores).
        const std::size_t groups = static_cast<std::size_t>(c.expertGroups), members = count / groups;
        std::vector<std::pair<float, std::size_t>>& ranked = groupScores;
        ranked.clear();
        for (std::size_t g = 0; g < groups; ++g) {
            float best = -std::numeric_limits<float>::infinity(), second = best;
            for (std::size_t e = g * members; e < (g + 1) * members; ++e) {
                if (choice[e] > best) {
                    second = best;
                    best = choice[e];
                } else if (choice[e] > second) {
                    second = choice[e];
                }
            }
            ranked.emplace_back(best + second, g);
        }
        std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        });
        for (std::size_t r = static_cast<std::size_t>(c.selectedExpertGroups); r < groups; ++r) {
            std::fill_n(choice.begin() + std::ptrdiff_t(ranked[r].second * members), members, 0.0f);
        }
    }
    std::iota(order.begin(), order.end(), 0u);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(k), order.end(), before);
    weights.resize(k);
    float total = 0;
    for (std::size_t j = 0; j < k; ++j) {
        weights[j] = scores[order[j]];
        total += weights[j];
    }
    for (float& weight : weights) {
        if (c.normalizeTopKProbabilities) {
            weight /= total + 1e-20f;
        }
        weight *= c.routedScalingFactor;
    }
    return true;
}

std::optional<std::pair<Array, Array>> NemotronHRouter::oneRow(const Array& x, const Array& logits,
                                                                const NemotronHConfiguration& c) const {
    const std::int64_t experts = logits.dim(-1);
    const int k = c.expertsPerToken;
    if (logits.size() != experts || (c.expertGroups > 1 && c.selectedExpertGroups < c.expertGroups) || k < 1 ||
        k > experts) {
        return std::nullopt;
    }
    const std::vector<float> values = tensor::contiguous(logits).toVector<float>();
    const std::vector<float> bias = tensor::astype(eScoreCorrectionBias_, Dtype::float32).toVector<float>();
    NemotronHRouting routing;
    if (!routing.choose(c, values.data(), bias.data(), experts)) {
        return std::nullopt;
    }
    routing.order.resize(static_cast<std::size_t>(k));
    tensor::Shape shape = x.shape();
    shape.back() = k;
    return std::pair{Array(routing.order, shape), Array(routing.weights, shape)};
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

struct NemotronHMoE::Products {
    ExpertRowProducts routed;
    std::optional<ExpertProducts> shared;
    std::vector<const void*> sharedArrays; // the shared experts' layers and arrays the products were made from
};

namespace {

std::vector<const void*> sharedArraysOf(const std::shared_ptr<NemotronHMLP>& shared) {
    std::vector<const void*> arrays;
    if (shared) {
        for (const nn::Linear* linear : {shared->upProj().get(), shared->downProj().get()}) {
            const auto* packed = dynamic_cast<const nn::Quantized*>(linear);
            const void* scales = packed ? packed->scales().rawData() : nullptr;
            arrays.insert(arrays.end(), {linear, linear->weight().rawData(), scales});
        }
    }
    return arrays;
}

} // namespace

std::shared_ptr<const NemotronHMoE::Products> NemotronHMoE::products() const {
    std::lock_guard lock(productsMutex_);
    const nn::SwitchLinear& up = *switchMlp_->fc1();
    const nn::SwitchLinear& down = *switchMlp_->fc2();
    std::vector<const void*> sharedArrays = sharedArraysOf(sharedExperts_);
    if (products_ && products_->routed.current(nullptr, up, down) && products_->sharedArrays == sharedArrays) {
        return products_;
    }
    products_.reset();
    auto routed = ExpertRowProducts::of(nullptr, up, down);
    if (!routed) {
        return nullptr;
    }
    auto made = std::make_shared<Products>(Products{std::move(*routed), std::nullopt, std::move(sharedArrays)});
    if (sharedExperts_) {
        auto sharedUp = linearRowProduct(*sharedExperts_->upProj());
        auto sharedDown = linearRowProduct(*sharedExperts_->downProj());
        if (!sharedUp || !sharedDown) {
            return nullptr;
        }
        made->shared = ExpertProducts{std::nullopt, std::move(*sharedUp), std::move(*sharedDown)};
    }
    products_ = std::move(made);
    return products_;
}

std::optional<Array> NemotronHMoE::oneToken(const Array& x, const Array& indices, const Array& weights) const {
    const std::int64_t width = x.dim(-1), rows = x.size() / std::max<std::int64_t>(width, 1), k = indices.dim(-1);
    const std::shared_ptr<const Products> made = products();
    if (!made || rows == 0 || indices.size() != rows * k) {
        return std::nullopt;
    }
    const std::vector<int> chosen = tensor::astype(indices, Dtype::int32).toVector<int>();
    ChosenExperts experts;
    experts.chosen = k;
    experts.shared = made->shared.has_value();
    experts.weights = tensor::astype(weights, Dtype::float32).toVector<float>();
    experts.hidden = nemotronReluSquared;
    // Per row its k experts' up and down products, then the shared experts' when the layer has them.
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t j = 0; j < k; ++j) {
            const int expert = chosen[static_cast<std::size_t>(r * k + j)];
            if (expert < 0 || std::cmp_greater_equal(expert, made->routed.size())) {
                return std::nullopt;
            }
            experts.products.push_back(&made->routed[expert]);
        }
        if (made->shared) {
            experts.products.push_back(&*made->shared);
        }
    }
    return chosenExpertsStep(x, experts);
}

} // namespace lm
