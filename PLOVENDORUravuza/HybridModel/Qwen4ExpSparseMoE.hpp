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

#include <atomic>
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

    // A decode step's rows in phases of a region that the caller holds (a decoder layer's one-region step).
    // tokenBegin, on the calling thread before the region: false where operator() would not take `rows` rows of
    // one token of `type` through the router's and the experts' int8 products. tokenPhases, on every thread of the
    // region: `input` (the rows' values as floats, which the phases before may write) through the router, the
    // choice (made by one thread) and the experts, the output stored as `type` into `out`, the bits operator()
    // gives; a choice this path does not take, or a value that is not finite, sets `failed`.
    bool tokenBegin(tensor::Dtype type, std::int64_t rows, std::int64_t width);
    void tokenPhases(tensor::ThreadPool::Region& region, const float* input, std::byte* out, std::atomic<bool>& failed);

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
    // Whether decodeStep can take rows of `type`: the experts' products are there and keep the type.
    bool decodeTakes(tensor::Dtype type);
    // The routed experts and the gated shared expert of each row; false where a routing's weights would widen the
    // rows' type.
    bool chooseExperts(tensor::Dtype type, const std::vector<Qwen4ExpTokenRouting>& routings,
                       lm::ChosenExperts& experts);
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
    // What tokenPhases works in, kept from token to token.
    tensor::Dtype tokenType_ = tensor::Dtype::float32;
    std::int64_t tokenRows_ = 0, tokenWidth_ = 0;
    std::vector<Qwen4ExpTokenRouting> tokenRoutings_;
    lm::ChosenExperts tokenExperts_;
    lm::ChosenExpertsPhases tokenExpertPhases_;
};

} // namespace ploven
