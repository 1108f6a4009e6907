/*
 * Sends each token to its top experts and adds a shared expert scaled by a sigmoid gate.
 * operator() picks among three paths: a timed pass when a profiler is set, a one-token step on
 * prepared row products, and whole-array operations, which also serve whenever the step declines.
 * tokenBegin() and tokenPhases() offer the one-token step to a caller that runs its own thread
 * region. The paths share the routing settings, and the product tables are cached in the layer and
 * rebuilt when the layers no longer hold the arrays they were made from.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSparseMoE.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Quantize.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrecondition.hpp"

namespace ploven {

namespace {

// The router and shared-expert gate of the other checkpoint are stored at 8 bits whatever the model's packing.
const Qwen4ExpQuantizationSpec gateSpecOfOtherCheckpoint(64, 8, tensor::QuantizationMode::affine);

// The k largest entries of each row, in the partition's order.
tensor::Array topIndices(const tensor::Array& values, std::int64_t k) {
    // Partitioning at experts − k puts the k largest last: with 8 experts and k = 2 it splits at 6
    // and keeps positions 6 and 7. With k equal to the expert count it splits at 0 and keeps them
    // all.
    const std::int64_t experts = values.dim(-1);
    return tensor::sliceAxis(tensor::argpartition(values, int(experts - k), -1), -1, experts - k, experts);
}

// Σ_k w[t, k] · y[t, k, :]
tensor::Array weightedExpertSum(const tensor::Array& y, const tensor::Array& weights) {
    // The weights [t, k] become [t, k, 1], so each one scales its expert's whole output row before
    // the expert axis is summed away.
    return tensor::sum(y * tensor::expandDims(weights, -1), -2);
}

// silu(gate) · up, stored as `type` at each step as the gathered path stores it.
void sparseMoESwiGLU(tensor::Dtype type, const float* gate, float* up, std::int64_t count) {
    lm::token_step::applyGate(tensor::kernels::simd::UnaryOp::silu, type, gate, up, count);
}

// The same in float32, for experts whose tables are wider than the activations.
void sparseMoESwiGLUInFloat(tensor::Dtype, const float* gate, float* up, std::int64_t count) {
    // Drops the type it is given but keeps the parameter, so that chooseExperts() can store either
    // function in the same pointer.
    lm::token_step::applyGate(tensor::kernels::simd::UnaryOp::silu, tensor::Dtype::float32, gate, up, count);
}

} // namespace

// A routedExpertCount takes the place of the configured experts per token. The router's softmax is
// precise only at fusion levels below f4MoE.
Qwen4ExpSparseMoE::Qwen4ExpSparseMoE(const Qwen4ExpTextConfiguration& configuration, bool normalizeTopK,
                                     const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                                     const std::optional<Qwen4ExpQuantizationSpec>& expertsQuantization,
                                     Qwen4ExpFusionLevel fusionLevel, Qwen4ExpLayerBenchAblation ablation,
                                     std::shared_ptr<Qwen4ExpMoEStageProfiler> moeStageProfiler,
                                     std::optional<std::int64_t> routedExpertCount, bool standardQwen4)
    : numExperts_(configuration.numExperts), topK_(routedExpertCount.value_or(configuration.numExpertsPerToken)),
      normalizeTopK_(normalizeTopK), preciseRouterSoftmax_(fusionLevel < Qwen4ExpFusionLevel::f4MoE),
      standardQwen4_(standardQwen4), ablation_(ablation), moeStageProfiler_(std::move(moeStageProfiler)) {
    // Checked on the resulting count, so it covers the configuration's own value as well as an
    // override. topIndices() relies on it for its slice bounds.
    qwen4ExpPrecondition(topK_ >= 1 && topK_ <= numExperts_,
                         "Qwen4ExpSparseMoE: a routed expert count outside 1 … num_experts");
    const std::int64_t hidden = configuration.hiddenSize;
    // The call operators divide by the hidden size to count tokens.
    qwen4ExpPrecondition(hidden > 0, "Qwen4ExpSparseMoE: a hidden size of 0");
    registerModule("gate", gate_);
    registerModule("switch_mlp", switchMLP_);
    registerModule("shared_expert", sharedExpert_);
    registerModule("shared_expert_gate", sharedExpertGate_);

    // The standard variant keeps a float router whatever packing was passed in; the other one uses
    // the fixed 8-bit packing.
    gate_ = qwen4ExpLinear(hidden, numExperts_, false,
                           standardQwen4 ? std::nullopt : std::optional(gateSpecOfOtherCheckpoint));
    switchMLP_ = std::make_shared<nn::SwitchGLU>(hidden, configuration.moeIntermediateSize, numExperts_);
    // The experts' own packing wins over the general one. With neither, the experts stay float
    // layers.
    if (const auto& spec = expertsQuantization ? expertsQuantization : quantization) {
        nn::quantize(*switchMLP_, int(spec->groupSize), int(spec->bits), spec->mode);
    }
    sharedExpert_ =
        std::make_shared<Qwen4ExpSharedExpert>(hidden, configuration.sharedExpertIntermediateSize, quantization);
    // One logit per token. Unlike the router, this gate follows the general packing in the
    // standard variant.
    sharedExpertGate_ =
        qwen4ExpLinear(hidden, 1, false, standardQwen4 ? quantization : std::optional(gateSpecOfOtherCheckpoint));
}

// While capture is on, operator() and tokenBegin() stay off the one-token step, which does not
// produce the intermediate arrays. Switching it off also releases the arrays held from the last
// call.
void Qwen4ExpSparseMoE::setParityCapture(bool enabled) {
    captureParity_ = enabled;
    if (!enabled) {
        lastParityCapture_.clear();
    }
}

// Throws where the constructor would stop the process, so a bad request at run time can be
// reported. Must not be called between tokenBegin() and tokenPhases(): the router was started with
// the old count, while chooseExperts() reads the new one and would index the routings with it.
void Qwen4ExpSparseMoE::setRoutedExpertCount(std::int64_t n) {
    if (n < 1 || n > numExperts_) {
        throw Qwen4ExpRoutedExpertCountError::outOfBounds(n, numExperts_);
    }
    topK_ = n;
}

tensor::Array Qwen4ExpSparseMoE::operator()(const tensor::Array& x) {
    qwen4ExpPrecondition(x.ndim() >= 2, "Qwen4ExpSparseMoE: an input of fewer than 2 axes");
    // With the whole mixture ablated the input passes through unchanged. This comes first, so it
    // holds with a profiler too.
    if (ablation_ == Qwen4ExpLayerBenchAblation::moe) {
        return x;
    }
    if (moeStageProfiler_) {
        return profiledPass(x);
    }
    const std::int64_t hidden = x.dim(-1);
    // All leading axes are folded into one count: x of [2, 3, 16] has 96 / 16 = 6 tokens.
    const std::int64_t tokens = x.size() / hidden;
    // A sequence length of 1 with few enough rows is the decode case. Ablations and capture need
    // separate routed and shared parts, which the step never forms; when it declines, the code
    // below computes the same call.
    if (ablation_ == Qwen4ExpLayerBenchAblation::none && !captureParity_ && x.dim(-2) == 1 &&
        tokens <= Qwen4ExpOneTokenRouter::maxRows) {
        if (std::optional<tensor::Array> y = decodeStep(x)) {
            return *y;
        }
    }

    // Routing is computed even if the routed experts are ablated, because a capture records it.
    const auto [probabilities, indices, scores] = routeByOps(x);

    // moeRouting switches off both halves, so its output is all zeros; moeSwitchMLP and
    // moeSharedExpert each switch off one.
    const bool routedOff =
        ablation_ == Qwen4ExpLayerBenchAblation::moeRouting || ablation_ == Qwen4ExpLayerBenchAblation::moeSwitchMLP;
    const bool sharedOff =
        ablation_ == Qwen4ExpLayerBenchAblation::moeSharedExpert || ablation_ == Qwen4ExpLayerBenchAblation::moeRouting;
    tensor::Array routed = tensor::zerosLike(x);
    if (!routedOff) {
        // With 6 tokens, hidden size 16 and 4 experts per token, the flat input is [6, 16] and the
        // indices [6, 4]. The weighted sum is [6, 16] again and goes back to x's shape.
        const tensor::Array flat = tensor::reshape(x, {tokens, hidden});
        const tensor::Array y = (*switchMLP_)(flat, tensor::reshape(indices, {tokens, topK_}));
        routed = tensor::reshape(weightedExpertSum(y, tensor::reshape(scores, {tokens, topK_})), x.shape());
    }
    const tensor::Array shared =
        sharedOff ? tensor::zerosLike(x) : tensor::sigmoid((*sharedExpertGate_)(x)) * (*sharedExpert_)(x);
    // The standard variant routes in float32, so its scores would widen the sum; it is brought
    // back to x's type before the shared part is added.
    if (standardQwen4_) {
        routed = tensor::astype(routed, x.dtype());
    }
    tensor::Array output = routed + shared;

    if (captureParity_) {
        lastParityCapture_ = {{"moe_probabilities", probabilities},
                              {"moe_indices", indices},
                              {"moe_scores", scores},
                              {"moe_routed", routed},
                              {"moe_shared", shared},
                              {"moe_output", output}};
    } else if (!lastParityCapture_.empty()) {
        lastParityCapture_.clear();
    }
    return output;
}

// The standard variant computes logits in float32, picks experts by logit and takes a softmax over
// the chosen ones alone. The other picks by the softmax over all experts and, if asked to, divides
// the chosen scores by their sum: 0.5 and 0.3 become 0.625 and 0.375.
Qwen4ExpSparseMoE::OpRouting Qwen4ExpSparseMoE::routeByOps(const tensor::Array& x) const {
    const tensor::Array logits = (*gate_)(standardQwen4_ ? tensor::astype(x, tensor::Dtype::float32) : x);
    const tensor::Array probabilities = tensor::softmax(logits, -1, preciseRouterSoftmax_);
    const tensor::Array indices = topIndices(standardQwen4_ ? logits : probabilities, topK_);
    tensor::Array scores = tensor::takeAlongAxis(probabilities, indices, -1);
    if (standardQwen4_) {
        scores = tensor::softmax(tensor::takeAlongAxis(logits, indices, -1), -1, false);
    } else if (normalizeTopK_) {
        scores = scores / tensor::sum(scores, -1, true);
    }
    return {probabilities, indices, scores};
}

// Fills one routing per token, from the one-token router if it accepts the layers and input, else
// from array operations whose results are copied out. False means that the caller must take the
// array path.
bool Qwen4ExpSparseMoE::routeTokens(const tensor::Array& x, std::vector<Qwen4ExpTokenRouting>& routings) {
    const Qwen4ExpOneTokenRouter::Settings settings{topK_, standardQwen4_, normalizeTopK_, preciseRouterSoftmax_};
    if (router_.route(*gate_, *sharedExpertGate_, x, settings, routings)) {
        return true;
    }
    const tensor::Array sharedGate = tensor::sigmoid((*sharedExpertGate_)(x));
    // A gate of another dtype could change the type of the shared part, and the step has to return
    // x's type.
    if (sharedGate.dtype() != x.dtype()) {
        return false;
    }
    const OpRouting byOps = routeByOps(x);
    const std::vector<int> experts = tensor::astype(byOps.indices, tensor::Dtype::int32).toVector<int>();
    const std::vector<float> weights = tensor::astype(byOps.scores, tensor::Dtype::float32).toVector<float>();
    const std::vector<float> gates = tensor::astype(sharedGate, tensor::Dtype::float32).toVector<float>();
    routings.resize(gates.size());
    for (std::size_t r = 0; r < gates.size(); ++r) {
        // The flat lists hold topK_ entries per token: with 4 per token, row 2 is entries 8 to 11.
        // Experts and weights are cut at the same places, so entry j of one belongs to entry j of
        // the other.
        const auto from = static_cast<std::ptrdiff_t>(r * static_cast<std::size_t>(topK_)), to = from + topK_;
        routings[r].experts.assign(experts.begin() + from, experts.begin() + to);
        routings[r].weights.assign(weights.begin() + from, weights.begin() + to);
        // The values were converted to float32 above; the original dtype is kept because
        // chooseExperts() decides on it.
        routings[r].weightsType = byOps.scores.dtype();
        routings[r].sharedGate = gates[r];
    }
    return true;
}

// Returns the cached products, rebuilt first if they no longer match the three projections, or
// null if none can be made. The pointer is into the cache, so a rebuild makes it stale.
const lm::ExpertRowProducts* Qwen4ExpSparseMoE::expertProducts() {
    const nn::SwitchGLU& glu = *switchMLP_;
    if (!expertProducts_ || !expertProducts_->current(glu.gateProj().get(), *glu.upProj(), *glu.downProj())) {
        expertProducts_ = lm::ExpertRowProducts::of(glu.gateProj().get(), *glu.upProj(), *glu.downProj());
    }
    return expertProducts_ ? &*expertProducts_ : nullptr;
}

const lm::ExpertProducts* Qwen4ExpSparseMoE::sharedProducts() {
    const std::shared_ptr<nn::Linear> gate = sharedExpert_->gateProj(), up = sharedExpert_->upProj(),
                                      down = sharedExpert_->downProj();
    // A layer that is not quantised never matches, so the products are then tried anew below.
    const auto holds = [](const tensor::QuantizedRowProduct& product, const nn::Linear& linear) {
        const auto* packed = dynamic_cast<const nn::QuantizedLinear*>(&linear);
        return packed != nullptr && product.holds(packed->weight(), packed->scales());
    };
    if (!sharedProducts_ || !holds(*sharedProducts_->gate, *gate) || !holds(sharedProducts_->up, *up) ||
        !holds(sharedProducts_->down, *down)) {
        // Cleared before the attempt, so that a failed rebuild leaves no products of replaced
        // weights behind.
        sharedProducts_.reset();
        auto gateProduct = lm::linearRowProduct(*gate);
        auto upProduct = lm::linearRowProduct(*up);
        auto downProduct = lm::linearRowProduct(*down);
        if (!gateProduct || !upProduct || !downProduct) {
            return nullptr;
        }
        sharedProducts_ = lm::ExpertProducts{std::move(gateProduct), std::move(*upProduct), std::move(*downProduct)};
    }
    return &*sharedProducts_;
}

// Besides answering, this refreshes both product caches, which chooseExperts() dereferences
// without a check, so it must succeed first. A type is kept when promotion with it changes
// nothing: float32 activations keep their type beside bfloat16 tables, while bfloat16 activations
// beside float32 tables would widen and are refused.
bool Qwen4ExpSparseMoE::decodeTakes(tensor::Dtype type) {
    const auto keepsType = [&](tensor::Dtype other) { return tensor::promoteTypes(type, other) == type; };
    const lm::ExpertRowProducts* routed = expertProducts();
    const auto* sharedTables = dynamic_cast<const nn::QuantizedLinear*>(sharedExpert_->upProj().get());
    // The step returns x's type; where the layer-by-layer sums would widen it, they stay the path. The standard
    // variant narrows the routed sum to x's type whatever the experts' tables.
    return routed != nullptr && sharedProducts() != nullptr && sharedTables != nullptr &&
           keepsType(sharedTables->scales().dtype()) && (standardQwen4_ || keepsType(routed->tableType()));
}

// Lists the products and weights of all tokens back to back, topK_ + 1 per token. With 4 routed
// experts and 2 tokens there are 10 entries, the shared expert at 4 and 9. The products are
// pointers into the caches, so the lists are good only until those are rebuilt. After false the
// lists may be partly filled and must not be used.
bool Qwen4ExpSparseMoE::chooseExperts(tensor::Dtype type, const std::vector<Qwen4ExpTokenRouting>& routings,
                                      lm::ChosenExperts& experts) {
    const auto keepsType = [&](tensor::Dtype other) { return tensor::promoteTypes(type, other) == type; };
    const lm::ExpertRowProducts& routed = *expertProducts_;
    // The gated shared expert joins each token's routed experts as one more, weighted by its gate.
    experts.chosen = topK_ + 1;
    experts.shared = false;
    // The experts' products come out in their tables' wider type where x's is narrower, and the gathered path
    // applies the activation there.
    experts.hidden = keepsType(routed.tableType()) ? sparseMoESwiGLU : sparseMoESwiGLUInFloat;
    // The lists are reused between calls; clear() empties them but keeps their capacity.
    experts.products.clear();
    experts.weights.clear();
    for (const Qwen4ExpTokenRouting& routing : routings) {
        // The standard variant may skip this test, as it narrows its routed sum to x's type
        // anyway.
        if (!standardQwen4_ && !keepsType(routing.weightsType)) {
            return false;
        }
        for (std::int64_t j = 0; j < topK_; ++j) {
            experts.products.push_back(&routed[routing.experts[static_cast<std::size_t>(j)]]);
            experts.weights.push_back(routing.weights[static_cast<std::size_t>(j)]);
        }
        experts.products.push_back(&*sharedProducts_);
        experts.weights.push_back(routing.sharedGate);
    }
    return true;
}

std::optional<tensor::Array> Qwen4ExpSparseMoE::decodeStep(const tensor::Array& x) {
    // Kept by each calling thread, so that a decode allocates on its first token only.
    thread_local std::vector<Qwen4ExpTokenRouting> routings;
    thread_local lm::ChosenExperts experts;
    // The order is needed: decodeTakes() prepares the products, routeTokens() fills the routings,
    // and chooseExperts() reads both. The first refusal ends the step, and nullopt sends
    // operator() to the array path.
    if (!decodeTakes(x.dtype()) || !routeTokens(x, routings) || !chooseExperts(x.dtype(), routings, experts)) {
        return std::nullopt;
    }
    return lm::chosenExpertsStep(x, experts);
}

// Prepares the split form of the one-token step and says whether it can run. It refuses in the
// same modes that keep operator() off the step. On true, type, rows and width are kept for
// tokenPhases(), which must follow with an input of that form.
bool Qwen4ExpSparseMoE::tokenBegin(tensor::Dtype type, std::int64_t rows, std::int64_t width) {
    const Qwen4ExpOneTokenRouter::Settings settings{topK_, standardQwen4_, normalizeTopK_, preciseRouterSoftmax_};
    if (ablation_ != Qwen4ExpLayerBenchAblation::none || moeStageProfiler_ || captureParity_ || !decodeTakes(type) ||
        !router_.begin(*gate_, *sharedExpertGate_, type, rows, width, settings)) {
        return false;
    }
    tokenType_ = type;
    tokenRows_ = rows;
    tokenWidth_ = width;
    return true;
}

void Qwen4ExpSparseMoE::tokenPhases(tensor::ThreadPool::Region& region, const float* input, std::byte* out,
                                    std::atomic<bool>& failed) {
    // The router's products come first, because the choice below needs them.
    router_.products(region, input);
    // A single item, so one thread makes the choice for the whole region and the shared routings
    // and experts have one writer. A failure goes into the flag rather than a return value, since
    // other threads take part in the same phases.
    region.forEach(1, 1, [&](std::size_t, std::size_t) {
        if (!router_.choose(tokenRoutings_) || !chooseExperts(tokenType_, tokenRoutings_, tokenExperts_) ||
            !tokenExpertPhases_.begin(tokenType_, tokenRows_, tokenWidth_, tokenExperts_)) {
            failed.store(true);
        }
    });
    // Runs on the experts chosen just above and gets the same flag, which the caller has to check
    // before it uses `out`.
    tokenExpertPhases_.phases(region, input, out, failed);
}

// The same mixture with every stage timed under its own label. It replaces the other paths while a
// profiler is set, so neither captures nor the finer ablations apply here.
tensor::Array Qwen4ExpSparseMoE::profiledPass(const tensor::Array& x) {
    Qwen4ExpMoEStageProfiler& profiler = *moeStageProfiler_;
    const std::int64_t hidden = x.dim(-1);
    const std::int64_t tokens = x.size() / hidden;
    const tensor::Array logits = profiler.time("gate", [&] { return (*gate_)(x); });
    const tensor::Array probabilities =
        profiler.time("softmax", [&] { return tensor::softmax(logits, -1, preciseRouterSoftmax_); });
    const tensor::Array indices = profiler.time("argPartition", [&] { return topIndices(probabilities, topK_); });
    const tensor::Array scores = profiler.time("takeAlong+normalize", [&] {
        const tensor::Array taken = tensor::takeAlongAxis(probabilities, indices, -1);
        return normalizeTopK_ ? taken / tensor::sum(taken, -1, true) : taken;
    });
    const tensor::Array y = profiler.time("switchMLP", [&] {
        return (*switchMLP_)(tensor::reshape(x, {tokens, hidden}), tensor::reshape(indices, {tokens, topK_}));
    });
    const tensor::Array routed = profiler.time("weightedExpertSum", [&] {
        return tensor::reshape(weightedExpertSum(y, tensor::reshape(scores, {tokens, topK_})), x.shape());
    });
    const tensor::Array sharedGate =
        profiler.time("sharedExpertGate", [&] { return tensor::sigmoid((*sharedExpertGate_)(x)); });
    const tensor::Array sharedOutput = profiler.time("sharedExpert", [&] { return (*sharedExpert_)(x); });
    const tensor::Array shared = profiler.time("shared-combine", [&] { return sharedGate * sharedOutput; });
    const tensor::Array output = profiler.time("add", [&] { return routed + shared; });
    // Counted once per pass, after all stages, so stage times can be related to the number of
    // calls.
    profiler.countCall();
    return output;
}

} // namespace ploven
