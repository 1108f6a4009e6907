#pragma once

// The feed-forward blocks of Nemotron-H: the plain relu² MLP ('-' layers and the shared experts) and the routed
// expert layer ('E' layers), under the checkpoint's names:
//
//   MLP:      down_proj(relu(up_proj(x))²)
//   experts:  scores = sigmoid(x · gate.weightᵀ) (float32); choice = scores + gate.e_score_correction_bias;
//             with n_group > 1 only the topk_group groups of the highest two-best sums stay in the choice;
//             the k experts of the highest choice, weighted by their scores (normalised to sum 1 when
//             norm_topk_prob) × routed_scaling_factor:  Σ weight · switch_mlp(x) + shared_experts(x)
//
// switch_mlp holds every expert's up projection in fc1 [experts, moe_intermediate, hidden] and down projection
// in fc2 [experts, hidden, moe_intermediate].

#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/LM/Models/NemotronHConfiguration.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/SwitchLayers.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lm {

// The relu² of a product's output as the gathered path stores each step: values[0, count) stored as `type`, their
// maximum with 0 and its square each stored, loaded back (gate unused).
void nemotronReluSquared(tensor::Dtype type, const float* gate, float* values, std::int64_t count);

class NemotronHMLP : public nn::Module {
public:
    NemotronHMLP(int dimensions, int hiddenDimensions, bool bias);
    tensor::Array operator()(const tensor::Array& x) const;
    const std::shared_ptr<nn::Linear>& upProj() const { return upProj_; }
    const std::shared_ptr<nn::Linear>& downProj() const { return downProj_; }

private:
    std::shared_ptr<nn::Linear> upProj_, downProj_;
};

// The experts' relu² MLPs as gathered products: x [..., D], indices [..., k] → [..., k, D].
class NemotronHSwitchMLP : public nn::Module {
public:
    NemotronHSwitchMLP(int dimensions, int hiddenDimensions, int experts, bool bias);
    tensor::Array operator()(const tensor::Array& x, const tensor::Array& indices) const;
    const std::shared_ptr<nn::SwitchLinear>& fc1() const { return fc1_; }
    const std::shared_ptr<nn::SwitchLinear>& fc2() const { return fc2_; }

private:
    std::shared_ptr<nn::SwitchLinear> fc1_, fc2_;
};

// The router's choice for one row made on its float32 logits themselves, as the router's operations on arrays
// make it; the buffers are kept from row to row.
struct NemotronHRouting {
    std::vector<float> scores, choice, weights;
    std::vector<std::uint32_t> order; // the chosen experts first, in the order of their choice
    std::vector<std::pair<float, std::size_t>> groupScores;

    // The k experts of the highest choice among `experts` logits with their weights (weights[j] for order[j]);
    // false, with nothing chosen, when a choice is not a number (the operations on arrays carry NaN through).
    bool choose(const NemotronHConfiguration& c, const float* logits, const float* correction, std::int64_t experts);
};

// "gate": weight [experts, hidden] and e_score_correction_bias [experts], kept in float.
class NemotronHRouter : public nn::Module {
public:
    NemotronHRouter(int dimensions, int experts);
    // x [..., D] → (expert indices [..., k] uint32, weights [..., k] float32).
    std::pair<tensor::Array, tensor::Array> operator()(const tensor::Array& x, const NemotronHConfiguration& c) const;

private:
    friend NemotronHTokenStep::Plan;
    // The weight in float32, converted once rather than at every step; again when the weight is replaced.
    tensor::Array floatWeight() const;
    // The choice of a single row from its logits, made on the values themselves rather than through a dozen
    // operations on arrays of one row; nothing where the row takes the general path (groups, values not numbers).
    std::optional<std::pair<tensor::Array, tensor::Array>> oneRow(const tensor::Array& x, const tensor::Array& logits,
                                                                  const NemotronHConfiguration& c) const;

    tensor::Array weight_, eScoreCorrectionBias_;
    mutable std::mutex floatWeightMutex_;
    // The weight it was converted from (held, so that a replacement cannot take its address), and the result.
    mutable std::optional<std::pair<tensor::Array, tensor::Array>> floatWeight_;
};

class NemotronHMoE : public nn::Module {
public:
    explicit NemotronHMoE(const NemotronHConfiguration& configuration);
    tensor::Array operator()(const tensor::Array& x) const;

private:
    // The chosen experts' products, the weighted sum and the shared experts of rows of one token each, in one
    // parallel region on the int8 decode form, rounded where the gathered path rounds. Nothing when a layer's
    // matrices or the input are outside that form.
    std::optional<tensor::Array> oneToken(const tensor::Array& x, const tensor::Array& indices,
                                          const tensor::Array& weights) const;

    // The routed and shared experts' products for oneToken, made on its first call and again after the weights
    // change; nothing when they are outside the int8 decode form.
    struct Products;
    std::shared_ptr<const Products> products() const;

    friend NemotronHTokenStep::Plan;
    NemotronHConfiguration configuration_;
    std::shared_ptr<NemotronHRouter> gate_;
    std::shared_ptr<NemotronHSwitchMLP> switchMlp_;
    std::shared_ptr<NemotronHMLP> sharedExperts_;
    mutable std::mutex productsMutex_;
    mutable std::shared_ptr<const Products> products_;
};

} // namespace lm
