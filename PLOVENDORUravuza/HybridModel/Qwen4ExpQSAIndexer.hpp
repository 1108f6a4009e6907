#pragma once

// The key selector of a full-attention layer. It keeps one raw key per token in the layer's cache; once the
// history holds more complete blocks of `compressRatio` tokens than budget / compressRatio, each query sees
// only its best-scoring blocks (mean-pooled keys scored against its indexer queries) plus its own unfinished
// block. Shorter histories need no mask at all.

#include "Libraries/NN/Linear.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNorm.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"

#include <memory>
#include <optional>

namespace ploven {

class Qwen4ExpQSAIndexer : public nn::Module {
public:
    struct Split {
        tensor::Array queries; // [B, nHeads, L, d], q_layernorm applied
        tensor::Array rawKeys; // [B, L, d]
    };

    // indexer_kv_heads must be 1 (precondition).
    Qwen4ExpQSAIndexer(const Qwen4ExpTextConfiguration& configuration, float rmsNormEps,
                       const std::optional<Qwen4ExpQuantizationSpec>& quantization);

    // hidden states [B, L, hidden].
    Split operator()(const tensor::Array& hiddenStates) const;
    // projected [B, L, nHeads + 1, d].
    Split split(const tensor::Array& projected) const;
    // keys [B, T, d] → the mean of each complete block, [B, T / r, d]; at least one block (precondition).
    static tensor::Array poolCompleteKeys(const tensor::Array& keys, std::int64_t compressRatio);
    // Pooled and k_layernorm-normalised, [B, 1, T / r, d].
    tensor::Array pooledKeys(const tensor::Array& keys, std::int64_t compressRatio) const;
    tensor::Array normalizePooledKeys(const tensor::Array& pooled) const;

    // The boolean token mask [B or 1, 1, L, T] of this chunk, or nothing when every complete block fits the
    // budget. Appends the chunk's raw keys and positions to the cache first.
    std::optional<tensor::Array> makeMask(const tensor::Array& hiddenStates, const tensor::Array& positionIDs,
                                          Qwen4ExpQSAKVCache* cache, std::int64_t compressRatio,
                                          std::int64_t budget) const;
    std::optional<tensor::Array> makeMaskFromProjected(const tensor::Array& projected, const tensor::Array& positionIDs,
                                                       Qwen4ExpQSAKVCache* cache, std::int64_t compressRatio,
                                                       std::int64_t budget) const;
    // makeMask from index_qk_proj's output for the hidden states, [B, L, (nHeads + kvHeads) · d].
    std::optional<tensor::Array> makeMaskFromProjection(const tensor::Array& projection,
                                                        const tensor::Array& positionIDs, Qwen4ExpQSAKVCache* cache,
                                                        std::int64_t compressRatio, std::int64_t budget) const;

    std::int64_t nHeads() const { return nHeads_; }
    std::int64_t kvHeads() const { return kvHeads_; }
    std::int64_t headDim() const { return headDim_; }
    const Qwen4ExpMRoPE& rope() const { return *rope_; }
    const std::shared_ptr<nn::Linear>& indexQKProj() const { return indexQKProj_; }
    const std::shared_ptr<Qwen4ExpRMSNorm>& qLayerNorm() const { return qLayerNorm_; }
    const std::shared_ptr<Qwen4ExpRMSNorm>& kLayerNorm() const { return kLayerNorm_; }

private:
    std::int64_t nHeads_;
    std::int64_t kvHeads_;
    std::int64_t headDim_;
    std::shared_ptr<Qwen4ExpMRoPE> rope_;
    std::shared_ptr<nn::Linear> indexQKProj_;
    std::shared_ptr<Qwen4ExpRMSNorm> qLayerNorm_;
    std::shared_ptr<Qwen4ExpRMSNorm> kLayerNorm_;
};

}  // namespace ploven
