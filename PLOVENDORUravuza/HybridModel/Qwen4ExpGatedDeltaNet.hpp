#pragma once

// The token mixer of the hybrid model's linear-attention layers: a causal depthwise convolution over the
// queries, keys and values, then the gated delta rule, whose per-head state [Dv, Dk] (float32) replaces
// attention over the past; the output is normalised per head, gated and projected back to the hidden size.
//
// Cache (an lm::ArraysCache): slot 0 the last K − 1 convolution inputs [B, K − 1, convDim] in the input's
// dtype, slot 1 the recurrent state [B, Hv, Dv, Dk] float32; empty slots mean a sequence at its start. A
// sequence processed in pieces with one cache gives the outputs of one call over the whole.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Convolution.hpp"
#include "Libraries/NN/Linear.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNormGated.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpVerificationCapture.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ploven {

class Qwen4ExpGatedDeltaNet : public nn::Module {
public:
    Qwen4ExpGatedDeltaNet(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                          const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                          Qwen4ExpLayerBenchAblation ablation, Qwen4ExpFusionLevel fusionLevel);

    // x [B, T, D]; mask [B, T] true where a token is; → [B, T, D]. With a sink the state after every token is
    // recorded for its layer (slot 1, and slot 0's window when K ≥ 2).
    tensor::Array operator()(const tensor::Array& x, const std::optional<tensor::Array>& mask,
                             lm::ArraysCache* cache, const Qwen4ExpVerificationSink* verificationSink = nullptr);

    // Joins the four input projections into one product, once.
    void fuseInputProjections();
    void setParityCapture(bool on);
    void setAblation(Qwen4ExpLayerBenchAblation ablation) { ablation_ = ablation; }

    std::int64_t convDim() const { return convDim_; }
    const std::map<std::string, tensor::Array>& lastParityCapture() const { return lastParityCapture_; }
    bool captureParity() const { return captureParity_; }
    Qwen4ExpLayerBenchAblation ablation() const { return ablation_; }
    Qwen4ExpFusionLevel fusionLevel() const { return fusionLevel_; }
    const std::shared_ptr<nn::Linear>& fusedInProj() const { return fusedInProj_; }
    const std::shared_ptr<nn::Conv1d>& conv1d() const { return conv1d_; }
    const std::shared_ptr<nn::Linear>& inProjQKV() const { return inProjQKV_; }
    const std::shared_ptr<nn::Linear>& inProjZ() const { return inProjZ_; }
    const std::shared_ptr<nn::Linear>& inProjB() const { return inProjB_; }
    const std::shared_ptr<nn::Linear>& inProjA() const { return inProjA_; }
    const std::shared_ptr<nn::Linear>& outProj() const { return outProj_; }
    const std::shared_ptr<Qwen4ExpRMSNormGated>& norm() const { return norm_; }

private:
    tensor::Array projectionsAblated(const tensor::Array& x, const std::optional<tensor::Array>& mask,
                                     lm::ArraysCache* cache);
    tensor::Array project(const tensor::Array& y, const tensor::Array& gate) const;
    // The output projection in the int8 row form, kept for the layer's weights as they are; nothing where the form
    // does not take it.
    const lm::token_step::Projection* tokenOutProjection();

    std::int64_t hiddenSize_;
    std::int64_t numValueHeads_;
    std::int64_t numKeyHeads_;
    std::int64_t keyHeadDim_;
    std::int64_t valueHeadDim_;
    std::int64_t keyDim_;
    std::int64_t valueDim_;
    std::int64_t convKernelSize_;
    std::int64_t convDim_;
    std::shared_ptr<nn::Conv1d> conv1d_;
    std::shared_ptr<nn::Linear> inProjQKV_;
    std::shared_ptr<nn::Linear> inProjZ_;
    std::shared_ptr<nn::Linear> inProjB_;
    std::shared_ptr<nn::Linear> inProjA_;
    tensor::Array dtBias_;
    tensor::Array aLog_;
    std::shared_ptr<Qwen4ExpRMSNormGated> norm_;
    std::shared_ptr<nn::Linear> outProj_;
    std::map<std::string, tensor::Array> lastParityCapture_;
    bool captureParity_ = false;
    std::shared_ptr<nn::Linear> fusedInProj_;
    // The four input projections of rows of one token, in one region of the pool.
    std::unique_ptr<lm::token_step::SharedInputProjections> oneTokenProjections_;
    std::vector<const void*> oneTokenProjectionsDeclined_;
    // The output projection of a decode step's few rows; inside the token step's region where that takes it.
    lm::token_step::TokenRowProjection oneTokenOutput_;
    std::unique_ptr<lm::token_step::Projection> oneTokenOutProjection_;
    std::vector<const void*> oneTokenOutProjectionDeclined_;
    Qwen4ExpLayerBenchAblation ablation_;
    Qwen4ExpFusionLevel fusionLevel_;
};

}  // namespace ploven
