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
    ~Qwen4ExpGatedDeltaNet() override;

    // x [B, T, D]; mask [B, T] true where a token is; → [B, T, D]. With a sink the state after every token is
    // recorded for its layer (slot 1, and slot 0's window when K ≥ 2).
    tensor::Array operator()(const tensor::Array& x, const std::optional<tensor::Array>& mask,
                             lm::ArraysCache* cache, const Qwen4ExpVerificationSink* verificationSink = nullptr);

    // A decode step's rows in phases of a region that the caller holds (a decoder layer's one-region step).
    // tokenBegin, on the calling thread before the region: false where operator() would not take `rows` rows of one
    // token of `type` with this cache, without a mask or a sink, through its input projections' one-token product
    // and the recurrence with the output projection in its region. tokenPhases, on every thread of the region:
    // `input` (the rows' values as floats, which the phases before may write) through them, the output stored into
    // tokenOutput() [rows, 1, D] of `type`, the bits operator() gives; a value that is not finite sets the thread's
    // flag. tokenFinish, after the region: the cache's window and state, and its offset moved on.
    bool tokenBegin(tensor::Dtype type, std::int64_t rows, lm::ArraysCache* cache);
    void tokenPhases(lm::token_step::StepThread& t, const float* input);
    const tensor::Array& tokenOutput() const;
    void tokenFinish(lm::ArraysCache* cache);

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
    // The four input projections' one-token product for `batch` rows; nothing where it does not take them.
    const lm::token_step::SharedInputProjections* tokenInputProjections(std::int64_t batch);
    // Whether one token of each of `batch` sequences, without a mask or a sink, takes the recurrence's one-region
    // step from this window and state, the query, key and value rows being of `rowsType`.
    bool takesTokenRecurrence(const tensor::Array& window, tensor::Dtype rowsType, std::int64_t batch,
                              const std::optional<tensor::Array>& previous) const;
    // The convolution's type for rows of `rowsType` and a window of `windowType`.
    tensor::Dtype convolutionType(tensor::Dtype windowType, tensor::Dtype rowsType) const;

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
    // The step begun by tokenBegin.
    struct TokenPhases;
    std::unique_ptr<TokenPhases> tokenPhases_;
};

}  // namespace ploven
