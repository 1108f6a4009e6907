#pragma once

// The attention of the hybrid model's full-attention layers: grouped-query softmax attention with a per-head
// output gate, RMS-normalised queries and keys, multimodal rotary positions on the first 64 channels of each
// head, and keys pre-selected by the indexer once the history exceeds its budget.
//
// q_proj yields 2·D outputs per head: the head's query, then its gate.

#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/NN/Linear.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAIndexer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNorm.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpQSAAttention : public nn::Module {
public:
    // head_dim at least 64 (precondition).
    Qwen4ExpQSAAttention(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                         const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                         Qwen4ExpLayerBenchAblation ablation, Qwen4ExpFusionLevel fusionLevel);

    // x [B, L, hidden]; positions [B, L] or [3, B, L] (text positions from the cache's offset when absent);
    // mask boolean, true where a query may see a key → [B, L, hidden].
    tensor::Array operator()(const tensor::Array& x, Qwen4ExpQSAKVCache* cache,
                             const std::optional<tensor::Array>& positionIDs,
                             const std::optional<tensor::Array>& mask);

    // Boolean [batch, 1, L, T]: key k visible to query i when k ≤ offset + i.
    static tensor::Array causalMask(std::int64_t batch, std::int64_t queryLength, std::int64_t keyLength,
                                    std::int64_t offset);
    // The same, and keys below row b's leftPadding[b] hidden.
    static tensor::Array causalMask(std::int64_t batch, std::int64_t queryLength, std::int64_t keyLength,
                                    std::int64_t offset, const std::vector<std::int64_t>& leftPadding);

    // Joins q, k and v projections into one product, once.
    void fuseInputProjections();
    void setParityCapture(bool on);
    void setAblation(Qwen4ExpLayerBenchAblation ablation) { ablation_ = ablation; }

    float scale() const { return scale_; }
    const Qwen4ExpMRoPE& rotaryEmbedding() const { return *rotaryEmbedding_; }
    const std::shared_ptr<Qwen4ExpQSAIndexer>& indexer() const { return indexer_; }
    const std::map<std::string, tensor::Array>& lastParityCapture() const { return lastParityCapture_; }
    bool captureParity() const { return captureParity_; }
    Qwen4ExpLayerBenchAblation ablation() const { return ablation_; }
    Qwen4ExpFusionLevel fusionLevel() const { return fusionLevel_; }
    const std::shared_ptr<nn::Linear>& fusedQKV() const { return fusedQKV_; }
    const std::shared_ptr<nn::Linear>& qProj() const { return qProj_; }
    const std::shared_ptr<nn::Linear>& kProj() const { return kProj_; }
    const std::shared_ptr<nn::Linear>& vProj() const { return vProj_; }
    const std::shared_ptr<nn::Linear>& oProj() const { return oProj_; }
    const std::shared_ptr<Qwen4ExpRMSNorm>& qNorm() const { return qNorm_; }
    const std::shared_ptr<Qwen4ExpRMSNorm>& kNorm() const { return kNorm_; }

private:
    std::int64_t numAttentionHeads_;
    std::int64_t numKeyValueHeads_;
    std::int64_t headDim_;
    float scale_;
    std::shared_ptr<Qwen4ExpMRoPE> rotaryEmbedding_;
    std::shared_ptr<Qwen4ExpQSAIndexer> indexer_;
    std::shared_ptr<nn::Linear> qProj_;
    std::shared_ptr<nn::Linear> kProj_;
    std::shared_ptr<nn::Linear> vProj_;
    std::shared_ptr<nn::Linear> oProj_;
    std::shared_ptr<Qwen4ExpRMSNorm> qNorm_;
    std::shared_ptr<Qwen4ExpRMSNorm> kNorm_;
    std::map<std::string, tensor::Array> lastParityCapture_;
    bool captureParity_ = false;
    std::shared_ptr<nn::Linear> fusedQKV_;
    // The query, key and value projections of rows of one token, in one region of the pool.
    std::unique_ptr<lm::token_step::SharedInputProjections> oneTokenProjections_;
    std::vector<const void*> oneTokenProjectionsDeclined_;
    // The output projection of a row of one token.
    lm::token_step::TokenRowProjection oneTokenOutput_;
    Qwen4ExpLayerBenchAblation ablation_;
    Qwen4ExpFusionLevel fusionLevel_;
};

}  // namespace ploven
