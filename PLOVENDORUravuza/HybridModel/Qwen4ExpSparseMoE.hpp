#pragma once

// The sparse mixture of experts that ends every decoder layer: a router scores all routed experts per token,
// the top k run as one gathered gated MLP (no loop over experts), their outputs are summed with the routing
// weights, and the shared expert, scaled by its own sigmoid gate, is added. Also carries the block's
// diagnostic switches: ablations, a capture of intermediate tensors, an override of k and a stage profiler.
//
// x [..., H] with at least 2 axes → x's shape.

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpMoEStageProfiler.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpOneTokenRouter.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRoutedExpertCountError.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSharedExpert.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpSparseMoE : public nn::Module {
public:
    // Requires 1 ≤ k ≤ num_experts, k being routedExpertCount when given and num_experts_per_tok otherwise.
    Qwen4ExpSparseMoE(const Qwen4ExpTextConfiguration& configuration, bool normalizeTopK,
                      const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                      const std::optional<Qwen4ExpQuantizationSpec>& expertsQuantization,
                      Qwen4ExpFusionLevel fusionLevel, Qwen4ExpLayerBenchAblation ablation,
                      std::shared_ptr<Qwen4ExpMoEStageProfiler> moeStageProfiler,
                      std::optional<std::int64_t> routedExpertCount, bool standardQwen4);

    // Not const: the parity capture and the profiler record the call.
    tensor::Array operator()(const tensor::Array& x);

    void setParityCapture(bool enabled);
    // Throws Qwen4ExpRoutedExpertCountError and keeps k when n is outside 1 … numExperts.
    void setRoutedExpertCount(std::int64_t n);
    void setAblation(Qwen4ExpLayerBenchAblation ablation) { ablation_ = ablation; }

    std::int64_t numExperts() const { return numExperts_; }
    std::int64_t topK() const { return topK_; }
    bool preciseRouterSoftmax() const { return preciseRouterSoftmax_; }
    const std::map<std::string, tensor::Array>& lastParityCapture() const { return lastParityCapture_; }
    bool captureParity() const { return captureParity_; }
    Qwen4ExpLayerBenchAblation ablation() const { return ablation_; }
    const std::shared_ptr<Qwen4ExpMoEStageProfiler>& moeStageProfiler() const { return moeStageProfiler_; }
    const std::shared_ptr<nn::Linear>& gate() const { return gate_; }
    const std::shared_ptr<nn::SwitchGLU>& switchMLP() const { return switchMLP_; }
    const std::shared_ptr<Qwen4ExpSharedExpert>& sharedExpert() const { return sharedExpert_; }
    const std::shared_ptr<nn::Linear>& sharedExpertGate() const { return sharedExpertGate_; }

private:
    struct OpRouting {
        tensor::Array probabilities, indices, scores;
    };

    tensor::Array profiledPass(const tensor::Array& x);
    OpRouting routeByOps(const tensor::Array& x) const;
    // Each row's routing and shared gate: on plain floats where the router takes its layers, else by the ops.
    // False when the shared gate's type is not x's.
    bool routeTokens(const tensor::Array& x, std::vector<Qwen4ExpTokenRouting>& routings);
    // A decode step's tokens (x [B, 1, H], B up to the router's maxRows): their routing, then every row's routed
    // and shared experts in one pass over the pool, each row getting what it gets alone; nothing when a matrix is
    // not in the int8 decode form or a value is not finite. Longer runs of tokens keep the gathered products.
    std::optional<tensor::Array> decodeStep(const tensor::Array& x);
    // Every routed expert's products, made on first use and again after the weights were replaced.
    const lm::ExpertRowProducts* expertProducts();
    // The shared expert's products, made likewise; nothing when one of its matrices is not packed.
    const lm::ExpertProducts* sharedProducts();

    std::int64_t numExperts_ = 0;
    std::int64_t topK_ = 0;
    bool normalizeTopK_ = false;
    std::shared_ptr<nn::Linear> gate_;
    std::shared_ptr<nn::SwitchGLU> switchMLP_;
    std::shared_ptr<Qwen4ExpSharedExpert> sharedExpert_;
    std::shared_ptr<nn::Linear> sharedExpertGate_;
    std::map<std::string, tensor::Array> lastParityCapture_;
    bool captureParity_ = false;
    bool preciseRouterSoftmax_ = true;
    bool standardQwen4_ = false;
    Qwen4ExpLayerBenchAblation ablation_;
    std::shared_ptr<Qwen4ExpMoEStageProfiler> moeStageProfiler_;
    std::optional<lm::ExpertRowProducts> expertProducts_;
    std::optional<lm::ExpertProducts> sharedProducts_;
    Qwen4ExpOneTokenRouter router_;
};

} // namespace ploven
